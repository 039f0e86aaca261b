// SPDX-License-Identifier: MIT
// The bench as it lies in shared memory: one header, eight slots, then the change log of
// each slot. Every process that maps the bench sees this layout byte for byte, so it never
// changes without a new layout version.
//
// Every field has a fixed width and an offset that no architecture's alignment rules can
// move (the static_asserts below pin them), so that the layout is the same everywhere. The
// one thing that is not is the lock: a process-shared mutex is each architecture's own
// structure, so it lives in a cell large enough for any of them, and the header records
// which architecture made the bench. A process of another architecture refuses the bench.
#pragma once

#include <OLVANE.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace olvane::bench {

inline constexpr std::size_t kReadRingSize = 4096;
// olvanectl pattern changes inputs at up to 100 kHz: 2^19 changes last 5.2 s at that rate.
inline constexpr std::size_t kChangeLogSize = std::size_t{1} << 19;

inline constexpr char kMagic[8] = {'O', 'L', 'V', 'B', 'E', 'N', 'C', 'H'};
// Version 3 fixed every field's width and place on every architecture, recorded the
// architecture that made the bench, and reserved room for the next backends. Version 4 put
// remote boards in that room: a slot's backend may be Remote, its backendData then says
// where the board is, and its statistics keep when the board last answered. Older benches
// are upgraded in place of being refused (versions 1 and 2 only x86-64 could make).
// Version 5 added wires: a table of them behind the change logs, what they drive on each
// board's lines, and an undo record for a wire beside the slot's.
inline constexpr uint32_t kLayoutVersion = 5;

inline constexpr uint32_t kDefaultProductId = OLVANE_MARROWGATE_PRODUCT_ID;
inline constexpr char kDefaultBoardName[] = "Marrowgate 48-line DIO (simulated)";

// The architecture this code was built for, by its Debian name: two processes share a
// bench only when they agree on it, since it decides the lock's structure.
constexpr std::string_view thisArchitecture() {
#if defined(__x86_64__) && defined(__LP64__)
    return "amd64";
#elif defined(__x86_64__)
    return "x32";
#elif defined(__i386__)
    return "i386";
#elif defined(__aarch64__) && defined(__LP64__)
    return "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    return "armhf";
#elif defined(__arm__)
    return "armel";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    return "ppc64el";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__mips__) && defined(__LP64__) && defined(__MIPSEL__)
    return "mips64el";
#elif defined(__loongarch64)
    return "loong64";
#else
#error "name this architecture in thisArchitecture(): a bench records the one that made it"
#endif
}
inline constexpr std::size_t kArchitectureNameSize = 16;
static_assert(thisArchitecture().size() < kArchitectureNameSize);

// Header::architecture as this architecture writes it: its name padded with zeros.
constexpr std::array<char, kArchitectureNameSize> thisArchitectureField() {
    std::array<char, kArchitectureNameSize> field{};
    for (std::size_t i = 0; i < thisArchitecture().size(); ++i) {
        field[i] = thisArchitecture()[i];
    }
    return field;
}

// Which backend does the board work of a slot.
enum class SlotBackend : uint32_t {
    Simulated = 0, // the board lives in the slot itself
    Remote = 1,    // a Modbus TCP server serves the board; backendData says where (RemoteBoard.h)
};

// Wires: at most one ends on each line of the bench, so the table has a place for every line,
// the wire that ends on line L of slot S at S * 48 + L.
inline constexpr std::size_t kWireCapacity = OLVANE_DEVICE_COUNT * OLVANE_LINE_COUNT;

// What a wire is doing.
enum class WireCondition : uint8_t {
    Free = 0,      // no wire ends on this line
    Working = 1,   // FROM's changes reach TO
    Overrun = 2,   // it fell further behind FROM than FROM's change log reaches: TO is released
    Unplugged = 3, // the board at one end was unplugged: TO was released, pending changes dropped
};

// What FROM's line does as a wire sees it, and what the wire does to TO's line.
enum class WireDrive : uint8_t {
    Released = 0, // FROM's port is an input or tristated: TO reads its own input
    Low = 1,
    High = 2,
};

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

// Room for the bench's mutex. The largest pthread_mutex_t among Linux's architectures is
// 48 bytes (arm64); 64 leaves a margin, and a static_assert catches any that outgrows it.
struct alignas(16) LockCell {
    unsigned char bytes[64];
};
static_assert(sizeof(pthread_mutex_t) <= sizeof(LockCell));
static_assert(alignof(pthread_mutex_t) <= alignof(LockCell));

