// SPDX-License-Identifier: MIT
// The payload codec judged by Eclipse Tahu's JavaScript library (npm's sparkplug-payload
// 1.0.3, on Node.js), which the project did not write: what encodePayload makes, Tahu must
// read as what was meant, and the commands that Tahu's encodePayload makes, decodeCommand
// must read as Tahu's caller meant them. A wrong field number or type in our .proto fails
// here, which a round trip through our own decoder cannot show. tahu_judge.js prints
// Tahu's reading in the text form of SparkplugTesting.h.
//
// Tahu reads a value through the data type beside it, and reads a value that is not there
// as null, as it reads is_null: that is_null itself is on the wire shows in
// WireFormatTest.cpp.
#include "SparkplugTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using sparkplug::DataType;
using sparkplug::Metric;
using sparkplug::Null;
using sparkplug_testing::describe;

class TahuJudge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path module =
            std::filesystem::path(SPARKPLUG_JUDGE_MODULES) / "sparkplug-payload" / "package.json";
        if (!std::filesystem::exists(module)) {
            GTEST_FAIL() << "Eclipse Tahu's sparkplug-payload is not in " << SPARKPLUG_JUDGE_MODULES
                         << ": install it with `. scripts/setup.sh && install_sparkplug_judge`, or "
                            "configure with -DMARROWGATE_NPM_TESTS=OFF";
        }
        // Where tahu_judge.js finds it.
        setenv("NODE_PATH", SPARKPLUG_JUDGE_MODULES, 1);
    }

    std::string tahuReads(const std::vector<uint8_t> &bytes) const {
        const std::string file = folder_.write("payload.bin", bytes);
        return sparkplug_testing::judgeOutput(NODE_PATH_PROGRAM,
                                              {TAHU_JUDGE_SCRIPT, "decode", file}, folder_);
    }

    std::vector<uint8_t> tahuWrites(const std::string &json) const {
        const std::string file = folder_.write("payload.json", sparkplug_testing::bytesOf(json));
        return sparkplug_testing::bytesOf(sparkplug_testing::judgeOutput(
            NODE_PATH_PROGRAM, {TAHU_JUDGE_SCRIPT, "encode", file}, folder_));
    }

private:
    sparkplug_testing::ScratchFolder folder_;
};

struct OurPayload {
    const char *name;
    sparkplug::Payload payload;
};

