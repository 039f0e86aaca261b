// SPDX-License-Identifier: MIT
// Commands through the edge node over the stand-in device library, which logs every call:
// the device calls that a DCMD makes (all its configuration in one DIO_Configure, then its
// line writes in order), the held parts published once set, the latch of an input port,
// refused and failed commands (no device call for a refused one), rebirth, and the
// tristate of the boards this node drove.
#include "NodeTesting.h"

#include <BoardMetrics.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using node_testing::byAlias;
using node_testing::byName;
using node_testing::Decoded;
using node_testing::decoded;
using node_testing::topicsOf;
using sparkplug::boardMetricAlias;
using standin::Function;

class EdgeNodeCommands : public node_testing::NodeTest {
protected:
    // The log's lines of the calls that touch a board.
    static std::vector<std::string> boardCallLines() {
        // GetDevices looks for boards and is aimed at no single one, so its lines would only
        // disturb the expected lists.
        std::vector<std::string> lines;
        for (const standin::Call &call : standin::calls()) {
            if (call.function != Function::GetDevices) {
                lines.push_back(call.text);
            }
        }
        return lines;
    }
};

TEST_F(EdgeNodeCommands, ADeviceCommandOfSeveralMetricsMakesOneConfigureThenTheWritesInOrder) {
    // One bit for each slot: 0x04 is a single board in slot 2.
    standin_set_boards(0x04);
    // Set before online(), whose start reads the levels. A configure sends all six latches, so B0,
    // which the command does not name, needs this 0x11 to fill its place.
    standin::setLevels(2, {0x00, 0x11, 0x00, 0x00, 0x00, 0x00});
    online();
    const std::vector<Decoded> published = decoded(command(
        "board2", {byName("Lines/A0.3", true), byName("Ports/A0/Output", true),
                   byAlias(boardMetricAlias(2, sparkplug::kFirstLatchMetric + 2), uint8_t{0x5A}),
                   byName("Lines/A0.1", true), byName("Tristate", false),
                   byAlias(boardMetricAlias(2, 1), false), byName("Ports/C1/Output", true)}));
    // The latches it leaves as they were are those last read (B0 0x11).
    EXPECT_EQ(boardCallLines(), (std::vector<std::string>{
                                    "DIO_Configure 2 0 0x0021 00115a000000 -> 0",
                                    "DIO_Write1 2 3 1 -> 0",
                                    "DIO_Write1 2 1 1 -> 0",
                                    "DIO_Write1 2 1 0 -> 0",
                                }));
    // Counted by command, not by device call: four calls make one.
    EXPECT_EQ(node().counters().commandsDone, 1u);
    EXPECT_TRUE(logged.empty());
    // The held parts, known now, go out at once by alias.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].topic, "spBv1.0/G/DDATA/N/board2");
    // Tells a metric left out of the message ("absent") from one sent with a null value.
    const auto heldValue = [&](std::size_t metric) {
        const auto *got = published[0].aliased(boardMetricAlias(2, metric));
        return got ? Decoded::valueOf(*got) : "absent";
    };
    EXPECT_EQ(heldValue(sparkplug::kFirstOutputMetric + 0), "type=Boolean value=true");
    EXPECT_EQ(heldValue(sparkplug::kFirstOutputMetric + 1), "type=Boolean value=false");
    EXPECT_EQ(heldValue(sparkplug::kFirstOutputMetric + 5), "type=Boolean value=true");
    EXPECT_EQ(heldValue(sparkplug::kFirstLatchMetric + 0), "type=UInt8 value=8"); // A0.3 only
    // 0x11, the level that was read: once sent in the configure it is what the latch holds.
    EXPECT_EQ(heldValue(sparkplug::kFirstLatchMetric + 1), "type=UInt8 value=17");
    EXPECT_EQ(heldValue(sparkplug::kFirstLatchMetric + 2), "type=UInt8 value=90");
    EXPECT_EQ(heldValue(sparkplug::kTristateMetric), "type=Boolean value=false");
    // Six outputs, six latches and the tristate: the configure sets all of them, so all become
    // known together, also those the command did not name.
    EXPECT_EQ(published[0].payload.metrics.size(), 13u) << "the lines show in the next read";
    for (const auto &metric : published[0].payload.metrics) {
        EXPECT_FALSE(metric.name);
    }
    // And the births from now on carry them.
    const std::vector<Decoded> births = decoded(node().births(1));
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Ports/C0/Latch")), "type=UInt8 value=90");
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Tristate")), "type=Boolean value=false");
}