// Everything a board is, as plain bytes: the unit that a writer saves before it changes a
// slot, so that a killed writer's half-done change can be undone.
struct BoardState {
    uint32_t present;
    uint32_t backend; // a SlotBackend
    uint32_t productId;
    uint32_t nameLength;
    char name[OLVANE_NAME_CAPACITY];
    uint8_t directionMask; // bit p set: port p is an output
    uint8_t tristate;      // 0 or 1
    uint8_t latches[OLVANE_PORT_COUNT];
    uint8_t inputs[OLVANE_PORT_COUNT]; // what the outside world drives on each line
    uint8_t padding[2];
    // What the backend needs to know of its board: zero for a simulated one, a RemoteAddress
    // for a remote one.
    uint8_t backendData[64];
    // The lines that a wire drives (bit set), and the level it drives them to. A wired line
    // of an input port shows the wire's level instead of its own input, which is kept.
    uint8_t wiredMask[OLVANE_PORT_COUNT];
    uint8_t wiredLevels[OLVANE_PORT_COUNT];
    uint8_t wiredPadding[4];
};

// Statistics of a board. They are only written under the bench lock, but olvanectl reads
// them without it, hence atomics. A torn statistic is harmless, so they stay out of the
// undo copy.
struct BoardStatistics {
    std::atomic<uint64_t> calls[kSlotFunctionCount];
    std::atomic<uint64_t> lastReadNs; // CLOCK_MONOTONIC; 0 = never read
    std::atomic<uint64_t> readRingHead;
    // A remote board's: when a call of any process last succeeded on it and last failed
    // (CLOCK_REALTIME, 0 = never), and why that one failed (a packed RemoteFailure). Each is
    // one store, made after the network wait without the lock: the latest writer wins.
    std::atomic<uint64_t> lastRemoteSuccessNs;
    std::atomic<uint64_t> lastRemoteFailureNs;
    std::atomic<uint64_t> lastRemoteFailure;
    // Zero; kept for statistics of the next backends.
    std::atomic<uint64_t> reserved[3];
    std::atomic<uint64_t> readRing[kReadRingSize]; // timestamps of the latest reads
};

struct Slot {
    BoardState board;
    BoardStatistics statistics;
};

// One wire: where it runs, how, and how far it has brought FROM's changes to TO. It needs no
// queue of its own: what reaches TO and when follows from FROM's change log, shifted by the
// delay, and the wire keeps only its place in that log and the edge it is delivering.
struct Wire {
    uint8_t condition; // a WireCondition
    uint8_t fromSlot;
    uint8_t fromLine;
    uint8_t invert; // 0 or 1
    // The slot of the board whose unplugging removed the wire (WireCondition::Unplugged).
    uint8_t unpluggedSlot;
    uint8_t known;         // a WireDrive: FROM's line as of the last record taken from its log
    uint8_t applied;       // a WireDrive: what the wire drives TO's line to now
    uint8_t previous;      // a WireDrive: what it drove before the edge being delivered
    uint32_t delayUs;      // 0 to 10 s
    uint32_t bounceCount;  // 0: no bounce
    uint32_t bounceTimeUs; // at least 2 * bounceCount
    uint32_t stepsDone;    // of the edge being delivered: 2 * bounceCount + 1 steps in all
    uint64_t cursor;       // the first record of FROM's change log not yet taken
    uint64_t edgeNs;       // when the edge being delivered reaches TO (CLOCK_MONOTONIC)
    uint8_t target;        // a WireDrive: the level the edge being delivered brings
    uint8_t padding[7];
    // The changes dropped when the wire stopped (overrun, unplugged): for status.
    uint64_t droppedChanges;
    // No later than the wire's next change, or 0 when it has none yet: found from here by
    // the search for what is due, without a look at FROM's log.
    uint64_t nextDueNs;
};

// The wires of the bench. Beside the table, what it lets a change of a board find at once:
// the slots that are FROM of a working wire. Rebuilt from the table after every change of
// it, and by whoever recovers after a death.
struct WireTable {
    uint32_t fromSlots;    // bit s: slot s is FROM of a working wire
    uint32_t workingCount; // how many of `working` hold one
    uint64_t reserved[7];
    uint16_t working[kWireCapacity]; // the places of the working wires in `wires`
    Wire wires[kWireCapacity];
};

