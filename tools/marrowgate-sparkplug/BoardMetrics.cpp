// SPDX-License-Identifier: MIT
#include "BoardMetrics.h"

#include <BoardNames.h>

#include <array>

namespace sparkplug {

// Translates between a metric's number, name, type and alias, for the boards and for the node. The
// number is the pivot: boardMetric sorts it into a kind and an index by comparing it with the
// ascending starts of the table's sections, so 50 is Output with index 2, and whatever lies past
// Tristate is a Property. Names and types are derived from that kind, while the lookups by name
// search tables in number order, and those by alias check the range and then convert.
BoardMetric boardMetric(std::size_t metric) {
    if (metric < kFirstOutputMetric) {
        return {MetricKind::Line, static_cast<unsigned>(metric - kFirstLineMetric)};
    }
    if (metric < kFirstLatchMetric) {
        return {MetricKind::Output, static_cast<unsigned>(metric - kFirstOutputMetric)};
    }
    if (metric < kTristateMetric) {
        return {MetricKind::Latch, static_cast<unsigned>(metric - kFirstLatchMetric)};
    }
    if (metric == kTristateMetric) {
        return {MetricKind::Tristate, 0};
    }
    return {MetricKind::Property, 0};
}

// Metric 53 is 48 + 5, so it is the output of port 5 and reads "Ports/C1/Output".
std::string boardMetricName(std::size_t metric) {
    const BoardMetric what = boardMetric(metric);
    switch (what.kind) {
    case MetricKind::Line:
        return "Lines/" + board::lineName(what.index);
    case MetricKind::Output:
        return "Ports/" + std::string(board::portName(what.index)) + "/Output";
    case MetricKind::Latch:
        return "Ports/" + std::string(board::portName(what.index)) + "/Latch";
    case MetricKind::Tristate:
        return "Tristate";
    case MetricKind::Property:
        // The kind does not tell the two properties apart, so the number decides after the switch.
        break;
    }
    return metric == kProductIdMetric ? "Properties/Product Id" : "Properties/Name";
}

// Has to agree with the values that BoardState stores, since it also gives the type of the null
// that stands for a value not yet known.
DataType boardMetricType(std::size_t metric) {
    switch (boardMetric(metric).kind) {
    case MetricKind::Line:
    case MetricKind::Output:
    case MetricKind::Tristate:
        return DataType::Boolean;
    case MetricKind::Latch:
        return DataType::UInt8;
    case MetricKind::Property:
        break;
    }
    return metric == kProductIdMetric ? DataType::UInt32 : DataType::String;
}

namespace {

// Built once: a lookup by name runs for every metric of every command that names one.
const std::array<std::string, kBoardMetricCount> &boardMetricNames() {
    // Filled at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::array<std::string, kBoardMetricCount> names = [] {
        std::array<std::string, kBoardMetricCount> all;
        for (std::size_t metric = 0; metric < kBoardMetricCount; ++metric) {
            all[metric] = boardMetricName(metric);
        }
        return all;
    }();
    return names;
}

// The order must follow the values of NodeMetric: nodeMetricName uses the value as an index here,
// and nodeMetricNamed turns the index back into the value. A new metric needs its name at the
// matching place.
constexpr std::array<std::string_view, kNodeMetricCount> kNodeMetricNames = {
    "bdSeq",
    "Node Control/Rebirth",
    "Properties/Version",
    "Node Info/Coalesced",
    "Node Info/Commands Done",
    "Node Info/Commands Refused",
    "Node Info/Reads Failed",
};

} // namespace

std::optional<std::size_t> boardMetricNamed(std::string_view name) {
    const auto &names = boardMetricNames();
    for (std::size_t metric = 0; metric < names.size(); ++metric) {
        if (names[metric] == name) {
            return metric;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> boardMetricOfAlias(unsigned device, uint64_t alias) {
    const uint64_t first = boardMetricAlias(device, 0);
    // On device 1 the first alias is 2000: 2060 gives metric 60, while 1999 and 2063 give nothing.
    if (alias < first || alias - first >= kBoardMetricCount) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(alias - first);
}

std::string_view nodeMetricName(NodeMetric metric) {
    // at throws std::out_of_range for a value outside the table.
    return kNodeMetricNames.at(static_cast<std::size_t>(metric));
}

std::optional<NodeMetric> nodeMetricNamed(std::string_view name) {
    for (std::size_t metric = 0; metric < kNodeMetricNames.size(); ++metric) {
        if (kNodeMetricNames[metric] == name) {
            return static_cast<NodeMetric>(metric);
        }
    }
    return std::nullopt;
}

std::optional<NodeMetric> nodeMetricOfAlias(uint64_t alias) {
    // The range is checked before the cast, so 6 is the last alias accepted. Board aliases start
    // at 1000 and never fall in this range.
    if (alias >= kNodeMetricCount) {
        return std::nullopt;
    }
    return static_cast<NodeMetric>(alias);
}

} // namespace sparkplug
