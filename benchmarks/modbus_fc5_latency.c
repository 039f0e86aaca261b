// SPDX-License-Identifier: MIT
/* How long a write of one coil (FC5) takes on a Modbus TCP server on loopback: from just
 * before modbus_write_bit to its reply (the round trip), and, for the gateway, from just
 * before modbus_write_bit to the moment the bench logged the level change on the board
 * (the change log's own timestamp, CLOCK_MONOTONIC, taken inside the device call).
 *
 *   benchmark_modbus_fc5_latency PORT COUNT [--samples FILE] [--record FILE]
 *
 * It makes port A0 of unit 1 an output with one FC16 over holding registers 0-7 (mask 1,
 * tristate off, latches 0), then toggles coil 0 (line A0.0) COUNT times, one request at a
 * time with a pause of 1 ms between them, and prints the median and 99th percentile of
 * each figure. --samples appends every sample, in ns, to FILE ("round_trip NS" and
 * "to_change NS" lines), for a figure over several runs.
 *
 * --record FILE names the text that `olvanectl record 0` is writing, already running, on
 * the bench that OLVANE_BENCH names and the gateway serves. Its times are seconds since the
 * recording started, on CLOCK_MONOTONIC, in microseconds; the start itself is not printed.
 * So the program first makes a change of its own straight through the library, between
 * two readings of the clock (port C1 made an output: "C1 output"), and takes the
 * recording's times relative to that line. The FC16 then sets the board to what the
 * gateway holds, and each later "A0.0 high" or "A0.0 low" line is the change of one
 * request, in order. A change that the log places before its request was sent, or after
 * its reply came back, means that the matching or the clock is wrong: the program then
 * fails rather than print a figure.
 */
#define _POSIX_C_SOURCE 200809L

#include <OLVANE_MODBUS.h>

#include <modbus.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    kUnit = OLVANE_MODBUS_FIRST_BOARD_UNIT,
    kMaxCount = 100000,
    kPauseNs = 1000000,
    /* The port that the anchor change makes an output: not A0, whose coil is measured. */
    kAnchorPort = 5,
    /* An anchor whose two clock readings lie further apart than this (the process was
     * preempted in the call) is made again, at most kAnchorAttempts times. */
    kAnchorSpreadNs = 20000,
    kAnchorAttempts = 20,
    /* How long the recording may take to show every change: it looks at the log every
     * 5 ms. */
    kRecordWaitPolls = 250,
    kRecordPollNs = 20000000,
};

typedef struct {
    int64_t sentNs;
    int64_t repliedNs;
    int64_t changedNs; /* on this process's clock, from the recording */
} Sample;

static int64_t monotonicNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void pauseBetweenRequests(void) {
    const struct timespec gap = {0, kPauseNs};
    nanosleep(&gap, NULL);
}

static int compareInt64(const void *left, const void *right) {
    const int64_t a = *(const int64_t *)left;
    const int64_t b = *(const int64_t *)right;
    return (a > b) - (a < b);
}

/* The nearest-rank percentile of values[0..count), which it sorts. */
static int64_t percentile(int64_t *values, long count, int percent) {
    qsort(values, (size_t)count, sizeof values[0], compareInt64);
    long rank = (count * percent + 99) / 100;
    rank = rank < 1 ? 1 : rank;
    return values[rank - 1];
}

static void printFigure(const char *name, int64_t *values, long count) {
    const double p50 = (double)percentile(values, count, 50) / 1000.0;
    const double p99 = (double)percentile(values, count, 99) / 1000.0;
    printf("FC5 %s: p50 %.1f us, p99 %.1f us (%ld requests)\n", name, p50, p99, count);
}

/* Makes the anchor change through the library and returns its time on this process's
 * clock (the middle of the call), or -1; *spreadNs is how long the call took. */
