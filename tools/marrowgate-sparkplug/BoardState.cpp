// SPDX-License-Identifier: MIT
#include "BoardState.h"

#include <utility>

namespace sparkplug {

namespace {

// The value of a held part that may be unknown: null with the metric's type until known.
template <typename T> MetricValue heldValue(const std::optional<T> &part, DataType type) {
    if (!part) {
        return Null{type};
    }
    return MetricValue{*part};
}

} // namespace

// Metrics start as nulls of their own type, except the lines, which start as false. setLevels
// skips its work when the bytes equal levels_, so the line values have to agree with levels_ from
// the start.
BoardState::BoardState() {
    for (std::size_t metric = 0; metric < kBoardMetricCount; ++metric) {
        current_[metric] = Null{boardMetricType(metric)};
    }
    for (unsigned line = 0; line < OLVANE_LINE_COUNT; ++line) {
        current_[kFirstLineMetric + line] = false;
    }
    published_ = current_;
}

// An equal value leaves the time and the edge count alone, so changedAt_ is the time of the last
// real change and edges_ counts the changes since the last publication.
void BoardState::set(std::size_t metric, MetricValue value, uint64_t time) {
    if (current_[metric] == value) {
        return;
    }
    current_[metric] = std::move(value);
    changedAt_[metric] = time;
    ++edges_[metric];
    changed_ = true;
}

void BoardState::setLevels(const board::PortBytes &levels, uint64_t time) {
    // Set even when no level changed, because birthMetrics stamps its metrics with the time of the
    // last read.
    lastRead_ = time;
    if (levels == levels_) {
        return;
    }
    levels_ = levels;
    for (unsigned line = 0; line < OLVANE_LINE_COUNT; ++line) {
        set(kFirstLineMetric + line, board::lineLevel(levels, line), time);
    }
}

// A part that is unknown is stored as null, so becoming known counts as a change like any other.
// lastRead_ is not touched here.
void BoardState::setHeld(const held::HeldBoard &held, uint64_t time) {
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        set(kFirstOutputMetric + port, heldValue(held.portIsOutput(port), DataType::Boolean), time);
        set(kFirstLatchMetric + port, heldValue(held.latch(port), DataType::UInt8), time);
    }
    set(kTristateMetric, heldValue(held.tristate(), DataType::Boolean), time);
}

void BoardState::setProperties(uint32_t productId, std::string name, uint64_t time) {
    set(kProductIdMetric, productId, time);
    set(kNameMetric, std::move(name), time);
    // Moves on at every call, even if both values are the same as before.
    propertiesRead_ = time;
}

std::vector<Metric> BoardState::birthMetrics(unsigned device) {
    std::vector<Metric> metrics;
    metrics.reserve(kBoardMetricCount);
    for (std::size_t metric = 0; metric < kBoardMetricCount; ++metric) {
        const bool property = boardMetric(metric).kind == MetricKind::Property;
        metrics.push_back({boardMetricName(metric), boardMetricAlias(device, metric),
                           property ? propertiesRead_ : lastRead_, current_[metric]});
    }
    // The birth carries every current value, so it becomes the new baseline. Changes still waiting
    // are dropped here, and their edges are not reported as folded.
    published_ = current_;
    edges_.fill(0);
    changed_ = false;
    return metrics;
}

bool BoardState::hasChanges() {
    // The flag spares the comparison of all metrics when nothing was set. A line that went true
    // and back to false clears it again, but its two edges stay counted for the next takeChanges.
    changed_ = changed_ && current_ != published_;
    return changed_;
}

BoardState::Changes BoardState::takeChanges(unsigned device) {
    Changes changes;
    for (std::size_t metric = 0; metric < kBoardMetricCount; ++metric) {
        if (current_[metric] != published_[metric]) {
            // Sent without a name, so the alias alone identifies the metric.
            changes.metrics.push_back({std::nullopt, boardMetricAlias(device, metric),
                                       changedAt_[metric], current_[metric]});
            // One edge is the published one and the rest are folded: false, true, false, true
            // makes three edges and adds 2.
            changes.folded += edges_[metric] > 0 ? edges_[metric] - 1 : 0;
        } else {
            // Changed and back again: none of its edges is published.
            changes.folded += edges_[metric];
        }
    }
    // Later changes are measured against what was just taken, so a second call straight away
    // returns no metrics and a folded count that gains nothing.
    published_ = current_;
    edges_.fill(0);
    changed_ = false;
    return changes;
}

} // namespace sparkplug
