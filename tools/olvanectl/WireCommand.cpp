// SPDX-License-Identifier: MIT
#include "WireCommand.h"

#include "ArgumentValues.h"
#include "BenchSession.h"
#include "BoardNames.h"
#include "RemoteBoard.h"
#include "Wires.h"

#include <CountWords.h>

#include <cstdio>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// Carries out the wire and unwire commands and removes a board's wires when it is unplugged. The
// words of a command are parsed and judged first, so a usage mistake in them is reported before
// the bench is opened. The commands then open a session, hold its lock, check the layout and only
// then change the wire table. unwireForUnplug instead works under a lock its caller already has.
// The table is indexed by the line a wire ends on, so an entry stores its FROM end while its TO
// end follows from the index.
struct LineEnd {
    std::size_t slot = 0;
    std::size_t line = 0;
};

// BOARD:LINE, the line as marrowgate-dio writes it (A1.2) or as a number (0 to 47).
LineEnd parseLineEnd(const char *what, const std::string &word) {
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos) {
        throw UsageError("bad " + std::string(what) + " '" + word +
                         "': expected BOARD:LINE, such as 0:A1.2 or 1:13");
    }
    // The split is at the first colon, so anything after it, further colons included, goes to
    // parseLine.
    return {parseSlotIndex(word.substr(0, colon)), parseLine(word.substr(colon + 1))};
}

// A time of seconds, as a decimal number to the microsecond: its microseconds.
std::optional<uint64_t> parseMicroseconds(const std::string &word) {
    uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<uint64_t>(word[i] - '0');
        // Checked after every digit, so a long run of digits is refused before it can overflow.
        // 1000000 itself still passes.
        if (whole > 1'000'000) {
            return std::nullopt;
        }
    }
    const std::size_t wholeDigits = i;
    uint64_t fraction = 0;
    std::size_t fractionDigits = 0;
    if (i < word.size() && word[i] == '.') {
        for (++i; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
            // Digits are counted, not weighed: 0.1000000 is refused although its seventh decimal
            // is zero.
            if (++fractionDigits > 6) {
                return std::nullopt; // finer than the microsecond
            }
            fraction = fraction * 10 + static_cast<uint64_t>(word[i] - '0');
        }
    }
    // Refuses trailing characters, an empty word and a lone point, while ".5" and "5." both pass.
    if (i != word.size() || wholeDigits + fractionDigits == 0) {
        return std::nullopt;
    }
    // Scales the decimals to six places: "0.25" gives 25 with two digits, and four rounds of ten
    // make it 250000.
    for (std::size_t d = fractionDigits; d < 6; ++d) {
        fraction *= 10;
    }
    return whole * 1'000'000 + fraction;
}

uint32_t parseSeconds(const char *option, const std::string &word, uint64_t minimumUs) {
    const auto us = parseMicroseconds(word);
    // The range is checked on the 64-bit value, before the cast narrows it. The same upper limit
    // serves for --delay and --bounce-time.
    if (!us || *us < minimumUs || *us > kMaxWireDelayUs) {
        throw UsageError("bad " + std::string(option) + " '" + word + "': expected " +
                         microsecondsText(minimumUs) + " to " + microsecondsText(kMaxWireDelayUs) +
                         " seconds, to the microsecond (at most six decimals)");
    }
    return static_cast<uint32_t>(*us);
}

WireSpec judgeWireWords(const WireWords &words) {
    WireSpec spec;
    const LineEnd from = parseLineEnd("FROM", words.from);
    const LineEnd to = parseLineEnd("TO", words.to);
    // Compares the parsed ends, so one line spelled once by name and once by number is still
    // caught. Two different lines of one board may be joined.
    if (from.slot == to.slot && from.line == to.line) {
        throw UsageError("wire: FROM and TO are the same line, " + words.from +
                         "; a wire joins two lines");
    }
    spec.fromSlot = from.slot;
    spec.fromLine = from.line;
    spec.toSlot = to.slot;
    spec.toLine = to.line;
    spec.delayUs = words.delay ? parseSeconds("--delay", *words.delay, 0) : 0;
    spec.invert = words.invert;
    // Past this check bounce and bounceTime are both given or both absent, so the code below may
    // read bounceTime after testing bounce alone.
    if (words.bounce.has_value() != words.bounceTime.has_value()) {
        throw UsageError("wire: --bounce COUNT and --bounce-time SECONDS come together");
    }
    if (words.bounce) {
        const auto count = cli::parseUnsigned(*words.bounce);
        // Zero is refused because a bounceCount of 0 stands for a wire that does not bounce, as
        // wireSummary reads it.
        if (!count || *count < 1 || *count > kMaxBounceCount) {
            throw UsageError("bad --bounce '" + *words.bounce + "': expected 1 to " +
                             std::to_string(kMaxBounceCount));
        }
        spec.bounceCount = static_cast<uint32_t>(*count);
        // Each of the 2 * COUNT steps at least a microsecond, the resolution of a recording.
        spec.bounceTimeUs = parseSeconds("--bounce-time", *words.bounceTime, 2 * *count);
    }
    return spec;
}

// Throws UsageError unless the slot holds a board of this bench's own.
void requireWireEnd(const Layout &layout, std::size_t slot, const char *end) {
    requireBoard(layout, slot);
    const BoardState &board = layout.slots[slot].board;
    if (isRemote(board)) {
        throw UsageError(std::string("wire: ") + end + " is on slot " + std::to_string(slot) +
                         ", which holds a remote board, " +
                         formatRemoteAddress(remoteAddressOf(board)) +
                         ": a wire joins lines of this bench's own boards, which live here; "
                         "wire the board on the bench of the machine that serves it");
    }
}

