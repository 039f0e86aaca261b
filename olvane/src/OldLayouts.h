// SPDX-License-Identifier: MIT
// Layout versions 1 and 2, as the only architecture that could make them (amd64) laid them
// out: what the upgrade reads to carry their boards over to a bench of this version.
// Version 2 is version 1 with the undo mark and the change logs behind the slots.
#pragma once

#include "BenchLayout.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

namespace olvane::bench {

inline constexpr std::string_view kOldLayoutArchitecture = "amd64";

// Layout version 3 is this layout byte for byte, as made by any architecture: version 4 only
// gave meaning to fields that version 3 kept zero. Its benches are upgraded in place, boards,
// statistics and change logs and all, by a process of the architecture that made them.
inline constexpr uint32_t kInPlaceUpgradeVersion = 3;
static_assert(kInPlaceUpgradeVersion + 1 == kLayoutVersion,
              "a new layout version decides how version 3 and its own predecessor upgrade");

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
// NOLINTEND(cppcoreguidelines-pro-type-member-init)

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

} // namespace olvane::bench
