// SPDX-License-Identifier: MIT
#include "StatusReport.h"

#include "BenchSession.h"
#include "BoardLevels.h"
#include "BoardNames.h"
#include "BoardOperations.h"
#include "ChangeLog.h"
#include "RemoteBoard.h"
#include "WireCommand.h"
#include "Wires.h"

#include <CountWords.h>
#include <JsonText.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// Reports the state of a bench, as text for a person or as JSON for scripts. takeSnapshot copies
// what the report needs out of the shared layout under the bench's lock, and the printers then
// work from that copy, so that slow output does not keep the lock held. Text and JSON both see a
// wire through viewOf, so the two agree on its state. After the report, the default bench's other
// place is looked at for recent use, and a warning may go to standard error. The names below are
// indexed as a slot's call counters are, so their order matters.
constexpr const char *kFunctionNames[kSlotFunctionCount] = {"QueryDeviceInfo", "DIO_Configure",
                                                            "DIO_ReadAll", "DIO_Write1"};

// One slot's share of the copy. The atomics of the slot's statistics become plain integers here,
// so that whatever is printed from them several times shows one value.
struct SlotSnapshot {
    BoardState board{};
    std::array<uint64_t, kSlotFunctionCount> calls{};
    // CLOCK_MONOTONIC, so its age is measured against nowNs; 0 stands for never.
    uint64_t lastReadNs = 0;
    // A remote board's: CLOCK_REALTIME, 0 for never; the failure packed.
    uint64_t lastRemoteSuccessNs = 0;
    uint64_t lastRemoteFailureNs = 0;
    uint64_t lastRemoteFailure = 0;
};

// Carries two clocks because ages are differences: a stored time must be compared with the clock
// that stamped it, and CLOCK_MONOTONIC and CLOCK_REALTIME count from different origins.
struct BenchSnapshot {
    std::array<SlotSnapshot, OLVANE_DEVICE_COUNT> slots;
    uint64_t getDevicesCalls = 0;
    uint64_t nowNs = 0;         // CLOCK_MONOTONIC, as the last reads
    uint64_t nowRealtimeNs = 0; // as remote boards' answers and failures, which any process
                                // writes and which are shown as times in --json
    // Every entry of the wire table that holds a wire, at its place (TO's slot and line).
    std::vector<std::pair<std::size_t, Wire>> wires;
};

// CLOCK_REALTIME as one number of nanoseconds: 2 s and 5 ns give 2'000'000'005. The seconds are
// cast before the multiplication, so that the product is computed in 64 bits whatever the width of
// time_t.
uint64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Copies instead of referring: once the lock is released on return, other processes may change the
// layout again, while the snapshot stays as it was taken.
BenchSnapshot takeSnapshot(const BenchSession &session) {
    BenchSnapshot snapshot;
    // Held until the function returns, so that boards and wire table come from one state. viewOf
    // depends on this, as it combines a wire's condition with the wired bits of its TO board.
    HeldLock lock(session);
    const Layout &layout = session.layout();
    // Relaxed loads are enough for the counters and times here: they are shown as they are, and no
    // other data is read on the strength of them.
    snapshot.getDevicesCalls = layout.header.getDevicesCalls.load(std::memory_order_relaxed);
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const Slot &source = layout.slots[slot];
        snapshot.slots[slot].board = source.board;
        for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
            snapshot.slots[slot].calls[f] =
                source.statistics.calls[f].load(std::memory_order_relaxed);
        }
        snapshot.slots[slot].lastReadNs =
            source.statistics.lastReadNs.load(std::memory_order_relaxed);
        snapshot.slots[slot].lastRemoteSuccessNs =
            source.statistics.lastRemoteSuccessNs.load(std::memory_order_relaxed);
        snapshot.slots[slot].lastRemoteFailureNs =
            source.statistics.lastRemoteFailureNs.load(std::memory_order_relaxed);
        snapshot.slots[slot].lastRemoteFailure =
            source.statistics.lastRemoteFailure.load(std::memory_order_relaxed);
    }
    for (std::size_t index = 0; index < kWireCapacity; ++index) {
        const Wire &wire = layout.wires.wires[index];
        // Only free places are left out. An entry whose condition is no known value is kept, so
        // that viewOf can show it as broken.
        if (wire.condition != static_cast<uint8_t>(WireCondition::Free)) {
            snapshot.wires.emplace_back(index, wire);
        }
    }
    // The clocks are read after the copies, so that ages are measured from a moment no earlier
    // than the copying; agoText deals with a stored time that is still ahead.
    snapshot.nowNs = monotonicNs();
    snapshot.nowRealtimeNs = realtimeNs();
    return snapshot;
}