static int64_t makeAnchor(int64_t *spreadNs) {
    const uint8_t latches[OLVANE_PORT_COUNT] = {0};
    for (int attempt = 0; attempt < kAnchorAttempts; ++attempt) {
        /* After a failed attempt the port is an output already: make it an input first,
         * so that the next attempt is a change again. */
        const uint16_t inputs = 0;
        const uint16_t anchorOutput = 1u << kAnchorPort;
        if (attempt > 0 && DIO_Configure(0, 0, &inputs, latches) != OLVANE_OK) {
            return -1;
        }
        const int64_t before = monotonicNs();
        const uint32_t status = DIO_Configure(0, 0, &anchorOutput, latches);
        const int64_t after = monotonicNs();
        if (status != OLVANE_OK) {
            fprintf(stderr, "benchmark_modbus_fc5_latency: DIO_Configure on board 0: status %u\n",
                    status);
            return -1;
        }
        if (after - before <= kAnchorSpreadNs) {
            *spreadNs = after - before;
            return before + (after - before) / 2;
        }
    }
    fprintf(stderr, "benchmark_modbus_fc5_latency: no anchor call took under %d us\n",
            kAnchorSpreadNs / 1000);
    return -1;
}

/* Reads the recording and fills samples[i].changedNs from the i-th A0.0 change after the
 * board took the gateway's configuration. Returns the number of changes found (at most
 * count), or -1 for a recording that does not read as expected. */
static long readChanges(const char *path, int64_t anchorNs, Sample *samples, long count) {
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return -1;
    }
    char line[128];
    int64_t anchorSinceStartNs = -1;
    /* When the board took the gateway's configuration: the A0.0 line of that same change
     * (low, from the pulled-up input to the latch) is not a request's. */
    int64_t configuredSinceStartNs = -1;
    long found = 0;
    while (found < count && fgets(line, sizeof line, file) != NULL) {
        unsigned long long seconds = 0;
        unsigned long long micros = 0;
        char what[16];
        char how[16];
        if (strchr(line, '\n') == NULL) {
            break; /* a line still being written: the next look reads it whole */
        }
        if (sscanf(line, "%llu.%6llu %15s %15s", &seconds, &micros, what, how) != 4) {
            continue;
        }
        const int64_t sinceStartNs = (int64_t)(seconds * 1000000000ull + micros * 1000ull);
        if (strcmp(what, "C1") == 0 && strcmp(how, "output") == 0) {
            /* The last anchor counts: earlier attempts came before it. */
            anchorSinceStartNs = sinceStartNs;
            configuredSinceStartNs = -1;
            found = 0;
        } else if (anchorSinceStartNs >= 0 && strcmp(what, "A0") == 0 &&
                   strcmp(how, "output") == 0) {
            configuredSinceStartNs = sinceStartNs;
        } else if (configuredSinceStartNs >= 0 && sinceStartNs != configuredSinceStartNs &&
                   strcmp(what, "A0.0") == 0) {
            /* Request i sets the coil to 1 for even i, 0 for odd i. */
            const char *expected = found % 2 == 0 ? "high" : "low";
            if (strcmp(how, expected) != 0) {
                fprintf(stderr, "benchmark_modbus_fc5_latency: change %ld of A0.0 is %s, not %s\n",
                        found + 1, how, expected);
                fclose(file);
                return -1;
            }
            samples[found].changedNs = anchorNs + (sinceStartNs - anchorSinceStartNs);
            ++found;
        }
    }
    fclose(file);
    return found;
}

