// SPDX-License-Identifier: MIT
// The request handling over the stand-in device library, which logs every call: each function
// code of the map, each exception, the device calls that a request makes (none for a
// refused one), and the state that the gateway holds per board.
#include "GatewayTesting.h"

#include <OLVANE_MODBUS.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using gateway::AccessLevel;
using gateway::ModbusException;
using gateway_testing::Bytes;
using gateway_testing::exceptionReply;
using gateway_testing::request;
using gateway_testing::writeCoils;
using gateway_testing::writeRegisters;
using standin::Function;

constexpr uint8_t kRead1 = MODBUS_FC_READ_COILS;
constexpr uint8_t kRead2 = MODBUS_FC_READ_DISCRETE_INPUTS;
constexpr uint8_t kRead3 = MODBUS_FC_READ_HOLDING_REGISTERS;
constexpr uint8_t kRead4 = MODBUS_FC_READ_INPUT_REGISTERS;
constexpr uint8_t kWrite5 = MODBUS_FC_WRITE_SINGLE_COIL;
constexpr uint8_t kWrite6 = MODBUS_FC_WRITE_SINGLE_REGISTER;
constexpr uint8_t kIdentify = gateway::kFunctionEncapsulatedInterface;
constexpr uint8_t kMei = gateway::kMeiReadDeviceIdentification;

const std::array<uint8_t, OLVANE_PORT_COUNT> kLevels = {0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C};

// Gives each test a board with known line levels and nothing written to it yet. The handler holds
// the mask, tristate, latches and watchdog timeout of each board, so a test that needs a board
// without history has to replace the handler as well as reset the device library.
class RequestHandling : public gateway_testing::HandlerTest {
protected:
    // The levels go in after the base class has set up, so that nothing it does can replace them.
    void SetUp() override {
        HandlerTest::SetUp();
        standin::setLevels(0, kLevels);
    }

    // A board with a state of its own, then an empty log: mask 0x05, tristate off, the
    // latches 0x11..0x66, a watchdog of 500 ms.
    void configureBoard() {
        // One write covers all nine registers, so all six ports are given and the handler knows
        // the latches without a DioReadAll. Later counts of device calls rely on that. The reply
        // to a good FC16 repeats only the function code, the start and the quantity, which is why
        // it equals a plain five-byte request.
        ASSERT_EQ(send(1, writeRegisters(0, {0x05, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 500})),
                  request(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 0, 9));
        // Drops the calls made by the configuration itself, so that the counts in a test cover its
        // own requests only.
        standin_clear_calls();
    }

    // On a board whose latches are not yet known, this read makes a DioReadAll of its own and
    // seeds the image. A test that counts device calls has to allow for that.
    std::vector<uint16_t> holdingRegisters(uint8_t unit = 1) {
        return readRegisters(kRead3, 0, OLVANE_MODBUS_HR_COUNT, unit);
    }
};

// ---- Refused requests ----------------------------------------------------------------

struct Refusal {
    const char *what;
    // The request without its unit. The expected reply is built from the first byte, so a row may
    // not be empty.
    Bytes pdu;
    uint8_t unit;
    ModbusException exception;
    // Rows leave this out unless the refusal comes from the connection's access level, as in the
    // read-only writes.
    AccessLevel access = AccessLevel::Full;
};

// Cuts the request or pads it with zero bytes to exactly the given length. It works on a copy, so
// a builder's result can be bent into a request of the wrong length inside a table row.
Bytes withLength(Bytes pdu, std::size_t length) {
    pdu.resize(length, 0);
    return pdu;
}

// Index 5 is the byte count of FC15 and FC16: it follows one byte of function code, two of address
// and two of quantity. The request must already have six bytes, so a bare five-byte request goes
// through withLength first.
Bytes withByteCount(Bytes pdu, uint8_t byteCount) {
    pdu[5] = byteCount;
    return pdu;
}