// Two digits with a leading zero, so that the cells of printText keep their width: 10 gives 0a.
std::string hexByte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// "1.234 s ago", or "never"; a time a little ahead (another process's clock read later than
// ours, or a broken bench's word) counts as now.
std::string agoText(uint64_t thenNs, uint64_t nowNs) {
    // Zero is the mark for never; taken as a time, it would show the whole age of the clock.
    if (thenNs == 0) {
        return "never";
    }
    char text[48];
    // The subtraction is unsigned, so a thenNs ahead of nowNs would wrap to centuries; the
    // comparison makes it 0.000 instead. A thenNs of 1'000'000'000 and a nowNs of 2'234'000'000
    // give 1.234.
    std::snprintf(text, sizeof text, "%.3f s ago",
                  static_cast<double>(nowNs > thenNs ? nowNs - thenNs : 0) / 1e9);
    return text;
}

// The calls of the slot's functions made on this machine, remote board or not.
void printCalls(const SlotSnapshot &s, uint64_t nowNs) {
    // Padded to twelve characters like the other row labels of printText, so that the rows start
    // in one column.
    std::printf("  calls     ");
    for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
        std::printf("%s%s %llu", f == 0 ? "" : ", ", kFunctionNames[f],
                    static_cast<unsigned long long>(s.calls[f]));
    }
    if (s.lastReadNs == 0) {
        std::printf("; never read\n");
    } else {
        std::printf("; last read %s\n", agoText(s.lastReadNs, nowNs).c_str());
    }
}

// The address with the host as it was written, unless it was written as that address.
std::string shownHost(const RemoteAddress &address) {
    const std::string host(remoteHostName(address));
    const std::string numbers = formatRemoteAddress(address);
    // The character after the host is part of the test: without it, a host that is merely the
    // first digits of the address would pass for the whole of it. The second form covers an IPv6
    // address, which stands in brackets before its port.
    const bool sameAsAddress =
        numbers.starts_with(host + ":") || numbers.starts_with("[" + host + "]");
    return sameAsAddress ? "" : " (host " + host + ")";
}

// Where the board is and when it last answered: its lines and inputs live on the other
// machine, so none of them is shown.
void printRemoteSlot(std::size_t slot, const SlotSnapshot &s, uint64_t nowRealtimeNs) {
    // The address is read out of the same BoardState that describes a local board, so this
    // function is for slots that isRemote accepts.
    const RemoteAddress address = remoteAddressOf(s.board);
    // Answers and failures are stamped with CLOCK_REALTIME, so their ages need the realtime now,
    // unlike the last read in printCalls.
    std::string failure = agoText(s.lastRemoteFailureNs, nowRealtimeNs);
    // The time and the packed reason are separate words of the bench, so the reason is added only
    // when both are set; a failure shown as never gets none.
    if (s.lastRemoteFailureNs != 0 && s.lastRemoteFailure != 0) {
        failure += " (" + describeRemoteFailure(s.lastRemoteFailure) + ")";
    }
    std::printf("slot %zu: remote board at %s%s; last success %s, last failure %s\n", slot,
                formatRemoteAddress(address).c_str(), shownHost(address).c_str(),
                agoText(s.lastRemoteSuccessNs, nowRealtimeNs).c_str(), failure.c_str());
}

// How recently a bench must have been read or changed to count as in use.
constexpr uint64_t kInUseWithinNs = 10'000'000'000;

