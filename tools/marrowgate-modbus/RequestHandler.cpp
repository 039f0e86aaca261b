// SPDX-License-Identifier: MIT
#include "RequestHandler.h"

#include <BoardLevels.h>
#include <OLVANE_MODBUS.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace gateway {

namespace {

// The request's PDU: the function code and what follows it.
struct Pdu {
    // Points into the request without copying it, so a Pdu is valid only while the request's bytes
    // are.
    const uint8_t *bytes;
    std::size_t length;

    // Needs at least one byte. A whole frame has it, since its MBAP length of 2 or more covers the
    // unit id and the function code.
    uint8_t function() const { return bytes[0]; }
    // Neither this nor word() checks bounds: each handler tests the PDU's length before it reads
    // past the function code.
    uint8_t byte(std::size_t at) const { return bytes[at]; }
    uint16_t word(std::size_t at) const { return readWord(bytes + at); }
};

// Writes the reply's PDU into its fixed buffer. Every reply of the map fits in the largest
// PDU; the sizes are checked before anything is written.
class ReplyWriter {
public:
    explicit ReplyWriter(uint8_t *pdu) : pdu_(pdu) {}

    void byte(uint8_t value) { pdu_[length_++] = value; }
    void word(uint16_t value) {
        writeWord(pdu_ + length_, value);
        length_ += 2;
    }
    void bytes(const void *data, std::size_t count) {
        // memcpy needs separate memory. The write handlers copy the request's PDU this way, so the
        // request must not lie in the reply buffer.
        std::memcpy(pdu_ + length_, data, count);
        length_ += count;
    }
    // Room for count bytes, zeroed, to be filled by the caller.
    uint8_t *zeroed(std::size_t count) {
        uint8_t *start = pdu_ + length_;
        std::memset(start, 0, count);
        length_ += count;
        return start;
    }
    // Lets answer() put an exception in place of whatever a handler has written.
    void restart() { length_ = 0; }
    std::size_t length() const { return length_; }

private:
    uint8_t *pdu_;
    std::size_t length_ = 0;
};

// The PDU length of every request of a fixed size: function code, address, quantity or
// value.
constexpr std::size_t kFixedRequestLength = 5;
// Function code, address, quantity and byte count, before the values of FC15 and FC16.
constexpr std::size_t kMultipleWriteHeaderLength = 6;
// Function code, MEI type, read device id code and object id.
constexpr std::size_t kDeviceIdentificationRequestLength = 4;

// Read device identification: the codes of the stream access to the basic objects (1; 2
// and 3, which a device of the basic level answers as 1) and of the individual access (4); the
// three basic objects; the conformity level "basic, stream and individual access".
constexpr uint8_t kReadBasicStream = 1;
constexpr uint8_t kReadOneObject = 4;
constexpr uint8_t kObjectVendorName = 0;
constexpr uint8_t kObjectProductCode = 1;
// Also serves as the last object: the address check and the end of a stream in
// readDeviceIdentification() both rest on it.
constexpr uint8_t kObjectRevision = 2;
constexpr uint8_t kConformityBasicWithIndividualAccess = 0x81;

// Both ranges exclude their end, so ranges that only touch do not overlap: 4 registers from 0
// against 4 to 8 gives 4 < 4, false.
bool overlaps(unsigned first, unsigned count, unsigned begin, unsigned end) {
    return first < end && begin < first + count;
}

// Holds a counter at the maximum once it is reached. The cast alone would wrap, and 65536 would
// read as 0.
uint16_t saturated(uint64_t count) {
    return static_cast<uint16_t>(std::min<uint64_t>(count, OLVANE_MODBUS_COUNTER_MAX));
}

// The address must already be known to lie in the table: any address not named in the switch is
// judged as port data.
bool holdingValueAllowed(unsigned address, uint16_t value) {
    switch (address) {
    case OLVANE_MODBUS_HR_DIRECTION_MASK:
        return value <= OLVANE_ALL_PORTS_MASK;
    case OLVANE_MODBUS_HR_TRISTATE:
        return value <= 1;
    case OLVANE_MODBUS_HR_WATCHDOG_MS:
        return value == OLVANE_MODBUS_WATCHDOG_OFF ||
               (value >= OLVANE_MODBUS_WATCHDOG_MIN_MS && value <= OLVANE_MODBUS_WATCHDOG_MAX_MS);
    default: // the port data
        return value <= 0xFF;
    }
}

// Answers from what the gateway holds, without asking the board. For port data, learnLatches() has
// to succeed first, as readRegisters() sees to.
uint16_t holdingRegister(const BoardGateway &board, unsigned address) {
    const BoardConfiguration &held = board.configuration();
    switch (address) {
    case OLVANE_MODBUS_HR_DIRECTION_MASK:
        return held.directionMask;
    case OLVANE_MODBUS_HR_TRISTATE:
        return held.tristate ? 1 : 0;
    case OLVANE_MODBUS_HR_WATCHDOG_MS:
        return board.watchdogTimeoutMs();
    default:
        return held.latches[address - OLVANE_MODBUS_HR_PORT_DATA];
    }
}

// The source of the input registers: what was read for this request.
struct InputSources {
    const BoardGateway &board;
    const GatewayCounters &counters;
    // Levels and identity stay zero unless readRegisters() fills them, so it must load each one
    // that the requested range touches before inputRegister() runs.
    PortBytes levels{};
    BoardIdentity identity{};
};

// Packs two characters into each register, the first in the high byte, with zeros past the name's
// end: "ABC" gives 0x4142, 0x4300, then 0.
uint16_t nameRegister(const BoardIdentity &identity, unsigned index) {
    const std::size_t first = std::size_t{index} * 2;
    const auto byteAt = [&identity](std::size_t at) -> unsigned {
        // Going through uint8_t keeps a negative char from being sign-extended, which would set
        // bits throughout the high byte.
        return at < identity.nameLength ? static_cast<uint8_t>(identity.name[at]) : 0u;
    };
    return static_cast<uint16_t>((byteAt(first) << 8) | byteAt(first + 1));
}

// The two array-like ranges, levels and name, are taken out first so that the switch deals with
// single registers only. An unassigned address inside the table reads as 0 rather than failing, so
// one request can span the gaps.
uint16_t inputRegister(const InputSources &sources, unsigned address) {
    if (address < OLVANE_MODBUS_IR_PORT_LEVELS + OLVANE_PORT_COUNT) {
        return sources.levels[address - OLVANE_MODBUS_IR_PORT_LEVELS];
    }
    if (address >= OLVANE_MODBUS_IR_NAME) {
        return nameRegister(sources.identity, address - OLVANE_MODBUS_IR_NAME);
    }
    switch (address) {
    case OLVANE_MODBUS_IR_FLAGS:
        return sources.board.inSafeState() ? OLVANE_MODBUS_FLAG_WATCHDOG_SAFE_STATE : 0;
    case OLVANE_MODBUS_IR_OPEN_CONNECTIONS:
        return saturated(sources.counters.openConnections);
    case OLVANE_MODBUS_IR_CONNECTIONS_AT_LIMIT:
        return saturated(sources.counters.connectionsAtLimit);
    case OLVANE_MODBUS_IR_WATCHDOG_TRIPS:
        return saturated(sources.board.watchdogTrips());
    case OLVANE_MODBUS_IR_PRODUCT_ID_HIGH:
        // The id spans two registers, high word first: 0x12345678 reads as 0x1234, then 0x5678.
        return static_cast<uint16_t>(sources.identity.productId >> 16);
    case OLVANE_MODBUS_IR_PRODUCT_ID_LOW:
        return static_cast<uint16_t>(sources.identity.productId & 0xFFFF);
    case OLVANE_MODBUS_IR_NAME_LENGTH:
        return static_cast<uint16_t>(sources.identity.nameLength);
    default: // unassigned
        return 0;
    }
}

// This list decides what a read-only client is refused. A new function that changes a board
// belongs here as well as in isServed() and serve().
bool isWrite(uint8_t function) {
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Has to name the same functions as the switch in serve(): one missing here is answered with
// IllegalFunction before serve() is called.
bool isServed(uint8_t function) {
    return isWrite(function) || function == MODBUS_FC_READ_COILS ||
           function == MODBUS_FC_READ_DISCRETE_INPUTS ||
           function == MODBUS_FC_READ_HOLDING_REGISTERS ||
           function == MODBUS_FC_READ_INPUT_REGISTERS || function == kFunctionEncapsulatedInterface;
}

// FC1 and FC2: the coils from the held latch image, the discrete inputs from DIO_ReadAll.
ModbusException readBits(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    if (pdu.length != kFixedRequestLength) {
        return ModbusException::IllegalDataValue;
    }
    const unsigned first = pdu.word(1);
    const unsigned count = pdu.word(3);
    // The quantity is judged before the address, so a request wrong in both gets IllegalDataValue.
    // The board is not asked about until both have passed.
    if (count == 0 || count > MODBUS_MAX_READ_BITS) {
        return ModbusException::IllegalDataValue;
    }
    // The sum is made in unsigned, wider than the 16-bit fields: 65535 + 2 gives 65537 and is
    // refused, where a 16-bit sum would wrap to 1.
    if (first + count > OLVANE_MODBUS_LINE_FIRST + OLVANE_MODBUS_LINE_COUNT) {
        return ModbusException::IllegalDataAddress;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    PortBytes lines{};
    if (pdu.function() == MODBUS_FC_READ_COILS) {
        // The latch image has to be learned before it is copied; if that fails, the reply is an
        // exception, not stale or empty coils.
        if (const ModbusException failed = board.learnLatches(); failed != ModbusException::None) {
            return failed;
        }
        lines = board.configuration().latches;
    } else if (const ModbusException failed = board.readLevels(lines);
               failed != ModbusException::None) {
        return failed;
    }
    // Rounds up to whole bytes: 10 bits take 2. The largest quantity, 2000, takes 250, which still
    // fits the one-byte count.
    const auto byteCount = static_cast<uint8_t>((count + 7) / 8);
    out.byte(pdu.function());
    out.byte(byteCount);
    // Starts from zero because the loop only ORs bits in, which also leaves the unused high bits
    // of the last byte at 0.
    uint8_t *bits = out.zeroed(byteCount);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned line = first - OLVANE_MODBUS_LINE_FIRST + i;
        const unsigned level = board::lineLevel(lines, line) ? 1u : 0u;
        // Bits are packed from the first line asked for, lowest bit first, whatever its address:
        // with i = 9 the level goes to bit 1 of the second byte.
        bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (level << (i % 8)));
    }
    return ModbusException::None;
}

// FC3 and FC4.
ModbusException readRegisters(BoardGateway &board, const GatewayCounters &counters, const Pdu &pdu,
                              ReplyWriter &out) {
    if (pdu.length != kFixedRequestLength) {
        return ModbusException::IllegalDataValue;
    }
    const unsigned first = pdu.word(1);
    const unsigned count = pdu.word(3);
    if (count == 0 || count > MODBUS_MAX_READ_REGISTERS) {
        return ModbusException::IllegalDataValue;
    }
    const bool holding = pdu.function() == MODBUS_FC_READ_HOLDING_REGISTERS;
    // The two functions read different tables, so the same range can be valid for one and refused
    // for the other.
    if (first + count > (holding ? OLVANE_MODBUS_HR_COUNT : OLVANE_MODBUS_IR_COUNT)) {
        return ModbusException::IllegalDataAddress;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    InputSources sources{board, counters};
    ModbusException failed = ModbusException::None;
    if (holding) {
        // The latches are learned only if the range includes port data; a read of the other
        // holding registers goes without that step.
        if (overlaps(first, count, OLVANE_MODBUS_HR_PORT_DATA,
                     OLVANE_MODBUS_HR_PORT_DATA + OLVANE_PORT_COUNT)) {
            failed = board.learnLatches();
        }
    } else {
        if (overlaps(first, count, OLVANE_MODBUS_IR_PORT_LEVELS,
                     OLVANE_MODBUS_IR_PORT_LEVELS + OLVANE_PORT_COUNT)) {
            failed = board.readLevels(sources.levels);
        }
        // Everything from the product id's high word to the end of the table counts as identity.
        // It is not read once the levels have failed, so the first failure is the one reported.
        if (failed == ModbusException::None &&
            overlaps(first, count, OLVANE_MODBUS_IR_PRODUCT_ID_HIGH, OLVANE_MODBUS_IR_COUNT)) {
            failed = board.readIdentity(sources.identity);
        }
    }
    if (failed != ModbusException::None) {
        return failed;
    }
    out.byte(pdu.function());
    // At most 125 registers can be asked for, so the count is at most 250 and fits in its byte.
    out.byte(static_cast<uint8_t>(count * 2));
    for (unsigned address = first; address < first + count; ++address) {
        out.word(holding ? holdingRegister(board, address) : inputRegister(sources, address));
    }
    return ModbusException::None;
}

// The registers first .. first + count - 1, values big-endian as in the request, all
// checked already: one DIO_Configure for those of 0-7, then the watchdog's timeout.
ModbusException writeHoldingRegisters(BoardGateway &board, unsigned first, unsigned count,
                                      const uint8_t *values) {
    const unsigned end = first + count;
    // Takes a register's address, not its place in the request: address first + 1 reads bytes 2
    // and 3 of values.
    const auto valueOf = [&](unsigned address) {
        return readWord(values + std::size_t{2} * (address - first));
    };
    if (first < OLVANE_MODBUS_HR_CONFIGURATION_COUNT) {
        // Gathers the registers that the request names, and only those, so that they reach the
        // board together in one configure() call.
        ConfigurationChange change;
        const unsigned configurationEnd =
            std::min<unsigned>(end, OLVANE_MODBUS_HR_CONFIGURATION_COUNT);
        for (unsigned address = first; address < configurationEnd; ++address) {
            const uint16_t value = valueOf(address);
            if (address == OLVANE_MODBUS_HR_DIRECTION_MASK) {
                change.directionMask = value;
            } else if (address == OLVANE_MODBUS_HR_TRISTATE) {
                // holdingValueAllowed() has let only 0 and 1 through, and port data only up to
                // 0xFF, so neither this nor the cast below loses anything.
                change.tristate = value != 0;
            } else {
                change.latches[address - OLVANE_MODBUS_HR_PORT_DATA] = static_cast<uint8_t>(value);
            }
        }
        // A failure returns before the watchdog's timeout is touched, so a request covering both
        // leaves the old timeout in force.
        if (const ModbusException failed = board.configure(change);
            failed != ModbusException::None) {
            return failed;
        }
        // Only a write that covers the tristate register, with either value, leaves the safe
        // state, and only after the board has accepted it. Writing just port data or directions
        // does not.
        if (first <= OLVANE_MODBUS_HR_TRISTATE && OLVANE_MODBUS_HR_TRISTATE < end) {
            board.leaveSafeState();
        }
    }
    if (first <= OLVANE_MODBUS_HR_WATCHDOG_MS && OLVANE_MODBUS_HR_WATCHDOG_MS < end) {
        // Comes last because nothing after it can fail: a new timeout is set only when the rest of
        // the request has succeeded.
        board.setWatchdogTimeoutMs(valueOf(OLVANE_MODBUS_HR_WATCHDOG_MS));
    }
    return ModbusException::None;
}

// FC5: the reply repeats the request.
ModbusException writeSingleCoil(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    if (pdu.length != kFixedRequestLength) {
        return ModbusException::IllegalDataValue;
    }
    const unsigned address = pdu.word(1);
    const uint16_t value = pdu.word(3);
    if (value != kCoilOn && value != kCoilOff) {
        return ModbusException::IllegalDataValue;
    }
    if (address >= OLVANE_MODBUS_LINE_FIRST + OLVANE_MODBUS_LINE_COUNT) {
        return ModbusException::IllegalDataAddress;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    // writeLine() counts lines from 0, so the table's first address is subtracted.
    if (const ModbusException failed =
            board.writeLine(address - OLVANE_MODBUS_LINE_FIRST, value == kCoilOn);
        failed != ModbusException::None) {
        return failed;
    }
    out.bytes(pdu.bytes, pdu.length);
    return ModbusException::None;
}

// FC6: the reply repeats the request.
ModbusException writeSingleRegister(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    if (pdu.length != kFixedRequestLength) {
        return ModbusException::IllegalDataValue;
    }
    const unsigned address = pdu.word(1);
    // The address comes before the value here, unlike in writeSingleCoil(), because which values
    // are allowed depends on the register.
    if (address >= OLVANE_MODBUS_HR_COUNT) {
        return ModbusException::IllegalDataAddress;
    }
    if (!holdingValueAllowed(address, pdu.word(3))) {
        return ModbusException::IllegalDataValue;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    // The value field sits at offset 3, after the function code and the address, and is passed as
    // a list of one.
    if (const ModbusException failed = writeHoldingRegisters(board, address, 1, pdu.bytes + 3);
        failed != ModbusException::None) {
        return failed;
    }
    out.bytes(pdu.bytes, pdu.length);
    return ModbusException::None;
}

// FC15 and FC16: quantity and byte count first, then the addresses, then (FC16) the values.
ModbusException checkMultipleWrite(const Pdu &pdu, unsigned maximum, unsigned tableSize) {
    // Makes sure that the byte count at offset 5 is there before it is read.
    if (pdu.length < kMultipleWriteHeaderLength) {
        return ModbusException::IllegalDataValue;
    }
    const unsigned first = pdu.word(1);
    const unsigned count = pdu.word(3);
    const unsigned byteCount = pdu.byte(5);
    const bool coils = pdu.function() == MODBUS_FC_WRITE_MULTIPLE_COILS;
    // The byte count must agree with both the quantity and the bytes present: 10 coils need 2
    // bytes and a PDU of 8, 3 registers need 6 bytes and a PDU of 12. Past this check, the callers
    // can index the values by quantity alone.
    if (count == 0 || count > maximum || byteCount != (coils ? (count + 7) / 8 : count * 2) ||
        pdu.length != kMultipleWriteHeaderLength + byteCount) {
        return ModbusException::IllegalDataValue;
    }
    if (first + count > tableSize) {
        return ModbusException::IllegalDataAddress;
    }
    return ModbusException::None;
}

// FC15: one DIO_Write1 per line in address order, stopping at the first that fails.
ModbusException writeMultipleCoils(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    if (const ModbusException refused = checkMultipleWrite(
            pdu, MODBUS_MAX_WRITE_BITS, OLVANE_MODBUS_LINE_FIRST + OLVANE_MODBUS_LINE_COUNT);
        refused != ModbusException::None) {
        return refused;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    const unsigned first = pdu.word(1);
    const unsigned count = pdu.word(3);
    const uint8_t *bits = pdu.bytes + kMultipleWriteHeaderLength;
    // Lines written before a failure keep their new level, although the client gets an exception
    // that does not say how far the write went.
    for (unsigned i = 0; i < count; ++i) {
        // Unpacks in the order that readBits() packs: with i = 9, bit 1 of the second byte.
        const bool high = ((bits[i / 8] >> (i % 8)) & 1u) != 0;
        if (const ModbusException failed =
                board.writeLine(first - OLVANE_MODBUS_LINE_FIRST + i, high);
            failed != ModbusException::None) {
            return failed;
        }
    }
    // The reply is the function code, address and quantity; the byte count and the values are not
    // repeated.
    out.bytes(pdu.bytes, kFixedRequestLength);
    return ModbusException::None;
}

// FC16.
ModbusException writeMultipleRegisters(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    if (const ModbusException refused =
            checkMultipleWrite(pdu, MODBUS_MAX_WRITE_REGISTERS, OLVANE_MODBUS_HR_COUNT);
        refused != ModbusException::None) {
        return refused;
    }
    const unsigned first = pdu.word(1);
    const unsigned count = pdu.word(3);
    const uint8_t *values = pdu.bytes + kMultipleWriteHeaderLength;
    // Every value is checked before the first is applied, so a bad one in the last register leaves
    // the board and the timeout as they were.
    for (unsigned i = 0; i < count; ++i) {
        if (!holdingValueAllowed(first + i, readWord(values + std::size_t{2} * i))) {
            return ModbusException::IllegalDataValue;
        }
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    if (const ModbusException failed = writeHoldingRegisters(board, first, count, values);
        failed != ModbusException::None) {
        return failed;
    }
    out.bytes(pdu.bytes, kFixedRequestLength);
    return ModbusException::None;
}

// The length goes into one byte, so a text may have at most 255 characters, and all the objects of
// a reply must fit in the PDU together.
void writeObject(ReplyWriter &out, uint8_t id, std::string_view text) {
    out.byte(id);
    out.byte(static_cast<uint8_t>(text.size()));
    out.bytes(text.data(), text.size());
}

// FC43, MEI type 14: the basic objects, by stream or one at a time.
ModbusException readDeviceIdentification(BoardGateway &board, const Pdu &pdu, ReplyWriter &out) {
    // The MEI type is judged before the length, since another type may have another length: it
    // gets IllegalFunction. A function code on its own has no type to judge and falls through to
    // IllegalDataValue.
    if (pdu.length >= 2 && pdu.byte(1) != kMeiReadDeviceIdentification) {
        return ModbusException::IllegalFunction;
    }
    if (pdu.length != kDeviceIdentificationRequestLength) {
        return ModbusException::IllegalDataValue;
    }
    const uint8_t code = pdu.byte(2);
    const uint8_t object = pdu.byte(3);
    if (code < kReadBasicStream || code > kReadOneObject) {
        return ModbusException::IllegalDataValue;
    }
    // Only individual access fails for an object past the last one; a stream asked to start there
    // begins again at the first.
    if (code == kReadOneObject && object > kObjectRevision) {
        return ModbusException::IllegalDataAddress;
    }
    if (const ModbusException absent = board.checkPresent(); absent != ModbusException::None) {
        return absent;
    }
    // A stream starts at the object asked for, or from the first for one it does not have.
    const uint8_t firstObject =
        code == kReadOneObject || object <= kObjectRevision ? object : kObjectVendorName;
    // For individual access first and last are equal, so the loop below writes one object. A
    // stream from object 1 runs to 2, and its object count is 2.
    const uint8_t lastObject = code == kReadOneObject ? object : kObjectRevision;
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    char productCode[16] = {};
    // The identity is read only when the product code is among the objects asked for, so a request
    // for just the vendor name or the revision does not depend on it.
    if (firstObject <= kObjectProductCode && kObjectProductCode <= lastObject) {
        BoardIdentity identity;
        if (const ModbusException failed = board.readIdentity(identity);
            failed != ModbusException::None) {
            return failed;
        }
        std::snprintf(productCode, sizeof productCode, "0x%08x", identity.productId);
    }
    out.byte(pdu.function());
    out.byte(kMeiReadDeviceIdentification);
    out.byte(code);
    out.byte(kConformityBasicWithIndividualAccess);
    out.byte(0); // no more follows
    out.byte(0); // next object id
    out.byte(static_cast<uint8_t>(lastObject - firstObject + 1));
    for (uint8_t id = firstObject; id <= lastObject; ++id) {
        if (id == kObjectVendorName) {
            writeObject(out, id, kVendorName);
        } else if (id == kObjectProductCode) {
            writeObject(out, id, productCode);
        } else {
            writeObject(out, id, MARROWGATE_VERSION);
        }
    }
    return ModbusException::None;
}

// Picks the handler by function code. A handler that fails returns the exception code and leaves
// it to answer() to write the exception reply.
ModbusException serve(BoardGateway &board, const GatewayCounters &counters, const Pdu &pdu,
                      ReplyWriter &out) {
    switch (pdu.function()) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        return readBits(board, pdu, out);
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return readRegisters(board, counters, pdu, out);
    case MODBUS_FC_WRITE_SINGLE_COIL:
        return writeSingleCoil(board, pdu, out);
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        return writeSingleRegister(board, pdu, out);
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        return writeMultipleCoils(board, pdu, out);
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return writeMultipleRegisters(board, pdu, out);
    case kFunctionEncapsulatedInterface:
        return readDeviceIdentification(board, pdu, out);
    default:
        return ModbusException::IllegalFunction;
    }
}

// A board's position in the array is its device index; answer() and board() look boards up by it,
// so the order matters.
std::array<BoardGateway, OLVANE_DEVICE_COUNT> everyBoard() {
    return {BoardGateway(0), BoardGateway(1), BoardGateway(2), BoardGateway(3),
            BoardGateway(4), BoardGateway(5), BoardGateway(6), BoardGateway(7)};
}

} // namespace

// Keeps a pointer to the counters, so they must outlive the handler and are read as they stand at
// each request. GatewayServer declares them ahead of its handler, which gives that order.
RequestHandler::RequestHandler(const GatewayCounters &counters)
    : boards_(everyBoard()), counters_(&counters) {}

// Needs one whole frame, as inspectFrame() reports it; with fewer than seven bytes the PDU's
// length would wrap. The reply's PDU is written first, behind room for the header, because the
// header's length field depends on it. Returns the size of the whole reply, exceptions included.
std::size_t RequestHandler::answer(std::span<const uint8_t> request, AccessLevel access,
                                   TimePoint now, std::span<uint8_t, kMaxAduLength> reply) {
    const uint8_t unit = request[kMbapHeaderLength - 1];
    const Pdu pdu{request.data() + kMbapHeaderLength, request.size() - kMbapHeaderLength};
    ReplyWriter out(reply.data() + kMbapHeaderLength);

    // Stays as it is when the function is not served, or when a read-only client asks for a write.
    ModbusException outcome = ModbusException::IllegalFunction;
    const int32_t deviceIndex = olvane_modbus_unit_device_index(unit);
    // A unit id that stands for no board is answered without touching a board or its watchdog.
    if (deviceIndex < 0) {
        outcome = ModbusException::GatewayPathUnavailable;
    } else {
        const auto index = static_cast<std::size_t>(deviceIndex);
        BoardGateway &board = boards_[index];
        // A silence that has run out trips before the request is served: a request that
        // comes late, or that a stalled gateway reads late, cannot save the board, and its
        // reply shows the safe state.
        if (const WatchdogEvent event = board.checkWatchdog(now);
            event.outcome != WatchdogOutcome::NotDue) {
            // Kept for the next checkWatchdogs(), which hands it to the caller; a trip found here
            // would otherwise go unreported.
            unreported_[index] = event;
        }
        // The watchdog guards the client that drives the outputs: a reader, however busy,
        // is no sign that it is still there.
        if (access == AccessLevel::Full) {
            // Comes after the check above, so that a late request cannot restart a silence that
            // has already run out. It also comes before the function code is looked at, so a
            // request that ends in an exception still counts as a sign of life.
            board.noteRequest(now);
        }
        if (isServed(pdu.function()) &&
            !(access == AccessLevel::ReadOnly && isWrite(pdu.function()))) {
            outcome = serve(board, *counters_, pdu, out);
        }
    }
    if (outcome != ModbusException::None) {
        out.restart();
        // A failed request with function 0x03 is answered with 0x83 and then the exception code.
        out.byte(static_cast<uint8_t>(pdu.function() | kExceptionReplyFlag));
        out.byte(static_cast<uint8_t>(outcome));
    }

    // The MBAP header: the request's transaction id and unit, protocol 0, the length.
    reply[0] = request[0];
    reply[1] = request[1];
    writeWord(&reply[2], 0);
    // The length counts the unit id as well as the PDU: an exception's 2 bytes give 3, in a reply
    // of 9 bytes.
    writeWord(&reply[4], static_cast<uint16_t>(out.length() + 1));
    reply[kMbapHeaderLength - 1] = unit;
    return kMbapHeaderLength + out.length();
}

// Finds the earliest deadline over all the boards, skipping those that have none; empty when no
// board has one.
std::optional<TimePoint> RequestHandler::nextWatchdogDeadline() const {
    std::optional<TimePoint> earliest;
    for (const BoardGateway &board : boards_) {
        const std::optional<TimePoint> deadline = board.watchdogDeadline();
        if (deadline && (!earliest || *deadline < *earliest)) {
            earliest = deadline;
        }
    }
    return earliest;
}

// Checks every board on each call and returns one event per board, at the board's device index.
WatchdogEvents RequestHandler::checkWatchdogs(TimePoint now) {
    WatchdogEvents events{};
    for (std::size_t index = 0; index < boards_.size(); ++index) {
        events[index] = boards_[index].checkWatchdog(now);
        // The exchange empties the slot, so an event kept by answer() is handed out once at most.
        // It is used only when this check finds nothing due for that board.
        const WatchdogEvent unreported = std::exchange(unreported_[index], WatchdogEvent{});
        if (events[index].outcome == WatchdogOutcome::NotDue) {
            events[index] = unreported;
        }
    }
    return events;
}

const BoardGateway &RequestHandler::board(int32_t deviceIndex) const {
    // at() throws std::out_of_range for an index past the last board; a negative one becomes a
    // huge size_t and is caught the same way.
    return boards_.at(static_cast<std::size_t>(deviceIndex));
}

} // namespace gateway
