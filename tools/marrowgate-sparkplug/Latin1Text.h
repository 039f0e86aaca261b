// SPDX-License-Identifier: MIT
// A board's name is bytes, and a Sparkplug String is UTF-8. The node sends the name as the
// Python module reads it: each byte one character of Latin-1 (ISO 8859-1), whose code point
// is the byte's value. So any name has a UTF-8 form, and the bytes can be read back from it.
#pragma once

#include <string>
#include <string_view>

namespace sparkplug {

// The UTF-8 of bytes read as Latin-1: bytes below 0x80 stay as they are, each other byte
// becomes two (0xE9, é, becomes 0xC3 0xA9).
std::string utf8FromLatin1(std::string_view bytes);

} // namespace sparkplug
