// SPDX-License-Identifier: MIT
// The five device functions: the front end that every kind of board shares. It checks the
// arguments in the documented order, finds the board that a device index names on the
// current bench, lets that board's backend do the work, and only then writes the caller's
// buffers, counts the call and binds the default index.
#include <OLVANE.h>

#include "Backend.h"
#include "BenchLock.h"
#include "BoardOperations.h"
#include "CurrentBench.h"

#include <cstdlib>
#include <cstring>

using namespace olvane::bench;

namespace {

bool isValidIndex(int32_t deviceIndex) {
    return (deviceIndex >= 0 && deviceIndex < static_cast<int32_t>(OLVANE_DEVICE_COUNT)) ||
           deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX;
}

// OLVANE_LOCAL_ONLY set (to anything but "" or "0") hides the boards that wait on a network
// from this process: marrowgate-modbus sets it, so that a gateway never waits on another
// machine inside its loop and never serves another gateway's board. Read once, at the
// first call that looks at a slot, so that it costs nothing on every call.
bool localBoardsOnly() {
    static const bool only = [] {
        const char *value = std::getenv("OLVANE_LOCAL_ONLY");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return only;
}

// Whether OLVANE_LOCAL_ONLY hides the boards of this backend from this process.
bool hidden(const Backend *backend) {
    return backend != nullptr && backend->waitsOnNetwork() && localBoardsOnly();
}

// The backend of a board that this process may use, or null: an empty slot, a kind this
// library does not know, or a remote board hidden by OLVANE_LOCAL_ONLY.
Backend *usableBackend(const BoardState &board) {
    if (board.present == 0) {
        return nullptr;
    }
    Backend *backend = backendOf(board);
    return hidden(backend) ? nullptr : backend;
}

// The plugged-in slots that this process sees: a slot of a kind it does not know counts
// (it answers OLVANE_ERROR_NO_DEVICE), a hidden remote one does not.
uint32_t visibleMask(const Layout &layout) {
    uint32_t mask = occupiedMask(layout);
    for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
        const BoardState &board = layout.slots[__builtin_ctz(rest)].board;
        if (hidden(backendOf(board))) {
            mask &= ~(rest & -rest);
        }
    }
    return mask;
}

// The slot a valid index names, under the lock. A slot number names its slot and fails
// while it is empty. The default index names the slot it is bound to on this bench, with
// the same rule; until it is bound, it names the only board plugged in and fails unless
// there is exactly one.
uint32_t resolveSlot(const BenchInUse &bench, int32_t deviceIndex, std::size_t &slot) {
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX) {
        // Read and written only under the bench lock, which orders them.
        const int32_t bound = bench.defaultIndex.slot.load(std::memory_order_relaxed);
        if (bound == DefaultIndexBinding::kUnbound) {
            const uint32_t mask = visibleMask(bench.layout);
            if (mask == 0 || (mask & (mask - 1)) != 0) {
                return OLVANE_ERROR_NO_UNIQUE_DEVICE;
            }
            slot = static_cast<std::size_t>(__builtin_ctz(mask));
            return OLVANE_OK;
        }
        deviceIndex = bound;
    }
    slot = static_cast<std::size_t>(deviceIndex);
    return bench.layout.slots[slot].board.present != 0 ? OLVANE_OK : OLVANE_ERROR_NO_DEVICE;
}

// A call that succeeded on a slot: it is counted there (a read also in the read times),
// and the first call with the default index that succeeds on a bench binds the index to
// its slot there for the rest of the process. Under the lock; nowNs is when the call was
// made (CLOCK_MONOTONIC).
void recordSuccess(const BenchInUse &bench, int32_t deviceIndex, std::size_t slot,
                   SlotFunction function, uint64_t nowNs) {
    BoardStatistics &statistics = bench.layout.slots[slot].statistics;
    countCall(statistics, function);
    if (function == SlotFunction::DIO_ReadAll) {
        recordRead(statistics, nowNs);
    }
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX &&
        bench.defaultIndex.slot.load(std::memory_order_relaxed) == DefaultIndexBinding::kUnbound) {
        bench.defaultIndex.slot.store(static_cast<int32_t>(slot), std::memory_order_relaxed);
    }
}

