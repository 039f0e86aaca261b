// SPDX-License-Identifier: MIT
#include "StatusReport.h"

#include "BenchSession.h"
#include "BoardLevels.h"
#include "BoardNames.h"
#include "BoardOperations.h"

#include <JsonText.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace olvanectl {

using namespace olvane::bench;

namespace {

constexpr const char *kFunctionNames[kSlotFunctionCount] = {"QueryDeviceInfo", "DIO_Configure",
                                                            "DIO_ReadAll", "DIO_Write1"};

struct SlotSnapshot {
    BoardState board{};
    std::array<uint64_t, kSlotFunctionCount> calls{};
    uint64_t lastReadNs = 0;
};

struct BenchSnapshot {
    std::array<SlotSnapshot, OLVANE_DEVICE_COUNT> slots;
    uint64_t getDevicesCalls = 0;
    uint64_t nowNs = 0;
};

BenchSnapshot takeSnapshot(const BenchSession &session) {
    BenchSnapshot snapshot;
    HeldLock lock(session);
    const Layout &layout = session.layout();
    snapshot.getDevicesCalls = layout.header.getDevicesCalls.load(std::memory_order_relaxed);
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const Slot &source = layout.slots[slot];
        snapshot.slots[slot].board = source.board;
        for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
            snapshot.slots[slot].calls[f] =
                source.statistics.calls[f].load(std::memory_order_relaxed);
        }
        snapshot.slots[slot].lastReadNs =
            source.statistics.lastReadNs.load(std::memory_order_relaxed);
    }
    snapshot.nowNs = monotonicNs();
    return snapshot;
}

std::string hexByte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

void printText(const BenchLocation &location, const BenchSnapshot &snapshot) {
    std::printf("bench %s, GetDevices called %llu times\n", location.describe().c_str(),
                static_cast<unsigned long long>(snapshot.getDevicesCalls));
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const SlotSnapshot &s = snapshot.slots[slot];
        if (s.board.present == 0) {
            std::printf("slot %zu: empty\n", slot);
            continue;
        }
        const std::string name(s.board.name, s.board.nameLength);
        std::printf("slot %zu: product id 0x%08x, name \"%s\"\n", slot, s.board.productId,
                    name.c_str());
        std::string directions, levels, latches, inputs;
        uint8_t levelBytes[OLVANE_PORT_COUNT];
        readLevels(s.board, levelBytes);
        for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
            const bool output = ((s.board.directionMask >> port) & 1) != 0;
            const std::string label = "  " + std::string(board::portName(port));
            directions += label + (output ? " out     " : " in      ");
            levels += label + " " + board::bits(levelBytes[port]);
            latches += label + " " + hexByte(s.board.latches[port]) + "      ";
            inputs += label + " " + hexByte(s.board.inputs[port]) + "      ";
        }
        std::printf("  directions%s tristate %s\n", directions.c_str(),
                    s.board.tristate != 0 ? "on" : "off");
        std::printf("  levels    %s (bits 7..0)\n", levels.c_str());
        std::printf("  latches   %s\n", latches.c_str());
        std::printf("  inputs    %s\n", inputs.c_str());
        std::printf("  calls     ");
        for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
            std::printf("%s%s %llu", f == 0 ? "" : ", ", kFunctionNames[f],
                        static_cast<unsigned long long>(s.calls[f]));
        }
        if (s.lastReadNs == 0) {
            std::printf("; never read\n");
        } else {
            std::printf("; last read %.3f s ago\n",
                        static_cast<double>(snapshot.nowNs - s.lastReadNs) / 1e9);
        }
    }
}

template <typename Format> std::string jsonArray(std::size_t count, Format format) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : ", ") + format(i);
    }
    return out + "]";
}

void printJson(const BenchLocation &location, const BenchSnapshot &snapshot) {
    std::string out = "{\n";
    out += "  \"bench\": " + cli::jsonString(location.path) + ",\n";
    out += "  \"get_devices_calls\": " + std::to_string(snapshot.getDevicesCalls) + ",\n";
    out += "  \"now\": " + std::to_string(snapshot.nowNs) + ",\n";
    out += "  \"slots\": [\n";
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        const SlotSnapshot &s = snapshot.slots[slot];
        out += "    {\"index\": " + std::to_string(slot);
        if (s.board.present == 0) {
            out += ", \"present\": false}";
        } else {
            uint8_t levels[OLVANE_PORT_COUNT];
            readLevels(s.board, levels);
            out += ", \"present\": true";
            out += ", \"product_id\": " + std::to_string(s.board.productId);
            out += ", \"name\": " +
                   cli::jsonString(std::string_view(s.board.name, s.board.nameLength));
            out += ", \"directions\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::string(((s.board.directionMask >> p) & 1) != 0 ? "\"out\""
                                                                                  : "\"in\"");
                   });
            out += std::string(", \"tristate\": ") + (s.board.tristate != 0 ? "true" : "false");
            out += ", \"latches\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(s.board.latches[p]);
                   });
            out += ", \"inputs\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(s.board.inputs[p]);
                   });
            out += ", \"levels\": " + jsonArray(OLVANE_PORT_COUNT, [&](std::size_t p) {
                       return std::to_string(levels[p]);
                   });
            out += ", \"counts\": {";
            for (std::size_t f = 0; f < kSlotFunctionCount; ++f) {
                out += std::string(f == 0 ? "" : ", ") + "\"" + kFunctionNames[f] +
                       "\": " + std::to_string(s.calls[f]);
            }
            out += "}, \"last_read\": " +
                   (s.lastReadNs == 0 ? std::string("null") : std::to_string(s.lastReadNs));
            out += "}";
        }
        out += slot + 1 < OLVANE_DEVICE_COUNT ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

ExitStatus statusCommand(const BenchLocation &location, bool json) {
    BenchSession session(location);
    const BenchSnapshot snapshot = takeSnapshot(session);
    if (json) {
        printJson(location, snapshot);
    } else {
        printText(location, snapshot);
    }
    return ExitStatus::Done;
}

} // namespace olvanectl
