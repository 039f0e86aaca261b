// SPDX-License-Identifier: MIT
/* OLVANE_MODBUS: the Marrowgate board as a Modbus TCP I/O module.
 *
 * marrowgate-modbus serves each board of the device library under this map, and a client
 * that follows it reads and drives a board with nothing but standard Modbus requests. The
 * numbers below are a public contract: a client of one release keeps working with a
 * gateway of the next.
 *
 * Addresses are data addresses as they travel in a request, counted from 0 (tools such as
 * mbpoll count from 1 unless told -0). Registers are 16 bits, big-endian on the wire.
 *
 * Units. The MBAP unit identifier picks the board: units 1 to 8 are device indexes 0 to 7.
 * Units 0 and 255, which many clients send by default, name device index 0 too: the same
 * board as unit 1, with the same state and the same watchdog.
 *
 * Tables of one unit:
 *   discrete inputs (FC 2)        0-47   line n's level (line n is bit n % 8 of port n / 8)
 *   coils (FC 1, 5, 15)           0-47   line n's output latch
 *   input registers (FC 4)        0-5    the levels of ports A0, B0, C0, A1, B1, C1
 *                                 8      gateway flags (OLVANE_MODBUS_FLAG_...)
 *                                 9-11   open connections; connections closed or refused at
 *                                        the client limit; watchdog trips of this unit
 *                                 16-17  the product id, high word then low word
 *                                 18     the name's length in bytes
 *                                 19-146 the name, two bytes a register, the first byte in
 *                                        the high half, zero-padded
 *   holding registers (FC 3, 6, 16) 0    the direction mask (bit p set: port p is an output)
 *                                 1      tristate (0 off, 1 on)
 *                                 2-7    the output latches of ports A0 ... C1 (0-255)
 *                                 8      the watchdog timeout in milliseconds (0 is off)
 * Inside a table's range, an address that names nothing reads as 0.
 */
#ifndef OLVANE_MODBUS_H
#define OLVANE_MODBUS_H

#include "OLVANE.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The TCP port a gateway listens on unless told otherwise (502 needs privileges). */
#define OLVANE_MODBUS_DEFAULT_PORT 1502u

/* Units 1 to 8 name device indexes 0 to 7; units 0 and 255 name device index 0. */
#define OLVANE_MODBUS_FIRST_BOARD_UNIT 1u
#define OLVANE_MODBUS_LAST_BOARD_UNIT (OLVANE_MODBUS_FIRST_BOARD_UNIT + OLVANE_DEVICE_COUNT - 1u)
#define OLVANE_MODBUS_BROADCAST_UNIT 0u
#define OLVANE_MODBUS_ANY_UNIT 255u

/* Discrete inputs and coils: one per line, from address 0. */
#define OLVANE_MODBUS_LINE_FIRST 0u
#define OLVANE_MODBUS_LINE_COUNT OLVANE_LINE_COUNT

/* Input registers. */
#define OLVANE_MODBUS_IR_PORT_LEVELS 0u /* OLVANE_PORT_COUNT registers, one a port */
#define OLVANE_MODBUS_IR_FLAGS 8u
#define OLVANE_MODBUS_IR_OPEN_CONNECTIONS 9u
#define OLVANE_MODBUS_IR_CONNECTIONS_AT_LIMIT 10u
#define OLVANE_MODBUS_IR_WATCHDOG_TRIPS 11u
#define OLVANE_MODBUS_IR_PRODUCT_ID_HIGH 16u
#define OLVANE_MODBUS_IR_PRODUCT_ID_LOW 17u
#define OLVANE_MODBUS_IR_NAME_LENGTH 18u
#define OLVANE_MODBUS_IR_NAME 19u
#define OLVANE_MODBUS_IR_NAME_REGISTERS (OLVANE_NAME_CAPACITY / 2u)
#define OLVANE_MODBUS_IR_COUNT (OLVANE_MODBUS_IR_NAME + OLVANE_MODBUS_IR_NAME_REGISTERS)

/* Bits of input register OLVANE_MODBUS_IR_FLAGS. */
/* Set while the watchdog holds the board in its safe state (tristated); cleared by a
 * write of holding register OLVANE_MODBUS_HR_TRISTATE. */
#define OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE 0x0001u

/* The counters of input registers 9 to 11 stop at this value rather than wrap. */
#define OLVANE_MODBUS_COUNTER_MAX 0xffffu

/* Holding registers. */
#define OLVANE_MODBUS_HR_DIRECTION_MASK 0u
#define OLVANE_MODBUS_HR_TRISTATE 1u
#define OLVANE_MODBUS_HR_PORT_DATA 2u /* OLVANE_PORT_COUNT registers, one a port */
#define OLVANE_MODBUS_HR_WATCHDOG_MS 8u
#define OLVANE_MODBUS_HR_COUNT 9u
/* The holding registers that one DIO_Configure call covers: mask, tristate and latches. */
#define OLVANE_MODBUS_HR_CONFIGURATION_COUNT (OLVANE_MODBUS_HR_PORT_DATA + OLVANE_PORT_COUNT)

/* The watchdog's timeout: 0 (off) or OLVANE_MODBUS_WATCHDOG_MIN_MS to ..._MAX_MS. */
#define OLVANE_MODBUS_WATCHDOG_OFF 0u
#define OLVANE_MODBUS_WATCHDOG_MIN_MS 100u
#define OLVANE_MODBUS_WATCHDOG_MAX_MS 60000u

/* The device index that a unit names, or -1 for a unit that names no board. */
static inline int32_t olvane_modbus_unit_device_index(uint32_t unit) {
    if (unit == OLVANE_MODBUS_BROADCAST_UNIT || unit == OLVANE_MODBUS_ANY_UNIT) {
        return 0;
    }
    if (unit >= OLVANE_MODBUS_FIRST_BOARD_UNIT && unit <= OLVANE_MODBUS_LAST_BOARD_UNIT) {
        return (int32_t)(unit - OLVANE_MODBUS_FIRST_BOARD_UNIT);
    }
    return -1;
}

#ifdef __cplusplus
}
#endif

#endif
