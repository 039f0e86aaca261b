// SPDX-License-Identifier: MIT
#include "GatewayDeviceScript.h"

#include <algorithm>
#include <cstring>

namespace gateway_script {

namespace {

// One script and one set of counts serve the whole process, as the C functions below take no
// context; reset() replaces both between inputs.
Script theScript;
Counts theCounts;

bool validIndex(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(OLVANE_DEVICE_COUNT);
}

// The next board call's status, after the checks the library makes first.
uint32_t answer(int32_t deviceIndex, bool argumentsValid) {
    theCounts.lastDeviceIndex = deviceIndex;
    // A refused call returns before boardCalls moves on, so it uses up no status and does not
    // count as failed.
    if (!validIndex(deviceIndex) || !argumentsValid) {
        ++theCounts.badArguments;
        return OLVANE_ERROR_BAD_INDEX;
    }
    // The sequence is shared by all boards and functions: the first call takes statuses[0], and
    // the ninth (8 % 8 = 0) takes it again.
    const uint32_t status = theScript.statuses[theCounts.boardCalls++ % theScript.statuses.size()];
    if (status != OLVANE_OK) {
        ++theCounts.failedCalls;
        theCounts.noDeviceFailures += status == OLVANE_ERROR_NO_DEVICE ? 1 : 0;
    }
    return status;
}

} // namespace

Script &script() {
    return theScript;
}

Counts &counts() {
    return theCounts;
}

void reset(const Script &script) {
    theScript = script;
    // Zeroing boardCalls also restarts the statuses at the first one.
    theCounts = Counts();
}

} // namespace gateway_script

extern "C" {

uint32_t GetDevices(void) {
    // Counted apart from the board calls, so a presence check does not shift the statuses.
    ++gateway_script::counts().getDevices;
    return gateway_script::script().presentMask;
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength, char *Name,
                         void *, void *) {
    const bool valid = ProductId != nullptr && NameLength != nullptr && Name != nullptr;
    const uint32_t status = gateway_script::answer(DeviceIndex, valid);
    if (status != OLVANE_OK) {
        return status;
    }
    const gateway_script::Script &script = gateway_script::script();
    // Never more than the caller's buffer, nor the library's own limit; the length reported
    // is whatever the script says.
    const uint32_t copied = std::min({script.nameLength, *NameLength, OLVANE_NAME_CAPACITY});
    // No terminator is written. With a scripted length of 510 and room for 100, at most 100 bytes
    // are set, yet 510 is reported.
    std::memset(Name, 'n', copied);
    *ProductId = script.productId;
    *NameLength = script.nameLength;
    return OLVANE_OK;
}

uint32_t DIO_Configure(int32_t DeviceIndex, int32_t, const uint16_t *DirectionMask,
                       const uint8_t *Data) {
    // The null tests come first, so the mask is read only through a valid pointer.
    const bool valid = DirectionMask != nullptr && Data != nullptr &&
                       (*DirectionMask & ~OLVANE_ALL_PORTS_MASK) == 0;
    return gateway_script::answer(DeviceIndex, valid);
}

uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    const uint32_t status = gateway_script::answer(DeviceIndex, Data != nullptr);
    // On failure the caller's buffer stays untouched.
    if (status == OLVANE_OK) {
        std::memcpy(Data, gateway_script::script().levels.data(), OLVANE_PORT_COUNT);
    }
    return status;
}

uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t) {
    // The unnamed last argument is ignored, so a write never alters the levels that DIO_ReadAll
    // returns.
    return gateway_script::answer(DeviceIndex,
                                  Line >= 0 && Line < static_cast<int32_t>(OLVANE_LINE_COUNT));
}

} // extern "C"
