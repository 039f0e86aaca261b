// SPDX-License-Identifier: MIT
// What the node publishes of one board: the current value of each of its metrics (as the
// last read or this node's own device calls left it, with the time of the read or call that
// saw it), what it last published of each, and the changes in between. The births carry
// every metric; a DDATA carries only the metrics whose value differs from what was last
// published. While the broker has no room, changes wait here: each change of a metric is
// an edge, and the edges that are never published alone (a line that went up and down
// again, or up twice before the DDATA that carries its last level) are counted as folded.
#pragma once

#include "BoardMetrics.h"

#include <BoardLevels.h>
#include <HeldBoard.h>
#include <SparkplugPayload.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sparkplug {

class BoardState {
public:
    // Nothing known: lines low, held parts null, no properties; nothing published.
    BoardState();

    // The levels of a read made at time (UTC milliseconds).
    void setLevels(const board::PortBytes &levels, uint64_t time);
    // The directions, latches and tristate as the held state knows them (null where this
    // process has not set them), after a device call made at time.
    void setHeld(const held::HeldBoard &held, uint64_t time);
    // What QueryDeviceInfo reported at time; name as UTF-8.
    void setProperties(uint32_t productId, std::string name, uint64_t time);

    // Every metric, named and aliased, for a DBIRTH of board device; from then on, nothing is
    // pending. Lines and held parts carry the time of the last read, the properties the time
    // of their query.
    std::vector<Metric> birthMetrics(unsigned device);

    // Whether a DDATA is due: some metric differs from what was last published.
    bool hasChanges();
    struct Changes {
        std::vector<Metric> metrics; // by alias, each with the time that saw its value
        uint64_t folded = 0;         // edges that this DDATA folds away
    };
    // The metrics of a DDATA of board device; from then on, nothing is pending.
    Changes takeChanges(unsigned device);

private:
    void set(std::size_t metric, MetricValue value, uint64_t time);

    std::array<MetricValue, kBoardMetricCount> current_;
    std::array<MetricValue, kBoardMetricCount> published_;
    std::array<uint64_t, kBoardMetricCount> changedAt_{};
    std::array<uint64_t, kBoardMetricCount> edges_{}; // changes since last published
    // What the last read saw, so that a read that changed nothing costs one comparison.
    board::PortBytes levels_{};
    // Set by any change since the last publication; cleared when nothing differs after all.
    bool changed_ = false;
    uint64_t lastRead_ = 0;
    uint64_t propertiesRead_ = 0;
};

} // namespace sparkplug
