// SPDX-License-Identifier: MIT
#include "ScriptedDeviceLibrary.h"

#include <OLVANE.h>

#include <algorithm>
#include <cstring>

namespace scripted_library {

namespace {
// Answers device calls from one script and records them in one log, both shared by the whole
// process. A test fills script() before the code under test runs and reads log() afterwards.
// Neither is cleared here, so a caller that runs many inputs has to reset both between them.
Script theScript;
Log theLog;
} // namespace

Script &script() {
    return theScript;
}

Log &log() {
    return theLog;
}

} // namespace scripted_library

using namespace scripted_library;

extern "C" {

uint32_t GetDevices(void) {
    ++theLog.getDevicesCalls;
    return theScript.deviceMask;
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength, char *Name,
                         void *Reserved1, void *Reserved2) {
    QueryCall call;
    call.deviceIndex = DeviceIndex;
    call.capacityOnEntry = NameLength != nullptr ? *NameLength : 0;
    call.reservedNull = Reserved1 == nullptr && Reserved2 == nullptr;
    // A refused query is still logged, with bytesWritten left at 0, and none of the outputs is
    // touched.
    if (DeviceIndex < 0 || DeviceIndex > 7 || ProductId == nullptr || NameLength == nullptr ||
        Name == nullptr) {
        theLog.queries.push_back(call);
        return OLVANE_ERROR_BAD_INDEX;
    }
    const QueryAnswer &answer = theScript.answers[static_cast<std::size_t>(DeviceIndex)];
    // Never more than the caller said its buffer holds, nor than the library's own limit.
    call.bytesWritten = std::min<std::size_t>(
        {answer.nameBytes.size(), call.capacityOnEntry, OLVANE_NAME_CAPACITY});
    // The copy happens whatever status the script holds, and the length reported below is
    // independent of it: 40 scripted bytes against a capacity of 10 write at most 10.
    std::memcpy(Name, answer.nameBytes.data(), call.bytesWritten);
    if (answer.writesProductId) {
        *ProductId = answer.productId;
    }
    if (answer.writesNameLength) {
        *NameLength = answer.nameLength;
    }
    theLog.queries.push_back(call);
    return answer.status;
}

uint32_t DIO_Configure(int32_t, int32_t, const uint16_t *, const uint8_t *) {
    ++theLog.otherCalls;
    return OLVANE_OK;
}

uint32_t DIO_ReadAll(int32_t, uint8_t *) {
    ++theLog.otherCalls;
    return OLVANE_OK;
}

uint32_t DIO_Write1(int32_t, int32_t, int32_t) {
    ++theLog.otherCalls;
    return OLVANE_OK;
}

} // extern "C"
