// SPDX-License-Identifier: MIT
// The edge node over the stand-in device library: what its births carry (every metric named,
// aliased, typed and timestamped, the held parts null), the seq of every message and where
// it wraps, data by exception and by alias, boards that fail or are unplugged, and the
// changes coalesced while the broker has no room.
#include "NodeTesting.h"

#include <BoardMetrics.h>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using node_testing::Decoded;
using node_testing::decoded;
using node_testing::kStartTime;
using node_testing::topicsOf;
using sparkplug::boardMetricAlias;
using sparkplug::boardMetricName;
using sparkplug::kBoardMetricCount;
using standin::Function;

using Levels = std::array<uint8_t, OLVANE_PORT_COUNT>;

constexpr Levels kLevels = {0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C};

class EdgeNodeTest : public node_testing::NodeTest {};

// ---- Births ----------------------------------------------------------------------------

TEST_F(EdgeNodeTest, NodeBirthCarriesBdSeqRebirthVersionAndCountersWithSeqZero) {
    const std::vector<Decoded> births = decoded(online(7));
    ASSERT_FALSE(births.empty());
    const Decoded &nbirth = births[0];
    EXPECT_EQ(nbirth.topic, "spBv1.0/G/NBIRTH/N");
    EXPECT_EQ(nbirth.seq(), 0u);
    EXPECT_EQ(nbirth.payload.timestamp, kStartTime);
    std::string metrics;
    // Joined into one text, so a single comparison covers order, names, aliases, types and values,
    // and a metric too many shows as well. A missing name reads "-" and a missing alias 999,
    // neither of which can match.
    for (const auto &metric : nbirth.payload.metrics) {
        metrics += sparkplug_testing::textOf(metric.name.value_or("-")) + " " +
                   std::to_string(metric.alias.value_or(999)) + " " + Decoded::valueOf(metric) +
                   "\n";
    }
    EXPECT_EQ(metrics, "\"bdSeq\" 0 type=Int64 value=7\n"
                       "\"Node Control/Rebirth\" 1 type=Boolean value=false\n"
                       "\"Properties/Version\" 2 type=String value=\"1.2.3\"\n"
                       "\"Node Info/Coalesced\" 3 type=UInt64 value=0\n"
                       "\"Node Info/Commands Done\" 4 type=UInt64 value=0\n"
                       "\"Node Info/Commands Refused\" 5 type=UInt64 value=0\n"
                       "\"Node Info/Reads Failed\" 6 type=UInt64 value=0\n");
}

TEST_F(EdgeNodeTest, DeviceBirthOfEveryPresentBoardNamesAndAliasesEveryMetric) {
    standin_set_boards(0x24); // slots 2 and 5
    standin::setLevels(2, kLevels);
    // The length is given because the name holds a zero byte, at which a plain literal would end.
    // The byte E9 becomes the two bytes C3 A9 in UTF-8, so these 6 bytes are expected back as 7.
    standin::setBoard(5, 0x1234, std::string("caf\xE9\x00x", 6));
    const std::vector<Decoded> births = decoded(online());
    // The node's birth, then one for each board present, in slot order.
    ASSERT_EQ(births.size(), 3u);
    EXPECT_EQ(births[1].topic, "spBv1.0/G/DBIRTH/N/board2");
    EXPECT_EQ(births[2].topic, "spBv1.0/G/DBIRTH/N/board5");
    EXPECT_EQ(births[1].seq(), 1u);
    EXPECT_EQ(births[2].seq(), 2u);

    for (const unsigned device : {2u, 5u}) {
        const Decoded &birth = births[device == 2 ? 1 : 2];
        ASSERT_EQ(birth.payload.metrics.size(), kBoardMetricCount);
        // Metrics stand in table order, so the place in the message is the metric's number.
        for (std::size_t metric = 0; metric < kBoardMetricCount; ++metric) {
            const auto &got = birth.payload.metrics[metric];
            EXPECT_EQ(got.name, boardMetricName(metric));
            EXPECT_EQ(got.alias, boardMetricAlias(device, metric));
            // Written out beside boardMetricAlias so that a change of the numbering itself fails
            // here: board 2 starts at 3000 and board 5 at 6000.
            EXPECT_EQ(got.alias, uint64_t{1000} * (device + 1) + metric);
            // start() read them all at the start time.
            EXPECT_EQ(got.timestamp, kStartTime) << boardMetricName(metric);
        }
    }
    const Decoded &board2 = births[1];
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/A0.0")), "type=Boolean value=true");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/A0.1")), "type=Boolean value=false");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/B0.7")), "type=Boolean value=true");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/C0.2")), "type=Boolean value=true");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/A1.4")), "type=Boolean value=false");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/C1.2")), "type=Boolean value=true");
    EXPECT_EQ(Decoded::valueOf(board2.named("Lines/C1.7")), "type=Boolean value=false");
    // No command has set these yet and reading the levels does not reveal them. A null still
    // carries its type.
    for (const char *port : {"A0", "B0", "C0", "A1", "B1", "C1"}) {
        EXPECT_EQ(Decoded::valueOf(board2.named(std::string("Ports/") + port + "/Output")),
                  "type=Boolean value=null");
        EXPECT_EQ(Decoded::valueOf(board2.named(std::string("Ports/") + port + "/Latch")),
                  "type=UInt8 value=null");
    }
    EXPECT_EQ(Decoded::valueOf(board2.named("Tristate")), "type=Boolean value=null");
    EXPECT_EQ(Decoded::valueOf(board2.named("Properties/Product Id")),
              "type=UInt32 value=" + std::to_string(OLVANE_MARROWGATE_PRODUCT_ID));
    EXPECT_EQ(Decoded::valueOf(board2.named("Properties/Name")),
              "type=String value=\"Stand-in board 2\"");
    // The name's bytes read as Latin-1, zero byte included.
    EXPECT_EQ(Decoded::valueOf(births[2].named("Properties/Name")),
              "type=String value=" + sparkplug_testing::textOf(std::string("caf\xC3\xA9\x00x", 7)));
    // 0x1234 in decimal.
    EXPECT_EQ(Decoded::valueOf(births[2].named("Properties/Product Id")), "type=UInt32 value=4660");
}

