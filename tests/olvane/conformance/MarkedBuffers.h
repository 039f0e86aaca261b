// SPDX-License-Identifier: MIT
// The out buffers of the five functions, filled with marker bytes and each longer than any
// call may write, so that a call can be shown to have written nothing, or nothing beyond
// what it may.
#pragma once

#include <cstdint>
#include <cstring>

namespace conformance {

inline constexpr uint8_t kMarker = 0xA5;

// Compared member by member: the padding between the members holds no value to compare.
struct MarkedBuffers {
    uint8_t levels[7]{};
    uint32_t productId[2]{};
    uint32_t nameLength[2]{};
    char name[257]{};

    MarkedBuffers() {
        std::memset(levels, kMarker, sizeof levels);
        std::memset(productId, kMarker, sizeof productId);
        std::memset(nameLength, kMarker, sizeof nameLength);
        std::memset(name, kMarker, sizeof name);
        nameLength[0] = 256; // the capacity passed in
    }

    bool untouched() const { return *this == MarkedBuffers{}; }

    bool operator==(const MarkedBuffers &) const = default;
};

} // namespace conformance
