// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes through the gateway's framing and request handling, over a device
// library whose answers the input chooses (GatewayDeviceScript), in reads of any size, with
// the clock moving on and the watchdogs checked between them. Under the sanitizers an
// overrun of the fixed buffers aborts at once; the checks below catch a reply whose header
// does not match its request or its length, an exception the map does not give, a refused
// request that reached a board or changed the held state, a write served on a read-only
// connection, a device call with arguments the library refuses, and a watchdog that acts
// before the deadline the event loop sleeps until.
//
// The input:
//   17 bytes of setup: the present mask; 8 statuses (below 0xC0 success, then no device,
//   no bench, and a status OLVANE.h does not know); the 6 port levels; the name length;
//   and the access (bit 0 set: read-only).
//   Then operations, each one byte:
//     0x00-0x7F  the next (byte + 1) bytes arrive in one read
//     0x80-0xBF  the clock moves on by (byte - 0x80) * 25 ms and the watchdogs are checked
//     0xC0       the access turns between full and read-only
//     0xC1-0xFF  the connection closes and a new one opens
#include "GatewayDeviceScript.h"

#include <ModbusFrame.h>
#include <OLVANE_MODBUS.h>
#include <RequestHandler.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

namespace {

using gateway::ModbusException;

constexpr std::size_t kSetupLength = 17;
constexpr uint8_t kLastFeed = 0x7F;
constexpr uint8_t kLastClockStep = 0xBF;
constexpr uint8_t kToggleAccess = 0xC0;
constexpr gateway::Milliseconds kClockStep{25};

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_modbus_request: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

uint32_t statusOf(uint8_t byte) {
    if (byte < 0xC0) {
        return OLVANE_OK;
    }
    if (byte < 0xE0) {
        return OLVANE_ERROR_NO_DEVICE;
    }
    return byte < 0xF0 ? OLVANE_ERROR_NO_BENCH : byte;
}

gateway_script::Script scriptOf(std::span<const uint8_t> setup) {
    gateway_script::Script script;
    script.presentMask = setup[0];
    for (std::size_t i = 0; i < script.statuses.size(); ++i) {
        script.statuses[i] = statusOf(setup[1 + i]);
    }
    std::copy_n(setup.begin() + 9, OLVANE_PORT_COUNT, script.levels.begin());
    script.nameLength = setup[15] * 2u; // up to 510: beyond the capacity too
    return script;
}

bool isWrite(uint8_t function) {
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

bool sameConfiguration(const gateway::BoardConfiguration &a, const gateway::BoardConfiguration &b) {
    return a.directionMask == b.directionMask && a.tristate == b.tristate && a.latches == b.latches;
}

struct Session {
    gateway::GatewayCounters counters;
    gateway::RequestHandler handler{counters};
    gateway::TimePoint now = gateway::TimePoint{} + std::chrono::hours(1);
    gateway::AccessLevel access = gateway::AccessLevel::Full;
    gateway::FrameBuffer input;
};

void checkReply(Session &session, std::span<const uint8_t> request, std::span<const uint8_t> reply,
                const gateway::BoardConfiguration *before,
                const gateway_script::Counts &callsBefore) {
    check(reply.size() >= gateway::kMbapHeaderLength + 2 && reply.size() <= gateway::kMaxAduLength,
          "a reply of an impossible size");
    check(reply[0] == request[0] && reply[1] == request[1], "the transaction id is not echoed");
    check(reply[2] == 0 && reply[3] == 0, "the protocol id is not 0");
    check(gateway::readWord(&reply[4]) == reply.size() - gateway::kMbapLengthFieldEnd,
          "the MBAP length does not match the reply");
    check(reply[6] == request[6], "the unit is not echoed");
    const uint8_t function = request[gateway::kMbapHeaderLength];
    const uint8_t replied = reply[gateway::kMbapHeaderLength];
    const gateway_script::Counts &calls = gateway_script::counts();
    const std::size_t boardCalls = calls.boardCalls - callsBefore.boardCalls;
    const std::size_t getDevices = calls.getDevices - callsBefore.getDevices;
    check(calls.badArguments == 0, "a device call with arguments the library refuses");

    if (replied == function && (function & gateway::kExceptionReplyFlag) == 0) {
        check(getDevices == 1, "a successful request did not check its board once");
        check(session.access == gateway::AccessLevel::Full || !isWrite(function),
              "a write served on a read-only connection");
        check(calls.failedCalls == callsBefore.failedCalls, "success reported after a failed call");
        return;
    }
    check(replied == (function | gateway::kExceptionReplyFlag), "an exception of another function");
    check(reply.size() == gateway::kMbapHeaderLength + 2, "an exception reply of the wrong size");
    const auto exception = static_cast<ModbusException>(reply[gateway::kMbapHeaderLength + 1]);
    switch (exception) {
    case ModbusException::IllegalFunction:
    case ModbusException::IllegalDataAddress:
    case ModbusException::IllegalDataValue:
    case ModbusException::GatewayPathUnavailable:
        check(getDevices == 0 && boardCalls == 0, "a refused request made a device call");
        check(before == nullptr ||
                  sameConfiguration(
                      *before, session.handler.board(olvane_modbus_unit_device_index(request[6]))
                                   .configuration()),
              "a refused request changed the held state");
        break;
    case ModbusException::GatewayTargetFailed:
        check(getDevices == 1, "0x0B without a check of the board");
        check(boardCalls == 0 || calls.noDeviceFailures > callsBefore.noDeviceFailures,
              "0x0B for a call that did not fail for want of the device");
        break;
    case ModbusException::ServerDeviceFailure:
        check(calls.failedCalls > callsBefore.failedCalls, "0x04 without a failed call");
        break;
    default:
        fail("an exception that the map does not give");
    }
    if (isWrite(function) && session.access == gateway::AccessLevel::ReadOnly) {
        check(exception == ModbusException::IllegalFunction ||
                  exception == ModbusException::GatewayPathUnavailable,
              "a write on a read-only connection was not refused");
    }
}

// Answers every whole frame in the connection's buffer; false when a bad frame closes it.
bool serveFrames(Session &session) {
    for (;;) {
        const gateway::FrameStatus status = session.input.next();
        if (status.state == gateway::FrameState::Incomplete) {
            return true;
        }
        if (status.state != gateway::FrameState::Complete) {
            return false;
        }
        check(status.size <= gateway::kMaxAduLength, "a frame larger than an ADU");
        const std::span<const uint8_t> request = session.input.held().first(status.size);
        const int32_t deviceIndex = olvane_modbus_unit_device_index(request[6]);
        const gateway::BoardConfiguration *before = nullptr;
        gateway::BoardConfiguration held;
        if (deviceIndex >= 0) {
            held = session.handler.board(deviceIndex).configuration();
            before = &held;
        }
        const gateway_script::Counts callsBefore = gateway_script::counts();
        std::array<uint8_t, gateway::kMaxAduLength> reply{};
        const std::size_t length =
            session.handler.answer(request, session.access, session.now, reply);
        checkReply(session, request, std::span(reply).first(length), before, callsBefore);
        session.input.consume(status.size);
    }
}

// One read of these bytes: as much as the buffer takes, then what it answered makes room.
void receive(Session &session, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::span<uint8_t> space = session.input.freeSpace();
        check(!space.empty(), "a full buffer without a whole frame");
        const std::size_t taken = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), taken);
        session.input.commit(taken);
        bytes = bytes.subspan(taken);
        if (!serveFrames(session)) {
            session.input = gateway::FrameBuffer(); // the connection is closed
            return;
        }
    }
}

