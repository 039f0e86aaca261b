// SPDX-License-Identifier: MIT
// A bench whose wire table the fuzzer writes: sound wires, wires with any field out of range,
// raw bytes over the whole table and its index, boards plugged or not (remote ones too),
// lines already marked wired, a due time anywhere, and change logs whose records run
// backwards. The device functions are called on it, then olvanectl status and status --json.
// Nothing may crash or hang, every call answers a status of the ABI, and whatever the calls
// add to a change log is in time order after what was there.
#include "BenchFile.h"
#include "BenchLayout.h"
#include "BenchLock.h"
#include "BoardOperations.h"
#include "ChangeLog.h"
#include "RemoteBoard.h"
#include "StatusReport.h"
#include "Wires.h"

#include <OLVANE.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace olvane::bench;

// Set once by LLVMFuzzerInitialize. The bench path is built from it again for each status call,
// and the exit handler removes it.
std::string directory;
// Opened once and kept mapped for the whole run, so inputs share one bench. spoil() replaces the
// boards and wires but leaves the change logs as they are, so their counts carry over from input
// to input.
std::optional<OpenedBench> bench;

// Aborting makes libFuzzer treat the current input as a crash and save it.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_bench_wires: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

// One draw in six gives an empty slot, one a remote board, and the other four a local board with
// fuzzed contents.
BoardState fuzzedBoard(FuzzedDataProvider &data) {
    switch (data.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return BoardState{};
    case 1: {
        RemoteAddress address{};
        address.family = RemoteAddress::kIPv4;
        // The two middle bytes stay zero, which makes this the loopback address: a call on the
        // remote board sends nothing off the machine.
        address.address[0] = 127;
        address.address[3] = 1;
        address.port = 1;
        address.unit = 1;
        return makeRemoteBoard(address);
    }
    default: {
        BoardState board = makeBoard(kDefaultProductId, "fuzzed");
        board.directionMask = data.ConsumeIntegral<uint8_t>() & OLVANE_ALL_PORTS_MASK;
        board.tristate = data.ConsumeIntegralInRange<uint8_t>(0, 1);
        for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
            board.latches[port] = data.ConsumeIntegral<uint8_t>();
            // The levels are drawn apart from the mask, so a level bit can be set on a line that
            // the mask does not mark as wired. Ports that are passed over keep what makeBoard gave
            // them.
            if (data.ConsumeBool()) {
                board.wiredMask[port] = data.ConsumeIntegral<uint8_t>();
                board.wiredLevels[port] = data.ConsumeIntegral<uint8_t>();
            }
        }
        return board;
    }
    }
}

