// SPDX-License-Identifier: MIT
#include "OlvaneDouble.h"

#include <algorithm>
#include <cstring>

namespace olvane_double {

namespace {
// Device calls are logged first and answered from the script second, so a call refused for a bad
// index or null pointer still appears in the log. The script and the log are shared by the whole
// process, so whatever one test leaves in them reaches the next unless reset() runs between.
Script theScript;
std::vector<Call> theCalls;

bool isValidIndex(int32_t deviceIndex) {
    return (deviceIndex >= 0 && deviceIndex < static_cast<int32_t>(OLVANE_DEVICE_COUNT)) ||
           deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX;
}

// The callback may change the script but must not clear the log, since back() is read again
// afterwards. The returned reference holds only until the next call is logged, as growth can move
// the elements.
Call &record(Call call) {
    theCalls.push_back(call);
    if (theScript.onCall) {
        theScript.onCall(theCalls.back());
    }
    return theCalls.back();
}
} // namespace

Script &script() {
    return theScript;
}
std::vector<Call> &calls() {
    return theCalls;
}

void reset() {
    // Replacing the whole script also drops onCall, and with it any references the callback
    // captured.
    theScript = Script{};
    theCalls.clear();
}

std::vector<Call> callsOf(Function function) {
    std::vector<Call> result;
    std::copy_if(theCalls.begin(), theCalls.end(), std::back_inserter(result),
                 [function](const Call &call) { return call.function == function; });
    return result;
}

} // namespace olvane_double

using namespace olvane_double;

extern "C" {

uint32_t GetDevices(void) {
    record({.function = Function::GetDevices});
    return theScript.deviceMask;
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength, char *Name,
                         void *Reserved1, void *Reserved2) {
    // Logged before anything is written, so the entry values are the caller's own. The zero check
    // stops at OLVANE_NAME_CAPACITY even if a larger length is passed, and a length of 0 counts as
    // all zero.
    record({.function = Function::QueryDeviceInfo,
            .deviceIndex = DeviceIndex,
            .nameCapacity = NameLength ? *NameLength : 0,
            .reservedNull = Reserved1 == nullptr && Reserved2 == nullptr,
            .productIdOnEntry = ProductId ? *ProductId : 0,
            .nameZeroOnEntry = Name && NameLength &&
                               std::all_of(Name, Name + std::min(*NameLength, OLVANE_NAME_CAPACITY),
                                           [](char character) { return character == 0; })});
    // Stricter than isValidIndex: the default index is refused here.
    if (DeviceIndex < 0 || DeviceIndex >= static_cast<int32_t>(OLVANE_DEVICE_COUNT)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (ProductId == nullptr || NameLength == nullptr || Name == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    const SlotAnswer &slot = theScript.answers[static_cast<size_t>(DeviceIndex)];
    if (slot.writesNothing) {
        return slot.status;
    }
    const uint32_t capacity = std::min<uint32_t>(*NameLength, OLVANE_NAME_CAPACITY);
    // With the default ten-character name and a capacity of 4, four characters are copied and 4 is
    // reported, unless reportedLength overrides it.
    const uint32_t written = std::min<uint32_t>(static_cast<uint32_t>(slot.name.size()), capacity);
    // Like the library, without a terminating zero: *NameLength tells how much was written.
    std::memcpy(Name, slot.name.data(), written); // NOLINT(bugprone-not-null-terminated-result)
    *ProductId = slot.productId;
    *NameLength = slot.reportedLength.value_or(written);
    return slot.status;
}

uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate, const uint16_t *DirectionMask,
                       const uint8_t *Data) {
    Call call{.function = Function::DIO_Configure,
              .deviceIndex = DeviceIndex,
              .tristate = Tristate,
              .maskAddress = DirectionMask,
              .dataAddress = Data};
    // A null pointer is logged as such and refused as the library refuses it, never read.
    if (DirectionMask != nullptr) {
        call.directionMask = *DirectionMask;
    }
    if (Data != nullptr) {
        // Copies six bytes, so the caller's buffer must hold at least that many.
        std::memcpy(call.data.data(), Data, call.data.size());
    }
    record(call);
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (DirectionMask == nullptr || Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    if (theScript.configureResults.empty()) {
        return OLVANE_OK;
    }
    // Only calls that pass both checks use up a result: with two queued, a bad index in between
    // takes neither, and the third valid call gets OLVANE_OK.
    const uint32_t result = theScript.configureResults.front();
    theScript.configureResults.pop_front();
    return result;
}

uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    record({.function = Function::DIO_ReadAll, .deviceIndex = DeviceIndex, .readAddress = Data});
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    // The status is independent of the write, so a failing read can still fill the buffer.
    if (!theScript.readAllWritesNothing) {
        std::memcpy(Data, theScript.levels.data(), theScript.levels.size());
    }
    return theScript.readAllStatus;
}

uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    // Index, line and level are logged unchecked, and the scripted levels stay as they were, so a
    // later read doesn't reflect this write.
    record({.function = Function::DIO_Write1,
            .deviceIndex = DeviceIndex,
            .line = Line,
            .level = Level});
    return theScript.writeStatus;
}

} // extern "C"