// Line writes alone can complete a latch, one bit at a time, but they tell nothing of a port's
// direction or of the tristate.
TEST_F(EdgeNodeCommands, HeldPartsStayNullUntilSetAndALatchIsKnownOnceAllItsLinesAre) {
    online();
    // A line write sets one latch bit: the port's latch is not known yet.
    EXPECT_TRUE(command("board0", {byName("Lines/B0.0", true)}).empty());
    EXPECT_EQ(boardCallLines(), std::vector<std::string>{"DIO_Write1 0 8 1 -> 0"});
    std::vector<sparkplug::Metric> rest;
    // Even bits go high and odd ones low. With bit 0 from the first command that is 0x55, or 85.
    // Had the node forgotten that earlier bit, the latch would still be unknown.
    for (int bit = 1; bit < 8; ++bit) {
        rest.push_back(byName("Lines/B0." + std::to_string(bit), bit % 2 == 0));
    }
    const std::vector<Decoded> published = decoded(command("board0", rest));
    // Seven writes give one message with one metric: the latch is published after the whole
    // command, not after each write.
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0].payload.metrics.size(), 1u);
    EXPECT_EQ(published[0].payload.metrics[0].alias, 1000u + sparkplug::kFirstLatchMetric + 1);
    EXPECT_EQ(Decoded::valueOf(published[0].payload.metrics[0]), "type=UInt8 value=85");
    const std::vector<Decoded> births = decoded(node().births(1));
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Ports/B0/Latch")), "type=UInt8 value=85");
    // Still null, as no DIO_Configure was made for this board.
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Ports/B0/Output")), "type=Boolean value=null");
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Tristate")), "type=Boolean value=null");
}

TEST_F(EdgeNodeCommands, ALineWriteToAnInputPortPublishesThatPortsLatch) {
    online();
    command("board0", {byName("Tristate", false)}); // every part known: B0 an input
    // Drops the configure from the log, so that the list below holds the line write alone.
    standin_clear_calls();
    const std::vector<Decoded> published = decoded(command("board0", {byName("Lines/B0.2", true)}));
    EXPECT_EQ(boardCallLines(), std::vector<std::string>{"DIO_Write1 0 10 1 -> 0"});
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0].payload.metrics.size(), 1u);
    EXPECT_EQ(published[0].payload.metrics[0].alias, 1000u + sparkplug::kFirstLatchMetric + 1);
    // B0's latch was 0x00 from the configure, and bit 2 makes it 4.
    EXPECT_EQ(Decoded::valueOf(published[0].payload.metrics[0]), "type=UInt8 value=4");
    EXPECT_TRUE(poll().empty()) << "the input's level did not change";
}

TEST_F(EdgeNodeCommands, RebirthRepublishesEveryBirthWithTheSameBdSeq) {
    // Slots 0 and 7, so births must skip the empty slots between them.
    standin_set_boards(0x81);
    online(17);
    standin::setLevels(7, {0x01, 0, 0, 0, 0, 0});
    // Publishes the change of A0.0 as seq 3, after the three births. The rebirth must then carry
    // the new level and start its seq again at 0.
    EXPECT_EQ(poll().size(), 1u);
    standin_clear_calls();
    const std::vector<sparkplug::OutgoingMessage> rebirth =
        command("", {byName("Node Control/Rebirth", true)});
    EXPECT_EQ(topicsOf(rebirth), (std::vector<std::string>{
                                     "spBv1.0/G/NBIRTH/N",
                                     "spBv1.0/G/DBIRTH/N/board0",
                                     "spBv1.0/G/DBIRTH/N/board7",
                                 }));
    const std::vector<Decoded> births = decoded(rebirth);
    ASSERT_EQ(births.size(), 3u);
    EXPECT_EQ(births[0].seq(), 0u);
    // The bdSeq given at online() is kept: a rebirth belongs to the same session, and a new number
    // would no longer match the one in the node's death message.
    EXPECT_EQ(Decoded::valueOf(births[0].named("bdSeq")), "type=Int64 value=17");
    EXPECT_EQ(births[2].seq(), 2u);
    EXPECT_EQ(Decoded::valueOf(births[2].named("Lines/A0.0")), "type=Boolean value=true");
    // A rebirth answers from what the node last read and never waits for a board.
    EXPECT_EQ(standin::boardCalls(), 0);
    EXPECT_EQ(logged, std::vector<std::string>{"rebirth asked for"});
    // By alias too; false asks for nothing.
    EXPECT_EQ(command("", {byAlias(1, true)}).size(), 3u);
    EXPECT_TRUE(command("", {byAlias(1, false)}).empty());
    // A rebirth of false is a well-formed command, so it is not counted as refused although
    // nothing comes of it.
    EXPECT_EQ(node().counters().commandsRefused, 0u);
}

