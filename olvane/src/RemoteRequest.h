// SPDX-License-Identifier: MIT
// One request of the library's to a remote board's server, as a Modbus PDU, and what a
// reply must be to answer it: the request's function code and exactly the answer's length
// and contents (a read's byte count, a write's echo), or an exception.
//
// The library frames Modbus TCP itself (RemoteConnection) rather than through libmodbus's
// client, whose calls never show a reply's MBAP header: libmodbus 3.1.6 checks neither its
// unit nor its length, and lets protocol id 1 through, so that a reply for another unit of
// a gateway would pass for this board's. libmodbus's modbus.h still names the protocol's
// numbers, as it does for marrowgate-modbus.
#pragma once

#include <modbus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace olvane::bench {

class RemoteRequest {
public:
    // The most registers that one read may ask for.
    static constexpr uint16_t kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;

    static RemoteRequest readInputRegisters(uint16_t first, uint16_t count);
    static RemoteRequest writeRegisters(uint16_t first, std::span<const uint16_t> values);
    static RemoteRequest writeCoil(uint16_t coil, bool on);

    std::span<const uint8_t> pdu() const { return {pdu_.data(), pduLength_}; }

    // Whether a reply's PDU of this length may answer: the answer's own, or an exception's.
    // Known from the MBAP header alone, before the PDU is read.
    bool mayAnswerWithLength(std::size_t length) const;

    struct Verdict {
        enum Kind : uint8_t { Answer, Exception, Mismatch } kind = Mismatch;
        uint8_t exceptionCode = 0; // of an Exception
    };
    // What a reply's PDU is to this request. An answer to a read is kept, for registerAt.
    Verdict take(std::span<const uint8_t> reply);

    // Register i of the answer to a read, once taken.
    uint16_t registerAt(std::size_t index) const;

private:
    RemoteRequest() = default;

    std::array<uint8_t, MODBUS_MAX_PDU_LENGTH> pdu_{};
    std::size_t pduLength_ = 0;
    std::size_t answerLength_ = 0; // the PDU length of the answer
    std::array<uint8_t, MODBUS_MAX_PDU_LENGTH> answer_{};
};

} // namespace olvane::bench
