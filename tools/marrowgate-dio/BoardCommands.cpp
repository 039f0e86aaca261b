// SPDX-License-Identifier: MIT
#include "BoardCommands.h"

#include "CallStatus.h"

#include <BoardLevels.h>
#include <BoardNames.h>
#include <DeviceError.h>
#include <JsonText.h>
#include <OLVANE.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace dio {

namespace {

constexpr uint32_t kCompatibleProductId = OLVANE_MARROWGATE_PRODUCT_ID;

board::PortBytes readAll(int32_t deviceIndex) {
    board::PortBytes levels{};
    requireSuccess("DIO_ReadAll", deviceIndex, DIO_ReadAll(deviceIndex, levels.data()));
    return levels;
}

constexpr const char *kIdentityFunction = "QueryDeviceInfo";

// What QueryDeviceInfo said of one index: the board's identity when status is OLVANE_OK,
// and otherwise only the status it failed with.
struct BoardInfo {
    int32_t index;
    uint32_t status;
    uint32_t productId;
    std::string name;
};

// A name on one line of text: control characters would break the line, so they show as '?'.
std::string printable(const std::string &name) {
    std::string text = name;
    for (char &c : text) {
        if (std::iscntrl(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    return text;
}

// One argument of get: a line (a number, or a name with a dot) or a port by name; a bare
// number is always a line.
struct Selection {
    bool isPort;
    std::size_t number;
};

Selection parseSelection(const std::string &word) {
    const bool looksLikeLine =
        word.find('.') != std::string::npos ||
        (!word.empty() && (word[0] == '-' || std::isdigit(static_cast<unsigned char>(word[0]))));
    if (looksLikeLine) {
        return {false, parseLineArgument(word)};
    }
    // A word without a digit first or a dot: a port's name, or a mistake. The numbers 0 to
    // 5 that --outputs takes for ports are lines here, so the message offers names alone.
    const auto port = board::parsePort(word);
    if (!port) {
        throw UsageError("bad line or port '" + word + "': expected a line 0 to " +
                         std::to_string(OLVANE_LINE_COUNT - 1) +
                         " or like A1.2, or a port A0, B0, C0, A1, B1 or C1 (a bare number is "
                         "a line)");
    }
    return {true, *port};
}

// The identity of the board at deviceIndex, or the status of the query that failed.
BoardInfo askBoard(int32_t deviceIndex) {
    BoardInfo info{deviceIndex, OLVANE_OK, 0, std::string(OLVANE_NAME_CAPACITY, '\0')};
    uint32_t nameLength = OLVANE_NAME_CAPACITY;
    info.status = QueryDeviceInfo(deviceIndex, &info.productId, &nameLength, info.name.data(),
                                  nullptr, nullptr);
    // A failing call writes nothing through its pointers; a length beyond the capacity
    // would be the library's fault, and is never read past the buffer.
    info.name.resize(info.status == OLVANE_OK ? std::min(nameLength, OLVANE_NAME_CAPACITY) : 0);
    return info;
}

// The identity of the board at deviceIndex; a failing query ends the command.
BoardInfo queryBoard(int32_t deviceIndex) {
    BoardInfo info = askBoard(deviceIndex);
    requireSuccess(kIdentityFunction, deviceIndex, info.status);
    return info;
}

// GetDevices answers 0 for no board and for a bench that cannot be used alike. Only a
// board function has a status that tells them apart, so one query settles it, and a
// broken bench is not passed off as an empty one.
void requireUsableLibrary() {
    constexpr int32_t kAnyIndex = 0;
    uint32_t productId = 0;
    uint32_t nameLength = 0;
    char name[1];
    const uint32_t status =
        QueryDeviceInfo(kAnyIndex, &productId, &nameLength, name, nullptr, nullptr);
    if (status == OLVANE_ERROR_NO_BENCH) {
        throw cli::DeviceError("the board library is unusable: " +
                               failureMessage(kIdentityFunction, kAnyIndex, status) +
                               "; run 'olvanectl status' for the reason");
    }
}

// Every board that GetDevices reports, by index, those whose query fails among them: one
// board that cannot tell its identity must not hide the others.
std::vector<BoardInfo> boardsPresent() {
    const uint32_t present = GetDevices();
    if (present == 0) {
        requireUsableLibrary();
    }
    std::vector<BoardInfo> boards;
    for (int32_t index = 0; index < static_cast<int32_t>(OLVANE_DEVICE_COUNT); ++index) {
        if (((present >> index) & 1u) != 0) {
            boards.push_back(askBoard(index));
        }
    }
    return boards;
}

// The board that -d names, which must be there, as for every other command. Which slot the
// default index names only GetDevices can tell: when it shows the same one board before the
// query and after it, that is the board the query bound. Boards plugged or unplugged in
// between leave the line at -3 rather than risk naming a slot the query did not see.
std::vector<BoardInfo> namedBoard(int32_t deviceIndex) {
    if (deviceIndex != OLVANE_DEFAULT_DEVICE_INDEX) {
        return {queryBoard(deviceIndex)};
    }
    const uint32_t before = GetDevices();
    BoardInfo info = queryBoard(deviceIndex);
    if (const uint32_t after = GetDevices(); after == before && std::has_single_bit(after)) {
        info.index = std::countr_zero(after);
    }
    return {info};
}

// One board of list --json; every board has the same keys, and "error" is null but for a
// board whose query failed, which has no product id or name to show.
std::string jsonBoard(const BoardInfo &b) {
    const bool answered = b.status == OLVANE_OK;
    const std::string error =
        answered ? "null"
                 : "{\"function\": " + cli::jsonString(kIdentityFunction) +
                       ", \"status\": " + std::to_string(b.status) +
                       ", \"name\": " + cli::jsonString(OLVANE_StatusName(b.status)) + "}";
    return "{\"index\": " + std::to_string(b.index) +
           ", \"product_id\": " + (answered ? std::to_string(b.productId) : "null") +
           ", \"name\": " + (answered ? cli::jsonString(b.name) : "null") + ", \"compatible\": " +
           (answered && b.productId == kCompatibleProductId ? "true" : "false") +
           ", \"error\": " + error + "}";
}

void printBoardLine(const BoardInfo &b) {
    if (b.status != OLVANE_OK) {
        std::printf("%d  %s failed: %s\n", b.index, kIdentityFunction,
                    statusText(b.status).c_str());
        return;
    }
    std::printf("%d  0x%08x  %-12s  %s\n", b.index, b.productId,
                b.productId == kCompatibleProductId ? "compatible" : "incompatible",
                printable(b.name).c_str());
}

} // namespace

void listCommand(const CommandWords &words) {
    const std::vector<BoardInfo> boards =
        words.device ? namedBoard(words.deviceIndex()) : boardsPresent();
    if (words.json) {
        std::string out = "{\"boards\": [";
        for (std::size_t i = 0; i < boards.size(); ++i) {
            out += (i == 0 ? "" : ", ") + jsonBoard(boards[i]);
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        if (boards.empty()) {
            std::puts("no board found");
        }
        for (const BoardInfo &b : boards) {
            printBoardLine(b);
        }
    }
    // Every board is shown, and still the call that failed fails the command: a script that
    // checks the status learns of it, and the listing is there for one that reads on.
    std::string failures;
    for (const BoardInfo &b : boards) {
        if (b.status != OLVANE_OK) {
            failures += (failures.empty() ? "" : "; ") +
                        failureMessage(kIdentityFunction, b.index, b.status);
        }
    }
    if (!failures.empty()) {
        throw cli::DeviceError(failures);
    }
}

void getCommand(const CommandWords &words) {
    const int32_t deviceIndex = words.deviceIndex();
    std::vector<Selection> selections;
    for (const std::string &word : words.positional) {
        selections.push_back(parseSelection(word));
    }
    if (selections.empty()) {
        for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
            selections.push_back({true, port});
        }
    }
    const board::PortBytes levels = readAll(deviceIndex);
    const bool json = words.json;
    const bool allPorts = words.positional.empty();
    std::string out = json ? "{" : "";
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const Selection &s = selections[i];
        const std::string name =
            s.isPort ? std::string(board::portName(s.number)) : board::lineName(s.number);
        const unsigned value =
            s.isPort ? levels[s.number] : static_cast<unsigned>(board::lineLevel(levels, s.number));
        if (json) {
            out += (i == 0 ? "" : ", ") + cli::jsonString(name) + ": " + std::to_string(value);
        } else if (allPorts) {
            out += name + " " + board::bits(static_cast<uint8_t>(value)) + "  ";
        } else if (s.isPort) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", value);
            out += name + "=" + hex + "\n";
        } else {
            out += name + "=" + std::to_string(value) + "\n";
        }
    }
    out += json ? "}\n" : allPorts ? "(bits 7..0)\n" : "";
    std::fputs(out.c_str(), stdout);
}

void configCommand(const CommandWords &words) {
    const int32_t deviceIndex = words.deviceIndex();
    uint16_t directionMask = 0;
    for (const std::string &word : splitCommas(words.outputs.value_or(""))) {
        directionMask = static_cast<uint16_t>(directionMask | (1u << parsePortArgument(word)));
    }
    board::PortBytes data;
    data.fill(0xFF);
    if (const auto &dataWord = words.data) {
        const std::vector<std::string> bytes = splitCommas(*dataWord);
        if (bytes.size() != data.size()) {
            throw UsageError("bad --data '" + *dataWord + "': expected six bytes, one per port, " +
                             "separated by commas");
        }
        for (std::size_t port = 0; port < data.size(); ++port) {
            data[port] = parseByte(bytes[port]);
        }
    }
    const bool tristate = parseOnOff("--tristate", words.tristate.value_or("off"));
    requireSuccess("DIO_Configure", deviceIndex,
                   DIO_Configure(deviceIndex, tristate ? 1 : 0, &directionMask, data.data()));
}

void setCommand(const CommandWords &words) {
    const int32_t deviceIndex = words.deviceIndex();
    struct Assignment {
        std::size_t line;
        bool high;
    };
    std::vector<Assignment> assignments;
    for (const std::string &word : words.positional) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            throw UsageError("bad assignment '" + word + "': expected LINE=high or LINE=low");
        }
        assignments.push_back(
            {parseLineArgument(word.substr(0, equals)), parseLevel(word.substr(equals + 1))});
    }
    for (const Assignment &a : assignments) {
        requireSuccess("DIO_Write1", deviceIndex,
                       DIO_Write1(deviceIndex, static_cast<int32_t>(a.line), a.high ? 1 : 0));
    }
}

} // namespace dio