TEST_F(EdgeNodeTest, TheFirstBirthsCarryTheLevelsThatStartRead) {
    standin::setLevels(0, kLevels);
    // start() alone, without births, so that the device calls of the two can be told apart.
    node().start();
    EXPECT_EQ(standin::countOf(Function::DioReadAll), 1);
    EXPECT_EQ(standin::countOf(Function::QueryDeviceInfo), 1);
    // Births themselves make no device call: they carry what was read.
    standin_clear_calls();
    // at(1) below is board 0, as the node's birth comes first.
    const std::vector<Decoded> births = decoded(node().births(0));
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Lines/A0.0")), "type=Boolean value=true");
}

TEST_F(EdgeNodeTest, NodeDeathCarriesBdSeqAndNoSeq) {
    // Made before any start() or birth, as it must be when it serves as the MQTT will, which is
    // handed over on connecting. nodeDeath() gives only the payload, so it is wrapped with an
    // empty topic for decoding.
    const Decoded death = decoded(sparkplug::OutgoingMessage{"", node().nodeDeath(42)});
    // The broker sends the will at a moment the node cannot know, so no place in the seq could be
    // given to it.
    EXPECT_FALSE(death.seq());
    ASSERT_EQ(death.payload.metrics.size(), 1u);
    EXPECT_EQ(Decoded::valueOf(death.named("bdSeq")), "type=Int64 value=42");
    EXPECT_EQ(node().ndeathTopic(), "spBv1.0/G/NDEATH/N");
    EXPECT_EQ(node().ncmdTopic(), "spBv1.0/G/NCMD/N");
    // The + matches exactly one topic level, so one subscription covers the commands of all
    // boards.
    EXPECT_EQ(node().dcmdTopicFilter(), "spBv1.0/G/DCMD/N/+");
    EXPECT_EQ(node().nbirthTopic(), "spBv1.0/G/NBIRTH/N");
}

// ---- Data and seq ----------------------------------------------------------------------

TEST_F(EdgeNodeTest, OnlyChangesArePublishedByAliasWithTheTimeOfTheReadThatSawThem) {
    standin_set_boards(0x03);
    online();
    EXPECT_TRUE(poll().empty()) << "nothing changed";
    standin::setLevels(1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x81});
    // poll() moves the clock on by one before it reads, so the expected time is worked out before
    // the call.
    const uint64_t readTime = utc + 1;
    const std::vector<Decoded> data = decoded(poll());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].topic, "spBv1.0/G/DDATA/N/board1");
    ASSERT_EQ(data[0].payload.metrics.size(), 2u);
    for (const auto &metric : data[0].payload.metrics) {
        EXPECT_FALSE(metric.name);
        EXPECT_EQ(metric.timestamp, readTime);
        EXPECT_EQ(Decoded::valueOf(metric), "type=Boolean value=true");
    }
    // Line C1.0 is 5 * 8 + 0 = 40, and the aliases of board 1 start at 2000.
    EXPECT_EQ(data[0].payload.metrics[0].alias, 2000u + 40); // C1.0
    EXPECT_EQ(data[0].payload.metrics[1].alias, 2000u + 47); // C1.7
    // The change was published once and is now the state that later reads are compared with.
    EXPECT_TRUE(poll().empty());
}

