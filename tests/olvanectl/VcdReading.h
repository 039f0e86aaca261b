// SPDX-License-Identifier: MIT
// Reading back a VCD file that olvanectl record wrote: the wires it declares and every
// value each wire takes, with its time.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct VcdTrace {
    std::string timescale;
    std::vector<std::string> wires; // in the order declared
    // For each wire: (time in us, value) from the initial value at time 0 on.
    std::map<std::string, std::vector<std::pair<uint64_t, bool>>> values;
    uint64_t lastTime = 0;
    std::string error; // what was malformed; empty when the file read well
};

inline VcdTrace readVcd(const std::string &text) {
    VcdTrace trace;
    std::map<std::string, std::string> nameOfId;
    std::istringstream in(text);
    std::string word;
    bool definitions = true;
    uint64_t time = 0;
    while (in >> word) {
        if (definitions) {
            if (word == "$timescale") {
                std::string unit, end;
                in >> trace.timescale >> unit >> end;
                trace.timescale += " " + unit;
            } else if (word == "$var") {
                std::string type, width, id, name, end;
                in >> type >> width >> id >> name >> end;
                if (type != "wire" || width != "1" || end != "$end") {
                    trace.error = "odd declaration of " + name;
                }
                nameOfId[id] = name;
                trace.wires.push_back(name);
            } else if (word == "$enddefinitions") {
                in >> word;
                definitions = false;
            }
            continue;
        }
        if (word == "$dumpvars" || word == "$end") {
            continue;
        }
        if (word[0] == '#') {
            const uint64_t next = std::stoull(word.substr(1));
            if (next < time) {
                trace.error = "time goes backwards at " + word;
            }
            time = next;
            trace.lastTime = time;
        } else if ((word[0] == '0' || word[0] == '1') && nameOfId.contains(word.substr(1))) {
            trace.values[nameOfId[word.substr(1)]].emplace_back(time, word[0] == '1');
        } else {
            trace.error = "unexpected '" + word + "'";
        }
    }
    if (definitions) {
        trace.error = "no $enddefinitions";
    }
    return trace;
}
