// SPDX-License-Identifier: MIT
// A stand-in for the device library whose every answer comes from a script that the fuzz
// target fills from its input. It writes only where a well-behaved library may (never
// past the capacity it is given), but the lengths and ids it reports are anything at all:
// the answers of a faulty library, which the stand-in library (tests/standin) never gives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scripted_library {

// What QueryDeviceInfo does at one index.
struct QueryAnswer {
    uint32_t status = 0;
    bool writesProductId = true;
    uint32_t productId = 0;
    bool writesNameLength = true;
    uint32_t nameLength = 0; // reported back, whatever was written
    std::string nameBytes;   // written into the buffer, cut at the capacity passed in
};

struct Script {
    uint32_t deviceMask = 0;
    std::array<QueryAnswer, 8> answers{};
};

// What the dialog passed to one QueryDeviceInfo call.
struct QueryCall {
    int32_t deviceIndex = 0;
    uint32_t capacityOnEntry = 0;
    bool reservedNull = true;
    std::size_t bytesWritten = 0;
};

struct Log {
    int getDevicesCalls = 0;
    std::vector<QueryCall> queries;
    int otherCalls = 0; // configure, read and write: the dialog must make none
};

Script &script();
Log &log();

} // namespace scripted_library
