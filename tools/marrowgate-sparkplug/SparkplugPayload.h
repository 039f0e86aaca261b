// SPDX-License-Identifier: MIT
// The Sparkplug B payloads of marrowgate-sparkplug, as plain structs: the births, data and
// deaths that the node publishes are built from a Payload, and the commands it receives
// (NCMD, DCMD) are read into a CommandPayload. The protobuf code behind them is generated
// from SparkplugPayload.proto and stays inside SparkplugPayload.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sparkplug {

// The metric data types (Metric.datatype on the wire), by their numbers.
enum class DataType : uint32_t {
    Unknown = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
    Text = 14,
    Uuid = 15,
    DataSet = 16,
    Bytes = 17,
    File = 18,
    Template = 19,
    PropertySet = 20,
    PropertySetList = 21,
    Int8Array = 22,
    Int16Array = 23,
    Int32Array = 24,
    Int64Array = 25,
    UInt8Array = 26,
    UInt16Array = 27,
    UInt32Array = 28,
    UInt64Array = 29,
    FloatArray = 30,
    DoubleArray = 31,
    BooleanArray = 32,
    StringArray = 33,
    DateTimeArray = 34,
};

// "Boolean", "UInt8", ... as Sparkplug names the type of that number; "type 99" for a
// number it does not define (a command may carry any).
std::string dataTypeName(uint32_t type);

// A metric without a value: is_null on the wire, with its type all the same.
struct Null {
    DataType type = DataType::Unknown;
    friend bool operator==(const Null &, const Null &) = default;
};

// The value of a metric that the node publishes, whose alternative gives its type:
// Boolean, UInt8, UInt32, UInt64, Int64 and String (UTF-8: see Latin1Text.h for a
// board's name).
using MetricValue = std::variant<Null, bool, uint8_t, uint32_t, uint64_t, int64_t, std::string>;

DataType typeOf(const MetricValue &value);

struct Metric {
    // Births carry both; data messages the alias alone.
    std::optional<std::string> name;
    std::optional<uint64_t> alias;
    uint64_t timestamp = 0; // UTC milliseconds of the read that saw the value
    MetricValue value;
};

struct Payload {
    uint64_t timestamp = 0;      // UTC milliseconds when the message is sent
    std::optional<uint64_t> seq; // every message of a node but its NDEATH
    std::vector<Metric> metrics;
};

// The bytes of the payload. Every metric carries its data type, also in a data message, as
// Eclipse Tahu sends it: its decoder reads a value through the type that comes with it.
std::vector<uint8_t> encodePayload(const Payload &payload);

// The value of a metric of a command, as the wire carries it; the program judges whether
// its kind fits the metric it names (a Boolean, a UInt8 latch, ...).
struct NoValue { // neither a value nor is_null
    friend bool operator==(const NoValue &, const NoValue &) = default;
};
struct IntValue { // int_value: Int8 to Int32, UInt8, UInt16
    uint32_t value = 0;
    friend bool operator==(const IntValue &, const IntValue &) = default;
};
struct LongValue { // long_value: Int64, UInt32, UInt64, DateTime
    uint64_t value = 0;
    friend bool operator==(const LongValue &, const LongValue &) = default;
};
struct StringValue { // string_value, as received (not checked for UTF-8)
    std::string value;
    friend bool operator==(const StringValue &, const StringValue &) = default;
};
struct OtherValue {         // a float, double, bytes, data set, template or extension value
    std::string_view field; // "float_value", ...: no command takes these
    friend bool operator==(const OtherValue &, const OtherValue &) = default;
};
using CommandValue =
    std::variant<NoValue, Null, bool, IntValue, LongValue, StringValue, OtherValue>;

struct CommandMetric {
    std::optional<std::string> name; // bytes as received
    std::optional<uint64_t> alias;
    std::optional<uint32_t> datatype; // any number the sender put there
    std::optional<uint64_t> timestamp;
    CommandValue value; // Null when is_null is set, whatever else came with it
    friend bool operator==(const CommandMetric &, const CommandMetric &) = default;
};

struct CommandPayload {
    std::optional<uint64_t> timestamp;
    std::optional<uint64_t> seq;
    std::vector<CommandMetric> metrics;
    friend bool operator==(const CommandPayload &, const CommandPayload &) = default;
};

// What decodeCommand made of a message: the payload, or why the bytes are not one.
struct CommandDecoding {
    std::optional<CommandPayload> payload;
    std::string error; // empty when payload is set
};

// Reads an NCMD or DCMD payload. Malformed bytes (a truncated field, a wrong wire type, a
// length past the end, a metric that carries two values) give an error naming what is
// wrong, never a crash; fields that the node does not use are skipped.
CommandDecoding decodeCommand(std::span<const uint8_t> bytes);

} // namespace sparkplug
