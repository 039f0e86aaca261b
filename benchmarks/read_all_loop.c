// SPDX-License-Identifier: MIT
/* The bare cost of DIO_ReadAll from C: calls it COUNT times in a loop on the board at
 * INDEX of the bench OLVANE_BENCH names, and prints the mean nanoseconds per call.
 * python_read.py runs it beside Board.read() for the same figure from Python.
 *
 *   benchmark_read_all_loop COUNT [INDEX]
 */
#define _POSIX_C_SOURCE 200809L

#include <OLVANE.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || atol(argv[1]) <= 0) {
        fprintf(stderr, "usage: benchmark_read_all_loop COUNT [INDEX]\n");
        return 2;
    }
    const long count = atol(argv[1]);
    const int32_t index = argc == 3 ? (int32_t)atoi(argv[2]) : 0;
    uint8_t data[OLVANE_PORT_COUNT];
    /* The first call maps the bench; it is not part of the figure. */
    if (DIO_ReadAll(index, data) != OLVANE_OK) {
        fprintf(stderr, "benchmark_read_all_loop: DIO_ReadAll(%d) failed\n", index);
        return 1;
    }
    /* The timed calls' statuses are not looked at: the call above has succeeded, and a test
     * of each status would be part of the figure. */
    const double start = now_ns();
    for (long i = 0; i < count; ++i) {
        (void)DIO_ReadAll(index, data);
    }
    printf("%.1f\n", (now_ns() - start) / (double)count);
    return 0;
}
