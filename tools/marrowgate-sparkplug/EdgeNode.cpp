// SPDX-License-Identifier: MIT
#include "EdgeNode.h"

#include "BoardMetrics.h"
#include "BoardState.h"
#include "CommandExecution.h"
#include "CommandPlan.h"

#include <BoardLevels.h>
#include <HeldBoard.h>
#include <Latin1Text.h>
#include <OLVANE.h>
#include <SparkplugPayload.h>

#include <time.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

namespace sparkplug {

namespace {

// Runs the node's side of the Sparkplug session: it reads the boards, follows which of them
// answer, and builds the births, deaths, data and command replies for the caller to send. start()
// takes a first read, births() opens a session, poll() reads again and spends the room it is
// given, command() acts on a message from the broker, and offline() stops the output while reads
// go on. All of them work on one Impl, whose sequence number, counters and board states are
// shared, so messages must go out in the order they were built.
uint64_t millisecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

constexpr std::string_view kNamespace = "spBv1.0/";
constexpr std::string_view kDevicePrefix = "board";
constexpr uint64_t kNodeDataInterval = 1000; // ms between two NDATA at least
constexpr uint64_t kFoldLogInterval = 1000;  // ms between two lines on coalescing at least

// commandDevice builds its prefix from the same constant, so the names published and the names
// accepted stay alike.
std::string deviceName(unsigned device) {
    return std::string(kDevicePrefix) + std::to_string(device);
}

// One slot of the bench, as the node follows it.
struct Board {
    explicit Board(unsigned device)
        : held(static_cast<int32_t>(device), held::LatchLearning::LastRead) {}

    held::HeldBoard held;
    BoardState state;
    bool present = false; // plugged in, and its last read answered: its DBIRTH is due or out
    bool plugged = false; // in the last GetDevices
    bool driven = false;  // this node has configured or written it
};

} // namespace

// UTC time stamps the metrics and payloads. The intervals are measured on the monotonic clock, so
// setting the system clock neither holds back an NDATA nor hurries it.
NodeEnvironment NodeEnvironment::system() {
    NodeEnvironment environment;
    environment.utcMilliseconds = [] { return millisecondsOf(CLOCK_REALTIME); };
    environment.monotonicMilliseconds = [] { return millisecondsOf(CLOCK_MONOTONIC); };
    environment.log = [](std::string_view line) {
        // The precision bounds the print, as a string_view need not end in a zero byte.
        std::fprintf(stderr, "marrowgate-sparkplug: %.*s\n", static_cast<int>(line.size()),
                     line.data());
    };
    return environment;
}

// Holds all the state and does the work; the public methods at the end set a flag or two and hand
// over to it.
struct EdgeNode::Impl {
    Impl(NodeIdentity identityGiven, NodeEnvironment environmentGiven)
        : identity(std::move(identityGiven)),
          environment(std::move(environmentGiven)), boards{Board{0}, Board{1}, Board{2}, Board{3},
                                                           Board{4}, Board{5}, Board{6}, Board{7}} {
    }

    NodeIdentity identity;
    NodeEnvironment environment;
    std::array<Board, OLVANE_DEVICE_COUNT> boards;
    bool started = false; // start() has read the boards
    // True from births() to offline(). Births, deaths and data are built for sending only while it
    // is set; the boards are followed either way.
    bool online = false;
    int64_t bdSeq = 0;
    uint8_t seq = 0; // the next message's
    NodeCounters counters;
    NodeCounters publishedCounters; // as the last NBIRTH or NDATA carried them
    uint64_t lastNodeData = 0;      // monotonic ms
    unsigned firstDataBoard = 0;    // which board's DDATA comes first, in turn, when room is short
    // Folds since the last log line. Only deviceData adds to it; the folds of a command's DDATA go
    // into counters.coalesced alone.
    uint64_t unloggedFolds = 0;
    uint64_t lastFoldLog = 0;

    // With group lab and node bench, type NDATA gives spBv1.0/lab/NDATA/bench; the overload below
    // adds the device, as in spBv1.0/lab/DDATA/bench/board3.
    std::string topic(std::string_view type) const {
        return std::string(kNamespace) + identity.group + "/" + std::string(type) + "/" +
               identity.node;
    }
    std::string topic(std::string_view type, unsigned device) const {
        return topic(type) + "/" + deviceName(device);
    }