std::string wireSummary(const WireSpec &spec) {
    std::string text = wireEndName(spec.fromSlot, spec.fromLine) + " -> " +
                       wireEndName(spec.toSlot, spec.toLine) + ", delay " +
                       microsecondsText(spec.delayUs) + " s";
    if (spec.invert) {
        text += ", inverted";
    }
    if (spec.bounceCount != 0) {
        text += ", bouncing " + cli::countOf(spec.bounceCount, "time") + " over " +
                microsecondsText(spec.bounceTimeUs) + " s";
    }
    return text;
}

// A wire in Overrun still occupies its TO line. Any other condition does not count here, though
// unwireCommand removes every entry that is not Free.
bool isWired(const Wire &wire) {
    return wire.condition == static_cast<uint8_t>(WireCondition::Working) ||
           wire.condition == static_cast<uint8_t>(WireCondition::Overrun);
}

} // namespace

std::string wireEndName(std::size_t slot, std::size_t line) {
    return std::to_string(slot) + ":" + board::lineName(line);
}

// Gives seconds with no trailing zeros: 1250000 becomes "1.25" and 2000000 becomes "2".
std::string microsecondsText(uint64_t us) {
    std::string text = std::to_string(us / 1'000'000);
    if (const uint64_t fraction = us % 1'000'000; fraction != 0) {
        char digits[8];
        // Padding to six digits keeps the leading zeros, so 50 microseconds reads 0.00005 and not
        // 0.5.
        std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(fraction));
        std::string decimals(digits);
        // Ends before the string is empty, because the fraction is not zero and so has some other
        // digit.
        while (decimals.back() == '0') {
            decimals.pop_back();
        }
        text += "." + decimals;
    }
    return text;
}

ExitStatus wireCommand(const BenchLocation &location, const WireWords &words) {
    const WireSpec spec = judgeWireWords(words);
    BenchSession session(location);
    HeldLock lock(session);
    const Layout &layout = session.layout();
    requireWireEnd(layout, spec.fromSlot, "FROM");
    requireWireEnd(layout, spec.toSlot, "TO");
    // The TO end alone picks the entry, so a line can be the FROM of several wires but the TO of
    // only one.
    const Wire &existing = layout.wires.wires[wireIndex(spec.toSlot, spec.toLine)];
    if (isWired(existing)) {
        throw UsageError("wire: " + wireEndName(spec.toSlot, spec.toLine) +
                         " already has a wire, from " +
                         wireEndName(existing.fromSlot, existing.fromLine % OLVANE_LINE_COUNT) +
                         "; one wire at most ends on a line (olvanectl unwire " +
                         wireEndName(spec.toSlot, spec.toLine) + " removes it)");
    }
    addWire(lock.lock(), spec);
    std::printf("wired %s\n", wireSummary(spec).c_str());
    return ExitStatus::Done;
}

ExitStatus unwireCommand(const BenchLocation &location, const UnwireWords &words) {
    // Equal means both were given or neither was; exactly one of TO and --all must be there.
    if (words.all == words.to.has_value()) {
        throw UsageError("unwire: give TO or --all: olvanectl unwire TO, olvanectl unwire --all");
    }
    std::optional<LineEnd> to;
    if (words.to) {
        to = parseLineEnd("TO", *words.to);
    }
    BenchSession session(location);
    HeldLock lock(session);
    const Layout &layout = session.layout();
    if (to) {
        const std::size_t index = wireIndex(to->slot, to->line);
        const Wire &wire = layout.wires.wires[index];
        if (wire.condition == static_cast<uint8_t>(WireCondition::Free)) {
            throw UsageError("unwire: no wire ends on " + wireEndName(to->slot, to->line));
        }
        // The name is built before the removal, because wire refers to the table entry itself and
        // not to a copy.
        const std::string from = wireEndName(wire.fromSlot, wire.fromLine % OLVANE_LINE_COUNT);
        // unwireForUnplug passes the slot being unplugged as the last argument; here no board is
        // leaving, so the slot count goes in its place.
        removeWire(lock.lock(), index, OLVANE_DEVICE_COUNT);
        std::printf("unwired %s -> %s\n", from.c_str(), wireEndName(to->slot, to->line).c_str());
        return ExitStatus::Done;
    }
    uint64_t removed = 0;
    for (std::size_t index = 0; index < kWireCapacity; ++index) {
        if (layout.wires.wires[index].condition != static_cast<uint8_t>(WireCondition::Free)) {
            removeWire(lock.lock(), index, OLVANE_DEVICE_COUNT);
            ++removed;
        }
    }
    // An empty table is no error: --all then reports a count of zero and still returns Done.
    std::printf("removed %s\n", cli::countOf(removed, "wire").c_str());
    return ExitStatus::Done;
}

void unwireForUnplug(const BenchLock &lock, std::size_t slot) {
    const Layout &layout = lock.layout();
    for (std::size_t index = 0; index < kWireCapacity; ++index) {
        const Wire &wire = layout.wires.wires[index];
        // Either end on the slot is enough. Unplugging slot 2 removes a wire from 2 to 5 as well
        // as one from 5 to 2, and a wire with both ends on slot 2 is removed once.
        if (isWired(wire) && (wire.fromSlot == slot || wireToSlot(index) == slot)) {
            const std::string from = wireEndName(wire.fromSlot, wire.fromLine % OLVANE_LINE_COUNT);
            removeWire(lock, index, slot);
            std::printf("removed the wire %s -> %s\n", from.c_str(),
                        wireEndName(wireToSlot(index), wireToLine(index)).c_str());
        }
    }
}

} // namespace olvanectl