const Refusal kRefusals[] = {
    // Units that name no board.
    {"unit 9", request(kRead2, 0, 48), 9, ModbusException::GatewayPathUnavailable},
    {"unit 254", request(kRead2, 0, 48), 254, ModbusException::GatewayPathUnavailable},
    {"unit 9 before the function code", {0x07}, 9, ModbusException::GatewayPathUnavailable},
    // Function codes that the map does not serve.
    {"read exception status",
     {MODBUS_FC_READ_EXCEPTION_STATUS},
     1,
     ModbusException::IllegalFunction},
    {"diagnostics", {0x08, 0, 0, 0, 0}, 1, ModbusException::IllegalFunction},
    {"report server id", {MODBUS_FC_REPORT_SLAVE_ID}, 1, ModbusException::IllegalFunction},
    {"mask write register",
     {MODBUS_FC_MASK_WRITE_REGISTER, 0, 0, 0, 0, 0, 0},
     1,
     ModbusException::IllegalFunction},
    {"read/write registers",
     {MODBUS_FC_WRITE_AND_READ_REGISTERS, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0},
     1,
     ModbusException::IllegalFunction},
    {"function code 0", {0x00}, 1, ModbusException::IllegalFunction},
    {"function code 0x81", {0x81, 0, 0, 0, 1}, 1, ModbusException::IllegalFunction},
    {"FC43 with MEI type 13", {kIdentify, 0x0D, 1, 0}, 1, ModbusException::IllegalFunction},
    // Writes from a read-only connection.
    {"FC5 read-only", request(kWrite5, 0, 0xFF00), 1, ModbusException::IllegalFunction,
     AccessLevel::ReadOnly},
    {"FC6 read-only", request(kWrite6, 0, 1), 1, ModbusException::IllegalFunction,
     AccessLevel::ReadOnly},
    {"FC15 read-only", writeCoils(0, {true}), 1, ModbusException::IllegalFunction,
     AccessLevel::ReadOnly},
    {"FC16 read-only", writeRegisters(0, {1}), 1, ModbusException::IllegalFunction,
     AccessLevel::ReadOnly},
    {"FC6 of the watchdog read-only", request(kWrite6, 8, 0), 1, ModbusException::IllegalFunction,
     AccessLevel::ReadOnly},
    // Quantities.
    {"FC1 quantity 0", request(kRead1, 0, 0), 1, ModbusException::IllegalDataValue},
    {"FC2 quantity 2001", request(kRead2, 0, 2001), 1, ModbusException::IllegalDataValue},
    {"FC3 quantity 0", request(kRead3, 0, 0), 1, ModbusException::IllegalDataValue},
    {"FC4 quantity 126", request(kRead4, 0, 126), 1, ModbusException::IllegalDataValue},
    {"FC15 quantity 0",
     {MODBUS_FC_WRITE_MULTIPLE_COILS, 0, 0, 0, 0, 0},
     1,
     ModbusException::IllegalDataValue},
    {"FC15 quantity 1969",
     withLength(withByteCount(withLength(request(MODBUS_FC_WRITE_MULTIPLE_COILS, 0, 1969), 6), 247),
                6 + 247),
     1, ModbusException::IllegalDataValue},
    {"FC16 quantity 124",
     withByteCount(withLength(request(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 0, 124), 6), 248), 1,
     ModbusException::IllegalDataValue},
    // Byte counts and lengths that do not match.
    {"FC15 byte count 2 for 8 coils",
     withLength(withByteCount(writeCoils(0, std::vector<bool>(8)), 2), 8), 1,
     ModbusException::IllegalDataValue},
    {"FC15 one data byte short", withLength(writeCoils(0, std::vector<bool>(9)), 7), 1,
     ModbusException::IllegalDataValue},
    {"FC16 byte count 3 for 2 registers",
     withLength(withByteCount(writeRegisters(0, {1, 0}), 3), 9), 1,
     ModbusException::IllegalDataValue},
    {"FC16 one byte more than counted", withLength(writeRegisters(0, {1}), 9), 1,
     ModbusException::IllegalDataValue},
    {"FC16 without its byte count", request(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 0, 1), 1,
     ModbusException::IllegalDataValue},
    {"FC1 a byte short", withLength(request(kRead1, 0, 1), 4), 1,
     ModbusException::IllegalDataValue},
    {"FC4 a byte long", withLength(request(kRead4, 0, 1), 6), 1, ModbusException::IllegalDataValue},
    {"FC6 a byte short", withLength(request(kWrite6, 0, 1), 4), 1,
     ModbusException::IllegalDataValue},
    {"FC43 a byte long", {kIdentify, kMei, 1, 0, 0}, 1, ModbusException::IllegalDataValue},
    // Addresses past the end of a table.
    {"FC1 over line 47", request(kRead1, 40, 9), 1, ModbusException::IllegalDataAddress},
    {"FC2 at 48", request(kRead2, 48, 1), 1, ModbusException::IllegalDataAddress},
    {"FC2 at 0xffff", request(kRead2, 0xFFFF, 2000), 1, ModbusException::IllegalDataAddress},
    {"FC3 over register 8", request(kRead3, 0, 10), 1, ModbusException::IllegalDataAddress},
    {"FC4 over register 146", request(kRead4, 146, 2), 1, ModbusException::IllegalDataAddress},
    {"FC5 at 48", request(kWrite5, 48, 0xFF00), 1, ModbusException::IllegalDataAddress},
    {"FC6 at 9", request(kWrite6, 9, 0), 1, ModbusException::IllegalDataAddress},
    {"FC15 over line 47", writeCoils(47, {true, true}), 1, ModbusException::IllegalDataAddress},
    {"FC16 over register 8", writeRegisters(8, {0, 0}), 1, ModbusException::IllegalDataAddress},
    {"FC43 object 3 alone", {kIdentify, kMei, 4, 3}, 1, ModbusException::IllegalDataAddress},
    // Values out of range.
    {"FC5 value 0x0001", request(kWrite5, 0, 0x0001), 1, ModbusException::IllegalDataValue},
    {"FC5 value 0xffff", request(kWrite5, 0, 0xFFFF), 1, ModbusException::IllegalDataValue},
    {"FC5 bad value before bad address", request(kWrite5, 48, 0x00FF), 1,
     ModbusException::IllegalDataValue},
    {"mask 64", request(kWrite6, 0, 64), 1, ModbusException::IllegalDataValue},
    {"tristate 2", request(kWrite6, 1, 2), 1, ModbusException::IllegalDataValue},
    {"port data 256", request(kWrite6, 7, 256), 1, ModbusException::IllegalDataValue},
    {"watchdog 99 ms", request(kWrite6, 8, 99), 1, ModbusException::IllegalDataValue},
    {"watchdog 60001 ms", request(kWrite6, 8, 60001), 1, ModbusException::IllegalDataValue},
    {"FC16 with its last value out of range", writeRegisters(0, {1, 0, 0, 0, 0, 0, 0, 0, 1}), 1,
     ModbusException::IllegalDataValue},
    {"FC43 read code 0", {kIdentify, kMei, 0, 0}, 1, ModbusException::IllegalDataValue},
    {"FC43 read code 5", {kIdentify, kMei, 5, 0}, 1, ModbusException::IllegalDataValue},
};