    // Each call uses up one sequence number, 0 following 255. A message that is built and then
    // dropped or reordered would show the host a gap, so call this only for what will be sent.
    OutgoingMessage message(std::string topicName, std::vector<Metric> metrics) {
        Payload payload;
        payload.timestamp = environment.utcMilliseconds();
        payload.seq = seq;
        seq = static_cast<uint8_t>(seq + 1); // wraps at 256
        payload.metrics = std::move(metrics);
        return {std::move(topicName), encodePayload(payload)};
    }

    // A birth ties each name to its alias; later messages can then leave the name out and send the
    // alias alone.
    Metric counterMetric(NodeMetric metric, uint64_t value, uint64_t time, bool named) const {
        return {named ? std::optional<std::string>(nodeMetricName(metric)) : std::nullopt,
                nodeMetricAlias(metric), time, value};
    }

    // Pairs each counter with the value last published. A birth asks for all of them, named; an
    // NDATA asks for those that differ, by alias only.
    std::vector<Metric> counterMetrics(uint64_t time, bool changedOnly) const {
        const std::array<std::pair<NodeMetric, std::pair<uint64_t, uint64_t>>, 4> all = {{
            {NodeMetric::Coalesced, {counters.coalesced, publishedCounters.coalesced}},
            {NodeMetric::CommandsDone, {counters.commandsDone, publishedCounters.commandsDone}},
            {NodeMetric::CommandsRefused,
             {counters.commandsRefused, publishedCounters.commandsRefused}},
            {NodeMetric::ReadsFailed, {counters.readsFailed, publishedCounters.readsFailed}},
        }};
        std::vector<Metric> metrics;
        for (const auto &[metric, values] : all) {
            if (!changedOnly || values.first != values.second) {
                metrics.push_back(counterMetric(metric, values.first, time, !changedOnly));
            }
        }
        return metrics;
    }

    OutgoingMessage nodeBirth() {
        // Reset before message() takes a number, so the NBIRTH carries 0 and whatever follows
        // counts up from it.
        seq = 0;
        const uint64_t now = environment.utcMilliseconds();
        std::vector<Metric> metrics = {
            {std::string(nodeMetricName(NodeMetric::BdSeq)), nodeMetricAlias(NodeMetric::BdSeq),
             now, bdSeq},
            {std::string(nodeMetricName(NodeMetric::Rebirth)), nodeMetricAlias(NodeMetric::Rebirth),
             now, false},
            {std::string(nodeMetricName(NodeMetric::Version)), nodeMetricAlias(NodeMetric::Version),
             now, identity.version},
        };
        for (Metric &counter : counterMetrics(now, false)) {
            metrics.push_back(std::move(counter));
        }
        // The birth has just carried every counter, so nothing is left for an NDATA until one of
        // them moves, and the interval starts afresh.
        publishedCounters = counters;
        lastNodeData = environment.monotonicMilliseconds();
        return message(topic("NBIRTH"), std::move(metrics));
    }

    OutgoingMessage deviceBirth(unsigned device) {
        // birthMetrics also clears what was pending for the board, so its next DDATA holds only
        // changes made after this birth.
        return message(topic("DBIRTH", device), boards[device].state.birthMetrics(device));
    }

    // The NBIRTH has to come first because it resets the sequence: with boards 2 and 5 present the
    // three messages carry 0, 1 and 2.
    std::vector<OutgoingMessage> allBirths() {
        std::vector<OutgoingMessage> messages;
        messages.push_back(nodeBirth());
        for (unsigned device = 0; device < OLVANE_DEVICE_COUNT; ++device) {
            if (boards[device].present) {
                messages.push_back(deviceBirth(device));
            }
        }
        return messages;
    }

    void log(const std::string &line) const { environment.log(line); }

    // A board that stops answering, or is unplugged: its DDEATH, if it was born.
    void lose(unsigned device, const std::string &why, std::vector<OutgoingMessage> &messages) {
        Board &board = boards[device];
        // Makes the loss a single event: a board that fails every read is logged and declared dead
        // once, not at each poll.
        if (!board.present) {
            return;
        }
        board.present = false;
        log(deviceName(device) + ": " + why + (online ? ", DDEATH" : ""));
        // Offline there is nothing to retract, since the next births() announces only the boards
        // present by then.
        if (online) {
            messages.push_back(message(topic("DDEATH", device), {}));
        }
    }

