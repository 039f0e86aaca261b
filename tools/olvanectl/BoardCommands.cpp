// SPDX-License-Identifier: MIT
#include "BoardCommands.h"

#include "ArgumentValues.h"
#include "BenchAdvice.h"
#include "BenchSession.h"
#include "BoardOperations.h"
#include "RemoteAddressWords.h"
#include "RemoteBoard.h"
#include "WireCommand.h"

#include <arpa/inet.h>

#include <cstdio>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// Under the lock: refuses a full slot, then puts the board in it, with statistics that start
// from nothing (nor from the last board's remote answers).
void plugBoard(const BenchSession &session, std::size_t slot, const BoardState &board) {
    HeldLock lock(session);
    if (session.layout().slots[slot].board.present != 0) {
        throw UsageError("slot " + std::to_string(slot) +
                         " already holds a board; unplug it first");
    }
    {
        SlotChange change(lock.lock(), slot);
        change.board() = board;
        change.commit();
    }
    resetStatistics(session.layout().slots[slot].statistics);
}

// Whether the host was written as an address, so that showing it again says nothing.
bool isNumericHost(const std::string &host) {
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), bytes) == 1;
}

ExitStatus plugRemote(const BenchLocation &location, std::size_t slot, const std::string &word) {
    const RemoteTarget target = parseRemoteTarget(word);
    // Before the bench is opened: a name lookup may take seconds, and no one waits on it
    // under the lock. The slot keeps the address, so no device call ever looks it up again.
    const RemoteAddress address = resolveRemoteTarget(target);
    BenchSession session(location);
    plugBoard(session, slot, makeRemoteBoard(address));
    const std::string shownHost = isNumericHost(target.host) ? "" : " (" + target.host + ")";
    std::printf("plugged remote board %s%s into slot %zu\n", formatRemoteAddress(address).c_str(),
                shownHost.c_str(), slot);
    return ExitStatus::Done;
}

} // namespace

ExitStatus plugCommand(const BenchLocation &location, const PlugWords &words) {
    const std::size_t slot = parseSlotIndex(words.index);
    if (words.remote) {
        return plugRemote(location, slot, *words.remote);
    }
    const uint32_t productId =
        words.productId ? parseProductId(*words.productId) : kDefaultProductId;
    const std::string name = words.name.value_or(kDefaultBoardName);
    if (name.size() > OLVANE_NAME_CAPACITY) {
        throw UsageError("bad name: " + std::to_string(name.size()) + " characters, at most " +
                         std::to_string(OLVANE_NAME_CAPACITY));
    }
    BenchSession session(location);
    plugBoard(session, slot, makeBoard(productId, name));
    std::printf("plugged board 0x%08x \"%s\" into slot %zu\n", productId, name.c_str(), slot);
    return ExitStatus::Done;
}

ExitStatus unplugCommand(const BenchLocation &location, const std::string &index) {
    const std::size_t slot = parseSlotIndex(index);
    BenchSession session(location);
    HeldLock lock(session);
    requireBoard(session.layout(), slot);
    // The wires go first: their TO lines read their own inputs from now on.
    unwireForUnplug(lock.lock(), slot);
    {
        SlotChange change(lock.lock(), slot);
        change.board() = BoardState{};
        change.commit();
    }
    std::printf("unplugged the board in slot %zu\n", slot);
    return ExitStatus::Done;
}

ExitStatus inputCommand(const BenchLocation &location, const InputWords &words) {
    // Which form it is, by --port: CLI11 cannot make the number of a command's arguments
    // depend on an option, so it takes a level as optional and the form is checked here.
    if (words.port && words.level) {
        throw UsageError("input: unexpected argument '" + *words.level +
                         "' after the byte of --port: olvanectl input INDEX --port P BYTE");
    }
    if (!words.port && !words.level) {
        throw UsageError("input: high|low is required: olvanectl input INDEX LINE high|low");
    }
    const std::size_t slot = parseSlotIndex(words.index);
    std::size_t portIndex = 0;
    uint8_t mask = 0xFF;
    uint8_t value = 0;
    if (words.port) {
        portIndex = parsePort(*words.port);
        value = parseByte(words.lineOrByte);
    } else {
        const std::size_t line = parseLine(words.lineOrByte);
        portIndex = line / OLVANE_LINES_PER_PORT;
        mask = static_cast<uint8_t>(1u << (line % OLVANE_LINES_PER_PORT));
        value = parseLevel(*words.level) ? mask : 0;
    }
    BenchSession session(location);
    HeldLock lock(session);
    requireLocalBoard(session.layout(), slot, "input");
    SlotChange change(lock.lock(), slot);
    uint8_t &inputs = change.board().inputs[portIndex];
    inputs = static_cast<uint8_t>((inputs & ~mask) | value);
    change.commit();
    return ExitStatus::Done;
}

ExitStatus resetCommand(const BenchLocation &location, bool force) {
    if (auto recreated = recreateBench(location, force); !recreated) {
        throw Failure(recreated.problem() == BenchProblem::WrongMagic
                          ? explainRefusedReset(location, recreated.error())
                          : explainBenchProblem(location, recreated.error()));
    }
    std::printf("recreated the bench %s with one board at index 0\n", location.describe().c_str());
    return ExitStatus::Done;
}

} // namespace olvanectl
