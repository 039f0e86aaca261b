// SPDX-License-Identifier: MIT
#include "GatewayLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace gateway::log {

namespace {

// One write per line, so that a line is never split by another process writing to the
// same standard error (a service manager's journal, a test's pipe).
__attribute__((format(printf, 1, 2))) void line(const char *format, ...) {
    char text[512];
    // sizeof counts the terminating null, hence the 1 taken off: the prefix is 19 characters, and
    // the message is written over its null.
    constexpr std::size_t kPrefixLength = sizeof "marrowgate-modbus: " - 1;
    std::snprintf(text, sizeof text, "marrowgate-modbus: ");
    va_list arguments;
    va_start(arguments, format);
    const int written =
        std::vsnprintf(text + kPrefixLength, sizeof text - kPrefixLength - 1, format, arguments);
    va_end(arguments);
    std::size_t length = kPrefixLength;
    if (written > 0) {
        // vsnprintf returns the length that the whole message would have had, so it is capped at
        // what fitted: 512 - 19 - 2 = 491 characters. A message of 600 characters is cut there,
        // and the newline goes to index 510, still inside the buffer. A negative result leaves the
        // prefix alone on its line.
        length += std::min<std::size_t>(static_cast<std::size_t>(written),
                                        sizeof text - kPrefixLength - 2);
    }
    text[length++] = '\n';
    std::size_t sent = 0;
    while (sent < length) {
        // write may take just part of the line, as on a nearly full pipe; the loop then goes on
        // from the first unsent byte.
        const ssize_t result = write(STDERR_FILENO, text + sent, length - sent);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return; // nowhere to log to: the gateway serves on regardless
        }
        sent += static_cast<std::size_t>(result);
    }
}

// A string_view need not end in a null, so the texts are printed with %.*s, whose precision must
// be an int.
int width(std::string_view text) {
    return static_cast<int>(text.size());
}

} // namespace

void listening(std::string_view address) {
    line("listening on %.*s", width(address), address.data());
}

void connected(std::string_view peer) {
    line("%.*s connected", width(peer), peer.data());
}

void closed(std::string_view peer, std::string_view reason) {
    line("%.*s closed: %.*s", width(peer), peer.data(), width(reason), reason.data());
}

void refused(std::string_view peer, std::string_view reason) {
    line("%.*s refused: %.*s", width(peer), peer.data(), width(reason), reason.data());
}

// silentMs is the timeout that was set for the board, as the server passes it, not a measured
// silence.
void watchdogTripped(unsigned unit, int32_t deviceIndex, unsigned silentMs) {
    line("watchdog: unit %u (device index %d) silent for %u ms, outputs tristated", unit,
         deviceIndex, silentMs);
}

void watchdogFailed(unsigned unit, int32_t deviceIndex, unsigned silentMs, uint32_t status) {
    line("watchdog: unit %u (device index %d) silent for %u ms, could not tristate the outputs: "
         "DIO_Configure or DIO_ReadAll failed with status %u; trying again after the timeout",
         unit, deviceIndex, silentMs, status);
}

void stopping(std::string_view signalName) {
    line("stopping on %.*s", width(signalName), signalName.data());
}

} // namespace gateway::log
