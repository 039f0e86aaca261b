// SPDX-License-Identifier: MIT
#include "Backend.h"

#include "SimulatedBackend.h"

namespace olvane::bench {

namespace {

// Never destroyed: another thread may still call the library while the process exits.
SimulatedBackend &simulated = *new SimulatedBackend;

} // namespace

Backend *backendOf(const BoardState &board) {
    switch (static_cast<SlotBackend>(board.backend)) {
    case SlotBackend::Simulated:
        return &simulated;
    }
    return nullptr;
}

} // namespace olvane::bench
