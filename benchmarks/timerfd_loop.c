// SPDX-License-Identifier: MIT
/* The floor of a program that wakes every millisecond: a bare loop blocked in read() on a
 * periodic 1 ms timerfd, doing nothing else, as benchmark_timer_rate's "bare" mode, but in
 * C and without Qt, so that the Sparkplug figures have it in every build. Its CPU is
 * measured from outside, the same way as the node's beside it.
 *
 *   benchmark_timerfd_loop SECONDS
 *
 * Runs for SECONDS (or until a signal ends it) and exits 0.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const double seconds = argc == 2 ? strtod(argv[1], NULL) : 0;
    if (seconds <= 0) {
        fprintf(stderr, "usage: benchmark_timerfd_loop SECONDS\n");
        return 2;
    }
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const struct itimerspec period = {{0, 1000000}, {0, 1000000}};
    if (timer < 0 || timerfd_settime(timer, 0, &period, NULL) != 0) {
        perror("benchmark_timerfd_loop: timerfd");
        return 1;
    }
    const uint64_t ticks = (uint64_t)(seconds * 1000.0);
    uint64_t seen = 0;
    uint64_t expirations = 0;
    while (seen < ticks && read(timer, &expirations, sizeof expirations) == sizeof expirations) {
        seen += expirations;
    }
    close(timer);
    return 0;
}