TEST_F(EdgeNodeCommands, ADeviceCallThatFailsLeavesTheCommandUndoneAndLogged) {
    online();
    // Stays in force for the rest of the test, so the tristate call at the end fails too.
    standin::failWith(Function::DioConfigure, OLVANE_ERROR_NO_DEVICE);
    EXPECT_TRUE(command("board0", {byName("Tristate", true), byName("Lines/A0.0", true)}).empty());
    // The configure comes first and its failure ends the command: no DIO_Write1 follows for A0.0.
    EXPECT_EQ(boardCallLines(),
              std::vector<std::string>{"DIO_Configure 0 1 0x0000 000000000000 -> 3"});
    EXPECT_EQ(node().counters().commandsDone, 0u);
    // A command that fails at the device shares this counter with refused ones; only the log line
    // tells them apart.
    EXPECT_EQ(node().counters().commandsRefused, 1u);
    EXPECT_EQ(logged, std::vector<std::string>{
                          "command failed: DCMD of board0: DIO_Configure failed (no device)"});
    const std::vector<Decoded> births = decoded(node().births(1));
    // The held parts change only after a call that succeeded, so the births do not claim a
    // tristate that may not be there.
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Tristate")), "type=Boolean value=null");
    // The board counts as driven from the attempt on. If a failed call did not count, a board that
    // had in fact obeyed would be left out here.
    EXPECT_EQ(node().tristateDrivenBoards(), 1u) << "it may have been carried out";
}

TEST_F(EdgeNodeCommands, TristateGoesOnOnlyTheBoardsThisNodeDrove) {
    standin_set_boards(0x07);
    online();
    // One line write is enough to make a board count as driven, without any configure.
    command("board0", {byName("Lines/A0.0", true)});
    command("board2", {byName("Ports/A0/Output", true), byName("Ports/A0/Latch", uint8_t{3})});
    standin_clear_calls();
    // Two boards are driven and the result is 0, so it is not the number of boards done; with
    // DIO_Configure failing, the test above gets 1.
    EXPECT_EQ(node().tristateDrivenBoards(), 0u);
    // Only the tristate argument turns to 1. Each board keeps its output mask and latches: 0x01 in
    // A0 of board 0 from the line write, and output A0 with latch 3 on board 2. Board 1 was never
    // commanded and gets no call.
    EXPECT_EQ(boardCallLines(), (std::vector<std::string>{
                                    "DIO_Configure 0 1 0x0000 010000000000 -> 0",
                                    "DIO_Configure 2 1 0x0001 030000000000 -> 0",
                                }));
}

// ---- Refused commands -------------------------------------------------------------------

struct Refusal {
    const char *what;
    std::string device; // "" for the NCMD
    std::vector<sparkplug::Metric> metrics;
    const char *logged;
    // Has a default so that rows for a node that takes commands can leave it out.
    bool readOnly = false;
};

// A refusal names the first thing wrong. The row with one bad metric among good ones puts the bad
// one last: a node that carried out metrics as it met them would already have called the device
// for the output and the line.
const Refusal kRefusals[] = {
    {"read-only node",
     "board0",
     {byName("Lines/A0.0", true)},
     "command refused: DCMD of board0: the node is read-only",
     true},
    {"read-only node's rebirth",
     "",
     {byName("Node Control/Rebirth", true)},
     "command refused: NCMD: the node is read-only",
     true},
    {"unknown name",
     "board0",
     {byName("Lines/D0.0", true)},
     "command refused: DCMD of board0: unknown metric \"Lines/D0.0\" of board0"},
    {"name in another case",
     "board0",
     {byName("lines/a0.0", true)},
     "command refused: DCMD of board0: unknown metric \"lines/a0.0\" of board0"},
    {"alias of another board",
     "board0",
     {byAlias(2000, true)},
     "command refused: DCMD of board0: unknown metric alias 2000 of board0"},
    {"a board that is not there",
     "board3",
     {byName("Lines/A0.0", true)},
     "command refused: DCMD of board3: no board answers there"},
    {"wrong type for a line",
     "board0",
     {byName("Lines/A0.0", uint8_t{1})},
     "command refused: DCMD of board0: wrong type: Lines/A0.0 is Boolean, not UInt8"},
    {"wrong type for a latch",
     "board0",
     {byName("Ports/A0/Latch", uint32_t{1})},
     "command refused: DCMD of board0: wrong type: Ports/A0/Latch is UInt8, not UInt32"},
    {"null value",
     "board0",
     {byName("Tristate", sparkplug::Null{sparkplug::DataType::Boolean})},
     "command refused: DCMD of board0: wrong type: Tristate is Boolean, and the command carries "
     "a null"},
    {"read-only property",
     "board0",
     {byName("Properties/Name", std::string("x"))},
     "command refused: DCMD of board0: read-only metric Properties/Name"},
    {"one bad metric among good ones",
     "board0",
     {byName("Ports/A0/Output", true), byName("Lines/A0.0", true), byName("Tristate", uint8_t{0})},
     "command refused: DCMD of board0: wrong type: Tristate is Boolean, not UInt8"},
    {"no metric", "board0", {}, "command refused: DCMD of board0: a command with no metric"},
    {"a node metric on a board",
     "board0",
     {byName("Node Control/Rebirth", true)},
     "command refused: DCMD of board0: unknown metric \"Node Control/Rebirth\" of board0"},
    {"a node counter",
     "",
     {byName("Node Info/Coalesced", uint64_t{0})},
     "command refused: NCMD: read-only metric Node Info/Coalesced"},
    {"rebirth of the wrong type",
     "",
     {byName("Node Control/Rebirth", std::string("true"))},
     "command refused: NCMD: wrong type: Node Control/Rebirth is Boolean, not String"},
};

