// SPDX-License-Identifier: MIT
#include "RemoteRequest.h"

#include <algorithm>

namespace olvane::bench {

namespace {

// An exception reply: the request's function code with this bit, and the exception code.
constexpr uint8_t kExceptionBit = 0x80;
constexpr std::size_t kExceptionLength = 2;
// What a write's answer repeats of its request: function code, address and count or value.
constexpr std::size_t kWriteAnswerLength = 5;

// Stores the high byte first, as Modbus sends its 16-bit fields: 0x1234 becomes 0x12, 0x34.
// registerAt joins them again in the same order.
void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFFu);
}

} // namespace

// Nothing here checks count, so the caller must keep it to kMaxReadRegisters: at 125 registers the
// answer takes 2 + 250 = 252 bytes, which answer_ still holds.
RemoteRequest RemoteRequest::readInputRegisters(uint16_t first, uint16_t count) {
    RemoteRequest request;
    request.pdu_[0] = MODBUS_FC_READ_INPUT_REGISTERS;
    put16(&request.pdu_[1], first);
    put16(&request.pdu_[3], count);
    request.pduLength_ = 5;
    request.answerLength_ = 2 + std::size_t{2} * count; // function, byte count, registers
    return request;
}

RemoteRequest RemoteRequest::writeRegisters(uint16_t first, std::span<const uint16_t> values) {
    RemoteRequest request;
    request.pdu_[0] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    put16(&request.pdu_[1], first);
    put16(&request.pdu_[3], static_cast<uint16_t>(values.size()));
    // The byte count is a single byte and the values follow it in pdu_, so the caller must pass
    // few enough for both: 3 values give a byte count of 6 and a PDU of 12 bytes.
    request.pdu_[5] = static_cast<uint8_t>(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        put16(&request.pdu_[6 + 2 * i], values[i]);
    }
    request.pduLength_ = 6 + 2 * values.size();
    request.answerLength_ = kWriteAnswerLength;
    return request;
}

RemoteRequest RemoteRequest::writeCoil(uint16_t coil, bool on) {
    RemoteRequest request;
    request.pdu_[0] = MODBUS_FC_WRITE_SINGLE_COIL;
    put16(&request.pdu_[1], coil);
    // A single-coil write carries its state as a whole 16-bit field, in which on is 0xFF00 and not
    // 1.
    put16(&request.pdu_[3], on ? 0xFF00u : 0x0000u);
    request.pduLength_ = 5;
    request.answerLength_ = kWriteAnswerLength;
    return request;
}

bool RemoteRequest::mayAnswerWithLength(std::size_t length) const {
    return length == answerLength_ || length == kExceptionLength;
}

RemoteRequest::Verdict RemoteRequest::take(std::span<const uint8_t> reply) {
    const uint8_t function = pdu_[0];
    // The exception bit keeps this apart from an answer of the same length: a read's function 0x04
    // comes back as 0x84.
    if (reply.size() == kExceptionLength && reply[0] == (function | kExceptionBit)) {
        return {Verdict::Exception, reply[1]};
    }
    // The length is settled before any content is looked at, so the byte count and the five echoed
    // bytes compared below lie within the reply.
    if (reply.size() != answerLength_ || reply[0] != function) {
        return {};
    }
    // A read of 3 registers has an answerLength_ of 8 and so must announce 6 bytes. A write's echo
    // is compared with the start of pdu_, which for several registers stops short of the byte
    // count and values.
    const bool answers =
        function == MODBUS_FC_READ_INPUT_REGISTERS
            ? reply[1] == answerLength_ - 2
            : std::equal(reply.begin(), reply.begin() + kWriteAnswerLength, pdu_.begin());
    if (!answers) {
        return {};
    }
    std::copy(reply.begin(), reply.end(), answer_.begin());
    return {Verdict::Answer};
}

// The registers start after the function code and byte count, so register 1 is in bytes 4 and 5.
// The index is not checked against the count that was read.
uint16_t RemoteRequest::registerAt(std::size_t index) const {
    return static_cast<uint16_t>(answer_[2 + 2 * index] << 8 | answer_[3 + 2 * index]);
}

} // namespace olvane::bench
