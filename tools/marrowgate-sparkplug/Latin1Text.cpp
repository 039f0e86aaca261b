// SPDX-License-Identifier: MIT
#include "Latin1Text.h"

namespace sparkplug {

// Converts each byte independently into one or two UTF-8 bytes, so no input is rejected and twice
// the input's size is always room enough.
std::string utf8FromLatin1(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x80) {
            text.push_back(character);
        } else {
            // U+0080 to U+00FF: 110000xx 10xxxxxx
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            // The low six bits: 0xFF ends as 0xBF, after a lead byte of 0xC3.
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

} // namespace sparkplug
