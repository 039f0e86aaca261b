// SPDX-License-Identifier: MIT
// The five functions of OLVANE.h, faked for the gateway's tests: boards whose levels,
// identity and presence the test sets, failures it schedules, and a log of every call with
// its arguments, so that a test sees exactly which device calls a request made.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fake_library {

enum class Function { GetDevices, QueryDeviceInfo, DioConfigure, DioReadAll, DioWrite1 };

// One call, with the arguments that matter for each function.
struct Call {
    Function function = Function::GetDevices;
    int32_t deviceIndex = 0;
    int32_t tristate = 0;                          // DIO_Configure
    uint16_t mask = 0;                             // DIO_Configure
    std::array<uint8_t, OLVANE_PORT_COUNT> data{}; // DIO_Configure
    int32_t line = 0;                              // DIO_Write1
    int32_t level = 0;                             // DIO_Write1
};

// The nth call (from 1) of a function in the log (since it was last cleared) returns
// status; with callNumber 0, every call of it does.
struct ScheduledFailure {
    Function function = Function::DioReadAll;
    int callNumber = 0;
    uint32_t status = OLVANE_ERROR_NO_DEVICE;
};

struct Boards {
    uint32_t presentMask = 1;
    // What DIO_ReadAll returns, per device index.
    std::array<std::array<uint8_t, OLVANE_PORT_COUNT>, OLVANE_DEVICE_COUNT> levels{};
    uint32_t productId = OLVANE_MARROWGATE_PRODUCT_ID;
    std::string name = "Marrowgate 48-line DIO (simulated)";
    std::vector<ScheduledFailure> failures;
};

// Everything is reset to the defaults above, with an empty log.
void reset();
Boards &boards();
const std::vector<Call> &calls();
void clearCalls();
int countOf(Function function);
// The calls other than GetDevices: those that touch a board.
int boardCalls();

} // namespace fake_library
