// SPDX-License-Identifier: MIT
#include "StopSignals.h"

#include <csignal>

namespace cli {

namespace {

// Volatile sig_atomic_t lets the handler write it while a loop polls it. Nothing sets it back to
// 0, so a request stays.
volatile std::sig_atomic_t stopFlag = 0;

void requestStop(int) {
    stopFlag = 1;
}

} // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return stopFlag != 0;
}

} // namespace cli
