// SPDX-License-Identifier: MIT
// The metrics of the node and of one board: their names, types and aliases, in the order
// that the births list them. A board's metric number I (table order) is:
//   0..47   Lines/A0.0 ... Lines/C1.7      Boolean  the line's level (DIO_ReadAll)
//   48..53  Ports/A0/Output ... C1/Output  Boolean  the held direction
//   54..59  Ports/A0/Latch ... C1/Latch    UInt8    the held latch
//   60      Tristate                       Boolean  held
//   61      Properties/Product Id          UInt32   QueryDeviceInfo
//   62      Properties/Name                String   QueryDeviceInfo
// and has the alias 1000 * (B + 1) + I on board B (device index B), so that no two metrics
// of the node share one; the node's own metrics have the aliases 0..6.
#pragma once

#include <SparkplugPayload.h>

#include <OLVANE.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sparkplug {

// ---- One board ---------------------------------------------------------------------------

inline constexpr std::size_t kFirstLineMetric = 0;
inline constexpr std::size_t kFirstOutputMetric = kFirstLineMetric + OLVANE_LINE_COUNT;
inline constexpr std::size_t kFirstLatchMetric = kFirstOutputMetric + OLVANE_PORT_COUNT;
inline constexpr std::size_t kTristateMetric = kFirstLatchMetric + OLVANE_PORT_COUNT;
inline constexpr std::size_t kProductIdMetric = kTristateMetric + 1;
inline constexpr std::size_t kNameMetric = kProductIdMetric + 1;
inline constexpr std::size_t kBoardMetricCount = kNameMetric + 1;

// What a board's metric stands for, and so what a command of it does.
enum class MetricKind {
    Line,     // a write drives the line: one DIO_Write1
    Output,   // the port's direction: part of one DIO_Configure
    Latch,    // the port's eight latches: part of one DIO_Configure
    Tristate, // part of one DIO_Configure
    Property, // read only
};

struct BoardMetric {
    MetricKind kind = MetricKind::Line;
    unsigned index = 0; // the line, or the port; 0 for the others
};

BoardMetric boardMetric(std::size_t metric);
std::string boardMetricName(std::size_t metric);
DataType boardMetricType(std::size_t metric);
// The metric of this exact name (as bytes: no case folded, no space trimmed).
std::optional<std::size_t> boardMetricNamed(std::string_view name);

inline constexpr uint64_t kBoardAliasBase = 1000;

inline uint64_t boardMetricAlias(unsigned device, std::size_t metric) {
    return kBoardAliasBase * (device + 1) + metric;
}

// The board's metric number that an alias names on that board, if it names one there.
std::optional<std::size_t> boardMetricOfAlias(unsigned device, uint64_t alias);

// ---- The node ----------------------------------------------------------------------------

// The node's own metrics, their aliases by number.
enum class NodeMetric : uint64_t {
    BdSeq = 0,           // Int64
    Rebirth = 1,         // Node Control/Rebirth, Boolean, false in the NBIRTH
    Version = 2,         // Properties/Version, String
    Coalesced = 3,       // Node Info/Coalesced, UInt64
    CommandsDone = 4,    // Node Info/Commands Done, UInt64
    CommandsRefused = 5, // Node Info/Commands Refused, UInt64
    ReadsFailed = 6,     // Node Info/Reads Failed, UInt64
};
inline constexpr std::size_t kNodeMetricCount = 7;

std::string_view nodeMetricName(NodeMetric metric);
std::optional<NodeMetric> nodeMetricNamed(std::string_view name);
std::optional<NodeMetric> nodeMetricOfAlias(uint64_t alias);

inline uint64_t nodeMetricAlias(NodeMetric metric) {
    return static_cast<uint64_t>(metric);
}

} // namespace sparkplug
