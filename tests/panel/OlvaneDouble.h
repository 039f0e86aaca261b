// SPDX-License-Identifier: MIT
// A recording test double of the five device functions: the panel's tests link it in
// place of libolvane, script what each function answers and read back every call made.
// Unlike the stand-in library (tests/standin), it can answer as a faulty library would (a
// failing query that still writes, a name length beyond what it wrote, a board unplugged
// in the middle of a sequence), and it records the buffers each call was given, which the
// panel's tests need.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace olvane_double {

enum class Function { GetDevices, QueryDeviceInfo, DIO_Configure, DIO_ReadAll, DIO_Write1 };

struct Call {
    Function function{};
    int32_t deviceIndex = 0;
    // DIO_Configure: the values read through the pointers, and the pointers themselves.
    int32_t tristate = 0;
    uint16_t directionMask = 0;
    std::array<uint8_t, 6> data{};
    const void *maskAddress = nullptr;
    const void *dataAddress = nullptr;
    // DIO_ReadAll: the buffer it wrote to.
    const void *readAddress = nullptr;
    // DIO_Write1.
    int32_t line = 0;
    int32_t level = 0;
    // QueryDeviceInfo: the capacity passed in and whether both reserved pointers were null.
    uint32_t nameCapacity = 0;
    bool reservedNull = true;
    // QueryDeviceInfo: what the out-arguments held on entry: the product id, and whether the
    // first nameCapacity characters of the name buffer were all zero.
    uint32_t productIdOnEntry = 0;
    bool nameZeroOnEntry = false;
};

// What QueryDeviceInfo answers at one index.
struct SlotAnswer {
    uint32_t productId = 0x8002;
    std::string name = "Marrowgate";
    // The name length written back; by default the number of characters written, which is
    // the name's length capped at the capacity passed in.
    std::optional<uint32_t> reportedLength;
    uint32_t status = OLVANE_OK;
    // A failing query that writes nothing at all through its out pointers.
    bool writesNothing = false;
};

struct Script {
    uint32_t deviceMask = 0x1;
    std::array<SlotAnswer, 8> answers{};
    // Results of successive DIO_Configure calls; once empty, every call returns 0.
    std::deque<uint32_t> configureResults;
    // What DIO_ReadAll writes; with readAllWritesNothing the buffer is left as it was.
    std::array<uint8_t, 6> levels{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool readAllWritesNothing = false;
    uint32_t readAllStatus = OLVANE_OK;
    uint32_t writeStatus = OLVANE_OK;
    // Runs after each call is logged, before it answers: lets a test change the script
    // in the middle of a sequence (a board unplugged between two detections).
    std::function<void(const Call &)> onCall;
};

// The one script and log of the process. reset() restores the defaults above and clears
// the log.
Script &script();
std::vector<Call> &calls();
void reset();

// The calls of one function, in order.
std::vector<Call> callsOf(Function function);

} // namespace olvane_double
