// SPDX-License-Identifier: MIT
// The bench as it lies in shared memory: one header, eight slots, then the change log of
// each slot. Every process that maps the bench sees this layout byte for byte, so it never
// changes without a new layout version.
#pragma once

#include <OLVANE.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace olvane::bench {

inline constexpr std::size_t kSlotCount = OLVANE_DEVICE_COUNT;
inline constexpr std::size_t kPortCount = OLVANE_PORT_COUNT;
inline constexpr std::size_t kLinesPerPort = OLVANE_LINES_PER_PORT;
inline constexpr std::size_t kLineCount = OLVANE_LINE_COUNT;
inline constexpr std::size_t kNameCapacity = OLVANE_NAME_CAPACITY;
inline constexpr std::size_t kReadRingSize = 4096;
// olvanectl pattern changes inputs at up to 100 kHz: 2^19 changes last 5.2 s at that rate.
inline constexpr std::size_t kChangeLogSize = std::size_t{1} << 19;

inline constexpr char kMagic[8] = {'O', 'L', 'V', 'B', 'E', 'N', 'C', 'H'};
// Version 2 added the undo mark and the change logs behind the slots; header and slots
// are as in version 1, whose benches are upgraded in place of being refused.
inline constexpr uint32_t kLayoutVersion = 2;

inline constexpr uint32_t kDefaultProductId = OLVANE_MARROWGATE_PRODUCT_ID;
inline constexpr char kDefaultBoardName[] = "Marrowgate 48-line DIO (simulated)";

// Which slot-directed function a call counter belongs to.
enum class SlotFunction : std::size_t {
    QueryDeviceInfo = 0,
    DIO_Configure = 1,
    DIO_ReadAll = 2,
    DIO_Write1 = 3,
};
inline constexpr std::size_t kSlotFunctionCount = 4;

// The structures below are never constructed in the ordinary way: a bench is created by
// placement new in fresh, zero-filled shared memory, or mapped as another process left it.
// Member initialisers would write every page of the change logs on creation and mean
// nothing for a mapped bench, so they have none.
// NOLINTBEGIN(cppcoreguidelines-pro-type-member-init)
// Everything a board is, as plain bytes: the unit that a writer saves before it changes a
// slot, so that a killed writer's half-done change can be undone.
struct BoardState {
    uint32_t present;
    uint32_t productId;
    uint32_t nameLength;
    char name[kNameCapacity];
    uint8_t directionMask; // bit p set: port p is an output
    uint8_t tristate;      // 0 or 1
    uint8_t latches[kPortCount];
    uint8_t inputs[kPortCount]; // what the outside world drives on each line
    uint8_t padding[6];
};

// Statistics of a board. They are only written under the bench lock, but olvanectl reads
// them without it, hence atomics. A torn statistic is harmless, so they stay out of the
// undo copy.
struct BoardStatistics {
    std::atomic<uint64_t> calls[kSlotFunctionCount];
    std::atomic<uint64_t> lastReadNs; // CLOCK_MONOTONIC; 0 = never read
    std::atomic<uint64_t> readRingHead;
    std::atomic<uint64_t> readRing[kReadRingSize]; // timestamps of the latest reads
};

struct Slot {
    BoardState board;
    BoardStatistics statistics;
};

struct Header {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
    // Set when this bench has been replaced by a new one (olvanectl reset): whoever still
    // maps it lets go and opens the bench afresh.
    std::atomic<uint32_t> retired;
    // Set while a writer's change of slot undoSlot is under way; undo holds the slot as it
    // was before.
    std::atomic<uint32_t> undoValid;
    uint32_t undoSlot;
    // Random, set once when the bench is created: tells a bench from the one it replaced
    // at the same location, even where the file system gives the new file the old inode.
    // Benches created before it was set hold 0 here.
    uint32_t creationStamp;
    pthread_mutex_t mutex; // process-shared and robust
    std::atomic<uint64_t> getDevicesCalls;
    BoardState undo;
};

// One change of a board: when it happened, and the board's lines as they stood after it
// (a BoardSnapshot packed by packSnapshot). Plain words, read without the lock through
// std::atomic_ref, so that a new bench's log costs no memory until it is written.
struct ChangeRecord {
    uint64_t timeNs; // CLOCK_MONOTONIC
    uint64_t snapshot;
};

// The changes of one slot, in a ring: change n (counting from 0) is records[n %
// kChangeLogSize], published once count exceeds n. Appended only under the bench lock.
struct ChangeLog {
    std::atomic<uint64_t> count;
    uint64_t reserved;
    ChangeRecord records[kChangeLogSize];
};

// The layout of version 1: what a bench of that version holds, for carrying its boards
// over to a new one.
struct LayoutVersion1 {
    Header header;
    Slot slots[kSlotCount];
};

struct Layout {
    Header header;
    Slot slots[kSlotCount];
    // How many changes the log of header.undoSlot held when the change under way began.
    // Part of the undo record: a change whose log record was published is complete.
    std::atomic<uint64_t> undoChangeCount;
    uint64_t reserved;
    ChangeLog changeLogs[kSlotCount];
};

// NOLINTEND(cppcoreguidelines-pro-type-member-init)

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(BoardState) % 8 == 0);
// The layout's fields are sized by OLVANE.h's counts; these tie the two together, so that a
// count changed in the header cannot silently change or overflow the bytes in shared memory.
static_assert(kSlotCount == 8 && kPortCount == 6 && kNameCapacity == 256,
              "the shared layout is fixed: a new count needs a new layout version");
static_assert(kLineCount == kPortCount * kLinesPerPort);
static_assert(kSlotCount <= 32, "GetDevices reports the slots as bits of a 32-bit mask");
static_assert(kPortCount <= 8, "BoardState::directionMask holds a bit per port");
static_assert(OLVANE_ALL_PORTS_MASK == (1u << kPortCount) - 1u);
// Version 1 is a prefix of the present layout (its size is what a version 1 bench has).
static_assert(offsetof(Layout, slots) == offsetof(LayoutVersion1, slots));
static_assert(sizeof(LayoutVersion1) == 265208);

} // namespace olvane::bench