void checkWatchdogs(Session &session) {
    // The event loop sleeps until this deadline: nothing may trip before it.
    const std::optional<gateway::TimePoint> deadline = session.handler.nextWatchdogDeadline();
    const bool due = deadline && *deadline <= session.now;
    const gateway::WatchdogEvents events = session.handler.checkWatchdogs(session.now);
    check(gateway_script::counts().badArguments == 0, "the watchdog made a refused call");
    for (std::size_t index = 0; index < events.size(); ++index) {
        check(due || events[index].outcome == gateway::WatchdogOutcome::NotDue,
              "a watchdog acted before the earliest deadline");
        const gateway::BoardGateway &board = session.handler.board(static_cast<int32_t>(index));
        if (events[index].outcome == gateway::WatchdogOutcome::Tripped) {
            check(board.inSafeState() && board.configuration().tristate,
                  "a trip left the board out of its safe state");
        }
        if (board.inSafeState()) {
            check(!board.watchdogDeadline(), "a watchdog armed in the safe state");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < kSetupLength) {
        return 0;
    }
    const std::span<const uint8_t> input(bytes, size);
    gateway_script::reset(scriptOf(input.first(kSetupLength)));
    Session session;
    session.counters.openConnections = 1;
    if ((input[kSetupLength - 1] & 1u) != 0) {
        session.access = gateway::AccessLevel::ReadOnly;
    }
    std::size_t at = kSetupLength;
    while (at < input.size()) {
        const uint8_t operation = input[at++];
        if (operation <= kLastFeed) {
            const std::size_t count = std::min<std::size_t>(operation + 1u, input.size() - at);
            receive(session, input.subspan(at, count));
            at += count;
        } else if (operation <= kLastClockStep) {
            session.now += kClockStep * (operation - 0x80);
            checkWatchdogs(session);
        } else if (operation == kToggleAccess) {
            session.access = session.access == gateway::AccessLevel::Full
                                 ? gateway::AccessLevel::ReadOnly
                                 : gateway::AccessLevel::Full;
        } else {
            session.input = gateway::FrameBuffer();
            ++session.counters.connectionsAtLimit;
        }
    }
    return 0;
}
