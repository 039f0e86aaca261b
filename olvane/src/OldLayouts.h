// SPDX-License-Identifier: MIT
// The older layout versions, as far as the upgrade reads them to carry their boards over to a
// bench of this version. Versions 1 and 2 as the only architecture that could make them
// (amd64) laid them out; version 2 is version 1 with the undo mark and the change logs behind
// the slots. Versions 3 and 4 as any architecture lays them out, byte for byte alike.
#pragma once

#include "BenchLayout.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace olvane::bench {

inline constexpr std::string_view kOldLayoutArchitecture = "amd64";

// Layout version 3 is version 4 byte for byte: version 4 only gave meaning to fields that
// version 3 kept zero. Both are upgraded as versions 1 and 2 are, by a process of the
// architecture that made them (their lock is that architecture's): replaced by a bench of
// this version holding their boards, and retired, so that a process of version 4 still
// mapping one lets go, finds the new bench and stops, saying that a newer olvane made it.
inline constexpr uint32_t kFirstPortableVersion = 3;
inline constexpr uint32_t kLastOldVersion = 4;
static_assert(kLastOldVersion + 1 == kLayoutVersion,
              "a new layout version decides how its predecessor upgrades");

// NOLINTBEGIN(cppcoreguidelines-pro-type-member-init)
struct BoardStateVersion2 {
    uint32_t present;
    uint32_t productId;
    uint32_t nameLength;
    char name[OLVANE_NAME_CAPACITY];
    uint8_t directionMask;
    uint8_t tristate;
    uint8_t latches[OLVANE_PORT_COUNT];
    uint8_t inputs[OLVANE_PORT_COUNT];
    uint8_t padding[6];
};

struct SlotVersion2 {
    BoardStateVersion2 board;
    std::atomic<uint64_t> calls[kSlotFunctionCount];
    std::atomic<uint64_t> lastReadNs;
    std::atomic<uint64_t> readRingHead;
    std::atomic<uint64_t> readRing[kReadRingSize];
};

struct HeaderVersion2 {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
    std::atomic<uint32_t> retired;
    std::atomic<uint32_t> undoValid;
    uint32_t undoSlot;
    uint32_t creationStamp;
    alignas(8) unsigned char mutex[40]; // amd64's pthread_mutex_t
    std::atomic<uint64_t> getDevicesCalls;
    BoardStateVersion2 undo;
};

struct LayoutVersion1 {
    HeaderVersion2 header;
    SlotVersion2 slots[OLVANE_DEVICE_COUNT];
};

struct LayoutVersion2 {
    HeaderVersion2 header;
    SlotVersion2 slots[OLVANE_DEVICE_COUNT];
    std::atomic<uint64_t> undoChangeCount;
    uint64_t reserved;
    ChangeLog changeLogs[OLVANE_DEVICE_COUNT];
};

// Version 4's board: this version's without the wired lines, which come last.
struct BoardStateVersion4 {
    uint32_t present;
    uint32_t backend;
    uint32_t productId;
    uint32_t nameLength;
    char name[OLVANE_NAME_CAPACITY];
    uint8_t directionMask;
    uint8_t tristate;
    uint8_t latches[OLVANE_PORT_COUNT];
    uint8_t inputs[OLVANE_PORT_COUNT];
    uint8_t padding[2];
    uint8_t backendData[64];
};

struct SlotVersion4 {
    BoardStateVersion4 board;
    BoardStatistics statistics;
};

struct HeaderVersion4 {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
    char architecture[kArchitectureNameSize];
    std::atomic<uint32_t> retired;
    std::atomic<uint32_t> undoValid;
    uint32_t undoSlot;
    uint32_t creationStamp;
    std::atomic<uint64_t> getDevicesCalls;
    std::atomic<uint64_t> undoChangeCount;
    uint64_t reservedWord;
    LockCell lock;
    BoardStateVersion4 undo;
    uint8_t reserved[528];
};

struct LayoutVersion4 {
    HeaderVersion4 header;
    SlotVersion4 slots[OLVANE_DEVICE_COUNT];
    ChangeLog changeLogs[OLVANE_DEVICE_COUNT];
};
// NOLINTEND(cppcoreguidelines-pro-type-member-init)

static_assert(sizeof(BoardStateVersion4) == offsetof(BoardState, wiredMask) &&
              offsetof(BoardStateVersion4, backendData) == offsetof(BoardState, backendData));
static_assert(sizeof(HeaderVersion4) == sizeof(Header) &&
              offsetof(HeaderVersion4, lock) == offsetof(Header, lock) &&
              offsetof(HeaderVersion4, architecture) == offsetof(Header, architecture));
static_assert(sizeof(LayoutVersion4) == 67375744);

// The sizes that amd64 gave them; version 1 is a prefix of version 2.
static_assert(sizeof(LayoutVersion1) == 265208);
static_assert(offsetof(LayoutVersion2, undoChangeCount) == sizeof(LayoutVersion1));
// Every layout version begins alike: magic, version, owner and size.
static_assert(offsetof(HeaderVersion2, totalSize) == offsetof(Header, totalSize));

// The old bench's mutex, for a process of the architecture that made it.
inline pthread_mutex_t &oldBenchMutex(HeaderVersion2 &header) {
    static_assert(thisArchitecture() != kOldLayoutArchitecture || sizeof(pthread_mutex_t) == 40);
    return *std::launder(reinterpret_cast<pthread_mutex_t *>(header.mutex));
}

inline pthread_mutex_t &oldBenchMutex(HeaderVersion4 &header) {
    return *std::launder(reinterpret_cast<pthread_mutex_t *>(header.lock.bytes));
}

inline BoardState upgradedBoard(const BoardStateVersion2 &old) {
    BoardState board{};
    board.present = old.present;
    board.backend = static_cast<uint32_t>(SlotBackend::Simulated);
    board.productId = old.productId;
    board.nameLength = old.nameLength;
    static_assert(sizeof board.name == sizeof old.name &&
                  sizeof board.latches == sizeof old.latches);
    std::copy(std::begin(old.name), std::end(old.name), board.name);
    board.directionMask = old.directionMask;
    board.tristate = old.tristate;
    std::copy(std::begin(old.latches), std::end(old.latches), board.latches);
    std::copy(std::begin(old.inputs), std::end(old.inputs), board.inputs);
    return board;
}

// Version 4's board is this version's but for the wired lines, which no wire drives yet.
inline BoardState upgradedBoard(const BoardStateVersion4 &old) {
    BoardState board{};
    std::memcpy(&board, &old, sizeof old);
    return board;
}

} // namespace olvane::bench