// All rows run against one configured board without a reset between them, so a change made by any
// single row would still be there when the state is compared at the end.
TEST_F(RequestHandling, ARefusedRequestGetsItsExceptionMakesNoCallAndChangesNothing) {
    configureBoard();
    // Coil 0 written, so that the image holds something that a read would not give.
    ASSERT_EQ(send(1, request(kWrite5, 0, 0x0000)), request(kWrite5, 0, 0x0000));
    // Both snapshots are taken before the log is cleared. Input registers 8 to 11 are the flags,
    // the two connection counters and the watchdog trips, which a refused request must leave alone
    // too.
    const std::vector<uint16_t> before = holdingRegisters();
    const std::vector<uint16_t> inputsBefore = readRegisters(kRead4, 8, 4);
    standin_clear_calls();
    for (const Refusal &c : kRefusals) {
        EXPECT_EQ(send(c.unit, c.pdu, c.access), exceptionReply(c.pdu[0], c.exception)) << c.what;
        // The whole log has to be empty, GetDevices included: a refusal is decided before the
        // handler even asks which boards are there.
        EXPECT_TRUE(standin::calls().empty()) << c.what << ": made a device call";
        // Without this, a call made by one row would also be reported against the rows after it.
        standin_clear_calls();
    }
    EXPECT_EQ(holdingRegisters(), before);
    EXPECT_EQ(readRegisters(kRead4, 8, 4), inputsBefore);
    // The two reads just above are answered from the held state. Had a refused request dropped the
    // latches, the read of the holding registers would have needed a DioReadAll, which counts as a
    // board call.
    EXPECT_EQ(standin::boardCalls(), 0) << "the held state was lost";
}

TEST_F(RequestHandling, ReadOnlyConnectionsStillRead) {
    // One request for each read function of the map, among them the whole coil, discrete input and
    // holding register tables.
    const Bytes reads[] = {request(kRead1, 0, 48), request(kRead2, 0, 48), request(kRead3, 0, 9),
                           request(kRead4, 0, 19), Bytes{kIdentify, kMei, 1, 0}};
    for (const Bytes &pdu : reads) {
        // The first byte is enough to tell success from refusal, because an exception reply
        // carries the function code with its high bit set.
        EXPECT_EQ(send(1, pdu, AccessLevel::ReadOnly)[0], pdu[0]);
    }
}

// ---- Absent boards and failed calls ---------------------------------------------------