    // A read of every board: what came, what went, what changed. Returns the births and
    // deaths (while online); the changes wait in each board's state.
    std::vector<OutgoingMessage> readBoards() {
        std::vector<OutgoingMessage> messages;
        const uint32_t mask = GetDevices();
        for (unsigned device = 0; device < OLVANE_DEVICE_COUNT; ++device) {
            Board &board = boards[device];
            if ((mask & (1u << device)) == 0) {
                // Only the first read after the unplugging clears the slot; an empty one is passed
                // over.
                if (board.plugged) {
                    lose(device, "unplugged", messages);
                    // Whatever is plugged in here next knows nothing of this node's calls.
                    board.held = held::HeldBoard(static_cast<int32_t>(device),
                                                 held::LatchLearning::LastRead);
                    board.state = BoardState();
                    board.plugged = false;
                    // Keeps tristateDrivenBoards away from a board plugged in here later that this
                    // node has not touched.
                    board.driven = false;
                }
                continue;
            }
            board.plugged = true;
            // A board not yet present is asked for its properties before its birth, which carries
            // them. If the query fails, the next read tries again; a board already present is not
            // asked again.
            if (!board.present && !queryProperties(device)) {
                continue;
            }
            board::PortBytes levels{};
            const uint32_t status = board.held.readLevels(levels);
            const uint64_t now = environment.utcMilliseconds();
            // The board stays plugged, and its held state and driven mark survive, so it can be
            // born again once it answers, and tristateDrivenBoards still tries it.
            if (status != OLVANE_OK) {
                ++counters.readsFailed;
                lose(device, std::string("DIO_ReadAll failed (") + OLVANE_StatusName(status) + ")",
                     messages);
                continue;
            }
            // Set before the birth below, so that a DBIRTH carries the levels just read.
            board.state.setLevels(levels, now);
            if (!board.present) {
                // Only this node's own calls change what it holds; a birth shows it as of now.
                board.state.setHeld(board.held, now);
                board.present = true;
                if (started) { // the boards found at start need no line each
                    log(deviceName(device) + ": answering" + (online ? ", DBIRTH" : ""));
                }
                // Offline the board is only marked present, and the next births() announces it.
                if (online) {
                    messages.push_back(deviceBirth(device));
                }
            }
        }
        return messages;
    }

    bool queryProperties(unsigned device) {
        uint32_t productId = 0;
        std::array<char, OLVANE_NAME_CAPACITY> name{};
        // Goes in as the room in the buffer and is read afterwards as the length of the name; the
        // min below keeps the view inside the array whatever comes back.
        uint32_t length = OLVANE_NAME_CAPACITY;
        const uint32_t status = QueryDeviceInfo(static_cast<int32_t>(device), &productId, &length,
                                                name.data(), nullptr, nullptr);
        if (status != OLVANE_OK) {
            ++counters.readsFailed;
            return false;
        }
        boards[device].state.setProperties(
            productId,
            utf8FromLatin1(std::string_view(name.data(), std::min(length, OLVANE_NAME_CAPACITY))),
            environment.utcMilliseconds());
        return true;
    }

    // The DDATA of every board with changes, as many as there is room for, each board in
    // turn first so that a board with steady changes does not keep the others waiting.
    void deviceData(std::size_t &room, std::vector<OutgoingMessage> &messages) {
        // The starting board moves on by one at each call, whether or not anything is sent. With
        // room for one message and all boards changing, a call that starts at 7 serves board 7 and
        // the next serves board 0.
        const unsigned first = firstDataBoard;
        firstDataBoard = (firstDataBoard + 1) % OLVANE_DEVICE_COUNT;
        for (unsigned turn = 0; turn < OLVANE_DEVICE_COUNT && room > 0; ++turn) {
            const unsigned device = (first + turn) % OLVANE_DEVICE_COUNT;
            Board &board = boards[device];
            // Tested before takeChanges, which clears what is pending. Boards the loop does not
            // reach for lack of room keep their changes, to be folded into a later DDATA.
            if (!board.present || !board.state.hasChanges()) {
                continue;
            }
            BoardState::Changes changes = board.state.takeChanges(device);
            counters.coalesced += changes.folded;
            unloggedFolds += changes.folded;
            messages.push_back(message(topic("DDATA", device), std::move(changes.metrics)));
            --room;
        }
    }

    void logFolds() {
        const uint64_t now = environment.monotonicMilliseconds();
        // Folds that come too soon after the last line stay in the sum and appear in the next one,
        // so the log is kept short without losing count.
        if (unloggedFolds == 0 || now - lastFoldLog < kFoldLogInterval) {
            return;
        }
        log("the broker had no room: " + std::to_string(unloggedFolds) + " changes coalesced (" +
            std::to_string(counters.coalesced) + " in all)");
        unloggedFolds = 0;
        lastFoldLog = now;
    }