// The current bench's lock, held. A bench found retired under its lock has been replaced
// (olvanectl reset, an upgrade): the new one at the same location is opened, once. nowNs:
// the call's CLOCK_MONOTONIC reading, by which the bench's location is looked at again;
// preciseNowNs: the same when it is a precise one, which then serves to find the wires'
// changes due (else 0: the lock reads the clock if one may be due).
template <typename Work>
uint32_t underBenchLock(uint64_t nowNs, Work work, uint32_t noBench, uint64_t preciseNowNs = 0) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BenchInUse *bench = currentBench(nowNs);
        if (bench == nullptr) {
            return noBench;
        }
        auto lock = BenchLock::acquire(bench->layout, preciseNowNs);
        if (lock) {
            return work(*bench, *lock);
        }
        if (lock.problem() != BenchProblem::Retired) {
            return noBench;
        }
        forgetCurrentBench();
    }
    return noBench;
}

// Runs work(backend, call) on the board that deviceIndex names, once the arguments have
// been checked, and records the call when it succeeds. A board that waits on a network is
// worked on after the lock is let go, from a copy of its slot's board; its success is
// recorded under the lock again, if the slot still holds that board. nowNs: when the call
// was made (CLOCK_MONOTONIC).
template <typename Work>
uint32_t onBoard(int32_t deviceIndex, SlotFunction function, uint64_t nowNs, Work work) {
    // Set for a board that waits on a network. The copy of its slot's board is left
    // uninitialised until then: the polling path on a local board pays nothing for it.
    Backend *networkBackend = nullptr;
    std::size_t networkSlot = 0;
    BoardState networkBoard; // NOLINT(cppcoreguidelines-pro-type-member-init)
    BoardStatistics *networkStatistics = nullptr;
    const uint32_t status = underBenchLock(
        nowNs,
        [&](const BenchInUse &bench, const BenchLock &lock) -> uint32_t {
            std::size_t slot = 0;
            if (uint32_t resolved = resolveSlot(bench, deviceIndex, slot); resolved != OLVANE_OK) {
                return resolved;
            }
            Slot &state = bench.layout.slots[slot];
            Backend *backend = usableBackend(state.board);
            if (backend == nullptr) {
                return OLVANE_ERROR_NO_DEVICE;
            }
            if (backend->waitsOnNetwork()) {
                networkBackend = backend;
                networkSlot = slot;
                networkBoard = state.board;
                networkStatistics = &state.statistics;
                return OLVANE_OK;
            }
            const SlotCall call{&lock, slot, state.board, state.statistics};
            if (uint32_t done = work(*backend, call); done != OLVANE_OK) {
                return done;
            }
            recordSuccess(bench, deviceIndex, slot, function, nowNs);
            return OLVANE_OK;
        },
        OLVANE_ERROR_NO_BENCH, function == SlotFunction::DIO_ReadAll ? nowNs : 0);
    if (status != OLVANE_OK || networkBackend == nullptr) {
        return status;
    }
    const SlotCall call{nullptr, networkSlot, networkBoard, *networkStatistics};
    if (uint32_t done = work(*networkBackend, call); done != OLVANE_OK) {
        return done;
    }
    // The board did it: the call succeeded, whatever became of the bench meanwhile. The
    // network took its time: the read is recorded as of its answer.
    const uint64_t answeredNs = monotonicNs();
    underBenchLock(
        answeredNs,
        [&](const BenchInUse &bench, const BenchLock &) -> uint32_t {
            const BoardState &now = bench.layout.slots[networkSlot].board;
            if (now.present != 0 && now.backend == networkBoard.backend &&
                std::memcmp(now.backendData, networkBoard.backendData, sizeof now.backendData) ==
                    0) {
                recordSuccess(bench, deviceIndex, networkSlot, function, answeredNs);
            }
            return OLVANE_OK;
        },
        OLVANE_OK);
    return OLVANE_OK;
}

} // namespace

