// SPDX-License-Identifier: MIT
// What the engine's tests share: an EdgeNode over the stand-in device library (which logs
// every call and fails the calls a test names), with clocks that the test sets and a log
// that it reads; its messages read back through the codec's own decoder, and the commands
// that a test sends built through its encoder.
#pragma once

#include <BoardMetrics.h>
#include <EdgeNode.h>
#include <SparkplugPayload.h>

#include <StandinCalls.h>

#include "SparkplugTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace node_testing {

using sparkplug::CommandMetric;
using sparkplug::CommandPayload;
using sparkplug::OutgoingMessage;

inline constexpr uint64_t kStartTime = 1'767'225'600'000; // 2026-01-01T00:00:00Z in ms

// A message read back: its topic and its payload as our decoder reads it.
struct Decoded {
    std::string topic;
    CommandPayload payload;

    std::optional<uint64_t> seq() const { return payload.seq; }
    // The metric of this name, or of this alias; fails the test if there is none.
    const CommandMetric &named(const std::string &name) const {
        for (const CommandMetric &metric : payload.metrics) {
            if (metric.name == name) {
                return metric;
            }
        }
        ADD_FAILURE() << "no metric " << name << " in " << topic;
        static const CommandMetric none;
        return none;
    }
    const CommandMetric *aliased(uint64_t alias) const {
        for (const CommandMetric &metric : payload.metrics) {
            if (metric.alias == alias) {
                return &metric;
            }
        }
        return nullptr;
    }
    // "type=UInt8 value=90", "type=Boolean value=null" and the like, as the testing text
    // form writes them.
    static std::string valueOf(const CommandMetric &metric) {
        CommandPayload one;
        one.metrics.push_back(metric);
        const std::string line = sparkplug_testing::describe(one);
        return line.substr(line.find(" type=") + 1, line.size() - line.find(" type=") - 2);
    }
};

inline Decoded decoded(const OutgoingMessage &message) {
    const sparkplug::CommandDecoding decoding = sparkplug::decodeCommand(message.payload);
    EXPECT_TRUE(decoding.payload) << message.topic << ": " << decoding.error;
    return {message.topic, decoding.payload.value_or(CommandPayload{})};
}

inline std::vector<Decoded> decoded(const std::vector<OutgoingMessage> &messages) {
    std::vector<Decoded> all;
    all.reserve(messages.size());
    for (const OutgoingMessage &message : messages) {
        all.push_back(decoded(message));
    }
    return all;
}

inline std::vector<std::string> topicsOf(const std::vector<OutgoingMessage> &messages) {
    std::vector<std::string> topics;
    topics.reserve(messages.size());
    for (const OutgoingMessage &message : messages) {
        topics.push_back(message.topic);
    }
    return topics;
}

// A command metric by name (or, with an alias, by alias alone).
inline sparkplug::Metric byName(const std::string &name, sparkplug::MetricValue value) {
    return {name, std::nullopt, kStartTime, std::move(value)};
}
inline sparkplug::Metric byAlias(uint64_t alias, sparkplug::MetricValue value) {
    return {std::nullopt, alias, kStartTime, std::move(value)};
}

inline std::vector<uint8_t> commandOf(std::vector<sparkplug::Metric> metrics) {
    sparkplug::Payload payload;
    payload.timestamp = kStartTime;
    payload.metrics = std::move(metrics);
    return sparkplug::encodePayload(payload);
}

// An edge node of group G and node N over the stand-in, whose clocks the test moves.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override { standin_reset(); }

    sparkplug::NodeEnvironment environment() {
        sparkplug::NodeEnvironment environment;
        environment.utcMilliseconds = [this] { return utc; };
        environment.monotonicMilliseconds = [this] { return monotonic; };
        environment.log = [this](std::string_view line) { logged.emplace_back(line); };
        return environment;
    }

    sparkplug::EdgeNode &node(bool readOnly = false) {
        if (!node_) {
            node_.emplace(sparkplug::NodeIdentity{"G", "N", readOnly, "1.2.3"}, environment());
        }
        return *node_;
    }

    // Started and online, with the births taken, the log and the calls cleared.
    std::vector<OutgoingMessage> online(int64_t bdSeq = 0, bool readOnly = false) {
        node(readOnly).start();
        std::vector<OutgoingMessage> births = node().births(bdSeq);
        standin_clear_calls();
        logged.clear();
        return births;
    }

    // One period later: the clocks moved on by a millisecond, then a poll.
    std::vector<OutgoingMessage> poll(std::size_t room = 1000) {
        ++utc;
        ++monotonic;
        return node().poll(room);
    }

    std::vector<OutgoingMessage> command(const std::string &device,
                                         std::vector<sparkplug::Metric> metrics) {
        const std::vector<uint8_t> payload = commandOf(std::move(metrics));
        return node().command(device.empty() ? "spBv1.0/G/NCMD/N" : "spBv1.0/G/DCMD/N/" + device,
                              payload);
    }

    uint64_t utc = kStartTime;
    uint64_t monotonic = 5'000;
    std::vector<std::string> logged;

private:
    std::optional<sparkplug::EdgeNode> node_;
};

} // namespace node_testing