TEST_F(RequestHandling, EveryValidRequestForAnAbsentBoardGets0x0BAfterGetDevicesOnly) {
    standin_set_boards(0b1111'1101); // index 1, unit 2, is empty
    // One valid request for each served function code. Some need no device data on a board that is
    // present, such as the connection counter in input register 9 or the watchdog in holding
    // register 8. They still fail here, which shows that presence is checked for the request as a
    // whole and not only when a device call is due.
    const Bytes requests[] = {
        request(kRead1, 0, 1), request(kRead2, 0, 1),       request(kRead3, 8, 1),
        request(kRead4, 9, 1), request(kWrite5, 0, 0xFF00), request(kWrite6, 8, 0),
        writeCoils(0, {true}), writeRegisters(0, {0}),      Bytes{kIdentify, kMei, 1, 0}};
    for (const Bytes &pdu : requests) {
        standin_clear_calls();
        EXPECT_EQ(send(2, pdu), exceptionReply(pdu[0], ModbusException::GatewayTargetFailed));
        // Presence is asked for again at each request rather than remembered from the one before,
        // so a board that is unplugged or plugged in is noticed at the next request.
        EXPECT_EQ(standin::countOf(Function::GetDevices), 1);
        EXPECT_EQ(standin::boardCalls(), 0);
    }
}

struct CallFailure {
    const char *what;
    Bytes pdu;
    // The device function that is made to fail. It has to be one that the request really calls,
    // which the test checks through the log.
    Function failing;
    // What the failing call returns. It is a plain number and not an enumeration, so a row can
    // also use a status that the library does not define, such as 99.
    uint32_t status;
    ModbusException exception;
};

// Only OLVANE_ERROR_NO_DEVICE maps to GatewayTargetFailed in these rows; the other statuses, even
// the undefined 99, map to ServerDeviceFailure. The row that writes registers 7 and 8 also shows
// that a failed DioConfigure keeps the new watchdog value from being held: it must still read 500
// afterwards, not 1000.
TEST_F(RequestHandling, AFailedCallGives0x0BForNoDeviceAnd0x04ForAnythingElse) {
    const CallFailure cases[] = {
        {"FC2, no device", request(kRead2, 0, 48), Function::DioReadAll, OLVANE_ERROR_NO_DEVICE,
         ModbusException::GatewayTargetFailed},
        {"FC2, no bench", request(kRead2, 0, 48), Function::DioReadAll, OLVANE_ERROR_NO_BENCH,
         ModbusException::ServerDeviceFailure},
        {"FC4 levels, unknown status", request(kRead4, 0, 6), Function::DioReadAll, 99,
         ModbusException::ServerDeviceFailure},
        {"FC4 name, no device", request(kRead4, 18, 3), Function::QueryDeviceInfo,
         OLVANE_ERROR_NO_DEVICE, ModbusException::GatewayTargetFailed},
        {"FC43, no bench",
         {kIdentify, kMei, 1, 0},
         Function::QueryDeviceInfo,
         OLVANE_ERROR_NO_BENCH,
         ModbusException::ServerDeviceFailure},
        {"FC5, no device", request(kWrite5, 2, 0xFF00), Function::DioWrite1, OLVANE_ERROR_NO_DEVICE,
         ModbusException::GatewayTargetFailed},
        {"FC5, bad line", request(kWrite5, 2, 0xFF00), Function::DioWrite1, OLVANE_ERROR_BAD_LINE,
         ModbusException::ServerDeviceFailure},
        {"FC6 mask, bad mask", request(kWrite6, 0, 3), Function::DioConfigure,
         OLVANE_ERROR_BAD_MASK, ModbusException::ServerDeviceFailure},
        {"FC16 tristate, no device", writeRegisters(1, {1}), Function::DioConfigure,
         OLVANE_ERROR_NO_DEVICE, ModbusException::GatewayTargetFailed},
        {"FC16 with the watchdog, no device", writeRegisters(7, {0, 1000}), Function::DioConfigure,
         OLVANE_ERROR_NO_DEVICE, ModbusException::GatewayTargetFailed},
    };
    for (const CallFailure &c : cases) {
        // Each row starts from a reset library and a new handler, since a handler kept from the
        // row before would bring its held state and hide what this row changed.
        standin_reset();
        standin::setLevels(0, kLevels);
        handler = gateway::RequestHandler{counters};
        configureBoard();
        // Both snapshots are taken before the failure is set up, so that they show the state of a
        // working board.
        const std::vector<uint16_t> before = holdingRegisters();
        const Bytes coilsBefore = send(1, request(kRead1, 0, 48));
        standin::failWith(c.failing, c.status);
        EXPECT_EQ(send(1, c.pdu), exceptionReply(c.pdu[0], c.exception)) << c.what;
        // Proves that the exception came from the failing call. A request refused earlier could
        // give the same exception without ever reaching the device.
        EXPECT_GE(standin::countOf(c.failing), 1) << c.what;
        standin_set_failures("");
        EXPECT_EQ(holdingRegisters(), before) << c.what << ": a failed call changed the state";
        // The coils are compared as well as the registers, so that a failed FC5 is seen in the
        // table that it writes to.
        EXPECT_EQ(send(1, request(kRead1, 0, 48)), coilsBefore) << c.what;
    }
}

// ---- Reads ---------------------------------------------------------------------------

TEST_F(RequestHandling, DiscreteInputsAreTheLevelsOfOneReadAll) {
    // Each line's level from its port and bit, to compare bit by bit with the reply.
    std::vector<bool> lines;
    for (const uint8_t port : kLevels) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            lines.push_back(((port >> bit) & 1u) != 0);
        }
    }
    for (unsigned first = 0; first < 48; first += 5) {
        for (const unsigned count : {1u, 7u, 8u, 9u, 48u - first}) {
            if (first + count > 48) {
                continue;
            }
            standin_clear_calls();
            const Bytes reply = send(1, request(kRead2, first, count));
            // The function code and the byte count come before the data, so 9 lines give 2 + 2 = 4
            // bytes. The check is fatal because the loops below index the reply by this size.
            ASSERT_EQ(reply.size(), 2 + (count + 7) / 8) << first << "+" << count;
            EXPECT_EQ(reply[1], (count + 7) / 8);
            for (unsigned i = 0; i < count; ++i) {
                EXPECT_EQ(((reply[2 + i / 8] >> (i % 8)) & 1u) != 0, lines[first + i])
                    << "line " << first + i;
            }
            // The unused high bits of the last byte must be 0. With 9 lines these are bits 9 to 15
            // of the 16 sent.
            for (unsigned i = count; i < 8 * ((count + 7) / 8); ++i) {
                EXPECT_EQ((reply[2 + i / 8] >> (i % 8)) & 1u, 0u) << "padding bit " << i;
            }
            // Also for one single line, and for a range over several ports, the reply comes from
            // one DioReadAll, so all its lines are from the same moment.
            EXPECT_EQ(standin::countOf(Function::DioReadAll), 1);
            EXPECT_EQ(standin::countOf(Function::GetDevices), 1);
        }
    }
}

