// SPDX-License-Identifier: MIT
/* OLVANE: the Marrowgate board's device library.
 *
 * Five functions are all that a client knows of a board. Port data is six bytes in the
 * order A0, B0, C0, A1, B1, C1; bit b of byte p is line 8p+b, and a set bit is high.
 * A device index is 0 to 7 (OLVANE_DEVICE_COUNT slots), or OLVANE_DEFAULT_DEVICE_INDEX (-3),
 * the default index.
 *
 * The default index first names the only board present: with none or several plugged in,
 * calls with it fail with OLVANE_ERROR_NO_UNIQUE_DEVICE. The first call with it that
 * succeeds binds it to that board's slot for the rest of the process, whatever is plugged
 * in later: while that slot is empty, calls with it fail with OLVANE_ERROR_NO_DEVICE, and a
 * board plugged into that slot again is named by it again. The binding belongs to the
 * bench it was made on and is shared by all the threads of the process: a process that
 * turns to another bench (OLVANE_BENCH) starts unbound there and finds its binding again
 * when it turns back, and a bench replaced by a new one at the same place (olvanectl
 * reset) is a new bench, on which the default index starts unbound.
 *
 * Every function returns OLVANE_OK (0) on success and one of the nonzero codes below on
 * failure. A failing call changes nothing and writes nothing through its out pointers,
 * with one exception: a DIO_Configure or DIO_Write1 on a remote board that fails because
 * the reply did not come in time may still have been carried out by the board.
 * The arguments are checked first (index, then pointers, then line or mask), then the
 * bench, then the board that the index names.
 *
 * The boards are simulated: a bench of eight slots private to the user, in the file that
 * the environment variable OLVANE_BENCH names or else the user's default bench, the file
 * /run/user/EUID/olvane-bench (the POSIX shared memory object /olvane-bench-EUID where
 * there is no such runtime directory); olvanectl operates it. A process finds its default
 * bench once and keeps it. When the bench it uses is removed or replaced, every call made
 * more than 100 ms later uses what is there now, and creates a bench if there is none;
 * where none can be (the runtime directory removed at logout), calls fail with
 * OLVANE_ERROR_NO_BENCH.
 *
 * A slot may also hold a remote board: one that a Modbus TCP server (marrowgate-modbus on
 * another machine, or any server that follows OLVANE_MODBUS.h) serves, plugged in with
 * `olvanectl plug N --remote HOST[:PORT][/UNIT]`. Each call on it is one request to the
 * server (QueryDeviceInfo two at most, or three from a server that maps no register past
 * the board's name), and no call waits longer than 50 ms in all. While
 * its server does not answer, GetDevices leaves the slot out and the other functions fail
 * with OLVANE_ERROR_NO_DEVICE, at once but for one new connection tried every 500 ms. The
 * environment variable OLVANE_LOCAL_ONLY=1 hides remote boards from a process: their slots
 * read as empty.
 */
#ifndef OLVANE_H
#define OLVANE_H

#include <stdint.h>

#if defined(OLVANE_BUILDING_LIBRARY)
#define OLVANE_API __attribute__((visibility("default")))
#else
#define OLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The board's fixed counts. They are compile-time facts of this header only: no function
 * takes or returns them. */
/* Device indexes 0 to OLVANE_DEVICE_COUNT - 1 name the bench's slots. */
#define OLVANE_DEVICE_COUNT 8u
#define OLVANE_DEFAULT_DEVICE_INDEX (-3)
/* The product id that QueryDeviceInfo reports for a Marrowgate 48-line board. */
#define OLVANE_MARROWGATE_PRODUCT_ID 0x8002u
/* The longest board name that QueryDeviceInfo copies. */
#define OLVANE_NAME_CAPACITY 256u
/* Six 8-bit ports, 48 lines: line n is bit n % 8 of port n / 8. */
#define OLVANE_PORT_COUNT 6u
#define OLVANE_LINES_PER_PORT 8u
#define OLVANE_LINE_COUNT 48u /* OLVANE_PORT_COUNT * OLVANE_LINES_PER_PORT */
/* The direction mask with every port an output; DIO_Configure refuses any other bit. */
#define OLVANE_ALL_PORTS_MASK ((1u << OLVANE_PORT_COUNT) - 1u)

/* Status codes. */
#define OLVANE_OK 0u
/* The bench cannot be used: it could not be created or opened, or it failed its check
 * (wrong magic, version or size, another user's, reached through a symbolic link). */
#define OLVANE_ERROR_NO_BENCH 1u
/* The device index is neither 0 to 7 nor OLVANE_DEFAULT_DEVICE_INDEX. */
#define OLVANE_ERROR_BAD_INDEX 2u
/* The device index is 0 to 7, or the default index bound to a slot, but no board is
 * plugged in at that slot; or the slot's remote board cannot be reached or refused the
 * request. */
#define OLVANE_ERROR_NO_DEVICE 3u
/* OLVANE_DEFAULT_DEVICE_INDEX was given before it was bound, but the bench holds no board
 * or more than one. */
#define OLVANE_ERROR_NO_UNIQUE_DEVICE 4u
/* A pointer argument that the call needs is null. */
#define OLVANE_ERROR_NULL_POINTER 5u
/* DIO_Write1 was given a line outside 0 to 47. */
#define OLVANE_ERROR_BAD_LINE 6u
/* DIO_Configure was given a direction mask with any of bits 6 to 15 set. */
#define OLVANE_ERROR_BAD_MASK 7u

/* A status code's name, as the project's programs print it: "success", "no bench", "bad
 * index", "no device", "no unique device", "null pointer", "bad line" or "bad mask", and
 * "unknown status" for a code that this header does not define (another library of the
 * same ABI may return one). Inline, so that it adds nothing to the library's exports. */
static inline const char *OLVANE_StatusName(uint32_t Status) {
    switch (Status) {
    case OLVANE_OK:
        return "success";
    case OLVANE_ERROR_NO_BENCH:
        return "no bench";
    case OLVANE_ERROR_BAD_INDEX:
        return "bad index";
    case OLVANE_ERROR_NO_DEVICE:
        return "no device";
    case OLVANE_ERROR_NO_UNIQUE_DEVICE:
        return "no unique device";
    case OLVANE_ERROR_NULL_POINTER:
        return "null pointer";
    case OLVANE_ERROR_BAD_LINE:
        return "bad line";
    case OLVANE_ERROR_BAD_MASK:
        return "bad mask";
    default:
        return "unknown status";
    }
}

/* Mask of the occupied slots: bit i set when a board is plugged in at index i. Returns 0
 * when there is no usable bench. Its calls are counted for the bench as a whole. */
OLVANE_API uint32_t GetDevices(void);

/* Writes the board's product id and copies at most *NameLength characters of its name
 * (never more than OLVANE_NAME_CAPACITY) into Name, without a terminating zero; then sets
 * *NameLength to the number of characters copied. Reserved1 and Reserved2 are unused. */
OLVANE_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                    char *Name, void *Reserved1, void *Reserved2);

/* Sets the port directions (bit p of *DirectionMask set: port p is an output), tristate
 * (on for any nonzero flag) and the six output latches from Data[0..5]. */
OLVANE_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                  const uint16_t *DirectionMask, const uint8_t *Data);

/* Writes the levels of all 48 lines into Data[0..5], output lines included. */
OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data);

/* Sets one output latch bit, whatever the direction of its port: high for any nonzero
 * Level, low for 0. */
OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level);

#ifdef __cplusplus
}
#endif

#endif