extern "C" {

OLVANE_API uint32_t GetDevices(void) {
    // The boards are copied under the lock and asked about after it is let go, since a
    // remote one's server may have to be asked.
    BoardsSnapshot boards; // only the visible slots' are filled
    uint32_t visible = 0;
    const uint32_t status = underBenchLock(
        coarseMonotonicNs(),
        [&](const BenchInUse &bench, const BenchLock &) -> uint32_t {
            increment(bench.layout.header.getDevicesCalls);
            visible = visibleMask(bench.layout);
            for (uint32_t rest = visible; rest != 0; rest &= rest - 1) {
                const auto slot = static_cast<std::size_t>(__builtin_ctz(rest));
                boards[slot] = bench.layout.slots[slot].board;
            }
            return OLVANE_OK;
        },
        OLVANE_ERROR_NO_BENCH);
    if (status != OLVANE_OK) {
        return 0;
    }
    // Each backend reports on the plugged-in slots it holds.
    uint32_t present = 0;
    uint32_t unasked = visible;
    while (unasked != 0) {
        const auto first = static_cast<std::size_t>(__builtin_ctz(unasked));
        Backend *backend = backendOf(boards[first]);
        uint32_t held = 0;
        for (std::size_t slot = first; slot < OLVANE_DEVICE_COUNT; ++slot) {
            if ((unasked >> slot & 1u) != 0 && backendOf(boards[slot]) == backend) {
                held |= 1u << slot;
            }
        }
        if (backend != nullptr) {
            present |= backend->presentAmong(boards, held);
        }
        unasked &= ~held;
    }
    return present;
}

OLVANE_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                    char *Name, void *, void *) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (ProductId == nullptr || NameLength == nullptr || Name == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    DeviceInfo info;
    const uint32_t status = onBoard(DeviceIndex, SlotFunction::QueryDeviceInfo, coarseMonotonicNs(),
                                    [&](Backend &backend, const SlotCall &call) {
                                        return backend.queryDeviceInfo(call, *NameLength, info);
                                    });
    if (status == OLVANE_OK) {
        std::memcpy(Name, info.name, info.nameLength);
        *ProductId = info.productId;
        *NameLength = info.nameLength;
    }
    return status;
}

OLVANE_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                  const uint16_t *DirectionMask, const uint8_t *Data) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (DirectionMask == nullptr || Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    const uint16_t mask = *DirectionMask;
    if ((mask & ~uint16_t{OLVANE_ALL_PORTS_MASK}) != 0) {
        return OLVANE_ERROR_BAD_MASK;
    }
    Configuration configuration;
    configuration.directionMask = static_cast<uint8_t>(mask);
    configuration.tristate = Tristate != 0;
    std::memcpy(configuration.latches, Data, OLVANE_PORT_COUNT);
    return onBoard(DeviceIndex, SlotFunction::DIO_Configure, coarseMonotonicNs(),
                   [&](Backend &backend, const SlotCall &call) {
                       return backend.configure(call, configuration);
                   });
}

OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    uint8_t levels[OLVANE_PORT_COUNT];
    // The one clock reading of the polling call: the read's time in the statistics, what
    // tells when to look at the bench's location again, and which wires' changes are due.
    const uint64_t nowNs = monotonicNs();
    const uint32_t status = onBoard(
        DeviceIndex, SlotFunction::DIO_ReadAll, nowNs,
        [&](Backend &backend, const SlotCall &call) { return backend.readAll(call, levels); });
    if (status == OLVANE_OK) {
        std::memcpy(Data, levels, OLVANE_PORT_COUNT);
    }
    return status;
}

OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Line < 0 || Line >= static_cast<int32_t>(OLVANE_LINE_COUNT)) {
        return OLVANE_ERROR_BAD_LINE;
    }
    return onBoard(DeviceIndex, SlotFunction::DIO_Write1, coarseMonotonicNs(),
                   [&](Backend &backend, const SlotCall &call) {
                       return backend.write1(call, static_cast<std::size_t>(Line), Level != 0);
                   });
}

} // extern "C"