TEST_F(RequestHandling, InputRegistersZeroToEighteenAreOneRequest) {
    counters.openConnections = 3;
    // 70000 does not fit a 16-bit register. Cut to its low bits it would read 4464; the expected
    // value is 65535.
    counters.connectionsAtLimit = 70000; // saturates
    // The 32-bit id fills two registers, high word first: 0x1234 in register 16 and 0x8002 in
    // register 17. The name has 11 characters, which is what register 18 gives.
    standin::setBoard(0, 0x12348002, "Bench board");
    const std::vector<uint16_t> expected = {0x01,   0x80,   0xA5,  0x00, 0xFF, 0x3C, 0, 0, // levels
                                            0,      3,      65535, 0,                      // 8-11
                                            0,      0,      0,     0, // unassigned
                                            0x1234, 0x8002, 11};
    EXPECT_EQ(readRegisters(kRead4, 0, 19), expected);
    // A request that touches several kinds of data makes each device call once, however many
    // registers it fills from the result.
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 1);
    EXPECT_EQ(standin::countOf(Function::QueryDeviceInfo), 1);
}

TEST_F(RequestHandling, TheNameIsTwoBytesARegisterHighFirstZeroPadded) {
    standin::setBoard(0, OLVANE_MARROWGATE_PRODUCT_ID, "ABCDE");
    // The five letters take three registers. The odd last one, E, goes to the high byte of 0x4500,
    // and registers past the end of the name read 0 rather than being refused.
    EXPECT_EQ(readRegisters(kRead4, OLVANE_MODBUS_IR_NAME, 4),
              (std::vector<uint16_t>{0x4142, 0x4344, 0x4500, 0x0000}));
    // The whole name range at its largest: 256 bytes, the last register included.
    standin::setBoard(0, OLVANE_MARROWGATE_PRODUCT_ID, std::string(OLVANE_NAME_CAPACITY, 'z'));
    // Two bytes a register make 128 registers for 256 characters. These are the last two of the
    // table, so a name cut short by even one character would show here as a zero byte.
    const std::vector<uint16_t> last = readRegisters(kRead4, OLVANE_MODBUS_IR_COUNT - 2, 2);
    EXPECT_EQ(last, (std::vector<uint16_t>{0x7A7A, 0x7A7A}));
    EXPECT_EQ(readRegisters(kRead4, OLVANE_MODBUS_IR_NAME_LENGTH, 1)[0], 256);
}

TEST_F(RequestHandling, RegistersThatNeedNoDeviceDataMakeNoCallButGetDevices) {
    // These are the flags and counters, then mask and tristate, then the watchdog. On this fresh
    // board the latches are still unknown, and the read of holding registers 0 and 1 must not
    // fetch them, since only registers 2 to 7 depend on them.
    const Bytes requests[] = {request(kRead4, 8, 4), request(kRead3, 0, 2), request(kRead3, 8, 1)};
    for (const Bytes &pdu : requests) {
        standin_clear_calls();
        EXPECT_EQ(send(1, pdu)[0], pdu[0]);
        EXPECT_EQ(standin::countOf(Function::GetDevices), 1);
        EXPECT_EQ(standin::boardCalls(), 0);
    }
}

// ---- The held state ------------------------------------------------------------------

TEST_F(RequestHandling, TheFirstSuccessfulReadSeedsTheLatchImage) {
    // The last argument picks which call fails, here the first, so that the next DioReadAll
    // succeeds.
    standin::failWith(Function::DioReadAll, OLVANE_ERROR_NO_BENCH, 1);
    // A failed seeding must leave the image unknown. If it were marked as seeded, the second read
    // would return levels that were never read.
    EXPECT_EQ(send(1, request(kRead1, 0, 48)),
              exceptionReply(kRead1, ModbusException::ServerDeviceFailure));
    // The second read succeeds and seeds the image ...
    EXPECT_EQ(send(1, request(kRead1, 0, 48)),
              (Bytes{kRead1, 6, 0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C}));
    // ... which the lines changing later do not change: coils are the latches.
    standin::setLevels(0, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(send(1, request(kRead1, 0, 48)),
              (Bytes{kRead1, 6, 0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C}));
    EXPECT_EQ(readRegisters(kRead3, 0, 9),
              (std::vector<uint16_t>{0, 0, 0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C, 0}));
    // One failed and one successful read. The coil read and the register read after the levels
    // changed have added none.
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 2);
    // Discrete inputs go to the device each time, so they show the new level 0 while coil 0 still
    // shows the latch as 1.
    EXPECT_EQ(send(1, request(kRead2, 0, 8)), (Bytes{kRead2, 1, 0x00}));
    EXPECT_EQ(standin::countOf(Function::DioConfigure), 0) << "configured by starting";
}

