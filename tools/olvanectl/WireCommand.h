// SPDX-License-Identifier: MIT
// The commands of the bench's wires: wire FROM TO with its delay, inversion and bounce, and
// unwire TO or --all. The words are judged before the bench is opened.
#pragma once

#include "BenchFile.h"
#include "BenchLock.h"
#include "ExitStatus.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace olvanectl {

// wire FROM TO [--delay SECONDS] [--invert] [--bounce COUNT --bounce-time SECONDS]
struct WireWords {
    std::string from;
    std::string to;
    std::optional<std::string> delay;
    bool invert = false;
    std::optional<std::string> bounce;
    std::optional<std::string> bounceTime;
};

// unwire TO, or unwire --all
struct UnwireWords {
    std::optional<std::string> to;
    bool all = false;
};

ExitStatus wireCommand(const olvane::bench::BenchLocation &location, const WireWords &words);
ExitStatus unwireCommand(const olvane::bench::BenchLocation &location, const UnwireWords &words);

// Under the lock, as the board in the slot is unplugged: removes the wires with an end on
// it, and says so on standard output.
void unwireForUnplug(const olvane::bench::BenchLock &lock, std::size_t slot);

// "1:B0.5"
std::string wireEndName(std::size_t slot, std::size_t line);
// A time of whole microseconds in seconds: "0.004", "1", "0.000250".
std::string microsecondsText(uint64_t us);

} // namespace olvanectl
