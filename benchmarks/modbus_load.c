// SPDX-License-Identifier: MIT
/* Read load on a Modbus TCP server on loopback: CLIENTS threads, each with a connection of
 * its own, read the 48 discrete inputs of unit 1 (FC2 from address 0) back to back for
 * SECONDS, and the program prints the reads a second of all of them together, and the
 * processor time that the clients themselves took (on a 2-core machine, what they take
 * the server cannot have). modbus_figures.sh runs it against the gateway and the servers
 * it is set beside.
 *
 *   benchmark_modbus_load PORT CLIENTS SECONDS
 *
 * Every client connects before any reads, and they start together. A connection or a read
 * that fails ends the program with status 1: a rate over failed reads would mean nothing.
 */
#define _POSIX_C_SOURCE 200809L

#include <OLVANE_MODBUS.h>

#include <modbus.h>

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

enum {
    kMaxClients = 256,
    kUnit = OLVANE_MODBUS_FIRST_BOARD_UNIT,
    /* No client makes more reads than this, however fast the server: a bound on the loop
     * besides its time. */
    kMaxReadsPerClient = 100000000,
};

typedef struct {
    modbus_t *connection;
    uint64_t reads;
    double endSeconds;
    int failedErrno; /* 0 while every read succeeded */
    pthread_t thread;
} Client;

/* Set by main before the start line is crossed, read by the clients after it. */
static double deadlineSeconds;
static pthread_barrier_t startLine;

static double monotonicSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void *readUntilDeadline(void *argument) {
    Client *client = argument;
    uint8_t levels[OLVANE_MODBUS_LINE_COUNT];
    pthread_barrier_wait(&startLine);
    const double deadline = deadlineSeconds;
    while (client->reads < kMaxReadsPerClient && monotonicSeconds() < deadline) {
        if (modbus_read_input_bits(client->connection, (int)OLVANE_MODBUS_LINE_FIRST,
                                   (int)OLVANE_MODBUS_LINE_COUNT,
                                   levels) != (int)OLVANE_MODBUS_LINE_COUNT) {
            client->failedErrno = errno != 0 ? errno : EPROTO;
            break;
        }
        ++client->reads;
    }
    client->endSeconds = monotonicSeconds();
    return NULL;
}

static double processorSeconds(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
}

static modbus_t *connectClient(int port) {
    modbus_t *connection = modbus_new_tcp("127.0.0.1", port);
    if (connection == NULL) {
        return NULL;
    }
    /* A loaded 2-core machine may hold a reply back for a while; a read that takes this
     * long is a failure, not a slow figure. */
    modbus_set_response_timeout(connection, 2, 0);
    if (modbus_set_slave(connection, kUnit) != 0 || modbus_connect(connection) != 0) {
        const int error = errno;
        modbus_free(connection);
        errno = error;
        return NULL;
    }
    return connection;
}

int main(int argc, char **argv) {
    const long port = argc == 4 ? strtol(argv[1], NULL, 10) : 0;
    const long clientCount = argc == 4 ? strtol(argv[2], NULL, 10) : 0;
    const double seconds = argc == 4 ? strtod(argv[3], NULL) : 0;
    if (port <= 0 || port > 65535 || clientCount <= 0 || clientCount > kMaxClients ||
        !(seconds > 0 && seconds <= 3600)) {
        fprintf(stderr, "usage: benchmark_modbus_load PORT CLIENTS SECONDS "
                        "(1 to 256 clients, at most 3600 s)\n");
        return 2;
    }
    static Client clients[kMaxClients];
    for (long i = 0; i < clientCount; ++i) {
        clients[i].connection = connectClient((int)port);
        if (clients[i].connection == NULL) {
            fprintf(stderr,
                    "benchmark_modbus_load: client %ld cannot connect to 127.0.0.1:%ld: %s\n",
                    i + 1, port, modbus_strerror(errno));
            return 1;
        }
    }
    if (pthread_barrier_init(&startLine, NULL, (unsigned)clientCount + 1) != 0) {
        fprintf(stderr, "benchmark_modbus_load: cannot make the start line\n");
        return 1;
    }
    for (long i = 0; i < clientCount; ++i) {
        if (pthread_create(&clients[i].thread, NULL, readUntilDeadline, &clients[i]) != 0) {
            fprintf(stderr, "benchmark_modbus_load: cannot start client %ld\n", i + 1);
            return 1;
        }
    }
    const double startProcessor = processorSeconds();
    const double start = monotonicSeconds();
    deadlineSeconds = start + seconds;
    pthread_barrier_wait(&startLine);

    uint64_t reads = 0;
    double end = start;
    int failures = 0;
    for (long i = 0; i < clientCount; ++i) {
        pthread_join(clients[i].thread, NULL);
        reads += clients[i].reads;
        end = clients[i].endSeconds > end ? clients[i].endSeconds : end;
        if (clients[i].failedErrno != 0) {
            fprintf(stderr, "benchmark_modbus_load: client %ld: read %llu failed: %s\n", i + 1,
                    (unsigned long long)clients[i].reads + 1,
                    modbus_strerror(clients[i].failedErrno));
            ++failures;
        }
        modbus_close(clients[i].connection);
        modbus_free(clients[i].connection);
    }
    const double elapsed = end - start;
    const double processor = processorSeconds() - startProcessor;
    if (failures != 0) {
        return 1;
    }
    printf("%ld client%s: %llu reads in %.3f s: %.1f reads/s, clients' CPU %.0f%% of one core\n",
           clientCount, clientCount == 1 ? "" : "s", (unsigned long long)reads, elapsed,
           (double)reads / elapsed, 100.0 * processor / elapsed);
    return 0;
}