TEST_F(RequestHandling, ALineWrittenBeforeTheFirstReadKeepsItsWrittenLevel) {
    // Writing a single line names that line only, so it needs no knowledge of the other latches
    // and makes no DioReadAll.
    EXPECT_EQ(send(1, request(kWrite5, 0, 0x0000)), request(kWrite5, 0, 0x0000));
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 0);
    // A0.0 reads 1 but was written 0; the rest is seeded from the levels.
    EXPECT_EQ(send(1, request(kRead1, 0, 16)), (Bytes{kRead1, 2, 0x00, 0x80}));
}

TEST_F(RequestHandling, CoilWritesAreOneWrite1PerLineInAddressOrder) {
    EXPECT_EQ(send(1, request(kWrite5, 47, 0xFF00)), request(kWrite5, 47, 0xFF00));
    const std::vector<bool> levels = {true, false, true, true, false, false, false, true, true};
    EXPECT_EQ(send(1, writeCoils(10, levels)), request(MODBUS_FC_WRITE_MULTIPLE_COILS, 10, 9));
    const std::vector<standin::Call> &calls = standin::calls();
    std::vector<std::pair<int32_t, int32_t>> writes;
    for (const standin::Call &call : calls) {
        // The log also holds the GetDevices call of each request, so only the line writes are
        // collected. Their order is kept, since the test compares the sequence and not just the
        // set.
        if (call.function == Function::DioWrite1) {
            EXPECT_EQ(call.deviceIndex, 0);
            writes.emplace_back(call.line, call.level);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> expected = {{47, 1}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        expected.emplace_back(10 + static_cast<int32_t>(i), levels[i] ? 1 : 0);
    }
    EXPECT_EQ(writes, expected);
    // Coil writes go line by line. A DioConfigure would set mask, tristate and all ports together,
    // which a coil write must not do.
    EXPECT_EQ(standin::countOf(Function::DioConfigure), 0);
    // The image: the levels where nothing was written (B0 0x80, C0 0xA5), with lines 10-15
    // (B0 bits 2-7) written 1, 0, 1, 1, 0, 0 and lines 16-18 (C0 bits 0-2) 0, 1, 1.
    EXPECT_EQ(send(1, request(kRead1, 8, 16)), (Bytes{kRead1, 2, 0b0011'0100, 0b1010'0110}));
    EXPECT_EQ(send(1, request(kRead1, 47, 1)), (Bytes{kRead1, 1, 0x01}));
}

TEST_F(RequestHandling, FC15StopsAtTheFirstFailedLineKeepingTheLinesBeforeIt) {
    // Starts with all eight latches at 0, so each 1 found later comes from the second write. A
    // length of 5 means success, as an exception reply has two bytes.
    ASSERT_EQ(send(1, writeCoils(0, std::vector<bool>(8, false))).size(), 5u);
    standin_clear_calls();
    standin::failWith(Function::DioWrite1, OLVANE_ERROR_NO_DEVICE, 3);
    EXPECT_EQ(send(1, writeCoils(0, std::vector<bool>(8, true))),
              exceptionReply(MODBUS_FC_WRITE_MULTIPLE_COILS, ModbusException::GatewayTargetFailed));
    // The five lines after the failed one are not tried.
    EXPECT_EQ(standin::countOf(Function::DioWrite1), 3);
    standin_set_failures("");
    EXPECT_EQ(send(1, request(kRead1, 0, 8)), (Bytes{kRead1, 1, 0x03}));
}

struct RegisterWrite {
    const char *what;
    Bytes pdu;
    // Mask, tristate and data are what the one DioConfigure must carry and what the holding
    // registers must read afterwards. Fields that the request does not write keep the values from
    // configureBoard.
    uint16_t mask;
    int32_t tristate;
    std::array<uint8_t, OLVANE_PORT_COUNT> data;
};

// DioConfigure takes mask, tristate and all six ports at once, so a write of a single register has
// to fill in the rest from the held state. For example, 0xF0 written to register 7 sends mask
// 0x05, tristate 0 and 0x11 to 0x55 unchanged, with only the last port new.
TEST_F(RequestHandling, EachWriteOverRegistersZeroToSevenIsOneConfigureWithTheHeldState) {
    // Held before each: mask 0x05, tristate off, latches 0x11..0x66.
    const RegisterWrite cases[] = {
        {"FC16 over 0-7",
         writeRegisters(0, {0x3F, 1, 1, 2, 3, 4, 5, 6}),
         0x3F,
         1,
         {1, 2, 3, 4, 5, 6}},
        {"FC16 over 0-8",
         writeRegisters(0, {0x01, 0, 9, 8, 7, 6, 5, 4, 100}),
         0x01,
         0,
         {9, 8, 7, 6, 5, 4}},
        {"FC6 of the mask",
         request(kWrite6, 0, 0x30),
         0x30,
         0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"FC6 of tristate", request(kWrite6, 1, 1), 0x05, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"FC6 of port C1",
         request(kWrite6, 7, 0xF0),
         0x05,
         0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0xF0}},
        {"FC16 of ports B0-C0",
         writeRegisters(3, {0, 0xFF}),
         0x05,
         0,
         {0x11, 0, 0xFF, 0x44, 0x55, 0x66}},
        {"FC16 of C1 and the watchdog",
         writeRegisters(7, {0x77, 0}),
         0x05,
         0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x77}},
    };
    for (const RegisterWrite &c : cases) {
        standin_reset();
        handler = gateway::RequestHandler{counters};
        standin::setLevels(0, kLevels);
        configureBoard();
        ASSERT_EQ(send(1, c.pdu)[0], c.pdu[0]) << c.what;
        ASSERT_EQ(standin::countOf(Function::DioConfigure), 1) << c.what;
        // The latches are all known from configureBoard, so no DioReadAll may come with the
        // configure.
        EXPECT_EQ(standin::boardCalls(), 1) << c.what;
        // Taken as a copy, because reading the registers back below adds more calls to the log.
        const standin::Call call = standin::calls().back();
        EXPECT_EQ(call.deviceIndex, 0) << c.what;
        EXPECT_EQ(call.mask, c.mask) << c.what;
        EXPECT_EQ(call.tristate, c.tristate) << c.what;
        EXPECT_EQ(call.data, c.data) << c.what;
        const std::vector<uint16_t> held = holdingRegisters();
        EXPECT_EQ(held[0], c.mask) << c.what;
        EXPECT_EQ(held[1], c.tristate) << c.what;
        for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
            // Port n is holding register 2 + n, after mask and tristate.
            EXPECT_EQ(held[2 + port], c.data[port]) << c.what << ", port " << port;
        }
    }
}