// A wire as olvanectl would make it, but for a few fields, which are anything.
Wire fuzzedWire(FuzzedDataProvider &data) {
    Wire wire{};
    wire.condition = data.ConsumeIntegralInRange<uint8_t>(0, 4);
    wire.fromSlot = data.ConsumeIntegralInRange<uint8_t>(0, 8);
    // Lines run from 0 to 47, so 48 is the first value out of range. fromSlot can fall outside
    // too, which is why spoil() tests it before using it as an index.
    wire.fromLine = data.ConsumeIntegralInRange<uint8_t>(0, 48);
    wire.invert = data.ConsumeIntegralInRange<uint8_t>(0, 2);
    wire.known = data.ConsumeIntegralInRange<uint8_t>(0, 3);
    wire.applied = data.ConsumeIntegralInRange<uint8_t>(0, 3);
    wire.previous = data.ConsumeIntegralInRange<uint8_t>(0, 3);
    wire.target = data.ConsumeIntegralInRange<uint8_t>(0, 3);
    // Half the delays are at most 20 ms; the rest may be any 32-bit number of microseconds, up to
    // about 71 minutes.
    wire.delayUs = data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 20'000)
                                      : data.ConsumeIntegral<uint32_t>();
    wire.bounceCount = data.ConsumeIntegralInRange<uint32_t>(0, 101);
    wire.bounceTimeUs = data.ConsumeIntegralInRange<uint32_t>(0, 20'000);
    wire.stepsDone = data.ConsumeIntegralInRange<uint32_t>(0, 205);
    const uint64_t nowNs = monotonicNs();
    wire.cursor = data.ConsumeIntegral<uint64_t>();
    wire.edgeNs = nowNs - data.ConsumeIntegralInRange<uint64_t>(0, 50'000'000);
    // Either due already, by at most a microsecond, or at any 64-bit time, long past or far ahead.
    wire.nextDueNs = data.ConsumeBool() ? nowNs - data.ConsumeIntegralInRange<uint64_t>(0, 1000)
                                        : data.ConsumeIntegral<uint64_t>();
    return wire;
}

// Under the lock: the boards and the wire table as the fuzzer says, and a few records of
// any time appended to the logs.
void spoil(Layout &layout, FuzzedDataProvider &data) {
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        layout.slots[slot].board = fuzzedBoard(data);
    }
    // Cleared first so that no wire of the previous input survives, and so that raw bytes shorter
    // than the table leave zeros behind them.
    layout.wires = WireTable{};
    if (data.ConsumeBool()) {
        // ConsumeBytes returns fewer bytes than asked when the input runs short, possibly none,
        // hence the test before the copy. If it takes all that is left, later draws give their
        // lowest value: no records are added and no device calls are made.
        const std::vector<uint8_t> raw = data.ConsumeBytes<uint8_t>(sizeof(WireTable));
        if (!raw.empty()) {
            std::memcpy(&layout.wires, raw.data(), raw.size());
        }
    } else {
        const int wires = data.ConsumeIntegralInRange<int>(0, 48);
        for (int i = 0; i < wires; ++i) {
            // An index may be drawn twice; the later wire then replaces the earlier one, so the
            // table can hold fewer wires than were drawn.
            const auto index = data.ConsumeIntegralInRange<std::size_t>(0, kWireCapacity - 1);
            layout.wires.wires[index] = fuzzedWire(data);
            // A wire's cursor near where its FROM's log stands, most of the time.
            Wire &wire = layout.wires.wires[index];
            if (wire.fromSlot < OLVANE_DEVICE_COUNT && data.ConsumeBool()) {
                const uint64_t count = layout.changeLogs[wire.fromSlot].count.load();
                // The minimum keeps the subtraction from wrapping below zero. With a count of 1000
                // and a draw of 200 the cursor is 800; with a count of 5 and the same draw it is
                // 0.
                wire.cursor = count - std::min<uint64_t>(count, data.ConsumeIntegral<uint8_t>());
            }
        }
        // Without the rebuild, the index may disagree with the wires just written, a state the
        // calls must also survive.
        if (data.ConsumeBool()) {
            rebuildWireIndex(layout, data.ConsumeBool());
        }
    }
    // The value 1 is a time long past on the monotonic clock, so something appears to be due at
    // once.
    layout.header.earliestDueNs.store(data.ConsumeBool() ? 1 : data.ConsumeIntegral<uint64_t>());
    const int records = data.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < records; ++i) {
        const auto slot = data.ConsumeIntegralInRange<std::size_t>(0, OLVANE_DEVICE_COUNT - 1);
        // The time lies up to about 4.3 seconds back, so a record can be older than the one before
        // it.
        appendChange(layout.changeLogs[slot], monotonicNs() - data.ConsumeIntegral<uint32_t>(),
                     data.ConsumeIntegral<uint64_t>());
    }
}

// Errors are acceptable answers, as a slot may be empty or its remote board out of reach. A value
// outside this list fails the input.
bool isAbiStatus(uint32_t status) {
    return status == OLVANE_OK || status == OLVANE_ERROR_BAD_INDEX ||
           status == OLVANE_ERROR_NO_DEVICE || status == OLVANE_ERROR_NO_UNIQUE_DEVICE ||
           status == OLVANE_ERROR_NO_BENCH || status == OLVANE_ERROR_BAD_LINE ||
           status == OLVANE_ERROR_BAD_MASK || status == OLVANE_ERROR_NULL_POINTER;
}

