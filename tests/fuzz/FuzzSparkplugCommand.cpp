// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the Sparkplug B command decoder, as anyone allowed to publish on a
// node's NCMD or DCMD topic may send them. Under the sanitizers a read past the input, or a
// callback that nanopb calls through the wrong member, aborts at once; the checks below
// catch a refusal without a reason, a payload read as more than the bytes that carried it,
// and a command that does not read back the same once the node's own encoder has written
// it again (every metric whose value is of a type the node publishes).
#include <SparkplugPayload.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace {

using sparkplug::CommandMetric;
using sparkplug::DataType;

void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz_sparkplug_command: %s\n", what);
        std::abort();
    }
}

bool is(const CommandMetric &metric, DataType type) {
    return metric.datatype == static_cast<uint32_t>(type);
}

// The value as the node would publish it, when its data type says one of the node's own.
std::optional<sparkplug::MetricValue> publishable(const CommandMetric &metric) {
    if (const auto *null = std::get_if<sparkplug::Null>(&metric.value);
        null != nullptr && metric.datatype) {
        return *null;
    }
    if (const bool *boolean = std::get_if<bool>(&metric.value);
        boolean != nullptr && is(metric, DataType::Boolean)) {
        return *boolean;
    }
    if (const auto *integer = std::get_if<sparkplug::IntValue>(&metric.value);
        integer != nullptr && is(metric, DataType::UInt8) && integer->value <= 0xFF) {
        return static_cast<uint8_t>(integer->value);
    }
    if (const auto *text = std::get_if<sparkplug::StringValue>(&metric.value);
        text != nullptr && is(metric, DataType::String)) {
        return text->value;
    }
    const auto *number = std::get_if<sparkplug::LongValue>(&metric.value);
    if (number == nullptr) {
        return std::nullopt;
    }
    if (is(metric, DataType::UInt32) && number->value <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(number->value);
    }
    if (is(metric, DataType::UInt64)) {
        return number->value;
    }
    if (is(metric, DataType::Int64)) {
        return static_cast<int64_t>(number->value);
    }
    return std::nullopt;
}

// The payload as encodePayload takes it, when every field can be written again as it came.
std::optional<sparkplug::Payload> writable(const sparkplug::CommandPayload &command) {
    if (!command.timestamp) {
        return std::nullopt;
    }
    sparkplug::Payload payload{*command.timestamp, command.seq, {}};
    for (const CommandMetric &metric : command.metrics) {
        std::optional<sparkplug::MetricValue> value = publishable(metric);
        if (!value || !metric.timestamp) {
            return std::nullopt;
        }
        payload.metrics.push_back(
            {metric.name, metric.alias, *metric.timestamp, std::move(*value)});
    }
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const sparkplug::CommandDecoding decoding = sparkplug::decodeCommand(std::span(bytes, size));
    if (!decoding.payload) {
        check(!decoding.error.empty(), "a refusal without a reason");
        return 0;
    }
    check(decoding.error.empty(), "a reason given with a payload");
    const sparkplug::CommandPayload &command = *decoding.payload;
    // Each metric takes at least its tag and length: two bytes.
    check(command.metrics.size() <= size / 2, "more metrics than the bytes could carry");
    for (const CommandMetric &metric : command.metrics) {
        const auto *text = std::get_if<sparkplug::StringValue>(&metric.value);
        check(metric.name.value_or("").size() < size, "a name longer than the input");
        check(text == nullptr || text->value.size() < size, "a string longer than the input");
    }
    if (const std::optional<sparkplug::Payload> payload = writable(command)) {
        const sparkplug::CommandDecoding again =
            sparkplug::decodeCommand(sparkplug::encodePayload(*payload));
        check(again.payload.has_value(), "our own encoding is refused");
        check(*again.payload == command, "a command reads differently once written again");
    }
    return 0;
}