static int matchChanges(const char *recordPath, int64_t anchorNs, int64_t anchorSpreadNs,
                        Sample *samples, long count) {
    long found = 0;
    for (int poll = 0; poll < kRecordWaitPolls; ++poll) {
        found = readChanges(recordPath, anchorNs, samples, count);
        if (found < 0 || found == count) {
            break;
        }
        const struct timespec wait = {0, kRecordPollNs};
        nanosleep(&wait, NULL);
    }
    if (found != count) {
        fprintf(stderr, "benchmark_modbus_fc5_latency: %s shows %ld of the %ld changes\n",
                recordPath, found < 0 ? 0 : found, count);
        return -1;
    }
    /* The recording's times are truncated to microseconds, on both lines. */
    const int64_t toleranceNs = 2000 + anchorSpreadNs / 2;
    for (long i = 0; i < count; ++i) {
        if (samples[i].changedNs < samples[i].sentNs - toleranceNs ||
            samples[i].changedNs > samples[i].repliedNs + toleranceNs) {
            fprintf(stderr,
                    "benchmark_modbus_fc5_latency: change %ld logged %lld ns after its request "
                    "was sent, whose reply came after %lld ns\n",
                    i + 1, (long long)(samples[i].changedNs - samples[i].sentNs),
                    (long long)(samples[i].repliedNs - samples[i].sentNs));
            return -1;
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    const long port = argc >= 3 ? strtol(argv[1], NULL, 10) : 0;
    const long count = argc >= 3 ? strtol(argv[2], NULL, 10) : 0;
    const char *samplesPath = NULL;
    const char *recordPath = NULL;
    int usageOk = port > 0 && port <= 65535 && count > 0 && count <= kMaxCount;
    for (int i = 3; usageOk && i < argc; i += 2) {
        if (i + 1 < argc && strcmp(argv[i], "--samples") == 0) {
            samplesPath = argv[i + 1];
        } else if (i + 1 < argc && strcmp(argv[i], "--record") == 0) {
            recordPath = argv[i + 1];
        } else {
            usageOk = 0;
        }
    }
    if (!usageOk) {
        fprintf(stderr, "usage: benchmark_modbus_fc5_latency PORT COUNT [--samples FILE] "
                        "[--record FILE] (COUNT 1 to 100000)\n");
        return 2;
    }

    modbus_t *connection = modbus_new_tcp("127.0.0.1", (int)port);
    if (connection == NULL || modbus_set_slave(connection, kUnit) != 0 ||
        modbus_connect(connection) != 0) {
        fprintf(stderr, "benchmark_modbus_fc5_latency: cannot connect to 127.0.0.1:%ld: %s\n", port,
                modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(connection, 2, 0);

    int64_t anchorNs = 0;
    int64_t anchorSpreadNs = 0;
    if (recordPath != NULL) {
        anchorNs = makeAnchor(&anchorSpreadNs);
        if (anchorNs < 0) {
            return 1;
        }
    }
    uint16_t configuration[OLVANE_MODBUS_HR_CONFIGURATION_COUNT] = {0};
    configuration[OLVANE_MODBUS_HR_DIRECTION_MASK] = 1; /* port A0, whose line 0 is coil 0 */
    configuration[OLVANE_MODBUS_HR_TRISTATE] = 0;
    if (modbus_write_registers(connection, (int)OLVANE_MODBUS_HR_DIRECTION_MASK,
                               (int)OLVANE_MODBUS_HR_CONFIGURATION_COUNT,
                               configuration) != (int)OLVANE_MODBUS_HR_CONFIGURATION_COUNT) {
        fprintf(stderr, "benchmark_modbus_fc5_latency: FC16 of holding registers 0-7 failed: %s\n",
                modbus_strerror(errno));
        return 1;
    }

    static Sample samples[kMaxCount];
    static int64_t figure[kMaxCount];
    for (long i = 0; i < count; ++i) {
        pauseBetweenRequests();
        samples[i].sentNs = monotonicNs();
        const int written = modbus_write_bit(connection, (int)OLVANE_MODBUS_LINE_FIRST, i % 2 == 0);
        samples[i].repliedNs = monotonicNs();
        if (written != 1) {
            fprintf(stderr, "benchmark_modbus_fc5_latency: FC5 %ld failed: %s\n", i + 1,
                    modbus_strerror(errno));
            return 1;
        }
    }
    modbus_close(connection);
    modbus_free(connection);

    if (recordPath != NULL &&
        matchChanges(recordPath, anchorNs, anchorSpreadNs, samples, count) != 0) {
        return 1;
    }
    FILE *samplesFile = samplesPath != NULL ? fopen(samplesPath, "a") : NULL;
    if (samplesPath != NULL && samplesFile == NULL) {
        fprintf(stderr, "benchmark_modbus_fc5_latency: cannot open %s: %s\n", samplesPath,
                strerror(errno));
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        figure[i] = samples[i].repliedNs - samples[i].sentNs;
        if (samplesFile != NULL) {
            fprintf(samplesFile, "round_trip %lld\n", (long long)figure[i]);
        }
    }
    printFigure("round trip", figure, count);
    if (recordPath != NULL) {
        for (long i = 0; i < count; ++i) {
            figure[i] = samples[i].changedNs - samples[i].sentNs;
            if (samplesFile != NULL) {
                fprintf(samplesFile, "to_change %lld\n", (long long)figure[i]);
            }
        }
        printFigure("to the change log", figure, count);
    }
    if (samplesFile != NULL && fclose(samplesFile) != 0) {
        fprintf(stderr, "benchmark_modbus_fc5_latency: cannot write %s\n", samplesPath);
        return 1;
    }
    return 0;
}
