// SPDX-License-Identifier: MIT
/* The floor for the Modbus gateway's figures: a bare libmodbus server that only serves a
 * static mapping the size of one unit of the gateway's map (OLVANE_MODBUS.h), with no
 * device behind it. One thread, a select() over the listening socket and every client,
 * and for each client with something to read, modbus_receive then modbus_reply: the way a
 * server with several clients is written on libmodbus. Whatever the gateway costs above
 * this is its own (its framing, the board, the device calls).
 *
 *   benchmark_modbus_floor_server [SECONDS]
 *
 * It listens on 127.0.0.1 at a port the kernel picks and says which on standard error
 * ("benchmark_modbus_floor_server: listening on 127.0.0.1:PORT"), then serves until
 * SIGTERM or SIGINT, or until SECONDS have passed (600 unless given), and exits 0.
 */
#define _POSIX_C_SOURCE 200809L

#include <OLVANE_MODBUS.h>

#include <modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopRequested = 0;

static void requestStop(int signalNumber) {
    (void)signalNumber;
    stopRequested = 1;
}

/* SIGTERM and SIGINT end the select() at once (no SA_RESTART); a client gone while its
 * reply is sent is a failed send, not the end of the server. */
static void catchSignals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    signal(SIGPIPE, SIG_IGN);
}

static double monotonicSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int boundPort(int socketFd) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (getsockname(socketFd, (struct sockaddr *)&address, &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

/* Serves every client of the listening socket until a stop is asked for or the deadline
 * passes. Returns 0, or 1 when select() itself fails. */
static int serve(modbus_t *context, int listening, modbus_mapping_t *mapping, double deadline) {
    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(listening, &clients);
    int highest = listening;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    int status = 0;
    while (!stopRequested && monotonicSeconds() < deadline) {
        fd_set readable = clients;
        /* Wakes now and then to look at the deadline. */
        struct timeval wait = {0, 200000};
        const int ready = select(highest + 1, &readable, NULL, NULL, &wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("benchmark_modbus_floor_server: select");
            status = 1;
            break;
        }
        int unseen = ready;
        for (int fd = 0; fd <= highest && unseen > 0; ++fd) {
            if (!FD_ISSET(fd, &readable)) {
                continue;
            }
            --unseen;
            if (fd == listening) {
                int accepting = listening;
                const int client = modbus_tcp_accept(context, &accepting);
                if (client >= FD_SETSIZE) {
                    close(client);
                } else if (client >= 0) {
                    FD_SET(client, &clients);
                    highest = client > highest ? client : highest;
                }
                continue;
            }
            modbus_set_socket(context, fd);
            const int length = modbus_receive(context, request);
            if (length > 0) {
                /* A reply that cannot be sent means the client has gone; its next read
                 * says so and closes it. */
                (void)modbus_reply(context, request, length, mapping);
            } else if (length < 0) {
                close(fd);
                FD_CLR(fd, &clients);
            }
        }
    }
    for (int fd = 0; fd <= highest; ++fd) {
        if (FD_ISSET(fd, &clients)) {
            close(fd);
        }
    }
    return status;
}

int main(int argc, char **argv) {
    const double seconds = argc == 2 ? strtod(argv[1], NULL) : 600;
    if (argc > 2 || !(seconds > 0 && seconds <= 86400)) {
        fprintf(stderr, "usage: benchmark_modbus_floor_server [SECONDS] (at most 86400)\n");
        return 2;
    }
    catchSignals();
    /* The four tables of one unit, as large as the gateway's, all zero. */
    modbus_mapping_t *mapping =
        modbus_mapping_new((int)OLVANE_MODBUS_LINE_COUNT, (int)OLVANE_MODBUS_LINE_COUNT,
                           (int)OLVANE_MODBUS_HR_COUNT, (int)OLVANE_MODBUS_IR_COUNT);
    /* Port 0: the kernel picks a free one, named below. */
    modbus_t *context = modbus_new_tcp("127.0.0.1", 0);
    if (mapping == NULL || context == NULL) {
        fprintf(stderr, "benchmark_modbus_floor_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int listening = modbus_tcp_listen(context, 64);
    const int port = listening >= 0 ? boundPort(listening) : -1;
    if (port < 0) {
        fprintf(stderr, "benchmark_modbus_floor_server: cannot listen on 127.0.0.1: %s\n",
                modbus_strerror(errno));
        return 1;
    }
    fprintf(stderr, "benchmark_modbus_floor_server: listening on 127.0.0.1:%d\n", port);
    const int status = serve(context, listening, mapping, monotonicSeconds() + seconds);
    /* The context's socket is the last client served, already closed by serve(). */
    modbus_free(context);
    modbus_mapping_free(mapping);
    return status;
}