TEST_F(EdgeNodeTest, SeqGoesUpByOneOverEveryMessageAndWrapsAt256) {
    standin_set_counting_port(0); // port A0 changes at every read
    const std::vector<Decoded> births = decoded(online());
    ASSERT_EQ(births.size(), 2u);
    std::vector<uint64_t> seqs = {*births[0].seq(), *births[1].seq()};
    // Two births and 300 data messages run past the wrap: message 255 has seq 255, message 256 has
    // 0, and the last, 301, has 45.
    for (int period = 0; period < 300; ++period) {
        for (const Decoded &message : decoded(poll())) {
            EXPECT_EQ(message.topic, "spBv1.0/G/DDATA/N/board0");
            // A missing seq turns into 999, which no message may carry, so the comparison below
            // catches it.
            seqs.push_back(message.seq().value_or(999));
        }
    }
    ASSERT_EQ(seqs.size(), 302u);
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        EXPECT_EQ(seqs[i], i % 256) << "message " << i;
    }
    // A new session starts again from 0.
    node().offline();
    EXPECT_TRUE(poll().empty()) << "nothing is published offline";
    // The count stood at 45 before; births start it again whatever came earlier.
    EXPECT_EQ(decoded(node().births(1)).at(0).seq(), 0u);
}

TEST_F(EdgeNodeTest, BirthsAfterOfflineCarryWhatWasReadMeanwhile) {
    online();
    node().offline();
    standin::setLevels(0, kLevels);
    // Offline polls still read the boards; they only publish nothing.
    EXPECT_TRUE(poll().empty());
    const std::vector<Decoded> births = decoded(node().births(1));
    EXPECT_EQ(Decoded::valueOf(births.at(1).named("Lines/A0.0")), "type=Boolean value=true");
    // The time of that offline read, not of the births. The clock has not moved since the poll, so
    // utc still holds it.
    EXPECT_EQ(births.at(1).named("Lines/A0.0").timestamp, utc);
    // Births clear the changes that were waiting. Otherwise this poll would send the same levels a
    // second time.
    EXPECT_TRUE(poll().empty()) << "the births published the change";
}

// ---- Boards that fail or go ---------------------------------------------------------------

TEST_F(EdgeNodeTest, AFailingReadGivesADeviceDeathAtOnceAndItsBirthWhenItAnswersAgain) {
    standin_set_boards(0x03);
    online();
    // Fails DIO_ReadAll on board 1 alone with result 3, which the log line below gives as "no
    // device"; board 0 goes on answering.
    standin_set_failures("DIO_ReadAll@1=3");
    const std::vector<Decoded> death = decoded(poll());
    ASSERT_EQ(death.size(), 1u);
    EXPECT_EQ(death[0].topic, "spBv1.0/G/DDEATH/N/board1");
    // Births took 0, 1 and 2. A device's death and its later birth use the running count; only the
    // node's birth sets it back to 0.
    EXPECT_EQ(death[0].seq(), 3u);
    EXPECT_TRUE(death[0].payload.metrics.empty());
    EXPECT_EQ(node().counters().readsFailed, 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "board1: DIO_ReadAll failed (no device), DDEATH");
    // Still failing: no second DDEATH, every failed call counted.
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(node().counters().readsFailed, 2u) << "the retry's DIO_ReadAll";

    standin_set_failures("");
    standin::setLevels(1, kLevels);
    // The birth carries the levels of the read that succeeded, so the change made while the board
    // was dead needs no DDATA after it.
    const std::vector<Decoded> birth = decoded(poll());
    ASSERT_EQ(birth.size(), 1u);
    EXPECT_EQ(birth[0].topic, "spBv1.0/G/DBIRTH/N/board1");
    EXPECT_EQ(birth[0].seq(), 4u);
    EXPECT_EQ(Decoded::valueOf(birth[0].named("Lines/A0.0")), "type=Boolean value=true");
    EXPECT_TRUE(poll().empty());
    // Two lines in all: the log records the change of state, while the counter records each
    // failure.
    EXPECT_EQ(logged, (std::vector<std::string>{"board1: DIO_ReadAll failed (no device), DDEATH",
                                                "board1: answering, DBIRTH"}));
}