std::vector<OurPayload> ourPayloads() {
    const uint64_t t = 1'700'000'000'123;
    const uint64_t read = 1'700'000'000'101;
    const std::string boardName = sparkplug_testing::everyByte();
    return {
        // Every type that the node publishes, each with a name and an alias, as in a birth.
        {"birth_of_every_type",
         {t,
          0,
          {Metric{"bdSeq", 1, t, int64_t{7}}, Metric{"Node Control/Rebirth", 2, t, false},
           Metric{"Lines/A0.0", 3, read, true}, Metric{"Ports/A0/Latch", 4, read, uint8_t{0xA5}},
           Metric{"Properties/Product Id", 5, read, uint32_t{0x4D47'0001}},
           Metric{"Node Info/Coalesced", 6, t, uint64_t{0x1234'5678'9ABC'DEF0}},
           Metric{"Properties/Name", 7, read, std::string("Rig 7")}}}},
        // Unknown held state: null, with its type.
        {"null_of_each_type",
         {t,
          1,
          {Metric{"Ports/A0/Output", 8, t, Null{DataType::Boolean}},
           Metric{"Ports/A0/Latch", 9, t, Null{DataType::UInt8}},
           Metric{"Properties/Product Id", 10, t, Null{DataType::UInt32}},
           Metric{"Properties/Name", 11, t, Null{DataType::String}}}}},
        // A board's name of no byte and of 256, every byte from 0 to 255 (not UTF-8 as
        // bytes), sent as the UTF-8 of its Latin-1 reading; and metric names of the same.
        {"board_names_of_0_and_256_bytes",
         {t,
          2,
          {Metric{"Properties/Name", 7, read, sparkplug::utf8FromLatin1("")},
           Metric{"Properties/Name", 7, read, sparkplug::utf8FromLatin1(boardName)},
           Metric{"", 12, read, true},
           Metric{sparkplug::utf8FromLatin1(boardName), 13, read, true}}}},
        // A data message: aliases only.
        {"data_by_alias_only",
         {t,
          3,
          {Metric{{}, 3, read, true}, Metric{{}, 4, read, uint8_t{255}},
           Metric{{}, 6, t, std::numeric_limits<uint64_t>::max()}}}},
        // The limits: seq 255, the largest UInt32 (which Tahu reads as signed), a negative
        // Int64, the largest timestamps.
        {"numbers_at_their_limits",
         {std::numeric_limits<uint64_t>::max(),
          255,
          {Metric{"Properties/Product Id", 5, std::numeric_limits<uint64_t>::max(),
                  uint32_t{0xFFFF'FFFF}},
           Metric{"bdSeq", 1, 1, int64_t{-1}},
           Metric{"bdSeq", 1, 1, std::numeric_limits<int64_t>::min()}}}},
        // A death: no seq.
        {"death_without_seq", {t, {}, {Metric{"bdSeq", 1, t, int64_t{255}}}}},
    };
}

TEST_F(TahuJudge, ReadsOurPayloadsAsMeant) {
    for (const OurPayload &our : ourPayloads()) {
        SCOPED_TRACE(our.name);
        EXPECT_EQ(tahuReads(sparkplug::encodePayload(our.payload)), describe(our.payload));
    }
}

// Commands as a host written with Tahu sends them. Tahu writes every metric's data type,
// UInt8 in int_value, UInt32 and Int64 in long_value; a null value as is_null.
TEST_F(TahuJudge, WritesCommandsThatWeReadAsMeant) {
    struct Command {
        const char *name;
        std::string json;
        std::string read;
    };
    const std::vector<Command> commands = {
        {"rebirth",
         R"({"timestamp": 1700000000500,
             "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": true}]})",
         "payload timestamp=1700000000500 seq=-\n"
         "metric name=\"Node Control/Rebirth\" alias=- timestamp=- type=Boolean value=true\n"},
        {"a_line_by_alias",
         R"({"timestamp": 1700000000501, "metrics": [{"alias": 3, "type": "Boolean", "value": true}]})",
         "payload timestamp=1700000000501 seq=-\n"
         "metric name=- alias=3 timestamp=- type=Boolean value=true\n"},
        {"several_metrics_in_order",
         R"({"timestamp": 1700000000502, "metrics": [
               {"name": "Ports/A0/Output", "type": "Boolean", "value": false},
               {"name": "Ports/A0/Latch", "type": "UInt8", "value": 200, "timestamp": 1700000000400},
               {"alias": 9, "type": "UInt8", "value": 255},
               {"name": "Tristate", "alias": 10, "type": "Boolean", "value": true}]})",
         "payload timestamp=1700000000502 seq=-\n"
         "metric name=\"Ports/A0/Output\" alias=- timestamp=- type=Boolean value=false\n"
         "metric name=\"Ports/A0/Latch\" alias=- timestamp=1700000000400 type=UInt8 value=200\n"
         "metric name=- alias=9 timestamp=- type=UInt8 value=255\n"
         "metric name=\"Tristate\" alias=10 timestamp=- type=Boolean value=true\n"},
        {"values_of_the_wrong_type",
         R"({"metrics": [{"alias": 3, "type": "String", "value": "on"},
                         {"alias": 4, "type": "UInt32", "value": 4294967295},
                         {"alias": 4, "type": "Int64", "value": -3},
                         {"alias": 4, "type": "UInt64", "value": "18446744073709551615"},
                         {"alias": 3, "type": "Float", "value": 1.5},
                         {"alias": 3, "type": "Boolean", "value": null}]})",
         "payload timestamp=- seq=-\n"
         "metric name=- alias=3 timestamp=- type=String value=\"on\"\n"
         "metric name=- alias=4 timestamp=- type=UInt32 value=4294967295\n"
         "metric name=- alias=4 timestamp=- type=Int64 value=-3\n"
         "metric name=- alias=4 timestamp=- type=UInt64 value=18446744073709551615\n"
         "metric name=- alias=3 timestamp=- type=Float value=other:float_value\n"
         "metric name=- alias=3 timestamp=- type=Boolean value=null\n"},
        {"a_name_beyond_ascii",
         R"({"metrics": [{"name": "Lines/\u00e9\u00ff", "type": "Boolean", "value": true}]})",
         "payload timestamp=- seq=-\n"
         "metric name=hex:4c696e65732fc3a9c3bf alias=- timestamp=- type=Boolean value=true\n"},
    };
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        EXPECT_EQ(describe(sparkplug::decodeCommand(tahuWrites(command.json))), command.read);
    }
}

} // namespace
