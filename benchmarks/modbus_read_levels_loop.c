// SPDX-License-Identifier: MIT
/* The floor of a DIO_ReadAll on a remote board: the same request straight from libmodbus,
 * over one connection kept open. It reads the six port levels of unit 1 (FC4, input
 * registers 0-5, as the library asks for them) from the Modbus TCP server on 127.0.0.1
 * at PORT, COUNT times back to back, and prints the mean nanoseconds per round trip, as
 * benchmark_read_all_loop prints its figure; remote_figures.sh sets the two side by side.
 *
 *   benchmark_modbus_read_levels_loop PORT COUNT
 *
 * A read that fails ends the program with status 1: a mean over failed reads would mean
 * nothing.
 */
#define _POSIX_C_SOURCE 200809L

#include <OLVANE.h>
#include <OLVANE_MODBUS.h>

#include <modbus.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kUnit = OLVANE_MODBUS_FIRST_BOARD_UNIT, kMaxCount = 100000000 };

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int read_levels(modbus_t *connection, uint16_t *levels) {
    return modbus_read_input_registers(connection, (int)OLVANE_MODBUS_IR_PORT_LEVELS,
                                       (int)OLVANE_PORT_COUNT, levels) == (int)OLVANE_PORT_COUNT;
}

int main(int argc, char **argv) {
    const long port = argc == 3 ? strtol(argv[1], NULL, 10) : 0;
    const long count = argc == 3 ? strtol(argv[2], NULL, 10) : 0;
    if (port <= 0 || port > 65535 || count <= 0 || count > kMaxCount) {
        fprintf(stderr, "usage: benchmark_modbus_read_levels_loop PORT COUNT\n");
        return 2;
    }
    modbus_t *connection = modbus_new_tcp("127.0.0.1", (int)port);
    if (connection == NULL || modbus_set_slave(connection, kUnit) != 0 ||
        modbus_connect(connection) != 0) {
        fprintf(stderr, "benchmark_modbus_read_levels_loop: cannot connect to 127.0.0.1:%ld: %s\n",
                port, modbus_strerror(errno));
        return 1;
    }
    /* A loaded 2-core machine may hold a reply back for a while; one that takes this long is
     * a failure, not a slow figure. */
    modbus_set_response_timeout(connection, 2, 0);
    uint16_t levels[OLVANE_PORT_COUNT];
    /* The first read warms the connection up, as the library's first call does. */
    if (!read_levels(connection, levels)) {
        fprintf(stderr, "benchmark_modbus_read_levels_loop: the first read failed: %s\n",
                modbus_strerror(errno));
        return 1;
    }
    const double start = now_ns();
    for (long i = 0; i < count; ++i) {
        if (!read_levels(connection, levels)) {
            fprintf(stderr, "benchmark_modbus_read_levels_loop: read %ld failed: %s\n", i + 1,
                    modbus_strerror(errno));
            return 1;
        }
    }
    printf("%.1f\n", (now_ns() - start) / (double)count);
    modbus_close(connection);
    modbus_free(connection);
    return 0;
}