// WithParamInterface adds the parameter to a fixture that is a Test already; TestWithParam would
// bring in a second Test base.
class RefusedCommands : public EdgeNodeCommands, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedCommands, MakeNoDeviceCallAndAreLoggedAndCounted) {
    const Refusal &refusal = GetParam();
    // The reads made while going online are not in the log afterwards, so the count of 0 below is
    // the command's alone.
    online(0, refusal.readOnly);
    EXPECT_TRUE(command(refusal.device, refusal.metrics).empty());
    // The streamed text is evaluated only when the check fails. By then there is a call to show;
    // front() on an empty list would be undefined.
    EXPECT_EQ(standin::boardCalls(), 0) << boardCallLines().front();
    EXPECT_EQ(logged, std::vector<std::string>{refusal.logged});
    EXPECT_EQ(node().counters().commandsRefused, 1u);
    EXPECT_EQ(node().counters().commandsDone, 0u);
}

INSTANTIATE_TEST_SUITE_P(EdgeNode, RefusedCommands, ::testing::ValuesIn(kRefusals),
                         [](const auto &param) {
                             std::string name;
                             for (const char c : std::string(param.param.what)) {
                                 // Each character that is no letter or digit turns into an
                                 // underscore: "read-only node" gives read_only_node. The texts
                                 // must stay distinct after this. The cast is needed because
                                 // isalnum is undefined for a negative char.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST_F(EdgeNodeCommands, MalformedPayloadsAndForeignTopicsAreRefused) {
    online();
    // A length-delimited field that announces five bytes when one is left, so parsing must fail
    // before any metric is judged.
    const std::vector<uint8_t> truncated = {0x12, 0x05, 0x0A};
    EXPECT_TRUE(node().command("spBv1.0/G/DCMD/N/board0", truncated).empty());
    // The payload is valid for a real board, so in the three calls below only the topic can be the
    // reason: a slot past 7, another edge node, and a number with a leading zero that must not
    // pass for board1.
    const std::vector<uint8_t> good = node_testing::commandOf({byName("Lines/A0.0", true)});
    EXPECT_TRUE(node().command("spBv1.0/G/DCMD/N/board8", good).empty());
    EXPECT_TRUE(node().command("spBv1.0/G/DCMD/M/board0", good).empty());
    EXPECT_TRUE(node().command("spBv1.0/G/DCMD/N/board01", good).empty());
    EXPECT_EQ(standin::boardCalls(), 0);
    // One for the payload and three for the topics: a command that cannot be matched to a board is
    // still counted.
    EXPECT_EQ(node().counters().commandsRefused, 4u);
    EXPECT_EQ(logged.size(), 4u);
}

TEST_F(EdgeNodeCommands, RefusalsAndDoneCommandsGoOutInTheNextNodeData) {
    online();
    // A0 is not an output here, so the write moves no level and no DDATA joins the message checked
    // below.
    command("board0", {byName("Lines/A0.0", true)});
    command("board0", {byName("Lines/Z", true)});
    // Counters go out once a second at most; without this step the poll would hold them back.
    monotonic += 1000;
    const std::vector<Decoded> data = decoded(poll());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].topic, "spBv1.0/G/NDATA/N");
    // Only the two counters that moved are sent. Their aliases are those of the node's birth: 4
    // for commands done, 5 for commands refused.
    ASSERT_EQ(data[0].payload.metrics.size(), 2u);
    EXPECT_EQ(data[0].payload.metrics[0].alias, 4u);
    EXPECT_EQ(Decoded::valueOf(data[0].payload.metrics[0]), "type=UInt64 value=1");
    EXPECT_EQ(data[0].payload.metrics[1].alias, 5u);
    EXPECT_EQ(Decoded::valueOf(data[0].payload.metrics[1]), "type=UInt64 value=1");
}

} // namespace