// When a bench was last used (CLOCK_MONOTONIC): the newest entry of any slot's read ring or
// change log; 0 when there is none.
uint64_t lastUseNs(const Layout &layout) {
    // Stays 0 for a bench in which nothing was read or logged, which the caller takes as not in
    // use.
    uint64_t last = 0;
    std::vector<Change> changes;
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const BoardStatistics &statistics = layout.slots[slot].statistics;
        const uint64_t reads = statistics.readRingHead.load(std::memory_order_acquire);
        if (reads != 0) {
            // The head is one past the newest entry and is not itself wrapped, so the place is
            // taken modulo the ring: in a ring of N entries, a head of N + 1 means place 0. A head
            // of 0 has to be left out, as 0 - 1 would wrap and pick an entry that stands for no
            // read. The acquire load of the head keeps this entry from being loaded before it.
            last = std::max(last, statistics.readRing[(reads - 1) % kReadRingSize].load(
                                      std::memory_order_relaxed));
        }
        const uint64_t logged = layout.changeLogs[slot].count.load(std::memory_order_acquire);
        if (logged != 0) {
            changes.clear();
            // Starting one short of the count asks for the newest entry, and for whatever is
            // logged in the meantime; hence back() below, the last of them. When the reader hands
            // back nothing, this log adds no time.
            ChangeReader(layout.changeLogs[slot], logged - 1).readNew(changes);
            if (!changes.empty()) {
                last = std::max(last, changes.back().timeNs);
            }
        }
    }
    return last;
}

// The default bench has another place (the runtime directory and shared memory). A bench in
// use there means processes that do not share this one's boards: those that found it
// before the default bench moved, or while this one's place could not be used. Says so on
// standard error, naming both.
void warnOfTheOtherDefaultBench(const BenchLocation &location) {
    // A bench that the user named has no other place to be confused with, and neither has a
    // default one without an otherPath.
    if (!location.isDefault || location.otherPath.empty()) {
        return;
    }
    // If no bench can be opened there, nobody can be shown to use it, so the failure is dropped
    // and status goes on as usual.
    const auto other = openBench(BenchLocation::forFile(location.otherPath), false);
    if (!other) {
        return;
    }
    const uint64_t lastNs = lastUseNs(other->mapping.layout());
    const uint64_t nowNs = monotonicNs();
    // No warning without a recorded use, or when the last one is 10 s old or more: 9.9 s ago still
    // warns, 10 s exactly does not. The first comparison guards the unsigned subtraction, so a use
    // stamped slightly after nowNs counts as recent instead of wrapping to a huge age.
    if (lastNs == 0 || (nowNs > lastNs && nowNs - lastNs >= kInUseWithinNs)) {
        return;
    }
    // Goes to standard error so that the JSON on standard output can still be parsed.
    std::fprintf(stderr,
                 "olvanectl: warning: another bench, %s, was in use %s; processes that use it "
                 "do not see this one, %s, nor its boards (the README's \"Which bench\" tells "
                 "which bench each process has)\n",
                 location.otherPath.c_str(), agoText(lastNs, nowNs).c_str(),
                 location.describe().c_str());
}

// For the user's default bench, a line saying so, and why it lies in shared memory when it
// does.
void printDefaultLocation(const BenchLocation &location) {
    if (!location.isDefault) {
        return;
    }
    // The temporary string lives until printf has returned, so its c_str() is valid throughout the
    // call.
    std::printf("  the user's default bench%s\n",
                location.whyHere.empty() ? ""
                                         : ("; in shared memory, as " + location.whyHere).c_str());
}

// What a wire is as status shows it, from the table's entry as it lies in the bench (a
// broken bench's fields are shown as they are, within their ranges).
struct WireView {
    std::string from;
    std::string to;
    std::string condition; // working, overrun, unplugged, or broken
    // Set for the unplugged condition alone; printWires relies on that when it dereferences it.
    std::optional<std::size_t> unpluggedSlot;
    std::optional<bool> drivesHigh; // what it drives TO to now; nullopt: nothing
    // The bit in the TO board's own inputs, which are kept apart from the levels its wires bring,
    // so the two may differ.
    bool ownInputHigh = false;
    uint64_t droppedChanges = 0;
    const Wire *wire = nullptr;
};

