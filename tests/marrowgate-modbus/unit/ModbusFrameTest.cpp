// SPDX-License-Identifier: MIT
// Finding frames in what a connection sent: a request that arrives a byte at a time is one
// frame once its last byte is in, several back to back are found one after another, and a
// bad header is known from its first six bytes, whatever follows.
#include "GatewayTesting.h"

#include <ModbusFrame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

using gateway::FrameBuffer;
using gateway::FrameState;
using gateway_testing::Bytes;
using gateway_testing::frame;
using gateway_testing::request;

// Copies bytes into the buffer, as a read of that many would.
void receive(FrameBuffer &buffer, std::span<const uint8_t> bytes) {
    const std::span<uint8_t> space = buffer.freeSpace();
    // A failed assertion leaves only this helper, not the test that called it, but it does prevent
    // a copy past the free space.
    ASSERT_LE(bytes.size(), space.size());
    std::copy(bytes.begin(), bytes.end(), space.begin());
    // Bytes written into the free space count as held only once they are committed.
    buffer.commit(bytes.size());
}

TEST(ModbusFrame, ARequestSentAByteAtATimeIsOneFrameAtItsLastByte) {
    // An ordinary request, the smallest frame and the largest one, so that completeness is tested
    // at both ends of the allowed length.
    const Bytes requests[] = {
        frame(1, request(MODBUS_FC_READ_DISCRETE_INPUTS, 0, 48)),
        frame(1, {MODBUS_FC_READ_COILS}), // the shortest frame: length 2
        frame(1, Bytes(gateway::kMaxPduLength, MODBUS_FC_WRITE_MULTIPLE_REGISTERS)),
    };
    for (const Bytes &bytes : requests) {
        FrameBuffer buffer;
        // Stops one byte short of the end: the 12-byte read request is checked after each of its
        // first 11 bytes, and the last is sent separately below.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            receive(buffer, std::span(bytes).subspan(i, 1));
            EXPECT_EQ(buffer.next().state, FrameState::Incomplete) << "after byte " << i;
        }
        receive(buffer, std::span(bytes).last(1));
        EXPECT_EQ(buffer.next().state, FrameState::Complete);
        // Asking again gives the same frame, because next() only inspects; the bytes stay until
        // consume().
        EXPECT_EQ(buffer.next().size, bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.held().begin()));
    }
}

TEST(ModbusFrame, FramesBackToBackAreFoundInOrderAndAPartOfTheNextIsKept) {
    const Bytes first = frame(1, request(MODBUS_FC_READ_COILS, 0, 8), 1);
    const Bytes second = frame(2, request(MODBUS_FC_WRITE_SINGLE_COIL, 3, 0xFF00), 2);
    const Bytes third = frame(3, {MODBUS_FC_READ_INPUT_REGISTERS}, 3);
    Bytes segment = first;
    segment.insert(segment.end(), second.begin(), second.end());
    // The four bytes kept of the third frame end just before its length field, so the buffer
    // cannot yet tell how long that frame will be.
    segment.insert(segment.end(), third.begin(), third.begin() + 4);

    FrameBuffer buffer;
    receive(buffer, segment);
    // Each frame must be consumed before the next one is visible, since next() judges what stands
    // at the start of held().
    for (const Bytes *expected : {&first, &second}) {
        const gateway::FrameStatus status = buffer.next();
        ASSERT_EQ(status.state, FrameState::Complete);
        ASSERT_EQ(status.size, expected->size());
        EXPECT_TRUE(std::equal(expected->begin(), expected->end(), buffer.held().begin()));
        buffer.consume(status.size);
    }
    EXPECT_EQ(buffer.next().state, FrameState::Incomplete);
    // The remaining bytes must join the four left over from the first segment, which shows that
    // consuming the earlier frames did not lose them.
    receive(buffer, std::span(third).subspan(4));
    EXPECT_EQ(buffer.next().state, FrameState::Complete);
    EXPECT_TRUE(std::equal(third.begin(), third.end(), buffer.held().begin()));
    buffer.consume(third.size());
    EXPECT_TRUE(buffer.empty());
}

TEST(ModbusFrame, ABufferHoldingAWholeLargestFrameIsFull) {
    FrameBuffer buffer;
    receive(buffer, frame(1, Bytes(gateway::kMaxPduLength, 0x10)));
    // With no free space left, a reader has to consume the frame before it can receive more.
    EXPECT_TRUE(buffer.freeSpace().empty());
    EXPECT_EQ(buffer.next().state, FrameState::Complete);
}

// One malformed header: the two fields sent, the state expected for them, and the offending value
// that the status must carry.
struct BadHeader {
    const char *what;
    uint16_t protocolId;
    uint16_t length;
    FrameState state;
    uint16_t value; // what the log line names
};

TEST(ModbusFrame, ABadHeaderIsKnownFromItsFirstSixBytes) {
    // The row with protocol id 1 and length 0 is wrong in both fields and expects the protocol id
    // to be reported, which fixes the order of the checks. The other rows have one bad field each.
    const BadHeader cases[] = {
        {"protocol id 7", 7, 6, FrameState::BadProtocolId, 7},
        {"protocol id 0xffff", 0xFFFF, 6, FrameState::BadProtocolId, 0xFFFF},
        {"protocol id checked before length", 1, 0, FrameState::BadProtocolId, 1},
        {"length 0", 0, 0, FrameState::BadLength, 0},
        {"length 1: a unit without a function code", 0, 1, FrameState::BadLength, 1},
        {"length 255: beyond the largest ADU", 0, 255, FrameState::BadLength, 255},
        {"length 300", 0, 300, FrameState::BadLength, 300},
        {"length 0xffff", 0, 0xFFFF, FrameState::BadLength, 0xFFFF},
    };
    for (const BadHeader &c : cases) {
        const Bytes header = {0x00,
                              0x01,
                              gateway_testing::high(c.protocolId),
                              gateway_testing::low(c.protocolId),
                              gateway_testing::high(c.length),
                              gateway_testing::low(c.length)};
        FrameBuffer buffer;
        // Five bytes already include a wrong protocol id, but the verdict waits for the sixth, the
        // low byte of the length.
        receive(buffer, std::span(header).first(5));
        EXPECT_EQ(buffer.next().state, FrameState::Incomplete) << c.what;
        receive(buffer, std::span(header).last(1));
        const gateway::FrameStatus status = buffer.next();
        EXPECT_EQ(status.state, c.state) << c.what;
        EXPECT_EQ(status.value, c.value) << c.what;
    }
}

TEST(ModbusFrame, LengthsTwoAndTwoHundredFiftyFourAreFrames) {
    // These are the limits of the length field, which counts the unit byte and the PDU. The six
    // bytes up to the end of that field come on top, so the whole frames are 8 and 260 bytes long.
    for (const uint16_t length : {uint16_t{2}, uint16_t{254}}) {
        Bytes bytes = {0, 1, 0, 0, gateway_testing::high(length), gateway_testing::low(length)};
        // The filler stands for unit, function code and data alike; inspectFrame() is expected to
        // accept it, as only the header decides here.
        bytes.resize(gateway::kMbapLengthFieldEnd + length, 0x03);
        // One byte less than the header announces must still be incomplete, which catches a size
        // that is off by one.
        EXPECT_EQ(gateway::inspectFrame(std::span(bytes).first(bytes.size() - 1)).state,
                  FrameState::Incomplete)
            << length;
        const gateway::FrameStatus status = gateway::inspectFrame(bytes);
        EXPECT_EQ(status.state, FrameState::Complete) << length;
        EXPECT_EQ(status.size, bytes.size()) << length;
    }
}

} // namespace
