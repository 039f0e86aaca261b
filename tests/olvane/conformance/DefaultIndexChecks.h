// SPDX-License-Identifier: MIT
// What the tests of the default index share: boards told apart by what they read, and the
// check that every call with the default index fails without a trace.
#pragma once

#include "MarkedBuffers.h"
#include "Rig.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace conformance {

inline constexpr int32_t kDefault = OLVANE_DEFAULT_DEVICE_INDEX;

// Inputs that tell the boards apart: board s reads s+1 in every port.
inline PortBytes inputsOf(std::size_t slot) {
    PortBytes inputs{};
    inputs.fill(static_cast<uint8_t>(slot + 1));
    return inputs;
}

inline void plugDistinct(Rig &rig, std::size_t slot) {
    rig.plug(slot, static_cast<uint32_t>(0x100 + slot), "board " + std::to_string(slot));
    rig.driveInputs(slot, inputsOf(slot));
}

// The board that the default index reads now, by its inputs; -1 when the read fails.
inline int readsBoard() {
    uint8_t levels[6] = {};
    if (DIO_ReadAll(kDefault, levels) != OLVANE_OK) {
        return -1;
    }
    return levels[0] - 1;
}

// Every slot-directed function with the default index, each expected to fail with
// `status`, writing nothing and changing nothing in the rig.
inline void expectEveryCallFailsUntouched(const Rig &rig, uint32_t status) {
    const RigState before = rig.state();
    MarkedBuffers out;
    const uint16_t mask = OLVANE_ALL_PORTS_MASK;
    const uint8_t data[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(DIO_ReadAll(kDefault, out.levels), status);
    EXPECT_EQ(QueryDeviceInfo(kDefault, out.productId, out.nameLength, out.name, nullptr, nullptr),
              status);
    EXPECT_EQ(DIO_Configure(kDefault, -1, &mask, data), status);
    EXPECT_EQ(DIO_Write1(kDefault, 3, -1), status);
    EXPECT_TRUE(out.untouched()) << "a failing call wrote an out buffer";
    EXPECT_EQ(rig.state(), before) << "a failing call changed the rig";
}

} // namespace conformance