// Joins three sources: FROM comes from the entry, TO from the entry's place in the table, and the
// levels from the TO board in the same snapshot. index must therefore be the place that
// takeSnapshot stored with the wire, not a position in snapshot.wires.
WireView viewOf(const BenchSnapshot &snapshot, std::size_t index, const Wire &wire) {
    WireView view;
    view.wire = &wire;
    view.from = wireEndName(wire.fromSlot, wire.fromLine % OLVANE_LINE_COUNT);
    view.to = wireEndName(wireToSlot(index), wireToLine(index));
    // The condition is a raw byte of the bench, so it can hold a value that no enumerator has;
    // that ends in default. Free entries do not get here, as takeSnapshot leaves them out.
    switch (static_cast<WireCondition>(wire.condition)) {
    case WireCondition::Working:
        view.condition = "working";
        break;
    case WireCondition::Overrun:
        view.condition = "overrun";
        break;
    case WireCondition::Unplugged:
        view.condition = "unplugged";
        view.unpluggedSlot = wire.unpluggedSlot;
        break;
    default:
        view.condition = "broken";
        break;
    }
    const BoardState &to = snapshot.slots[wireToSlot(index)].board;
    const std::size_t port = wireToLine(index) / OLVANE_LINES_PER_PORT;
    const auto bit = static_cast<uint8_t>(1u << (wireToLine(index) % OLVANE_LINES_PER_PORT));
    // The mask bit tells whether TO's line is driven by a wire at all, the level bit which way. A
    // working wire whose mask bit is clear leaves drivesHigh empty, which must not be read as low.
    if (wire.condition == static_cast<uint8_t>(WireCondition::Working) &&
        (to.wiredMask[port] & bit) != 0) {
        view.drivesHigh = (to.wiredLevels[port] & bit) != 0;
    }
    view.ownInputHigh = (to.inputs[port] & bit) != 0;
    view.droppedChanges = wire.droppedChanges;
    return view;
}

const char *levelWord(bool high) {
    return high ? "high" : "low";
}

// Prints the heading even with no wires, as a count of 0. Each line gives the wire's settings
// first, then its present state, then TO's own input.
void printWires(const BenchSnapshot &snapshot) {
    std::printf("wires: %zu\n", snapshot.wires.size());
    for (const auto &[index, wire] : snapshot.wires) {
        const WireView view = viewOf(snapshot, index, wire);
        std::string how = "delay " + microsecondsText(wire.delayUs) + " s";
        if (wire.invert != 0) {
            how += ", inverted";
        }
        if (wire.bounceCount != 0) {
            how += ", bouncing " + cli::countOf(wire.bounceCount, "time") + " over " +
                   microsecondsText(wire.bounceTimeUs) + " s";
        }
        std::string state;
        if (view.condition == "working") {
            // Tests whether the optional holds a value, not the value itself, so that a wire
            // driving low is told apart from one driving nothing.
            state = view.drivesHigh ? std::string("drives ") + levelWord(*view.drivesHigh)
                                    : std::string("drives nothing");
        } else if (view.condition == "overrun") {
            state = "OVERRUN: it fell further behind FROM than FROM's change log holds; " +
                    cli::countOf(view.droppedChanges, "change") + " dropped";
        } else if (view.condition == "unplugged") {
            // viewOf has filled unpluggedSlot whenever the condition is this one, so it can be
            // dereferenced here.
            state = "REMOVED: the board in slot " + std::to_string(*view.unpluggedSlot) +
                    " was unplugged; " + cli::countOf(view.droppedChanges, "pending change") +
                    " dropped";
        } else {
            state = "broken entry, not worked";
        }
        std::printf("  %s -> %s  %s; %s; own input %s\n", view.from.c_str(), view.to.c_str(),
                    how.c_str(), state.c_str(), levelWord(view.ownInputHigh));
    }
}

// Builds the value of "wires" alone, indented to fit where printJson puts it. Keys are present for
// every wire, with null where something does not apply, so that a script need not test for a
// missing key.
std::string jsonWires(const BenchSnapshot &snapshot) {
    std::string out = "[";
    bool first = true;
    for (const auto &[index, wire] : snapshot.wires) {
        const WireView view = viewOf(snapshot, index, wire);
        // The separator goes before an entry, not after it, so no comma trails the last one.
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += "{\"from\": " + cli::jsonString(view.from) + ", \"to\": " + cli::jsonString(view.to);
        out += ", \"from_slot\": " + std::to_string(wire.fromSlot) +
               ", \"from_line\": " + std::to_string(wire.fromLine) +
               ", \"to_slot\": " + std::to_string(wireToSlot(index)) +
               ", \"to_line\": " + std::to_string(wireToLine(index));
        out += ", \"delay_us\": " + std::to_string(wire.delayUs);
        out += std::string(", \"invert\": ") + (wire.invert != 0 ? "true" : "false");
        // A count of 0 means no bounce, and then the whole object is null and the stored bounce
        // time is not shown.
        out += ", \"bounce\": " +
               (wire.bounceCount == 0
                    ? std::string("null")
                    : "{\"count\": " + std::to_string(wire.bounceCount) +
                          ", \"time_us\": " + std::to_string(wire.bounceTimeUs) + "}");
        out += ", \"state\": " + cli::jsonString(view.condition);
        out += ", \"unplugged_slot\": " +
               (view.unpluggedSlot ? std::to_string(*view.unpluggedSlot) : std::string("null"));
        out += ", \"drives\": " + (view.drivesHigh ? cli::jsonString(levelWord(*view.drivesHigh))
                                                   : std::string("null"));
        out += ", \"own_input\": " + cli::jsonString(levelWord(view.ownInputHigh));
        out += ", \"dropped_changes\": " + std::to_string(view.droppedChanges) + "}";
    }
    // first is still true when there was no wire, which gives a plain [] instead of a bracket on a
    // line of its own.
    return out + (first ? "]" : "\n  ]");
}