TEST_F(RequestHandling, TheWatchdogRegisterAloneMakesNoDeviceCall) {
    // 60000 ms is the largest timeout accepted; 60001 is among the refused requests. The timeout
    // belongs to the gateway and not to the board, so there is nothing to send to the device.
    EXPECT_EQ(send(1, request(kWrite6, 8, 60000)), request(kWrite6, 8, 60000));
    EXPECT_EQ(standin::boardCalls(), 0);
    EXPECT_EQ(readRegisters(kRead3, 8, 1)[0], 60000);
}

TEST_F(RequestHandling, AWriteOfTheMaskKeepsWhatCoilWritesDid) {
    configureBoard();
    ASSERT_EQ(send(1, writeCoils(0, {false, true, true, true, true, true, true, true})).size(), 5u);
    ASSERT_EQ(send(1, request(kWrite5, 46, 0x0000)).size(), 5u);
    standin_clear_calls();
    // The configure caused by the new mask sends the port bytes too. If coil writes did not reach
    // the image, it would put the old 0x11 and 0x66 back on the board.
    ASSERT_EQ(send(1, request(kWrite6, 0, 0x3F)), request(kWrite6, 0, 0x3F));
    ASSERT_EQ(standin::countOf(Function::DioConfigure), 1);
    EXPECT_EQ(standin::calls().back().mask, 0x3F);
    EXPECT_EQ(standin::calls().back().data,
              (std::array<uint8_t, OLVANE_PORT_COUNT>{0xFE, 0x22, 0x33, 0x44, 0x55, 0x26}));
}

TEST_F(RequestHandling, AConfigureOfSomePortsOnAFreshBoardReadsTheOthersFirst) {
    // Only the first port is given, but the configure needs six. The other five come from a
    // DioReadAll first; sending zeros for them would switch lines that the client never mentioned.
    ASSERT_EQ(send(1, request(kWrite6, 2, 0x42)), request(kWrite6, 2, 0x42));
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 1);
    ASSERT_EQ(standin::countOf(Function::DioConfigure), 1);
    EXPECT_EQ(standin::calls().back().data,
              (std::array<uint8_t, OLVANE_PORT_COUNT>{0x42, 0x80, 0xA5, 0x00, 0xFF, 0x3C}));
    // All six ports written: nothing to read.
    standin_reset();
    // The old handler already knows the latches and would skip the read in any case, so the check
    // needs one that starts with no state.
    handler = gateway::RequestHandler{counters};
    ASSERT_EQ(send(1, writeRegisters(2, {1, 2, 3, 4, 5, 6}))[0],
              MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 0);
}

