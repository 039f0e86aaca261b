// SPDX-License-Identifier: MIT
// Finding Modbus TCP frames in the bytes that a connection has sent: a request may arrive
// a byte at a time, or several back to back in one segment. Each connection holds at most
// one whole ADU (260 bytes) of input: a frame is answered, and dropped, before more is read.
#pragma once

#include "ModbusProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gateway {

enum class FrameState {
    Incomplete,    // the frame has not all arrived yet
    Complete,      // size bytes, from the first, are one whole frame
    BadProtocolId, // value is the protocol id, which is not 0
    BadLength,     // value is the MBAP length, outside 2 to 254
};

struct FrameStatus {
    FrameState state = FrameState::Incomplete;
    std::size_t size = 0;
    uint16_t value = 0;
};

// The frame at the start of bytes. A bad header is known as soon as its six bytes are in,
// whatever follows.
FrameStatus inspectFrame(std::span<const uint8_t> bytes);

// A connection's input: at most one ADU.
class FrameBuffer {
public:
    // Where the next bytes read go; empty when the buffer is full, which happens only when
    // it holds a whole frame.
    std::span<uint8_t> freeSpace() { return std::span(bytes_).subspan(used_); }
    void commit(std::size_t count) { used_ += count; }
    FrameStatus next() const { return inspectFrame(held()); }
    std::span<const uint8_t> held() const { return std::span(bytes_).first(used_); }
    // Drops the first count bytes (a frame answered), keeping what followed it.
    void consume(std::size_t count);
    bool empty() const { return used_ == 0; }

private:
    std::array<uint8_t, kMaxAduLength> bytes_{};
    std::size_t used_ = 0;
};

} // namespace gateway
