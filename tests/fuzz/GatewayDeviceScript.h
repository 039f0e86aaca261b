// SPDX-License-Identifier: MIT
// A stand-in for the device library under the Modbus gateway, whose answers the fuzz
// input chooses: which boards are present, what each call returns (success, no device, no
// bench or a status OLVANE.h does not know), the levels and the name. It checks each call's
// arguments as the real library would, and counts the calls, so that the target can tell
// which requests reached the boards. Unlike the stand-in library (tests/standin), it reports
// name lengths beyond what it copied, as a faulty library might, and keeps no log, so that
// the target runs at the fuzzer's pace.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace gateway_script {

struct Script {
    uint32_t presentMask = 0;
    // The status of the nth call that touches a board is statuses[n % 8].
    std::array<uint32_t, 8> statuses{};
    std::array<uint8_t, OLVANE_PORT_COUNT> levels{};
    uint32_t productId = OLVANE_MARROWGATE_PRODUCT_ID;
    uint32_t nameLength = 0; // may be more than the capacity: the library reports it
};

struct Counts {
    std::size_t getDevices = 0;
    std::size_t boardCalls = 0;  // QueryDeviceInfo, DIO_Configure, DIO_ReadAll, DIO_Write1
    std::size_t failedCalls = 0; // board calls that returned a status other than OLVANE_OK
    std::size_t noDeviceFailures = 0;
    std::size_t badArguments = 0; // an index, pointer, line or mask the library refuses
    int32_t lastDeviceIndex = -1;
};

Script &script();
Counts &counts();
void reset(const Script &script);

} // namespace gateway_script
