// SPDX-License-Identifier: MIT
// What a board does with its state, shared by the five device functions and olvanectl.
#pragma once

#include "BenchLayout.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

namespace olvane::bench {

// A line follows its port's latch only while the port drives it: an output with tristate
// off. Otherwise the line floats to what the outside world drives: a wire where one drives
// it, else its own input.
inline uint8_t portLevel(const BoardState &board, std::size_t port) {
    const bool driving = ((board.directionMask >> port) & 1u) != 0 && board.tristate == 0;
    if (driving) {
        return board.latches[port];
    }
    const uint8_t wired = board.wiredMask[port];
    return static_cast<uint8_t>((board.inputs[port] & ~wired) | (board.wiredLevels[port] & wired));
}

inline void readLevels(const BoardState &board, uint8_t levels[OLVANE_PORT_COUNT]) {
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        levels[port] = portLevel(board, port);
    }
}

// A new board: all ports inputs, tristate off, latches low, inputs pulled up.
inline BoardState makeBoard(uint32_t productId, std::string_view name) {
    BoardState board{};
    board.present = 1;
    board.productId = productId;
    board.nameLength =
        static_cast<uint32_t>(std::min<std::size_t>(name.size(), OLVANE_NAME_CAPACITY));
    std::memcpy(board.name, name.data(), board.nameLength);
    std::fill(std::begin(board.inputs), std::end(board.inputs), uint8_t{0xFF});
    return board;
}

// The board as it is without wires: what a bench that has none of its wires starts it with.
inline BoardState unwiredBoard(BoardState board) {
    std::fill(std::begin(board.wiredMask), std::end(board.wiredMask), uint8_t{0});
    std::fill(std::begin(board.wiredLevels), std::end(board.wiredLevels), uint8_t{0});
    return board;
}

// The board's name as the slot holds it. Its length is a field of a shared file that a
// broken bench or another process of the user may leave at any value: every reader takes
// the name through here, capped at the room the slot has for it.
inline std::string_view boardName(const BoardState &board) {
    return {board.name, std::min<std::size_t>(board.nameLength, sizeof board.name)};
}

inline uint32_t occupiedMask(const Layout &layout) {
    uint32_t mask = 0;
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        if (layout.slots[slot].board.present != 0) {
            mask |= 1u << slot;
        }
    }
    return mask;
}

inline uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Statistics are written only under the bench lock, so a load and a store suffice; they
// are atomics only so that olvanectl may read them without the lock.
inline void increment(std::atomic<uint64_t> &counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

inline void countCall(BoardStatistics &statistics, SlotFunction function) {
    increment(statistics.calls[static_cast<std::size_t>(function)]);
}

inline void recordRead(BoardStatistics &statistics, uint64_t nowNs) {
    // A call takes its time before it waits for the lock, so another read of the board may
    // have been recorded meanwhile with a later time: the ring stays in time order, so that
    // its gaps never run backwards, and such a read counts as made with the one before.
    nowNs = std::max(nowNs, statistics.lastReadNs.load(std::memory_order_relaxed));
    const uint64_t head = statistics.readRingHead.load(std::memory_order_relaxed);
    statistics.readRing[head % kReadRingSize].store(nowNs, std::memory_order_relaxed);
    statistics.readRingHead.store(head + 1, std::memory_order_release);
    statistics.lastReadNs.store(nowNs, std::memory_order_relaxed);
}

inline void resetStatistics(BoardStatistics &statistics) {
    for (auto &calls : statistics.calls) {
        calls.store(0, std::memory_order_relaxed);
    }
    statistics.lastReadNs.store(0, std::memory_order_relaxed);
    statistics.readRingHead.store(0, std::memory_order_relaxed);
    statistics.lastRemoteSuccessNs.store(0, std::memory_order_relaxed);
    statistics.lastRemoteFailureNs.store(0, std::memory_order_relaxed);
    statistics.lastRemoteFailure.store(0, std::memory_order_relaxed);
}

} // namespace olvane::bench