TEST_F(EdgeNodeTest, AnUnpluggedBoardDiesAndIsBornAgainKnowingNothingOfEarlierCommands) {
    online();
    // Makes the held parts known and the board driven; both must be forgotten when it goes.
    command("board0", {node_testing::byName("Tristate", true)});
    standin_set_boards(0x00);
    EXPECT_EQ(topicsOf(poll()), std::vector<std::string>{"spBv1.0/G/DDEATH/N/board0"});
    EXPECT_EQ(node().counters().readsFailed, 0u) << "an empty slot is no failed read";
    EXPECT_TRUE(poll().empty());
    standin_set_boards(0x01);
    const std::vector<Decoded> birth = decoded(poll());
    ASSERT_EQ(birth.size(), 1u);
    EXPECT_EQ(birth[0].topic, "spBv1.0/G/DBIRTH/N/board0");
    // A board that comes back may have lost its state or be another one, so nothing commanded
    // earlier is taken to hold.
    EXPECT_EQ(Decoded::valueOf(birth[0].named("Tristate")), "type=Boolean value=null");
    EXPECT_EQ(node().tristateDrivenBoards(), 0u);
    // Neither the return of the board nor the tristate request above configured it.
    EXPECT_EQ(standin::countOf(Function::DioConfigure), 1) << "only the command's";
}

// ---- Coalescing -------------------------------------------------------------------------

TEST_F(EdgeNodeTest, WithoutRoomChangesWaitAndArriveAsOneDataWithTheFoldedEdgesCounted) {
    standin_set_boards(0x03);
    online();
    // Board 0: A0.0 up, down, up again (two edges folded); A0.1 up and down (both folded).
    // Board 1: B0.0 up once (none folded).
    const std::vector<std::pair<Levels, Levels>> reads = {
        {{0x01, 0, 0, 0, 0, 0}, {0, 0x01, 0, 0, 0, 0}},
        {{0x02, 0, 0, 0, 0, 0}, {0, 0x01, 0, 0, 0, 0}},
        {{0x01, 0, 0, 0, 0, 0}, {0, 0x01, 0, 0, 0, 0}},
    };
    for (const auto &[board0, board1] : reads) {
        standin::setLevels(0, board0);
        standin::setLevels(1, board1);
        // With no room the poll still reads and takes note of each change, but sends no data.
        EXPECT_TRUE(poll(0).empty());
    }
    // Each poll adds one to the clock, so the three reads fall at 1, 2 and 3 past the start.
    const uint64_t firstRead = kStartTime + 1;
    const uint64_t lastRead = kStartTime + 3;
    // Room for one: board 0 first, board 1 waits.
    std::vector<Decoded> data = decoded(poll(1));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].topic, "spBv1.0/G/DDATA/N/board0");
    // A0.1 is back at the level last published, so it is left out and shows only in the count.
    ASSERT_EQ(data[0].payload.metrics.size(), 1u);
    EXPECT_EQ(data[0].payload.metrics[0].alias, 1000u);
    // A0.0 last changed in the third read. The fourth, made by this poll, found it as it was and
    // leaves the time alone.
    EXPECT_EQ(data[0].payload.metrics[0].timestamp, lastRead);
    // A0.0 made three edges and one is sent, so two are folded; A0.1 made two and none is sent.
    // Together that is 4.
    EXPECT_EQ(node().counters().coalesced, 4u);
    data = decoded(poll(1));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].topic, "spBv1.0/G/DDATA/N/board1");
    ASSERT_EQ(data[0].payload.metrics.size(), 1u);
    EXPECT_EQ(data[0].payload.metrics[0].alias, 2008u);
    EXPECT_EQ(data[0].payload.metrics[0].timestamp, firstRead) << "the read that saw it";
    // Waiting by itself folds nothing: board 1 had one edge and that edge was sent, so the total
    // stays.
    EXPECT_EQ(node().counters().coalesced, 4u);
    EXPECT_EQ(logged,
              std::vector<std::string>{"the broker had no room: 4 changes coalesced (4 in all)"});

    // The counter goes out in an NDATA, once a second at most.
    monotonic += 1000;
    data = decoded(poll());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].topic, "spBv1.0/G/NDATA/N");
    ASSERT_EQ(data[0].payload.metrics.size(), 1u);
    EXPECT_EQ(data[0].payload.metrics[0].alias, 3u);
    EXPECT_EQ(Decoded::valueOf(data[0].payload.metrics[0]), "type=UInt64 value=4");
    // A counter is sent again only once it has moved.
    EXPECT_TRUE(poll().empty());
}

TEST_F(EdgeNodeTest, BirthsAndDeathsGoOutWhateverTheRoom) {
    standin_set_boards(0x01);
    online();
    standin_set_boards(0x02);
    // Room 0 holds back data only. The lost board's death comes before the new board's birth, and
    // each is sent in the poll that found the change.
    EXPECT_EQ(topicsOf(poll(0)),
              (std::vector<std::string>{"spBv1.0/G/DDEATH/N/board0", "spBv1.0/G/DBIRTH/N/board1"}));
}

} // namespace