void printText(const BenchLocation &location, const BenchSnapshot &snapshot) {
    std::printf("bench %s, GetDevices called %s\n", location.describe().c_str(),
                cli::countOf(snapshot.getDevicesCalls, "time").c_str());
    printDefaultLocation(location);
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const SlotSnapshot &s = snapshot.slots[slot];
        // Tested before isRemote and before any other field, so nothing of an empty slot's board
        // is interpreted.
        if (s.board.present == 0) {
            std::printf("slot %zu: empty\n", slot);
            continue;
        }
        if (isRemote(s.board)) {
            printRemoteSlot(slot, s, snapshot.nowRealtimeNs);
            printCalls(s, snapshot.nowNs);
            continue;
        }
        // Copied into a std::string so that %s gets a terminated text.
        const std::string name(boardName(s.board));
        std::printf("slot %zu: product id 0x%08x, name \"%s\"\n", slot, s.board.productId,
                    name.c_str());
        // Four rows are built in one pass over the ports, so that a port keeps the same column in
        // all of them.
        std::string directions, levels, latches, inputs;
        uint8_t levelBytes[OLVANE_PORT_COUNT];
        readLevels(s.board, levelBytes);
        for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
            // Bit n of the mask set means that port n is an output: a mask of 0x05 makes ports 0
            // and 2 outputs.
            const bool output = ((s.board.directionMask >> port) & 1) != 0;
            const std::string label = "  " + std::string(board::portName(port));
            // A cell is nine characters after its label in every row: a direction or hex byte is
            // padded to the width of a space and eight level bits. A change to one row's padding
            // has to be made in the others too.
            directions += label + (output ? " out     " : " in      ");
            levels += label + " " + board::bits(levelBytes[port]);
            latches += label + " " + hexByte(s.board.latches[port]) + "      ";
            inputs += label + " " + hexByte(s.board.inputs[port]) + "      ";
        }
        std::printf("  directions%s tristate %s\n", directions.c_str(),
                    s.board.tristate != 0 ? "on" : "off");
        std::printf("  levels    %s (bits 7..0)\n", levels.c_str());
        std::printf("  latches   %s\n", latches.c_str());
        std::printf("  inputs    %s\n", inputs.c_str());
        printCalls(s, snapshot.nowNs);
    }
    printWires(snapshot);
}

// Joins what format(i) returns for i from 0 to count - 1, which must already be JSON: three
// elements give [a, b, c], none gives []. format has to return a std::string, since the separator
// is a plain character pointer that cannot be added to another one.
template <typename Format> std::string jsonArray(std::size_t count, Format format) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : ", ") + format(i);
    }
    return out + "]";
}

// A time in ns, or null for never.
std::string jsonTime(uint64_t ns) {
    return ns == 0 ? std::string("null") : std::to_string(ns);
}

// "counts": the calls of the slot's functions made on this machine, and "last_read".
std::string jsonCounts(const SlotSnapshot &s) {
    // A fragment with neither a leading comma nor the slot's closing brace; both callers in
    // printJson add them. The names go in unescaped, which holds as long as kFunctionNames has no
    // quote or backslash.
    std::string out = "\"counts\": {";
    for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
        out += std::string(f == 0 ? "" : ", ") + "\"" + kFunctionNames[f] +
               "\": " + std::to_string(s.calls[f]);
    }
    return out + "}, \"last_read\": " + jsonTime(s.lastReadNs);
}

