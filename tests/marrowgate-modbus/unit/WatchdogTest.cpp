// SPDX-License-Identifier: MIT
// The watchdog with a clock that the test sets: it trips once the board has heard nothing
// from a client that may write for its timeout, with one DIO_Configure that tristates the
// held state; it sets the flag, counts the trip and does not trip again until a client
// writes holding register 1. A request that comes after the deadline finds the board
// tripped already.
#include "GatewayTesting.h"

#include <OLVANE_MODBUS.h>

#include <gtest/gtest.h>

namespace {

using gateway::Milliseconds;
using gateway::WatchdogOutcome;
using gateway_testing::Bytes;
using gateway_testing::request;
using gateway_testing::writeRegisters;
using standin::Function;

constexpr uint8_t kRead3 = MODBUS_FC_READ_HOLDING_REGISTERS;
constexpr uint8_t kRead4 = MODBUS_FC_READ_INPUT_REGISTERS;
constexpr uint8_t kWrite6 = MODBUS_FC_WRITE_SINGLE_REGISTER;

// Fixture for a board whose watchdog is already armed. Each test moves `now` by hand, so no test
// waits on real time, and states its times as offsets from `start`.
class Watchdog : public gateway_testing::HandlerTest {
protected:
    // Board 0 driving A0 and B0, with a watchdog of 200 ms from start.
    void SetUp() override {
        HandlerTest::SetUp();
        start = now;
        // One FC16 fills holding registers 0-8: mask 0x03, tristate 0, the six port bytes, and 200
        // in register 8 as the timeout. This write is also the last sign of life, so the first
        // deadline is start + 200 ms.
        ASSERT_EQ(send(1, writeRegisters(0, {0x03, 0, 0x0F, 0xF0, 0, 0, 0, 0, 200}))[0],
                  MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
        // The arming write made device calls of its own. They are dropped here so that a test can
        // count from an empty log.
        standin_clear_calls();
    }

    // Sets the clock to an offset from `start`, not from the previous check, then runs the check
    // over the boards and returns the event of board 0. The clock stays there for the requests
    // that follow.
    gateway::WatchdogEvent checkAt(Milliseconds sinceStart) {
        now = start + sinceStart;
        return handler.checkWatchdogs(now)[0];
    }

    // Input registers 8-11: flags, open connections, at the limit, trips.
    uint16_t flags() { return readRegisters(kRead4, OLVANE_MODBUS_IR_FLAGS, 1)[0]; }
    // Like flags(), this sends a real request with full access at the current `now`. On an armed
    // board it restarts the silence and adds to the call log, so tests use both after the checks
    // that depend on either.
    uint16_t trips() { return readRegisters(kRead4, OLVANE_MODBUS_IR_WATCHDOG_TRIPS, 1)[0]; }

    // The moment from which checkAt() counts. A test that arms the board again later may move it.
    gateway::TimePoint start;
};

TEST_F(Watchdog, TripsAtItsTimeoutWithOneConfigureThatTristatesTheHeldState) {
    EXPECT_EQ(handler.nextWatchdogDeadline(), start + Milliseconds(200));
    // The deadline itself counts as expired: 199 ms is still in time and 200 ms trips. A check
    // that is not due makes no device call at all.
    EXPECT_EQ(checkAt(Milliseconds(199)).outcome, WatchdogOutcome::NotDue);
    EXPECT_TRUE(standin::calls().empty());

    const gateway::WatchdogEvent event = checkAt(Milliseconds(200));
    EXPECT_EQ(event.outcome, WatchdogOutcome::Tripped);
    EXPECT_EQ(event.timeoutMs, 200);
    ASSERT_EQ(standin::calls().size(), 1u);
    const standin::Call call = standin::calls().front();
    EXPECT_EQ(call.function, Function::DioConfigure);
    EXPECT_EQ(call.deviceIndex, 0);
    EXPECT_EQ(call.tristate, 1);
    // The trip keeps the direction mask and the latches as they were written and changes tristate
    // alone. Registers 2 and 3 held 0x0F and 0xF0, so these are the first two data bytes.
    EXPECT_EQ(call.mask, 0x03);
    EXPECT_EQ(call.data, (std::array<uint8_t, OLVANE_PORT_COUNT>{0x0F, 0xF0, 0, 0, 0, 0}));

    EXPECT_EQ(flags(), OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE);
    EXPECT_EQ(trips(), 1);
    // The trip also shows in the holding registers: the mask still reads 0x03, while tristate now
    // reads 1 although the client wrote 0.
    EXPECT_EQ(readRegisters(kRead3, 0, 2), (std::vector<uint16_t>{0x03, 1}));
    // Only unit 1's board: the others have no watchdog.
    for (std::size_t index = 1; index < OLVANE_DEVICE_COUNT; ++index) {
        EXPECT_EQ(handler.checkWatchdogs(now)[index].outcome, WatchdogOutcome::NotDue);
    }
}

TEST_F(Watchdog, AnyRequestOfAClientThatMayWriteRestartsItsSilence) {
    struct Request {
        const char *what;
        uint8_t unit;
        Bytes pdu;
    };
    // What counts is that the request arrived, not that it succeeded: a quantity of 0 and function
    // 0x07 get replies too, and send() checks only their header. Units 0 and 255 lead to the same
    // board as unit 1.
    const Request requests[] = {
        {"a read", 1, request(MODBUS_FC_READ_DISCRETE_INPUTS, 0, 48)},
        {"a refused read", 1, request(MODBUS_FC_READ_COILS, 0, 0)},
        {"an unknown function", 1, {0x07}},
        {"the same board as unit 0", 0, request(kRead4, 8, 1)},
        {"the same board as unit 255", 255, request(kRead4, 8, 1)},
    };
    Milliseconds at(0);
    for (const Request &r : requests) {
        // Requests come 150 ms apart, within the 200 ms timeout. The first, at 150, moves the
        // deadline to 350, and the check at 349 finds it not due. The next is sent at 300, so the
        // clock steps back between rounds; the deadline follows the time of the request, not that
        // of the last check.
        at += Milliseconds(150);
        now = start + at;
        send(r.unit, r.pdu);
        EXPECT_EQ(handler.nextWatchdogDeadline(), now + Milliseconds(200)) << r.what;
        EXPECT_EQ(checkAt(at + Milliseconds(199)).outcome, WatchdogOutcome::NotDue) << r.what;
    }
}

TEST_F(Watchdog, NoSignOfLifeFromAnotherUnitOrAReadOnlyClient) {
    // Boards 0 and 1 are present, so that unit 2 has a board of its own to answer for.
    standin_set_boards(0b11);
    using gateway::AccessLevel;
    struct Request {
        const char *what;
        Bytes pdu;
        AccessLevel access;
        uint8_t unit;
    };
    const Request requests[] = {
        {"a read of another board", request(kRead4, 8, 1), AccessLevel::Full, 2},
        {"a read-only client's read", request(kRead4, 8, 1), AccessLevel::ReadOnly, 1},
        {"a read-only client's read through unit 255", request(kRead3, 0, 9), AccessLevel::ReadOnly,
         255},
        {"a read-only client's refused write", request(kWrite6, 8, 1000), AccessLevel::ReadOnly, 1},
    };
    Milliseconds at(0);
    for (const Request &r : requests) {
        // Armed again and the flag cleared by a client that may write.
        now = start + at;
        // Registers 1-8 only: the mask in register 0 stays as it was. Writing register 1 clears
        // the flag left by the previous round's trip, and the write restarts the 200 ms.
        ASSERT_EQ(send(1, writeRegisters(1, {0, 0x0F, 0xF0, 0, 0, 0, 0, 200}))[0],
                  MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
        // Sent halfway to the deadline. If it counted as a sign of life, the deadline would move
        // from 200 to 300 ms and the check at 200 would not trip.
        now = start + at + Milliseconds(100);
        send(r.unit, r.pdu, r.access);
        EXPECT_EQ(handler.nextWatchdogDeadline(), start + at + Milliseconds(200)) << r.what;
        EXPECT_EQ(checkAt(at + Milliseconds(199)).outcome, WatchdogOutcome::NotDue) << r.what;
        EXPECT_EQ(checkAt(at + Milliseconds(200)).outcome, WatchdogOutcome::Tripped) << r.what;
        at += Milliseconds(1000);
    }
    // One trip for each round, which also shows that every round was armed again.
    EXPECT_EQ(trips(), 4);
}

TEST_F(Watchdog, ARequestAfterTheDeadlineFindsTheBoardTrippedAlready) {
    // However late it is served: a gateway stalled past the deadline trips when it wakes,
    // whoever asks and whatever they ask.
    struct Late {
        const char *what;
        gateway::AccessLevel access;
    };
    const Late cases[] = {
        {"a client that may write", gateway::AccessLevel::Full},
        {"a read-only client", gateway::AccessLevel::ReadOnly},
    };
    // Trips expected so far. The count runs on over both cases, because arming the board again
    // does not reset it.
    uint16_t tripped = 0;
    for (const Late &c : cases) {
        // 1300 ms past the deadline, with no checkWatchdogs() call in between: the request itself
        // has to bring about the trip.
        now = start + Milliseconds(1500);
        // Flags, open connections, at the limit, trips: one request, no device call of its
        // own but GetDevices.
        const std::vector<uint16_t> registers =
            readRegisters(kRead4, OLVANE_MODBUS_IR_FLAGS, 4, 1, c.access);
        ASSERT_EQ(registers.size(), 4u) << c.what;
        EXPECT_EQ(registers[0], OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE) << c.what;
        EXPECT_EQ(registers[3], ++tripped) << c.what;
        const std::vector<standin::Call> calls = standin::calls();
        ASSERT_FALSE(calls.empty()) << c.what;
        // The trip comes first in the log, before any call that serves the request, so the
        // registers in the reply already show the flag and the new count.
        EXPECT_EQ(calls.front().function, Function::DioConfigure) << c.what;
        EXPECT_EQ(calls.front().tristate, 1) << c.what;
        EXPECT_EQ(standin::countOf(Function::DioConfigure), 1) << c.what;
        // The trip is reported once, for the log, though the request made it.
        const gateway::WatchdogEvent event = handler.checkWatchdogs(now)[0];
        EXPECT_EQ(event.outcome, WatchdogOutcome::Tripped) << c.what;
        EXPECT_EQ(event.timeoutMs, 200) << c.what;
        EXPECT_EQ(handler.checkWatchdogs(now)[0].outcome, WatchdogOutcome::NotDue) << c.what;
        // Cleared and armed again for the next case.
        ASSERT_EQ(send(1, writeRegisters(1, {0, 0x0F, 0xF0, 0, 0, 0, 0, 200}))[0],
                  MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
        standin_clear_calls();
        // The board was armed at `now`, so the next case's 1500 ms must count from here.
        start = now;
    }
}

TEST_F(Watchdog, DoesNotTripAgainUntilHoldingRegisterOneIsWritten) {
    ASSERT_EQ(checkAt(Milliseconds(250)).outcome, WatchdogOutcome::Tripped);
    standin_clear_calls();
    // A tripped board has no deadline, so a caller that sleeps until the next one is not woken for
    // it.
    EXPECT_EQ(handler.nextWatchdogDeadline(), std::nullopt);
    EXPECT_EQ(checkAt(Milliseconds(10000)).outcome, WatchdogOutcome::NotDue);
    // Requests, even writes of other registers, leave the flag set.
    send(1, request(kWrite6, 0, 0x07));
    // Changing the timeout from 200 to 300 ms does not arm a tripped board: the check at 20000 ms
    // is still not due.
    send(1, request(kWrite6, 8, 300));
    EXPECT_EQ(flags(), OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE);
    EXPECT_EQ(checkAt(Milliseconds(20000)).outcome, WatchdogOutcome::NotDue);
    EXPECT_EQ(trips(), 1);
    EXPECT_EQ(standin::countOf(Function::DioConfigure), 1) << "the mask write only";
    // The index relies on one call being logged before the DIO_Configure of the mask write. That
    // write must carry tristate 1, or changing the mask would drive the outputs while the flag is
    // still set.
    EXPECT_EQ(standin::calls()[1].tristate, 1) << "the mask write untristated the board";
}

struct Clearing {
    const char *what;
    Bytes pdu;
    int32_t tristate; // of the DIO_Configure that clears the flag
};

TEST_F(Watchdog, WritingHoldingRegisterOneClearsTheFlagAndRearmsIt) {
    // The last case stops at register 7 and so leaves the timeout alone: the 200 ms from the
    // set-up still applies once register 1 is written.
    const Clearing cases[] = {
        {"FC6 0: drive the outputs again", request(kWrite6, 1, 0), 0},
        {"FC6 1: keep them tristated", request(kWrite6, 1, 1), 1},
        {"FC16 over 0-7", writeRegisters(0, {0x03, 0, 1, 2, 3, 4, 5, 6}), 0},
    };
    Milliseconds at(0);
    for (const Clearing &c : cases) {
        at += Milliseconds(1000);
        ASSERT_EQ(checkAt(at).outcome, WatchdogOutcome::Tripped) << c.what;
        standin_clear_calls();
        now = start + at + Milliseconds(50);
        // An exception reply sets the top bit of the function code, so an equal first byte means
        // that the write was accepted.
        ASSERT_EQ(send(1, c.pdu)[0], c.pdu[0]) << c.what;
        ASSERT_EQ(standin::countOf(Function::DioConfigure), 1) << c.what;
        EXPECT_EQ(standin::calls().back().tristate, c.tristate) << c.what;
        EXPECT_EQ(flags(), 0) << c.what;
        EXPECT_EQ(readRegisters(kRead3, 1, 1)[0], c.tristate) << c.what;
        // The reads just above were sent at the same `now` as the write, so they leave the
        // deadline where the write put it.
        EXPECT_EQ(handler.nextWatchdogDeadline(), now + Milliseconds(200)) << c.what;
    }
    EXPECT_EQ(trips(), 3);
}

TEST_F(Watchdog, AFailedConfigureLeavesTheFlagClearAndTriesAgainAfterAnotherTimeout) {
    standin::failWith(Function::DioConfigure, OLVANE_ERROR_NO_DEVICE);
    const gateway::WatchdogEvent failed = checkAt(Milliseconds(200));
    EXPECT_EQ(failed.outcome, WatchdogOutcome::FailedToTrip);
    EXPECT_EQ(failed.status, OLVANE_ERROR_NO_DEVICE);
    // Looked at from inside: a request would restart the silence.
    const gateway::BoardGateway &board = handler.board(0);
    EXPECT_FALSE(board.inSafeState());
    EXPECT_EQ(board.watchdogTrips(), 0u);
    EXPECT_FALSE(board.configuration().tristate) << "tristate held as on after a failure";
    // A failed try starts a whole new timeout from the moment of the try: 200 + 200 = 400 ms.
    // Without that, the deadline would stay in the past and every check would call the device
    // again.
    EXPECT_EQ(handler.nextWatchdogDeadline(), start + Milliseconds(400));
    EXPECT_EQ(checkAt(Milliseconds(399)).outcome, WatchdogOutcome::NotDue);
    standin_set_failures("");
    EXPECT_EQ(checkAt(Milliseconds(400)).outcome, WatchdogOutcome::Tripped);
    EXPECT_EQ(flags(), OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE);
    // Only the second try counts as a trip.
    EXPECT_EQ(trips(), 1);
}

TEST_F(Watchdog, OnABoardNeverReadItReadsTheLatchesBeforeItConfigures) {
    standin_reset();
    // A new handler forgets the configuration that the set-up wrote, so it holds no latch values
    // for this board.
    handler = gateway::RequestHandler{counters};
    standin::setLevels(0, {1, 2, 3, 4, 5, 6});
    // Writes the timeout alone, which arms the watchdog without giving the handler any port data.
    send(1, request(kWrite6, OLVANE_MODBUS_HR_WATCHDOG_MS, 100));
    standin_clear_calls();
    now += Milliseconds(100);
    EXPECT_EQ(handler.checkWatchdogs(now)[0].outcome, WatchdogOutcome::Tripped);
    // DIO_Configure always carries six data bytes. With none held, the trip first reads the levels
    // 1-6 and passes them on, where zeros would have changed the latches.
    ASSERT_EQ(standin::calls().size(), 2u);
    EXPECT_EQ(standin::calls()[0].function, Function::DioReadAll);
    const standin::Call configure = standin::calls()[1];
    EXPECT_EQ(configure.function, Function::DioConfigure);
    EXPECT_EQ(configure.tristate, 1);
    EXPECT_EQ(configure.mask, 0);
    EXPECT_EQ(configure.data, (std::array<uint8_t, OLVANE_PORT_COUNT>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Watchdog, TimeoutZeroTurnsItOff) {
    now = start + Milliseconds(100);
    // Sent at 100 ms, before the deadline at 200. Although the client may write, this request does
    // not set a new deadline but removes the one there was.
    send(1, request(kWrite6, OLVANE_MODBUS_HR_WATCHDOG_MS, 0));
    EXPECT_EQ(handler.nextWatchdogDeadline(), std::nullopt);
    EXPECT_EQ(checkAt(Milliseconds(100000)).outcome, WatchdogOutcome::NotDue);
    EXPECT_EQ(trips(), 0);
}

} // namespace
