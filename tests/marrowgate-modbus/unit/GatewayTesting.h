// SPDX-License-Identifier: MIT
// What the gateway's tests share: requests built from their PDU, a handler over the stand-in
// device library with a clock the test sets, and the PDU of its reply.
#pragma once

#include <StandinCalls.h>

#include <RequestHandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gateway_testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kTransactionId = 0x1234;

// The frame of a request: MBAP header (protocol 0, the length of unit and PDU) and PDU.
inline Bytes frame(uint8_t unit, const Bytes &pdu, uint16_t transactionId = kTransactionId) {
    const auto length = static_cast<uint16_t>(pdu.size() + 1);
    Bytes bytes = {
        static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId), 0,   0,
        static_cast<uint8_t>(length >> 8),        static_cast<uint8_t>(length),        unit};
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    return bytes;
}

inline uint8_t high(unsigned word) {
    return static_cast<uint8_t>(word >> 8);
}
inline uint8_t low(unsigned word) {
    return static_cast<uint8_t>(word & 0xFF);
}

// A PDU of a function code and two words: address and quantity, or address and value.
inline Bytes request(uint8_t function, unsigned first, unsigned second) {
    return {function, high(first), low(first), high(second), low(second)};
}

// FC16 over first.. with these values.
inline Bytes writeRegisters(unsigned first, const std::vector<uint16_t> &values) {
    Bytes pdu =
        request(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, first, static_cast<unsigned>(values.size()));
    pdu.push_back(static_cast<uint8_t>(values.size() * 2));
    for (const uint16_t value : values) {
        pdu.push_back(high(value));
        pdu.push_back(low(value));
    }
    return pdu;
}

// FC15 over first.. with these levels.
inline Bytes writeCoils(unsigned first, const std::vector<bool> &levels) {
    Bytes pdu =
        request(MODBUS_FC_WRITE_MULTIPLE_COILS, first, static_cast<unsigned>(levels.size()));
    pdu.push_back(static_cast<uint8_t>((levels.size() + 7) / 8));
    pdu.resize(pdu.size() + (levels.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i]) {
            pdu[6 + i / 8] = static_cast<uint8_t>(pdu[6 + i / 8] | (1u << (i % 8)));
        }
    }
    return pdu;
}

inline Bytes exceptionReply(uint8_t function, gateway::ModbusException exception) {
    return {static_cast<uint8_t>(function | gateway::kExceptionReplyFlag),
            static_cast<uint8_t>(exception)};
}

// A handler over the stand-in library, reset for each test, with its own clock.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override { standin_reset(); }

    // The reply's PDU, after checking its MBAP header against the request.
    Bytes send(uint8_t unit, const Bytes &pdu,
               gateway::AccessLevel access = gateway::AccessLevel::Full) {
        const Bytes request = frame(unit, pdu);
        std::array<uint8_t, gateway::kMaxAduLength> reply{};
        const std::size_t length = handler.answer(request, access, now, reply);
        EXPECT_GE(length, gateway::kMbapHeaderLength + 2);
        EXPECT_EQ(reply[0], high(kTransactionId));
        EXPECT_EQ(reply[1], low(kTransactionId));
        EXPECT_EQ(reply[2], 0);
        EXPECT_EQ(reply[3], 0);
        EXPECT_EQ(gateway::readWord(&reply[4]), length - gateway::kMbapLengthFieldEnd);
        EXPECT_EQ(reply[6], unit);
        return {reply.begin() + gateway::kMbapHeaderLength,
                reply.begin() + static_cast<std::ptrdiff_t>(length)};
    }

    // The registers of a successful FC3 or FC4 reply.
    std::vector<uint16_t> readRegisters(uint8_t function, unsigned first, unsigned count,
                                        uint8_t unit = 1,
                                        gateway::AccessLevel access = gateway::AccessLevel::Full) {
        const Bytes reply = send(unit, request(function, first, count), access);
        std::vector<uint16_t> values;
        if (reply.size() != 2 + 2 * count || reply[0] != function) {
            ADD_FAILURE() << "no register reply for function " << int{function};
            return values;
        }
        for (unsigned i = 0; i < count; ++i) {
            values.push_back(gateway::readWord(&reply[2 + 2 * i]));
        }
        return values;
    }

    gateway::GatewayCounters counters;
    gateway::RequestHandler handler{counters};
    gateway::TimePoint now = gateway::TimePoint{} + std::chrono::hours(1);
};

} // namespace gateway_testing