    void nodeData(std::size_t &room, std::vector<OutgoingMessage> &messages) {
        const uint64_t now = environment.monotonicMilliseconds();
        // Counters that differ too early just wait: after an NDATA at 5000 ms, a change seen at
        // 5600 goes out with the first poll from 6000 on that has room.
        if (room == 0 || counters == publishedCounters || now - lastNodeData < kNodeDataInterval) {
            return;
        }
        messages.push_back(
            message(topic("NDATA"), counterMetrics(environment.utcMilliseconds(), true)));
        // Has to follow the message, because counterMetrics finds the changed counters by
        // comparing these two.
        publishedCounters = counters;
        lastNodeData = now;
        --room;
    }

    // Returns an empty list so that a caller can count, log and answer in one return statement.
    std::vector<OutgoingMessage> refuse(const std::string &why) {
        ++counters.commandsRefused;
        log("command refused: " + why);
        return {};
    }

    std::vector<OutgoingMessage> nodeCommand(const CommandPayload &payload) {
        // Every command, a rebirth too: a read-only node answers none of the broker's.
        if (identity.readOnly) {
            return refuse("NCMD: the node is read-only");
        }
        const Judged<NodeCommandPlan> judged = planNodeCommand(payload);
        if (!judged.plan) {
            return refuse("NCMD: " + judged.refusal);
        }
        // Counted before the births are built, so the NBIRTH that answers a rebirth already
        // includes it. A command that asked for no rebirth, or came while offline, counts as done
        // too.
        ++counters.commandsDone;
        if (!judged.plan->rebirth || !online) {
            return {};
        }
        log("rebirth asked for");
        return allBirths();
    }

    std::vector<OutgoingMessage> boardCommand(unsigned device, const CommandPayload &payload) {
        const std::string where = "DCMD of " + deviceName(device) + ": ";
        if (identity.readOnly) {
            return refuse(where + "the node is read-only");
        }
        Board &board = boards[device];
        // A board whose last read failed is refused as well, even though it is still plugged in.
        if (!board.present) {
            return refuse(where + "no board answers there");
        }
        const Judged<BoardCommandPlan> judged = planBoardCommand(device, payload);
        if (!judged.plan) {
            return refuse(where + judged.refusal);
        }
        const CommandOutcome outcome = executeBoardCommand(board.held, *judged.plan);
        // A failed call counts too, so a board this node has tried to change is among those
        // tristated later.
        board.driven = board.driven || outcome.callsMade > 0;
        // Done after a failure as well, since the calls before the failed one stay in effect and
        // the held state has to be shown as it now is.
        board.state.setHeld(board.held, environment.utcMilliseconds());
        if (outcome.status != OLVANE_OK) {
            // Counted with the refused: it is not done, and what it asked for is not so.
            ++counters.commandsRefused;
            log("command failed: " + where + outcome.failedCall + " failed (" +
                OLVANE_StatusName(outcome.status) + ")");
        } else {
            ++counters.commandsDone;
        }
        std::vector<OutgoingMessage> messages;
        // Answers at once, without asking for room. Changes still waiting from earlier reads go
        // out in the same DDATA.
        if (online && board.state.hasChanges()) {
            BoardState::Changes changes = board.state.takeChanges(device);
            counters.coalesced += changes.folded;
            messages.push_back(message(topic("DDATA", device), std::move(changes.metrics)));
        }
        return messages;
    }

