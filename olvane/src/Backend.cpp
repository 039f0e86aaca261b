// SPDX-License-Identifier: MIT
#include "Backend.h"

#include "SimulatedBackend.h"
#ifdef OLVANE_REMOTE_BOARDS
#include "RemoteBackend.h"
#endif

namespace olvane::bench {

namespace {

// Never destroyed: another thread may still call the library while the process exits.
SimulatedBackend &simulated = *new SimulatedBackend;
#ifdef OLVANE_REMOTE_BOARDS
RemoteBackend &remote = *new RemoteBackend;
#endif

} // namespace

Backend *backendOf(const BoardState &board) {
    switch (static_cast<SlotBackend>(board.backend)) {
    case SlotBackend::Simulated:
        return &simulated;
    case SlotBackend::Remote:
#ifdef OLVANE_REMOTE_BOARDS
        return &remote;
#else
        // A build without libmodbus (the 32-bit one) cannot reach a remote board.
        return nullptr;
#endif
    }
    return nullptr;
}

} // namespace olvane::bench
