// SPDX-License-Identifier: MIT
// A stand-in for libolvane.so.1 with the same ABI, for the Python module's tests: it
// appends one line per call, with every argument value, to the file that
// OLVANE_RECORDING_LOG names, and answers with fixed, recognisable values:
//   - boards at indices 0, 2 and 5 (or the mask that OLVANE_RECORDING_DEVICES gives), each
//     with a name that tests a different rule of QueryDeviceInfo (see deviceName);
//   - DIO_ReadAll reports 01 02 04 08 10 80;
//   - any call at index 6 fails with status 99, at index 7 with OLVANE_ERROR_NO_DEVICE.
#include "CallLog.h"

#include <OLVANE.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define record(...) appendCallLine("OLVANE_RECORDING_LOG", __VA_ARGS__)

static const char *pointer(const void *p) {
    return p == NULL ? "null" : "set";
}

static uint32_t statusFor(int32_t deviceIndex) {
    if (deviceIndex == 6) {
        return 99;
    }
    return deviceIndex == 7 ? OLVANE_ERROR_NO_DEVICE : OLVANE_OK;
}

// The name bytes a board reports and how many of them count. Board 2 writes more bytes
// than it reports, with a zero and Latin-1 characters among those that count; board 5
// has a name longer than the capacity, so only the first *NameLength are copied.
static size_t deviceName(int32_t deviceIndex, char *name, size_t capacity) {
    static const char board0[] = "Marrowgate 48-line DIO (stand-in)";
    static const char board2[] = "Pr\xfc"
                                 "f\0stand \xb5"
                                 "A, beyond";
    const size_t board2Length = 13;
    size_t length = 0;
    if (deviceIndex == 2) {
        memcpy(name, board2, capacity < sizeof board2 ? capacity : sizeof board2);
        length = board2Length;
    } else if (deviceIndex == 5) {
        for (size_t i = 0; i < capacity; ++i) {
            name[i] = (char)('a' + i % 26);
        }
        length = 300;
    } else {
        memcpy(name, board0, capacity < sizeof board0 - 1 ? capacity : sizeof board0 - 1);
        length = sizeof board0 - 1;
    }
    return length < capacity ? length : capacity;
}

uint32_t GetDevices(void) {
    record("GetDevices()");
    const char *devices = getenv("OLVANE_RECORDING_DEVICES");
    return devices != NULL ? (uint32_t)strtoul(devices, NULL, 0)
                           : (1u << 0) | (1u << 2) | (1u << 5);
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength, char *Name,
                         void *Reserved1, void *Reserved2) {
    record("QueryDeviceInfo(%d, ProductId %s, *NameLength %u, Name %s, %s, %s)", DeviceIndex,
           pointer(ProductId), NameLength == NULL ? 0u : *NameLength, pointer(Name),
           pointer(Reserved1), pointer(Reserved2));
    const uint32_t status = statusFor(DeviceIndex);
    if (status != OLVANE_OK || ProductId == NULL || NameLength == NULL || Name == NULL) {
        return status != OLVANE_OK ? status : OLVANE_ERROR_NULL_POINTER;
    }
    const size_t capacity = *NameLength < OLVANE_NAME_CAPACITY ? *NameLength : OLVANE_NAME_CAPACITY;
    *NameLength = (uint32_t)deviceName(DeviceIndex, Name, capacity);
    *ProductId = DeviceIndex == 0 ? 0x8002u : 0x1234u + (uint32_t)DeviceIndex;
    return OLVANE_OK;
}

uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate, const uint16_t *DirectionMask,
                       const uint8_t *Data) {
    if (DirectionMask == NULL || Data == NULL) {
        record("DIO_Configure(%d, %d, DirectionMask %s, Data %s)", DeviceIndex, Tristate,
               pointer(DirectionMask), pointer(Data));
        return OLVANE_ERROR_NULL_POINTER;
    }
    record("DIO_Configure(%d, %d, *DirectionMask 0x%04x, Data %02x %02x %02x %02x %02x %02x)",
           DeviceIndex, Tristate, *DirectionMask, Data[0], Data[1], Data[2], Data[3], Data[4],
           Data[5]);
    return statusFor(DeviceIndex);
}

uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    record("DIO_ReadAll(%d, Data %s)", DeviceIndex, pointer(Data));
    const uint32_t status = statusFor(DeviceIndex);
    if (status != OLVANE_OK || Data == NULL) {
        return status != OLVANE_OK ? status : OLVANE_ERROR_NULL_POINTER;
    }
    static const uint8_t levels[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x80};
    memcpy(Data, levels, sizeof levels);
    return OLVANE_OK;
}

uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    record("DIO_Write1(%d, %d, %d)", DeviceIndex, Line, Level);
    return statusFor(DeviceIndex);
}
