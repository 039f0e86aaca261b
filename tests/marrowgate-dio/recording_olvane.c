// SPDX-License-Identifier: MIT
/* A stand-in libolvane.so.1 for tests: the five functions of OLVANE.h with the same ABI,
 * over no bench at all. Each call appends one line with its name and arguments to the file
 * that OLVANE_CALL_LOG names, so a test sees exactly which calls a client made, in order.
 *
 *   OLVANE_STANDIN_STATUS  a status that every call but GetDevices returns (default 0)
 *   OLVANE_STANDIN_DEVICES the mask that GetDevices returns (default 0x05: boards 0 and 2)
 *
 * Board 2 has product id 0x1234 (not compatible), the others 0x8002. The n-th DIO_ReadAll
 * (from 0) reads n in port A0 and 0x80 in port C1, the other ports 0: the lines move. */
#include "CallLog.h"

#include <OLVANE.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STANDIN_API __attribute__((visibility("default")))

static unsigned long readCount;

#define logCall(...) appendCallLine("OLVANE_CALL_LOG", __VA_ARGS__)

static unsigned long environmentNumber(const char *name, unsigned long fallback) {
    const char *text = getenv(name);
    return text != NULL ? strtoul(text, NULL, 0) : fallback;
}

static uint32_t status(void) {
    return (uint32_t)environmentNumber("OLVANE_STANDIN_STATUS", OLVANE_OK);
}

static const char *pointer(const void *p) {
    return p == NULL ? "null" : "pointer";
}

STANDIN_API uint32_t GetDevices(void) {
    logCall("GetDevices");
    return (uint32_t)environmentNumber("OLVANE_STANDIN_DEVICES", 0x05);
}

STANDIN_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                     char *Name, void *Reserved1, void *Reserved2) {
    logCall("QueryDeviceInfo %d %u %s %s", DeviceIndex, NameLength ? *NameLength : 0u,
            pointer(Reserved1), pointer(Reserved2));
    if (status() != OLVANE_OK) {
        return status();
    }
    char name[32];
    const int length = snprintf(name, sizeof name, "Stand-in board %d", DeviceIndex);
    const uint32_t copied = (uint32_t)length < *NameLength ? (uint32_t)length : *NameLength;
    memcpy(Name, name, copied);
    *NameLength = copied;
    *ProductId = DeviceIndex == 2 ? 0x1234u : 0x8002u;
    return OLVANE_OK;
}

STANDIN_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                   const uint16_t *DirectionMask, const uint8_t *Data) {
    logCall("DIO_Configure %d %d 0x%04x %02x %02x %02x %02x %02x %02x", DeviceIndex, Tristate,
            *DirectionMask, Data[0], Data[1], Data[2], Data[3], Data[4], Data[5]);
    return status();
}

STANDIN_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    logCall("DIO_ReadAll %d", DeviceIndex);
    if (status() != OLVANE_OK) {
        return status();
    }
    memset(Data, 0, 6);
    Data[0] = (uint8_t)readCount++;
    Data[5] = 0x80;
    return OLVANE_OK;
}

STANDIN_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    logCall("DIO_Write1 %d %d %d", DeviceIndex, Line, Level);
    return status();
}
