// SPDX-License-Identifier: MIT
#include "ModbusFrame.h"

#include <cstring>

namespace gateway {

// Sizes the Modbus frame at the front of a connection's bytes from its MBAP header, and closes the
// gap once that frame is dropped.
FrameStatus inspectFrame(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMbapLengthFieldEnd) {
        return {};
    }
    const uint16_t protocolId = readWord(&bytes[2]);
    if (protocolId != 0) {
        return {FrameState::BadProtocolId, 0, protocolId};
    }
    const uint16_t length = readWord(&bytes[4]);
    if (length < kMinMbapLength || length > kMaxMbapLength) {
        return {FrameState::BadLength, 0, length};
    }
    const std::size_t size = kMbapLengthFieldEnd + length;
    if (bytes.size() < size) {
        return {};
    }
    return {FrameState::Complete, size, 0};
}

void FrameBuffer::consume(std::size_t count) {
    if (count >= used_) {
        used_ = 0;
        return;
    }
    // memmove, because source and target can overlap: with 30 bytes held and 12 consumed, 18 move
    // down by 12.
    std::memmove(bytes_.data(), bytes_.data() + count, used_ - count);
    used_ -= count;
}

} // namespace gateway