TEST_F(RequestHandling, UnitsZeroAndTwoHundredFiftyFiveAreUnitOne) {
    // Two boards are present, so a request sent to the wrong one would succeed quietly and show
    // only in the device index.
    standin_set_boards(0b11);
    standin::setLevels(1, {9, 9, 9, 9, 9, 9});
    // The state is built up through units 0 and 255 together. If the two were kept apart, neither
    // would show both the registers and the coil.
    ASSERT_EQ(send(0, writeRegisters(0, {0x03, 0, 1, 2, 3, 4, 5, 6, 250}))[0],
              MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
    ASSERT_EQ(send(255, request(kWrite5, 47, 0xFF00)).size(), 5u);
    const std::vector<uint16_t> expected = {0x03, 0, 1, 2, 3, 4, 5, 6 | 0x80, 250};
    for (const uint8_t unit : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
        EXPECT_EQ(holdingRegisters(unit), expected) << "unit " << int{unit};
    }
    for (const standin::Call &call : standin::calls()) {
        EXPECT_EQ(call.deviceIndex, 0);
    }
    // Unit 2 is index 1, with a state of its own.
    EXPECT_EQ(holdingRegisters(2), (std::vector<uint16_t>{0, 0, 9, 9, 9, 9, 9, 9, 0}));
    EXPECT_EQ(standin::calls().back().deviceIndex, 1);
}

TEST_F(RequestHandling, EveryUnitFromOneToEightIsItsOwnDeviceIndex) {
    standin_set_boards(0xFF);
    for (uint8_t unit = 1; unit <= 8; ++unit) {
        standin_clear_calls();
        // The line number follows the unit, which keeps it in range; the check is on the device
        // index, one less than the unit. A fresh board needs no read for this write, so the last
        // call in the log is the DioWrite1.
        ASSERT_EQ(send(unit, request(kWrite5, unit, 0xFF00)).size(), 5u);
        ASSERT_EQ(standin::countOf(Function::DioWrite1), 1);
        EXPECT_EQ(standin::calls().back().deviceIndex, unit - 1);
    }
}

// ---- Read device identification ------------------------------------------------------

struct Identification {
    const char *what;
    uint8_t code;
    // The object to start from in a stream, or the single object wanted with read code 4.
    uint8_t object;
    std::vector<uint8_t> objects; // the ids in the reply, in order
};

// A stream begins at the requested object and runs to object 2, so starting at 2 gives one object.
// If it starts at an object that does not exist, such as 0x80, it begins again at 0. With read
// code 4 a missing object is refused instead, as the refusals table shows for object 3.
TEST_F(RequestHandling, ReadDeviceIdentificationGivesTheBasicObjects) {
    const std::string productCode = "0x00008002";
    const std::string vendor = gateway::kVendorName;
    const std::string revision = MARROWGATE_VERSION;
    const Identification cases[] = {
        {"basic stream", 1, 0, {0, 1, 2}},
        {"basic stream from object 2", 1, 2, {2}},
        {"basic stream from an object it lacks", 1, 0x80, {0, 1, 2}},
        {"regular stream, answered as basic", 2, 0, {0, 1, 2}},
        {"extended stream, answered as basic", 3, 1, {1, 2}},
        {"product code alone", 4, 1, {1}},
        {"vendor alone", 4, 0, {0}},
    };
    for (const Identification &c : cases) {
        const Bytes reply = send(1, {kIdentify, kMei, c.code, c.object});
        // The reply repeats the read code that was asked for, even where a regular or extended
        // stream is answered with the basic objects. 0x81 is the conformity level for basic
        // identification with stream and individual access. The two zeros say that nothing more
        // follows, and the last byte is the number of objects.
        Bytes expected = {
            kIdentify, kMei, c.code, 0x81, 0, 0, static_cast<uint8_t>(c.objects.size())};
        for (const uint8_t id : c.objects) {
            const std::string &text = id == 0 ? vendor : id == 1 ? productCode : revision;
            expected.push_back(id);
            // Each object is its id, a length in one byte, and the text without a terminator.
            expected.push_back(static_cast<uint8_t>(text.size()));
            expected.insert(expected.end(), text.begin(), text.end());
        }
        EXPECT_EQ(reply, expected) << c.what;
    }
}

// ---- Counters ------------------------------------------------------------------------

TEST_F(RequestHandling, TheConnectionCountersAreReadAtEachRequestAndSaturate) {
    // 65535 is the last value that passes unchanged. 65536 and 1 << 20 both have zero low words,
    // so a plain cut to 16 bits would read 0 and look like an idle gateway.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0}, {1, 2}, {65535, 65535}, {65536, 1u << 20}};
    for (const auto &[open, atLimit] : cases) {
        // The counters change after the handler was made, so it has to read them at each request
        // and not keep a copy from its construction.
        counters.openConnections = open;
        counters.connectionsAtLimit = atLimit;
        EXPECT_EQ(
            readRegisters(kRead4, OLVANE_MODBUS_IR_OPEN_CONNECTIONS, 2),
            (std::vector<uint16_t>{static_cast<uint16_t>(std::min<uint64_t>(open, 65535)),
                                   static_cast<uint16_t>(std::min<uint64_t>(atLimit, 65535))}));
    }
}

} // namespace
