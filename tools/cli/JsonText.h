// SPDX-License-Identifier: MIT
// Writing the values of --json output.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// A JSON string. A board name is bytes, not UTF-8: bytes beyond ASCII are taken as Latin-1.
std::string jsonString(std::string_view text);

} // namespace cli
