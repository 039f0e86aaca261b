// SPDX-License-Identifier: MIT
// Commands judged before any device call, from metrics as a sender may put them on the
// wire: what our own encoder cannot write (a latch above 255 in an int_value, a datatype
// that contradicts the value, a name and an alias of two metrics), and the plan that a
// command of several metrics makes.
#include <BoardMetrics.h>
#include <CommandPlan.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sparkplug::CommandMetric;
using sparkplug::CommandPayload;
using sparkplug::DataType;
using sparkplug::IntValue;
using sparkplug::LongValue;

// Builds one metric with just the fields given: a nullopt leaves the field out. The argument's own
// type picks the kind of value, so the datatype and the value are set independently and may
// disagree.
CommandMetric metric(std::optional<std::string> name, std::optional<uint64_t> alias,
                     std::optional<DataType> type, sparkplug::CommandValue value) {
    CommandMetric built;
    built.name = std::move(name);
    built.alias = alias;
    if (type) {
        // Without this the field stays absent, which the plan judges differently: a latch typed
        // Int32 is refused by its datatype, an untyped one by the field that carries it, such as a
        // long_value.
        built.datatype = static_cast<uint32_t>(*type);
    }
    built.value = std::move(value);
    return built;
}

struct Refused {
    const char *what;
    CommandMetric metric;
    const char *refusal;
};

// All rows go to board 2, whose aliases are 3000 plus the metric's number. So 3001 is Lines/A0.1,
// which contradicts the name Lines/A0.0, and 3062 is the last alias, one below the 3063 refused
// here.
const Refused kRefused[] = {
    {"latch above 255", metric("Ports/B0/Latch", std::nullopt, DataType::UInt8, IntValue{256}),
     "out of range: Ports/B0/Latch takes 0 to 255, not 256"},
    {"latch typed Int32", metric("Ports/B0/Latch", std::nullopt, DataType::Int32, IntValue{1}),
     "wrong type: Ports/B0/Latch is UInt8, not Int32"},
    {"latch in a long_value", metric("Ports/B0/Latch", std::nullopt, std::nullopt, LongValue{1}),
     "wrong type: Ports/B0/Latch is UInt8, and the command carries a long_value"},
    {"line without a value",
     metric("Lines/A0.0", std::nullopt, DataType::Boolean, sparkplug::NoValue{}),
     "wrong type: Lines/A0.0 is Boolean, and the command carries no value"},
    {"line in a float",
     metric("Lines/A0.0", std::nullopt, std::nullopt, sparkplug::OtherValue{"float_value"}),
     "wrong type: Lines/A0.0 is Boolean, and the command carries a float_value"},
    {"name and alias of two metrics", metric("Lines/A0.0", 3001, std::nullopt, true),
     "the name \"Lines/A0.0\" and alias 3001 name two metrics"},
    {"neither name nor alias", metric(std::nullopt, std::nullopt, std::nullopt, true),
     "a metric with neither name nor alias"},
    {"alias past the table", metric(std::nullopt, 3063, std::nullopt, true),
     "unknown metric alias 3063 of board2"},
    {"product id", metric(std::nullopt, 3061, DataType::UInt32, LongValue{1}),
     "read-only metric Properties/Product Id"},
};

class RefusedPlans : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedPlans, NameWhatIsWrong) {
    // The lone metric is the payload's third member; the first two stay empty.
    const auto judged = sparkplug::planBoardCommand(2, CommandPayload{{}, {}, {GetParam().metric}});
    EXPECT_FALSE(judged.plan);
    EXPECT_EQ(judged.refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(BoardCommands, RefusedPlans, ::testing::ValuesIn(kRefused),
                         [](const auto &param) {
                             // GoogleTest wants a distinct name without spaces or hyphens for each
                             // case, so "latch above 255" becomes latch_above_255. A new row whose
                             // text holds other punctuation needs this mapping widened.
                             std::string name;
                             for (const char c : std::string(param.param.what)) {
                                 name += c == ' ' || c == '-' ? '_' : c;
                             }
                             return name;
                         });

// Metrics are addressed by name, by alias, and by both where the two agree; each way must find the
// same table entry.
TEST(BoardCommandPlan, FoldsTheConfigurationAndKeepsTheWritesInOrder) {
    const CommandPayload command{
        {},
        {},
        {
            metric("Lines/C1.7", std::nullopt, std::nullopt, false),
            metric(std::nullopt, 3000 + sparkplug::kFirstOutputMetric + 4, DataType::Boolean, true),
            metric("Ports/A1/Latch", 3000 + sparkplug::kFirstLatchMetric + 3, DataType::UInt8,
                   IntValue{255}),
            metric("Lines/A0.0", std::nullopt, DataType::Boolean, true),
            metric("Tristate", std::nullopt, std::nullopt, true),
            metric("Ports/A1/Latch", std::nullopt, std::nullopt, IntValue{7}),
        }};
    const auto judged = sparkplug::planBoardCommand(2, command);
    ASSERT_TRUE(judged.plan) << judged.refusal;
    // The comparison is of the whole plan, so a part that the command did not name must still
    // equal its default.
    sparkplug::BoardCommandPlan expected;
    // Ports count A0, B0, C0, A1, B1, C1, so 4 is B1 and 3 is A1.
    expected.outputs[4] = true;
    expected.latches[3] = 7; // the later of two wins
    expected.tristate = true;
    expected.writes = {{47, false}, {0, true}};
    EXPECT_EQ(*judged.plan, expected);
    EXPECT_TRUE(judged.plan->configures());
}

} // namespace