void callDevices(FuzzedDataProvider &data) {
    const int calls = data.ConsumeIntegralInRange<int>(0, 16);
    for (int i = 0; i < calls; ++i) {
        const auto slot = data.ConsumeIntegralInRange<int32_t>(0, OLVANE_DEVICE_COUNT - 1);
        uint32_t status = OLVANE_OK;
        switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            uint8_t levels[OLVANE_PORT_COUNT];
            status = DIO_ReadAll(slot, levels);
            break;
        }
        case 1:
            status = DIO_Write1(slot, data.ConsumeIntegralInRange<int32_t>(0, 47),
                                data.ConsumeIntegralInRange<int32_t>(0, 1));
            break;
        default: {
            const uint16_t mask = data.ConsumeIntegral<uint8_t>() & OLVANE_ALL_PORTS_MASK;
            uint8_t latches[OLVANE_PORT_COUNT];
            for (uint8_t &latch : latches) {
                latch = data.ConsumeIntegral<uint8_t>();
            }
            status =
                DIO_Configure(slot, data.ConsumeIntegralInRange<int32_t>(0, 1), &mask, latches);
            break;
        }
        }
        check(isAbiStatus(status), "a device call answered a status outside the ABI");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/fuzz-wires-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "cannot make a directory");
    directory = pattern;
    const std::string path = directory + "/bench";
    // The device functions take no path, so the environment names the bench for them. It has to be
    // set before the first call.
    setenv("OLVANE_BENCH", path.c_str(), 1);
    auto opened = openBench(BenchLocation::forFile(path), true);
    check(static_cast<bool>(opened), "cannot make the bench");
    bench.emplace(std::move(*opened));
    // Registered after both globals were built, so it runs before their destructors and can still
    // use them. The bench is let go before its directory is removed, and the error code keeps a
    // failed removal from throwing.
    std::atexit([] {
        bench.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    Layout &layout = bench->mapping.layout();
    uint64_t countsBefore[OLVANE_DEVICE_COUNT];
    {
        // The lock is held for this block alone: the device calls and status run after its
        // release. The counts are taken after spoil(), so its own backward records are not held
        // against the calls.
        auto lock = BenchLock::acquire(layout);
        check(static_cast<bool>(lock), "cannot take the lock");
        spoil(layout, data);
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            countsBefore[slot] = layout.changeLogs[slot].count.load();
        }
    }
    callDevices(data);
    // status of both kinds, its output thrown away.
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Flushing before each switch of descriptor 1 keeps buffered text on its own side: earlier
    // output goes to the real stdout, the status text to the null device.
    std::fflush(stdout);
    dup2(null, 1);
    const auto text = olvanectl::statusCommand(BenchLocation::forFile(directory + "/bench"), false);
    const auto json = olvanectl::statusCommand(BenchLocation::forFile(directory + "/bench"), true);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    check(text == olvanectl::ExitStatus::Done && json == olvanectl::ExitStatus::Done,
          "status failed");

    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const ChangeLog &log = layout.changeLogs[slot];
        const uint64_t count = log.count.load();
        // Record n lies at n modulo the log size. With a count of 0 there is no earlier record to
        // compare with, and once a full log's worth has been added, the last earlier record has
        // been overwritten.
        if (countsBefore[slot] == 0 || count - countsBefore[slot] >= kChangeLogSize) {
            continue;
        }
        // The first pair joins the last record from before the calls to the first one they added.
        // With 10 records before and 12 after, records 9 and 10 are compared, then 10 and 11.
        for (uint64_t n = countsBefore[slot]; n < count; ++n) {
            check(log.records[(n - 1) % kChangeLogSize].timeNs <=
                      log.records[n % kChangeLogSize].timeNs,
                  "a change was logged before the one before it");
        }
    }
    return 0;
}