// Collects the whole document in one string and writes it at the end, so that no part of it is
// printed if building it throws.
void printJson(const BenchLocation &location, const BenchSnapshot &snapshot) {
    std::string out = "{\n";
    out += "  \"bench\": " + cli::jsonString(location.path) + ",\n";
    out += std::string("  \"default\": ") + (location.isDefault ? "true" : "false") + ",\n";
    out += "  \"default_reason\": " +
           (location.whyHere.empty() ? std::string("null") : cli::jsonString(location.whyHere)) +
           ",\n";
    out += "  \"get_devices_calls\": " + std::to_string(snapshot.getDevicesCalls) + ",\n";
    // CLOCK_MONOTONIC, to be compared with "last_read". "last_success" and "last_failure" are
    // CLOCK_REALTIME, so subtracting them from this value gives no age.
    out += "  \"now\": " + std::to_string(snapshot.nowNs) + ",\n";
    out += "  \"slots\": [\n";
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const SlotSnapshot &s = snapshot.slots[slot];
        out += "    {\"index\": " + std::to_string(slot);
        if (s.board.present == 0) {
            // Each of the three branches closes the slot's object itself; a new branch must do so
            // too, as the code after them adds just the separator.
            out += ", \"present\": false}";
        } else if (isRemote(s.board)) {
            const RemoteAddress address = remoteAddressOf(s.board);
            out += ", \"present\": true, \"remote\": true";
            out += ", \"address\": " + cli::jsonString(formatRemoteAddress(address));
            out += ", \"host\": " + cli::jsonString(remoteHostName(address));
            out += ", \"last_success\": " + jsonTime(s.lastRemoteSuccessNs);
            out += ", \"last_failure\": " + jsonTime(s.lastRemoteFailureNs);
            // The same test as in printRemoteSlot, so that text and JSON give a reason in the same
            // cases.
            out += ", \"last_failure_reason\": " +
                   (s.lastRemoteFailureNs == 0 || s.lastRemoteFailure == 0
                        ? std::string("null")
                        : cli::jsonString(describeRemoteFailure(s.lastRemoteFailure)));
            out += ", " + jsonCounts(s) + "}";
        } else {
            uint8_t levels[OLVANE_PORT_COUNT];
            readLevels(s.board, levels);
            out += ", \"present\": true, \"remote\": false";
            // Decimal, as JSON has no hexadecimal numbers; the text report shows the same id in
            // hex.
            out += ", \"product_id\": " + std::to_string(s.board.productId);
            out += ", \"name\": " + cli::jsonString(boardName(s.board));
            // The lists below are in this order; scripts read them by position.
            out += ", \"ports\": " + jsonArray(OLVANE_PORT_COUNT, [](std::size_t p) {
                       return cli::jsonString(std::string(board::portName(p)));
                   });
            out += ", \"directions\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       // Wrapped in std::string because jsonArray adds the result to a character
                       // pointer.
                       return std::string(((s.board.directionMask >> p) & 1) != 0 ? "\"out\""
                                                                                  : "\"in\"");
                   });
            out += std::string(", \"tristate\": ") + (s.board.tristate != 0 ? "true" : "false");
            out += ", \"latches\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(s.board.latches[p]);
                   });
            out += ", \"inputs\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(s.board.inputs[p]);
                   });
            out += ", \"levels\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(levels[p]);
                   });
            out += ", " + jsonCounts(s) + "}";
        }
        // No comma after the last slot, which JSON would not allow.
        out += slot + 1 < OLVANE_DEVICE_COUNT ? ",\n" : "\n";
    }
    out += "  ],\n";
    out += "  \"wires\": " + jsonWires(snapshot) + "\n}\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

// Takes one snapshot and prints it in one of the two forms. The warning comes last and does not
// alter the result: a broken wire or another bench in use still ends with Done.
ExitStatus statusCommand(const BenchLocation &location, bool json) {
    BenchSession session(location);
    const BenchSnapshot snapshot = takeSnapshot(session);
    if (json) {
        printJson(location, snapshot);
    } else {
        printText(location, snapshot);
    }
    warnOfTheOtherDefaultBench(location);
    return ExitStatus::Done;
}

} // namespace olvanectl
