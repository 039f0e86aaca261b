// SPDX-License-Identifier: MIT
// What a command asks for, judged before any device call is made: each of its metrics
// named by alias or by name, of the right type and in range, and writable. A DCMD whose
// metrics all pass becomes one plan: every configuration metric (Output, Latch, Tristate)
// folded into one DIO_Configure, then the line writes in the order of its metrics. A DCMD
// of which any metric fails is refused whole, naming the first that failed.
#pragma once

#include "BoardMetrics.h"

#include <SparkplugPayload.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sparkplug {

struct LineWriteStep {
    unsigned line = 0;
    bool high = false;
    friend bool operator==(const LineWriteStep &, const LineWriteStep &) = default;
};

struct BoardCommandPlan {
    // The parts of one DIO_Configure; a part left empty keeps what is held.
    std::array<std::optional<bool>, OLVANE_PORT_COUNT> outputs{};
    std::array<std::optional<uint8_t>, OLVANE_PORT_COUNT> latches{};
    std::optional<bool> tristate;
    std::vector<LineWriteStep> writes; // after the DIO_Configure, in metric order

    bool configures() const;
    friend bool operator==(const BoardCommandPlan &, const BoardCommandPlan &) = default;
};

template <typename Plan> struct Judged {
    std::optional<Plan> plan;
    std::string refusal; // why, when there is no plan
};

// A DCMD for board device.
Judged<BoardCommandPlan> planBoardCommand(unsigned device, const CommandPayload &command);

struct NodeCommandPlan {
    bool rebirth = false;
    friend bool operator==(const NodeCommandPlan &, const NodeCommandPlan &) = default;
};

// An NCMD: Node Control/Rebirth is its one writable metric.
Judged<NodeCommandPlan> planNodeCommand(const CommandPayload &command);

} // namespace sparkplug
