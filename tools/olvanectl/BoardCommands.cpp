// SPDX-License-Identifier: MIT
#include "BoardCommands.h"

#include "BenchAdvice.h"
#include "BenchSession.h"
#include "BoardOperations.h"
#include "CommandLine.h"

#include <cstdio>

namespace olvanectl {

using namespace olvane::bench;

int plugCommand(const BenchLocation &location, const std::vector<std::string> &words) {
    CommandArguments arguments("plug", words, {"--product-id", "--name"}, {});
    const std::string usage = "plug INDEX [--product-id ID] [--name NAME]";
    arguments.expectPositional(1, 1, usage);
    const std::size_t slot = parseSlotIndex(arguments.positional()[0]);
    const uint32_t productId = arguments.option("--product-id")
                                   ? parseProductId(*arguments.option("--product-id"))
                                   : kDefaultProductId;
    const std::string name = arguments.option("--name").value_or(kDefaultBoardName);
    if (name.size() > kNameCapacity) {
        throw UsageError("bad name: " + std::to_string(name.size()) + " characters, at most " +
                         std::to_string(kNameCapacity));
    }
    BenchSession session(location);
    HeldLock lock(session);
    if (session.layout().slots[slot].board.present != 0) {
        throw UsageError("slot " + std::to_string(slot) +
                         " already holds a board; unplug it first");
    }
    {
        SlotChange change(lock, slot);
        change.board() = makeBoard(productId, name);
    }
    resetStatistics(session.layout().slots[slot].statistics);
    std::printf("plugged board 0x%08x \"%s\" into slot %zu\n", productId, name.c_str(), slot);
    return 0;
}

int unplugCommand(const BenchLocation &location, const std::vector<std::string> &words) {
    CommandArguments arguments("unplug", words, {}, {});
    arguments.expectPositional(1, 1, "unplug INDEX");
    const std::size_t slot = parseSlotIndex(arguments.positional()[0]);
    BenchSession session(location);
    HeldLock lock(session);
    requireBoard(session.layout(), slot);
    {
        SlotChange change(lock, slot);
        change.board() = BoardState{};
    }
    std::printf("unplugged the board in slot %zu\n", slot);
    return 0;
}

int inputCommand(const BenchLocation &location, const std::vector<std::string> &words) {
    CommandArguments arguments("input", words, {"--port"}, {});
    const auto port = arguments.option("--port");
    const std::string usage = "input INDEX LINE high|low  or  olvanectl input INDEX --port P BYTE";
    arguments.expectPositional(2, port ? 2 : 3, usage);
    if (!port && arguments.positional().size() < 3) {
        arguments.expectPositional(3, 3, usage);
    }
    const std::size_t slot = parseSlotIndex(arguments.positional()[0]);
    std::size_t portIndex = 0;
    uint8_t mask = 0xFF;
    uint8_t value = 0;
    if (port) {
        portIndex = parsePort(*port);
        value = parseByte(arguments.positional()[1]);
    } else {
        const std::size_t line = parseLine(arguments.positional()[1]);
        portIndex = line / kLinesPerPort;
        mask = static_cast<uint8_t>(1u << (line % kLinesPerPort));
        value = parseLevel(arguments.positional()[2]) ? mask : 0;
    }
    BenchSession session(location);
    HeldLock lock(session);
    requireBoard(session.layout(), slot);
    SlotChange change(lock, slot);
    uint8_t &inputs = change.board().inputs[portIndex];
    inputs = static_cast<uint8_t>((inputs & ~mask) | value);
    return 0;
}

int resetCommand(const BenchLocation &location, const std::vector<std::string> &words) {
    CommandArguments arguments("reset", words, {}, {});
    arguments.expectPositional(0, 0, "reset");
    OpenedBench opened = recreateBench(location);
    if (!opened.mapping) {
        throw BenchError(explainBenchProblem(location, opened.problem, opened.detail));
    }
    std::printf("recreated the bench %s with one board at index 0\n", location.describe().c_str());
    return 0;
}

} // namespace olvanectl
