/*
 * Holds one process-wide flag that callers set, read and clear.
 */
#include "Termination.h"

namespace {
bool Terminated = false;
}

void TerminateApplication() {
    Terminated = true;
}

bool ApplicationTerminated() {
    return Terminated;
}

void ClearTerminationRequest() {
    Terminated = false;
}
