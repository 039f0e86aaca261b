// SPDX-License-Identifier: MIT
/* A stand-in libolvane.so.1 that lacks QueryDeviceInfo, as a broken replacement library
 * would. Its four functions and its own initialisation each leave a line in the file that
 * OLVANE_STANDIN_LOG names, so a test can tell whether the program got as far as loading
 * it completely or calling the board. */
#include <OLVANE.h>

#include <stdio.h>
#include <stdlib.h>

static void record(const char *what) {
    const char *path = getenv("OLVANE_STANDIN_LOG");
    if (path == NULL) {
        return;
    }
    FILE *log = fopen(path, "a");
    if (log != NULL) {
        fprintf(log, "%s\n", what);
        fclose(log);
    }
}

__attribute__((constructor)) static void initialised(void) {
    record("initialised");
}

OLVANE_API uint32_t GetDevices(void) {
    record("GetDevices");
    return 1;
}

OLVANE_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                  const uint16_t *DirectionMask, const uint8_t *Data) {
    (void)DeviceIndex;
    (void)Tristate;
    (void)DirectionMask;
    (void)Data;
    record("DIO_Configure");
    /* Refused, so that the panel would go on to the dialog and its QueryDeviceInfo. */
    return OLVANE_ERROR_NO_UNIQUE_DEVICE;
}

OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    (void)DeviceIndex;
    (void)Data;
    record("DIO_ReadAll");
    return OLVANE_ERROR_NO_DEVICE;
}

OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    (void)DeviceIndex;
    (void)Line;
    (void)Level;
    record("DIO_Write1");
    return OLVANE_ERROR_NO_DEVICE;
}
