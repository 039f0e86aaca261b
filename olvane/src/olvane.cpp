#include <OLVANE.h>

extern "C" {
OLVANE_API uint32_t GetDevices(void) { return 0; }
OLVANE_API uint32_t QueryDeviceInfo(int32_t, uint32_t *, uint32_t *, char *, void *, void *) {
    return OLVANE_ERROR_NO_BENCH;
}
OLVANE_API uint32_t DIO_Configure(int32_t, int32_t, const uint16_t *, const uint8_t *) {
    return OLVANE_ERROR_NO_BENCH;
}
OLVANE_API uint32_t DIO_ReadAll(int32_t, uint8_t *) { return OLVANE_ERROR_NO_BENCH; }
OLVANE_API uint32_t DIO_Write1(int32_t, int32_t, int32_t) { return OLVANE_ERROR_NO_BENCH; }
}
