// SPDX-License-Identifier: MIT
// The bytes that encodePayload writes, read by protoc --decode_raw, which knows no .proto:
// it prints each field by its number and its wire form, so a wrong field number or wire
// type in SparkplugPayload.proto shows here, which a round trip through our own decoder
// (built from the same .proto) cannot show. It also shows what a decoder that looked for
// values by their presence would see: a false, a 0 and a seq of 0 are on the wire, not left
// out as defaults.
#include "SparkplugTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sparkplug::DataType;
using sparkplug::Metric;
using sparkplug::Null;

std::string decodeRaw(const std::vector<uint8_t> &bytes) {
    const sparkplug_testing::ScratchFolder folder;
    const std::string input = folder.write("payload.bin", bytes);
    return sparkplug_testing::judgeOutput(PROTOC_PATH, {"--decode_raw"}, folder, input);
}

TEST(SparkplugWireFormat, EveryFieldUnderItsNumberAsProtocReadsIt) {
    const uint64_t t = 1'700'000'000'123;
    const sparkplug::Payload payload{
        t,
        0,
        {Metric{"bdSeq", 1, t, int64_t{-2}}, Metric{"Lines/A0.0", 2, t, false},
         Metric{"Ports/A0/Latch", 3, t, uint8_t{0}},
         Metric{"Properties/Product Id", 4, t, uint32_t{0x8000'0001}},
         Metric{"Node Info/Coalesced", 5, t, uint64_t{0}},
         Metric{"Properties/Name", 6, t, sparkplug::utf8FromLatin1("\xE9t\xE9")},
         Metric{{}, 7, t, Null{DataType::Boolean}}, Metric{"", 8, t, true}}};
    // Payload: 1 timestamp, 2 metrics, 3 seq. Metric: 1 name, 2 alias, 3 timestamp,
    // 4 datatype, 7 is_null, 10 int_value, 11 long_value, 14 boolean_value, 15 string_value.
    EXPECT_EQ(decodeRaw(sparkplug::encodePayload(payload)), R"(1: 1700000000123
2 {
  1: "bdSeq"
  2: 1
  3: 1700000000123
  4: 4
  11: 18446744073709551614
}
2 {
  1: "Lines/A0.0"
  2: 2
  3: 1700000000123
  4: 11
  14: 0
}
2 {
  1: "Ports/A0/Latch"
  2: 3
  3: 1700000000123
  4: 5
  10: 0
}
2 {
  1: "Properties/Product Id"
  2: 4
  3: 1700000000123
  4: 7
  11: 2147483649
}
2 {
  1: "Node Info/Coalesced"
  2: 5
  3: 1700000000123
  4: 8
  11: 0
}
2 {
  1: "Properties/Name"
  2: 6
  3: 1700000000123
  4: 12
  15: "\303\251t\303\251"
}
2 {
  2: 7
  3: 1700000000123
  4: 11
  7: 1
}
2 {
  1: ""
  2: 8
  3: 1700000000123
  4: 11
  14: 1
}
3: 0
)");
}

TEST(SparkplugWireFormat, ADeathCarriesNoSeq) {
    const sparkplug::Payload death{42, {}, {Metric{"bdSeq", 1, 42, int64_t{0}}}};
    EXPECT_EQ(decodeRaw(sparkplug::encodePayload(death)), R"(1: 42
2 {
  1: "bdSeq"
  2: 1
  3: 42
  4: 4
  11: 0
}
)");
}

} // namespace