    // The device of a DCMD topic of this node: board0 ... board7.
    std::optional<unsigned> commandDevice(std::string_view topicName) const {
        const std::string prefix = topic("DCMD") + "/" + std::string(kDevicePrefix);
        // Exactly one character may follow the prefix: board3 gives 3, while board10 and a longer
        // topic are refused. This holds only as long as device numbers have one digit.
        if (!topicName.starts_with(prefix) || topicName.size() != prefix.size() + 1) {
            return std::nullopt;
        }
        const char digit = topicName.back();
        if (digit < '0' || digit >= static_cast<char>('0' + OLVANE_DEVICE_COUNT)) {
            return std::nullopt;
        }
        return static_cast<unsigned>(digit - '0');
    }
};

EdgeNode::EdgeNode(NodeIdentity identity, NodeEnvironment environment)
    : impl_(std::make_unique<Impl>(std::move(identity), std::move(environment))) {}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
EdgeNode::~EdgeNode() = default;

void EdgeNode::start() {
    // The node is not online yet, so the read yields no messages; it only finds out which boards
    // are present for births() to announce.
    impl_->readBoards();
    impl_->started = true;
}

// Call it once connected, with the bdSeq given to nodeDeath for the same session: a Sparkplug host
// matches an NDEATH to its NBIRTH by that number.
std::vector<OutgoingMessage> EdgeNode::births(int64_t bdSeq) {
    impl_->online = true;
    impl_->bdSeq = bdSeq;
    return impl_->allBirths();
}

void EdgeNode::offline() {
    impl_->online = false;
}

bool EdgeNode::isOnline() const {
    return impl_->online;
}

// Does not go through message(), so it takes no sequence number. The metric goes by name alone, as
// this payload is made ready before any birth has introduced the alias.
std::vector<uint8_t> EdgeNode::nodeDeath(int64_t bdSeq) const {
    Payload payload;
    payload.timestamp = impl_->environment.utcMilliseconds();
    payload.metrics.push_back(
        {std::string(nodeMetricName(NodeMetric::BdSeq)), std::nullopt, payload.timestamp, bdSeq});
    return encodePayload(payload);
}

std::vector<OutgoingMessage> EdgeNode::poll(std::size_t room) {
    // The boards are read offline too, so presence, levels and the failure count are current when
    // the session comes back.
    std::vector<OutgoingMessage> messages = impl_->readBoards();
    if (!impl_->online) {
        return {};
    }
    // Births and deaths are sent whatever the room, as their sequence numbers are already taken.
    // The min keeps the unsigned value from wrapping: room 2 with 3 such messages leaves 0.
    room -= std::min(room, messages.size());
    // Runs before nodeData so that the folds it counts can go into an NDATA of the same poll, if
    // any room is left.
    impl_->deviceData(room, messages);
    impl_->logFolds();
    impl_->nodeData(room, messages);
    return messages;
}

std::vector<OutgoingMessage> EdgeNode::command(std::string_view topic,
                                               std::span<const uint8_t> payload) {
    const bool forNode = topic == impl_->topic("NCMD");
    const std::optional<unsigned> device = impl_->commandDevice(topic);
    // The topic is settled before the payload is decoded. One that is not this node's counts as a
    // refused command, like any other refusal.
    if (!forNode && !device) {
        return impl_->refuse("not a command topic of this node: " + std::string(topic));
    }
    const CommandDecoding decoding = decodeCommand(payload);
    if (!decoding.payload) {
        return impl_->refuse("malformed payload on " + std::string(topic) + ": " + decoding.error);
    }
    if (forNode) {
        return impl_->nodeCommand(*decoding.payload);
    }
    return impl_->boardCommand(*device, *decoding.payload);
}

unsigned EdgeNode::tristateDrivenBoards() {
    unsigned failed = 0;
    for (unsigned device = 0; device < OLVANE_DEVICE_COUNT; ++device) {
        Board &board = impl_->boards[device];
        // Boards this node has neither configured nor written are left as they are.
        if (!board.driven) {
            continue;
        }
        held::ConfigurationChange change;
        // Only the tristate is named; directions and latches stay as held.
        change.tristate = true;
        const uint32_t status = board.held.configure(change);
        board.state.setHeld(board.held, impl_->environment.utcMilliseconds());
        if (status != OLVANE_OK) {
            // A failure does not end the loop, so the remaining boards still get their turn. No
            // message is built here: the changed state waits for a later DDATA or birth.
            ++failed;
            impl_->log(deviceName(device) + ": tristate failed (" + OLVANE_StatusName(status) +
                       ")");
        }
    }
    return failed;
}

NodeCounters EdgeNode::counters() const {
    return impl_->counters;
}

std::string EdgeNode::nbirthTopic() const {
    return impl_->topic("NBIRTH");
}
std::string EdgeNode::ndeathTopic() const {
    return impl_->topic("NDEATH");
}
std::string EdgeNode::ncmdTopic() const {
    return impl_->topic("NCMD");
}
// '+' matches one topic level, so names other than board0 to board7 can arrive as well;
// commandDevice sorts those out.
std::string EdgeNode::dcmdTopicFilter() const {
    return impl_->topic("DCMD") + "/+";
}

} // namespace sparkplug
