// SPDX-License-Identifier: MIT
// The stand-in device library linked into a C++ test (olvane_standin_static): its script
// set through standin_control.h, and its log read back as calls, each line parsed as the
// stand-in's comment describes it, so that a C++ test reads the log as a Python one does.
#pragma once

#include "standin_control.h"

#include <OLVANE.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class Function { GetDevices, QueryDeviceInfo, DioConfigure, DioReadAll, DioWrite1 };

// One logged call, with the arguments that matter for each function.
struct Call {
    std::string text; // the line as logged
    Function function = Function::GetDevices;
    int32_t deviceIndex = 0;
    int32_t tristate = 0;                          // DIO_Configure
    uint16_t mask = 0;                             // DIO_Configure: *DirectionMask
    std::array<uint8_t, OLVANE_PORT_COUNT> data{}; // DIO_Configure
    int32_t line = 0;                              // DIO_Write1
    int32_t level = 0;                             // DIO_Write1
    uint32_t result = 0; // the status, or the mask that GetDevices returned
};

// A log line parsed: "DIO_Configure 0 1 0x0005 010203040506 -> 0" and the like.
inline Call parseCall(std::string_view text) {
    Call call;
    call.text = std::string(text);
    std::istringstream words{call.text};
    std::string name;
    words >> name;
    std::vector<std::string> arguments;
    for (std::string word; words >> word && word != "->";) {
        arguments.push_back(word);
    }
    std::string result;
    words >> result;
    call.result = static_cast<uint32_t>(std::stoul(result, nullptr, 0));
    const auto number = [&](std::size_t at) {
        return static_cast<int32_t>(std::stol(arguments.at(at), nullptr, 0));
    };
    if (name == "GetDevices") {
        call.function = Function::GetDevices;
        return call;
    }
    call.deviceIndex = number(0);
    if (name == "QueryDeviceInfo") {
        call.function = Function::QueryDeviceInfo;
    } else if (name == "DIO_Configure") {
        call.function = Function::DioConfigure;
        call.tristate = number(1);
        call.mask = static_cast<uint16_t>(number(2));
        const std::string &data = arguments.at(3);
        for (std::size_t port = 0; port < call.data.size() && 2 * port + 1 < data.size(); ++port) {
            call.data[port] =
                static_cast<uint8_t>(std::stoul(data.substr(2 * port, 2), nullptr, 16));
        }
    } else if (name == "DIO_ReadAll") {
        call.function = Function::DioReadAll;
    } else {
        call.function = Function::DioWrite1;
        call.line = number(1);
        call.level = number(2);
    }
    return call;
}

// Every call since the last standin_reset or standin_clear_calls, in order.
inline std::vector<Call> calls() {
    std::vector<Call> all;
    const std::size_t count = standin_call_count();
    all.reserve(count);
    for (std::size_t number = 0; number < count; ++number) {
        all.push_back(parseCall(standin_call(number)));
    }
    return all;
}

inline int countOf(Function function) {
    const std::vector<Call> all = calls();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [function](const Call &call) {
        return call.function == function;
    }));
}

// The calls other than GetDevices: those that touch a board.
inline int boardCalls() {
    return static_cast<int>(standin_call_count()) - countOf(Function::GetDevices);
}

inline void setLevels(unsigned slot, const std::array<uint8_t, OLVANE_PORT_COUNT> &levels) {
    standin_set_levels(slot, levels.data());
}

inline void setBoard(unsigned slot, uint32_t productId, std::string_view name) {
    standin_set_board(slot, productId, name.data(), name.size());
}

inline const char *functionName(Function function) {
    switch (function) {
    case Function::GetDevices:
        return "GetDevices";
    case Function::QueryDeviceInfo:
        return "QueryDeviceInfo";
    case Function::DioConfigure:
        return "DIO_Configure";
    case Function::DioReadAll:
        return "DIO_ReadAll";
    case Function::DioWrite1:
        return "DIO_Write1";
    }
    return "";
}

// From now on, every call of function whose arguments pass returns status; with a
// callNumber, only its callNumber-th call (from 1, since the log was last cleared) does.
// Replaces any failure set before.
inline void failWith(Function function, uint32_t status, unsigned callNumber = 0) {
    std::string failure = functionName(function);
    if (callNumber != 0) {
        failure += "#" + std::to_string(callNumber);
    }
    failure += "=" + std::to_string(status);
    standin_set_failures(failure.c_str());
}

} // namespace standin