struct Header {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
    // thisArchitectureField() of the process that made the bench.
    char architecture[kArchitectureNameSize];
    // Set, under the lock, when this bench has been replaced by a new one (olvanectl
    // reset): whoever still maps it lets go and opens the bench afresh.
    std::atomic<uint32_t> retired;
    // Set while a writer's change of slot undoSlot is under way; undo holds the slot as it
    // was before, and undoChangeCount how many changes its log held then: a change whose
    // log record was published is complete.
    std::atomic<uint32_t> undoValid;
    uint32_t undoSlot;
    // Random, set once when the bench is created: tells a bench from the one it replaced
    // at the same location, even where the file system gives the new file the old inode.
    uint32_t creationStamp;
    std::atomic<uint64_t> getDevicesCalls;
    std::atomic<uint64_t> undoChangeCount;
    // The earliest time at which a wire's change is due (CLOCK_MONOTONIC), or 0 when none
    // is. Read under the lock on every acquire: a bench without wires pays this one load.
    std::atomic<uint64_t> earliestDueNs;
    LockCell lock; // a process-shared, robust pthread_mutex_t of `architecture`
    BoardState undo;
    // undoValid's bit kUndoWire: undoWireState holds wire undoWireIndex as it was.
    uint32_t undoWireIndex;
    uint32_t undoPadding;
    Wire undoWireState;
    // Zero; kept for bench-wide fields of the next backends.
    uint8_t reserved[440];
};
// The bits of Header::undoValid: what a change under way saved.
inline constexpr uint32_t kUndoSlot = 1;
inline constexpr uint32_t kUndoWire = 2;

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

struct Layout {
    Header header;
    Slot slots[OLVANE_DEVICE_COUNT];
    ChangeLog changeLogs[OLVANE_DEVICE_COUNT];
    WireTable wires;
};

// NOLINTEND(cppcoreguidelines-pro-type-member-init)

// The mutex in a bench's lock cell, once initialiseBenchMutex has put it there.
inline pthread_mutex_t &benchMutex(Header &header) {
    return *std::launder(reinterpret_cast<pthread_mutex_t *>(header.lock.bytes));
}

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(alignof(std::atomic<uint64_t>) == 8);
// The layout's fields are sized by OLVANE.h's counts; these tie the two together, so that a
// count changed in the header cannot silently change or overflow the bytes in shared memory.
static_assert(OLVANE_DEVICE_COUNT == 8 && OLVANE_PORT_COUNT == 6 && OLVANE_NAME_CAPACITY == 256,
              "the shared layout is fixed: a new count needs a new layout version");
static_assert(OLVANE_LINE_COUNT == OLVANE_PORT_COUNT * OLVANE_LINES_PER_PORT);
static_assert(OLVANE_DEVICE_COUNT <= 32, "GetDevices reports the slots as bits of a 32-bit mask");
static_assert(OLVANE_PORT_COUNT <= 8, "BoardState::directionMask holds a bit per port");
static_assert(OLVANE_ALL_PORTS_MASK == (1u << OLVANE_PORT_COUNT) - 1u);
// Every architecture lays the bench out byte for byte alike: the offsets and sizes as
// numbers, so that a build for another architecture fails here rather than disagree.
static_assert(offsetof(Header, architecture) == 24 && offsetof(Header, retired) == 40 &&
              offsetof(Header, undoValid) == 44 && offsetof(Header, creationStamp) == 52 &&
              offsetof(Header, getDevicesCalls) == 56 && offsetof(Header, undoChangeCount) == 64 &&
              offsetof(Header, earliestDueNs) == 72 && offsetof(Header, lock) == 80 &&
              offsetof(Header, undo) == 144 && offsetof(Header, undoWireIndex) == 512 &&
              offsetof(Header, undoWireState) == 520 && sizeof(Header) == 1024);
static_assert(offsetof(BoardState, name) == 16 && offsetof(BoardState, directionMask) == 272 &&
              offsetof(BoardState, inputs) == 280 && offsetof(BoardState, backendData) == 288 &&
              offsetof(BoardState, wiredMask) == 352 && sizeof(BoardState) == 368);
static_assert(offsetof(Slot, statistics) == 368 &&
              offsetof(BoardStatistics, lastRemoteSuccessNs) == 48 &&
              offsetof(BoardStatistics, readRing) == 96 && sizeof(Slot) == 33232);
static_assert(offsetof(Wire, delayUs) == 8 && offsetof(Wire, cursor) == 24 &&
              offsetof(Wire, target) == 40 && sizeof(Wire) == 64 &&
              offsetof(WireTable, wires) == 832);
static_assert(offsetof(Layout, slots) == 1024 && offsetof(Layout, changeLogs) == 266880 &&
              sizeof(ChangeLog) == 8388624 && offsetof(Layout, wires) == 67375872 &&
              sizeof(Layout) == 67375872 + 832 + 64 * kWireCapacity);

} // namespace olvane::bench
