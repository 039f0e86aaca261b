// SPDX-License-Identifier: MIT
#include "ChangeLog.h"

#include "BoardOperations.h"

#include <atomic>

namespace olvane::bench {

namespace {

// Line n at bit n, then the direction mask's byte, then the flags' byte.
constexpr std::size_t kDirectionShift = OLVANE_LINE_COUNT;
constexpr std::size_t kFlagsShift = kDirectionShift + 8;
static_assert(kFlagsShift + 8 <= 64, "a snapshot packs into one 64-bit word");
constexpr uint64_t kTristateFlag = 1;
constexpr uint64_t kPresentFlag = 2;

// The records are plain words in shared memory; every access goes through atomic_ref. C++20's
// atomic_ref takes a non-const object even to load, hence the cast; nothing is written.
uint64_t load(const uint64_t &word) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(word)).load(std::memory_order_relaxed);
}

void store(uint64_t &word, uint64_t value) {
    std::atomic_ref<uint64_t>(word).store(value, std::memory_order_relaxed);
}

} // namespace

BoardSnapshot snapshotOf(const BoardState &board) {
    BoardSnapshot snapshot;
    readLevels(board, snapshot.levels);
    snapshot.directionMask = board.directionMask;
    snapshot.tristate = board.tristate != 0;
    snapshot.present = board.present != 0;
    return snapshot;
}

uint64_t packSnapshot(const BoardSnapshot &snapshot) {
    uint64_t packed = 0;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        packed |= uint64_t{snapshot.levels[port]} << (OLVANE_LINES_PER_PORT * port);
    }
    packed |= uint64_t{snapshot.directionMask} << kDirectionShift;
    const uint64_t flags =
        (snapshot.tristate ? kTristateFlag : 0) | (snapshot.present ? kPresentFlag : 0);
    return packed | flags << kFlagsShift;
}

BoardSnapshot unpackSnapshot(uint64_t packed) {
    BoardSnapshot snapshot;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        snapshot.levels[port] = static_cast<uint8_t>(packed >> (OLVANE_LINES_PER_PORT * port));
    }
    snapshot.directionMask = static_cast<uint8_t>(packed >> kDirectionShift);
    const uint64_t flags = packed >> kFlagsShift;
    snapshot.tristate = (flags & kTristateFlag) != 0;
    snapshot.present = (flags & kPresentFlag) != 0;
    return snapshot;
}

void appendChange(ChangeLog &log, uint64_t timeNs, uint64_t packedSnapshot) {
    const uint64_t count = log.count.load(std::memory_order_relaxed);
    // A reader that sees any word written below also sees a count that tells it the
    // record it held may be torn (it pairs with the reader's acquire fence).
    std::atomic_thread_fence(std::memory_order_release);
    ChangeRecord &record = log.records[count % kChangeLogSize];
    store(record.timeNs, timeNs);
    store(record.snapshot, packedSnapshot);
    log.count.store(count + 1, std::memory_order_release);
}

uint64_t ChangeReader::readNew(std::vector<Change> &changes) {
    const uint64_t published = log_.count.load(std::memory_order_acquire);
    uint64_t lost = 0;
    if (published > next_ + kChangeLogSize) {
        lost = published - kChangeLogSize - next_;
        next_ = published - kChangeLogSize;
    }
    const std::size_t first = changes.size();
    for (uint64_t sequence = next_; sequence < published; ++sequence) {
        const ChangeRecord &record = log_.records[sequence % kChangeLogSize];
        changes.push_back({sequence, load(record.timeNs), unpackSnapshot(load(record.snapshot))});
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    // Records that a writer may have begun to overwrite while they were copied.
    const uint64_t countAfter = log_.count.load(std::memory_order_relaxed);
    const uint64_t firstIntact = countAfter >= kChangeLogSize ? countAfter - kChangeLogSize + 1 : 0;
    std::size_t torn = 0;
    while (first + torn < changes.size() && changes[first + torn].sequence < firstIntact) {
        ++torn;
    }
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(first),
                  changes.begin() + static_cast<std::ptrdiff_t>(first + torn));
    lost += torn;
    next_ = published;
    return lost;
}

} // namespace olvane::bench
