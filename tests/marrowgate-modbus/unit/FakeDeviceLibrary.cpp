// SPDX-License-Identifier: MIT
#include "FakeDeviceLibrary.h"

#include <algorithm>
#include <cstring>

namespace fake_library {

namespace {

// Keeps the simulated boards and the call log in two process-wide variables that the device
// functions and the tests share. Each device function fills in a Call and passes it to record(),
// which logs it and picks the status; outputs are written only when that status is OLVANE_OK.
// Since the state outlives a test, reset() has to run before one that relies on the defaults.
Boards theBoards;
std::vector<Call> theCalls;

bool validIndex(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(OLVANE_DEVICE_COUNT);
}

// Logs the call and returns its status: a scheduled failure, or what the boards say.
uint32_t record(const Call &call) {
    // Logging comes first, so refused calls are seen by the tests and the count below includes the
    // current call.
    theCalls.push_back(call);
    if (call.function != Function::GetDevices && !validIndex(call.deviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    // A failure with callNumber 2 for DioReadAll lets the first read pass and hits the second. A
    // call with a bad index returned above, yet it still uses up a number.
    const int number = countOf(call.function);
    // The first matching entry wins, and it is tried before the presence check, so a scheduled
    // status also applies to an absent board.
    for (const ScheduledFailure &failure : theBoards.failures) {
        if (failure.function == call.function &&
            (failure.callNumber == 0 || failure.callNumber == number)) {
            return failure.status;
        }
    }
    // The index was checked above, which keeps the shift within the mask.
    if (call.function != Function::GetDevices &&
        ((theBoards.presentMask >> call.deviceIndex) & 1u) == 0) {
        return OLVANE_ERROR_NO_DEVICE;
    }
    return OLVANE_OK;
}

} // namespace

void reset() {
    // Assigning a fresh Boards also drops the scheduled failures, whereas clearCalls() keeps them
    // and restarts their call numbers.
    theBoards = Boards();
    theCalls.clear();
}

Boards &boards() {
    return theBoards;
}

const std::vector<Call> &calls() {
    return theCalls;
}

void clearCalls() {
    theCalls.clear();
}

int countOf(Function function) {
    return static_cast<int>(
        std::count_if(theCalls.begin(), theCalls.end(),
                      [function](const Call &c) { return c.function == function; }));
}

int boardCalls() {
    return static_cast<int>(theCalls.size()) - countOf(Function::GetDevices);
}

} // namespace fake_library

using fake_library::Call;
using fake_library::Function;

extern "C" {

uint32_t GetDevices(void) {
    Call call;
    call.function = Function::GetDevices;
    // GetDevices has no status to return, so a scheduled failure shows up as an empty mask.
    return fake_library::record(call) == OLVANE_OK ? fake_library::boards().presentMask : 0;
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength, char *Name,
                         void *, void *) {
    Call call;
    call.function = Function::QueryDeviceInfo;
    call.deviceIndex = DeviceIndex;
    const uint32_t status = fake_library::record(call);
    if (status != OLVANE_OK) {
        return status;
    }
    const std::string &name = fake_library::boards().name;
    // On entry NameLength is the capacity and on return the bytes copied; a longer name is cut,
    // with no terminator added.
    const auto length = static_cast<uint32_t>(std::min<std::size_t>(name.size(), *NameLength));
    std::copy_n(name.data(), length, Name);
    *NameLength = length;
    *ProductId = fake_library::boards().productId;
    return OLVANE_OK;
}

uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate, const uint16_t *DirectionMask,
                       const uint8_t *Data) {
    Call call;
    call.function = Function::DioConfigure;
    call.deviceIndex = DeviceIndex;
    call.tristate = Tristate;
    call.mask = *DirectionMask;
    // Copies one byte per port, so Data must hold OLVANE_PORT_COUNT bytes even if the call is then
    // refused.
    std::memcpy(call.data.data(), Data, call.data.size());
    return fake_library::record(call);
}

uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    Call call;
    call.function = Function::DioReadAll;
    call.deviceIndex = DeviceIndex;
    const uint32_t status = fake_library::record(call);
    if (status == OLVANE_OK) {
        const auto &levels = fake_library::boards().levels[static_cast<std::size_t>(DeviceIndex)];
        std::memcpy(Data, levels.data(), levels.size());
    }
    return status;
}

uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    Call call;
    call.function = Function::DioWrite1;
    call.deviceIndex = DeviceIndex;
    call.line = Line;
    call.level = Level;
    return fake_library::record(call);
}

} // extern "C"
