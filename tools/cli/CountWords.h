// SPDX-License-Identifier: MIT
// A count and its noun as the programs print them: "0 changes", "1 change", "2 changes".
// Scripts read these lines too, so the number always comes first, in decimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// noun is the singular; every noun that the programs count makes its plural with an s.
inline std::string countOf(uint64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

} // namespace cli
