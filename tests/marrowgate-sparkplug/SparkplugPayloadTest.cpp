// SPDX-License-Identifier: MIT
// The payload codec against itself: what encodePayload writes, decodeCommand reads back
// whole (every type the node publishes, null with its type, names of any bytes, seq and
// timestamps at their limits); commands with values of any kind; and malformed bytes, which
// give an error that says what is wrong, never a crash. Whether the bytes are Sparkplug's
// is for the judges (WireFormatTest.cpp, TahuJudgeTest.cpp).
#include "SparkplugTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using sparkplug::DataType;
using sparkplug::Metric;
using sparkplug::Null;
using sparkplug::Payload;
using sparkplug_testing::describe;

// 18446744073709551615, the largest value a varint field of 64 bits can carry. It stands both as a
// UInt64 value and as a timestamp, so a narrowing or a signed reading anywhere between encoder and
// decoder would change the text compared.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// One payload that must survive the codec. It has no expected text of its own: describe(payload)
// supplies that, so a new case needs only a name and a payload.
struct RoundTrip {
    const char *name;
    Payload payload;
};

// Fields go by position: a Payload is timestamp, seq, metrics; a Metric is name, alias, timestamp,
// value. {} leaves an optional field absent, while "" is a name that is present and has no bytes,
// and the two must not merge. A value's C++ type chooses its data type through typeOf, so the
// explicit int64_t{3} or uint8_t{0xA5} is part of the case: another integer type would publish
// another type.
std::vector<RoundTrip> roundTrips() {
    // Wider than 32 bits, so a timestamp cut to 32 bits on the way would not compare equal.
    const uint64_t t = 1'700'000'000'123;
    return {
        {"every_type_with_name_and_alias",
         {t,
          0,
          {Metric{"bdSeq", 1, t, int64_t{3}}, Metric{"Lines/A0.0", 2, t, true},
           Metric{"Lines/A0.1", 3, t, false}, Metric{"Ports/A0/Latch", 4, t, uint8_t{0xA5}},
           Metric{"Properties/Product Id", 5, t, uint32_t{0xFFFF'FFFF}},
           Metric{"Node Info/Coalesced", 6, t, kMax64},
           Metric{"Properties/Name", 7, t, std::string("Rig 7")}}}},
        {"null_keeps_its_type",
         {t,
          1,
          {Metric{"Ports/A0/Output", 8, t, Null{DataType::Boolean}},
           Metric{"Ports/A0/Latch", 9, t, Null{DataType::UInt8}}}}},
        {"aliases_without_names", {t, 2, {Metric{{}, 2, t, true}, Metric{{}, 4, t, uint8_t{0}}}}},
        {"names_of_no_byte_and_of_every_byte",
         {t,
          3,
          {Metric{"", 10, t, true},
           Metric{sparkplug_testing::everyByte(), 11, t, sparkplug_testing::everyByte()},
           Metric{"Properties/Name", 12, t, std::string()}}}},
        {"negative_int64", {t, 4, {Metric{"bdSeq", 1, t, int64_t{-2}}}}},
        {"seq_and_timestamps_at_their_limits",
         {kMax64, 255, {Metric{"Lines/C1.7", 47, 0, true}, Metric{"Tristate", 48, kMax64, false}}}},
        {"death_without_seq", {t, {}, {Metric{"bdSeq", 1, t, int64_t{255}}}}},
        {"no_metric", {0, 5, {}}},
    };
}

TEST(SparkplugPayload, DecodesWhatItEncodedWhole) {
    for (const RoundTrip &trip : roundTrips()) {
        SCOPED_TRACE(trip.name);
        // The decoder gets only the encoded bytes, so whatever it reports about names, types and
        // absent fields was on the wire.
        const sparkplug::CommandDecoding decoding =
            sparkplug::decodeCommand(sparkplug::encodePayload(trip.payload));
        // Two overloads of describe meet here. The right side takes each type from the value held,
        // the left from the datatype field read, so a null that lost its type would show type=-
        // instead of type=UInt8. A failed decoding becomes "error: ..." and so fails with its
        // reason, without a separate check.
        EXPECT_EQ(describe(decoding), describe(trip.payload));
    }
}

// Commands as other senders may write them, byte by byte: values of every kind, the
// fields that the node does not use (skipped), and is_null winning over a value, as
// Eclipse Tahu reads it.
TEST(SparkplugPayload, ReadsCommandsOfEveryKind) {
    struct Case {
        const char *name;
        // Written by hand and not by encodePayload, so a case can hold field orders, repeats and
        // value kinds that the encoder never produces.
        std::vector<uint8_t> bytes;
        std::string read;
    };
    // A tag is the field number times 8 plus the wire type: 0x12 is field 2 with a length (a
    // metric), 0x20 is field 4 as a varint (its datatype). In the alias case 0x50 is field 10, and
    // 0xC8 0x01 gives 72 + 1 * 128 = 200. From field 16 on a tag takes two bytes, as 0x82 0x01
    // does. When a metric is edited, the length byte after its 0x12 must be edited too.
    const std::vector<Case> cases = {
        {"boolean_by_name",
         {0x08, 0x05, 0x12, 0x0E, 0x0A, 0x08, 'T', 'r', 'i', 's', 't', 'a', 't', 'e', 0x20, 0x0B,
          0x70, 0x01},
         "payload timestamp=5 seq=-\n"
         "metric name=\"Tristate\" alias=- timestamp=- type=Boolean value=true\n"},
        {"uint8_by_alias_with_a_timestamp",
         {0x12, 0x09, 0x10, 0x2A, 0x18, 0x07, 0x20, 0x05, 0x50, 0xC8, 0x01},
         "payload timestamp=- seq=-\n"
         "metric name=- alias=42 timestamp=7 type=UInt8 value=200\n"},
        {"no_datatype_and_no_value",
         {0x12, 0x02, 0x10, 0x03},
         "payload timestamp=- seq=-\nmetric name=- alias=3 timestamp=- type=- value=none\n"},
        {"string_and_long_values",
         {0x12, 0x04, 0x7A, 0x02, 'o', 'n', 0x12, 0x03, 0x58, 0xFF, 0x01},
         "payload timestamp=- seq=-\n"
         "metric name=- alias=- timestamp=- type=- value=\"on\"\n"
         "metric name=- alias=- timestamp=- type=- value=255\n"},
        {"values_no_command_takes",
         {0x12, 0x05, 0x65, 0x00, 0x00, 0xC0, 0x3F, 0x12, 0x09, 0x69, 0,    0,    0,    0,
          0,    0,    0xF8, 0x3F, 0x12, 0x03, 0x82, 0x01, 0x00, 0x12, 0x05, 0x8A, 0x01, 0x02,
          0x08, 0x01, 0x12, 0x03, 0x92, 0x01, 0x00, 0x12, 0x03, 0x9A, 0x01, 0x00},
         "payload timestamp=- seq=-\n"
         "metric name=- alias=- timestamp=- type=- value=other:float_value\n"
         "metric name=- alias=- timestamp=- type=- value=other:double_value\n"
         "metric name=- alias=- timestamp=- type=- value=other:bytes_value\n"
         "metric name=- alias=- timestamp=- type=- value=other:dataset_value\n"
         "metric name=- alias=- timestamp=- type=- value=other:template_value\n"
         "metric name=- alias=- timestamp=- type=- value=other:extension_value\n"},
        {"null_wins_over_a_value",
         {0x12, 0x06, 0x20, 0x0B, 0x38, 0x01, 0x70, 0x01},
         "payload timestamp=- seq=-\nmetric name=- alias=- timestamp=- type=Boolean value=null\n"},
        {"the_last_of_a_field_given_twice_wins",
         {0x12, 0x08, 0x0A, 0x01, 'a', 0x0A, 0x01, 'b', 0x70, 0x01, 0x18, 0x09, 0x18, 0x0A},
         "payload timestamp=- seq=10\n"
         "metric name=\"b\" alias=- timestamp=- type=- value=true\n"},
        {"fields_the_node_does_not_use",
         // uuid, body and an extension's field 6 of the payload; is_historical,
         // is_transient, metadata and properties (with contents) of the metric
         {0x22, 0x01, 'u',  0x2A, 0x01, 0x00, 0x30, 0x01, 0x12, 0x10, 0x28, 0x01, 0x30,
          0x01, 0x42, 0x02, 0x08, 0x01, 0x4A, 0x02, 0x0A, 0x00, 0x10, 0x01, 0x70, 0x00},
         "payload timestamp=- seq=-\nmetric name=- alias=1 timestamp=- type=- value=false\n"},
        {"a_datatype_that_sparkplug_does_not_define",
         {0x12, 0x04, 0x20, 0x63, 0x70, 0x01},
         "payload timestamp=- seq=-\n"
         "metric name=- alias=- timestamp=- type=type 99 value=true\n"},
        {"empty", {}, "payload timestamp=- seq=-\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole text is compared, so a metric too many, or metrics in another order, fails as
        // well as a wrong value.
        EXPECT_EQ(describe(sparkplug::decodeCommand(c.bytes)), c.read);
    }
}

// Bytes that are not a payload: the error says so and where, and nothing is read.
TEST(SparkplugPayload, RefusesMalformedBytesWithAReason) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        // The complete message, compared exactly. A fault inside a metric is placed by its number,
        // counted from 1; a fault at payload level has no number.
        std::string error;
    };
    // Each case breaks one rule. 0x80 has its high bit set and so promises a byte that never
    // comes. 0x3F is 7 * 8 + 7, and wire type 7 does not exist. 0x0D is field 1 with wire type 5,
    // where the timestamp is a varint. 0x72 is field 14 with a length, where a boolean is a
    // varint.
    const std::vector<Case> cases = {
        {"a_varint_cut_short", {0x08, 0x80}, "not a Sparkplug B payload: end-of-stream"},
        {"a_length_past_the_end",
         {0x12, 0x05, 0x08},
         "not a Sparkplug B payload: parent stream too short"},
        {"an_unknown_wire_type", {0x3F}, "not a Sparkplug B payload: invalid wire_type"},
        {"a_known_field_of_the_wrong_wire_type",
         {0x0D, 0, 0, 0, 0},
         "not a Sparkplug B payload: wrong wire type"},
        {"a_zero_tag", {0x00, 0x01}, "not a Sparkplug B payload: zero tag"},
        {"a_name_past_its_metric",
         {0x12, 0x03, 0x0A, 0x05, 'A'},
         "not a Sparkplug B payload: metric 1: parent stream too short"},
        {"a_metric_with_two_values",
         {0x12, 0x04, 0x50, 0x05, 0x70, 0x01},
         "not a Sparkplug B payload: metric 1: it carries more than one value (int_value, "
         "boolean_value)"},
        {"a_second_metric_with_a_string_and_bytes",
         {0x12, 0x02, 0x70, 0x01, 0x12, 0x06, 0x7A, 0x01, 'x', 0x82, 0x01, 0x00},
         "not a Sparkplug B payload: metric 2: it carries more than one value (string_value, "
         "bytes_value)"},
        {"a_boolean_as_a_length",
         {0x12, 0x02, 0x72, 0x01},
         "not a Sparkplug B payload: metric 1: wrong wire type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const sparkplug::CommandDecoding decoding = sparkplug::decodeCommand(c.bytes);
        // No partial result: in the case with a faulty second metric the first one is well formed,
        // and still no payload is given.
        EXPECT_FALSE(decoding.payload.has_value());
        EXPECT_EQ(decoding.error, c.error);
    }
}

} // namespace
