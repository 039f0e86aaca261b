// SPDX-License-Identifier: MIT
// olvanectl with remote boards: plug --remote keeps the looked-up address in the slot,
// status shows where the board is and when it last answered (never its lines, which live on
// the other machine), the commands that need the board's own machine refuse it, and unplug
// empties the slot as for any board. The board is served by a real marrowgate-modbus on a
// bench of its own, on loopback.
#include "BenchFixture.h"
#include "RemoteBoard.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using olvane::bench::BoardState;
using olvane::bench::formatRemoteAddress;
using olvane::bench::isRemote;
using olvane::bench::RemoteAddress;
using olvane::bench::remoteAddressOf;
using olvane::bench::remoteHostName;

// Byte for byte, padding too.
bool sameBoard(const BoardState &a, const BoardState &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// marrowgate-modbus serving a bench on a port of loopback that the kernel picks; its
// start-up line on standard error names the port. Its output goes to a directory of its own,
// where its standard error is the one .err file.
class RunningGateway {
public:
    RunningGateway(const std::string &benchPath, const std::string &directory)
        : directory_(makeDirectory(directory + "/gateway")),
          process_(MARROWGATE_MODBUS_PATH, {"--listen", "127.0.0.1:0", "--bench", benchPath},
                   directory_) {
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::smatch found;
        std::string log;
        while (!std::regex_search(log = errorSoFar(), found, listening)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("marrowgate-modbus did not start: " + log);
            }
            std::this_thread::sleep_for(5ms);
        }
        port_ = std::stoi(found[1]);
    }

    ~RunningGateway() {
        process_.signal(SIGTERM);
        process_.waitFor(30s);
    }

    RunningGateway(const RunningGateway &) = delete;
    RunningGateway &operator=(const RunningGateway &) = delete;

    int port() const { return port_; }

private:
    static std::string makeDirectory(const std::string &path) {
        std::filesystem::create_directory(path);
        return path;
    }

    std::string errorSoFar() const {
        for (const auto &entry : std::filesystem::directory_iterator(directory_)) {
            if (entry.path().extension() == ".err") {
                std::ifstream file(entry.path(), std::ios::binary);
                return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            }
        }
        return "";
    }

    std::string directory_;
    Subprocess process_;
    int port_ = 0;
};

// One request for the six port levels (function 4, input registers 0 to 5) to a unit of a
// gateway, and the reply's function code and first byte after it: 4 and the byte count 12
// for an answer, 0x84 and the exception code for an exception. Bounded by 10 s.
std::pair<int, int> askForLevels(int port, uint8_t unit) {
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection < 0) {
        throw std::runtime_error("no socket");
    }
    const timeval bound{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const uint8_t request[] = {0x12, 0x34, 0, 0, 0, 6, unit, 0x04, 0, 0, 0, 6};
    std::array<uint8_t, 9> reply{};
    std::size_t got = 0;
    if (connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        send(connection, request, sizeof request, MSG_NOSIGNAL) == sizeof request) {
        while (got < reply.size()) {
            const ssize_t n = recv(connection, reply.data() + got, reply.size() - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    close(connection);
    if (got < reply.size()) {
        throw std::runtime_error("no reply from the gateway on port " + std::to_string(port));
    }
    return {reply[7], reply[8]};
}

// A port of loopback where nothing listens: bound, so no one else takes it, but never
// listening, so a connection is refused at once.
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a port of loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(socket_); }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// The bench under test (OLVANE_BENCH, as the five functions of this process use it), and
// olvanectl run on it.
class RemoteSlot : public testing::Test {
protected:
    ProcessResult run(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    // The JSON object of one slot in status --json, as one line.
    std::string jsonSlot(std::size_t slot) {
        const ProcessResult status = run({"status", "--json"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        const std::string start = "{\"index\": " + std::to_string(slot) + ",";
        const std::size_t from = status.out.find(start);
        if (from == std::string::npos) {
            ADD_FAILURE() << status.out;
            return "";
        }
        return status.out.substr(from, status.out.find('\n', from) - from);
    }

    // The line of one slot in status, and the line after it.
    std::string textSlot(std::size_t slot) {
        const ProcessResult status = run({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        const std::size_t from = status.out.find("slot " + std::to_string(slot) + ":");
        if (from == std::string::npos) {
            ADD_FAILURE() << status.out;
            return "";
        }
        const std::size_t end = status.out.find('\n', status.out.find('\n', from) + 1);
        return status.out.substr(from, end - from);
    }

    BenchFixture served; // the gateway's: made first, so that OLVANE_BENCH names the next
    BenchFixture bench;
};

TEST_F(RemoteSlot, PlugKeepsTheLookedUpAddressAndUnplugEmptiesTheSlot) {
    ProcessResult result = run({"plug", "1", "--remote", "localhost:1503/2"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    BoardState board = bench.boards()[1];
    ASSERT_TRUE(isRemote(board));
    RemoteAddress address = remoteAddressOf(board);
    EXPECT_EQ(address.port, 1503);
    EXPECT_EQ(address.unit, 2);
    EXPECT_EQ(remoteHostName(address), "localhost");
    EXPECT_EQ(board.productId, 0u);
    EXPECT_EQ(board.nameLength, 0u);
    EXPECT_EQ(result.out, "plugged remote board " + formatRemoteAddress(address) +
                              " (localhost) into slot 1\n");
    EXPECT_EQ(result.err, "");

    // Written as an address, the host is not shown twice; the defaults are filled in.
    result = run({"plug", "2", "--remote", "[::1]"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "plugged remote board [::1]:1502/1 into slot 2\n");
    address = remoteAddressOf(bench.boards()[2]);
    EXPECT_EQ(address.family, RemoteAddress::kIPv6);
    EXPECT_EQ(address.unit, 1);

    // A full slot as for any plug; the board there is left as it was.
    result = run({"plug", "1", "--remote", "127.0.0.1"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "olvanectl: slot 1 already holds a board; unplug it first\n");
    EXPECT_TRUE(sameBoard(bench.boards()[1], board));

    ASSERT_EQ(run({"unplug", "1"}).exitStatus, 0);
    EXPECT_TRUE(sameBoard(bench.boards()[1], BoardState{}))
        << "something of the remote board is left";
    ASSERT_EQ(run({"plug", "1"}).exitStatus, 0);
    EXPECT_FALSE(isRemote(bench.boards()[1]));
}

TEST_F(RemoteSlot, StatusShowsWhereTheBoardIsAndWhenItLastAnsweredButNotItsLines) {
    served.setInputs(0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    RunningGateway gateway(served.path(), served.directory());
    RefusingPort refusing;
    const std::string serving = "127.0.0.1:" + std::to_string(gateway.port()) + "/1";
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.port()) + "/1";
    ASSERT_EQ(run({"plug", "1", "--remote", serving}).exitStatus, 0);
    ASSERT_EQ(run({"plug", "2", "--remote", refused}).exitStatus, 0);
    ASSERT_EQ(
        run({"plug", "3", "--remote", "localhost:" + std::to_string(gateway.port())}).exitStatus,
        0);

    EXPECT_EQ(textSlot(1), "slot 1: remote board at " + serving +
                               "; last success never, last failure never\n"
                               "  calls     QueryDeviceInfo 0, DIO_Configure 0, DIO_ReadAll 0, "
                               "DIO_Write1 0; never read");
    EXPECT_EQ(jsonSlot(2), "{\"index\": 2, \"present\": true, \"remote\": true, \"address\": \"" +
                               refused +
                               "\", \"host\": \"127.0.0.1\", \"last_success\": null, "
                               "\"last_failure\": null, \"last_failure_reason\": null, "
                               "\"counts\": {\"QueryDeviceInfo\": 0, \"DIO_Configure\": 0, "
                               "\"DIO_ReadAll\": 0, \"DIO_Write1\": 0}, \"last_read\": null},");

    std::array<uint8_t, 6> levels{};
    ASSERT_EQ(DIO_ReadAll(1, levels.data()), OLVANE_OK);
    EXPECT_EQ(levels, (std::array<uint8_t, 6>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_NE(DIO_ReadAll(2, levels.data()), OLVANE_OK);

    const std::regex answered("slot 1: remote board at " +
                              std::regex_replace(serving, std::regex("\\."), "\\.") +
                              "; last success [0-9]+\\.[0-9]{3} s ago, last failure never\n"
                              "  calls     QueryDeviceInfo 0, DIO_Configure 0, DIO_ReadAll 1, "
                              "DIO_Write1 0; last read [0-9.]+ s ago");
    const std::string answeredText = textSlot(1);
    EXPECT_TRUE(std::regex_match(answeredText, answered)) << answeredText;
    const std::string failedText = textSlot(2);
    EXPECT_TRUE(
        std::regex_match(failedText.substr(0, failedText.find('\n')),
                         std::regex("slot 2: remote board at .*; last success never, last failure "
                                    "[0-9]+\\.[0-9]{3} s ago \\(refused\\)")))
        << failedText;
    EXPECT_TRUE(textSlot(3).starts_with("slot 3: remote board at ")) << textSlot(3);
    EXPECT_NE(textSlot(3).find(" (host localhost); last success never"), std::string::npos)
        << textSlot(3);

    const auto realtimeNow = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t now = realtimeNow();
    const std::string answeredJson = jsonSlot(1);
    std::smatch time;
    ASSERT_TRUE(std::regex_search(answeredJson, time,
                                  std::regex("\"last_success\": ([0-9]+), \"last_failure\": "
                                             "null, \"last_failure_reason\": null, ")))
        << answeredJson;
    const uint64_t successNs = std::stoull(time[1]);
    EXPECT_LE(successNs, now);
    EXPECT_GT(successNs, now - 60'000'000'000u) << "CLOCK_REALTIME ns, of this test's call";
    const std::string failedJson = jsonSlot(2);
    EXPECT_TRUE(std::regex_search(failedJson,
                                  std::regex("\"last_success\": null, \"last_failure\": [0-9]+, "
                                             "\"last_failure_reason\": \"refused\", ")))
        << failedJson;
    EXPECT_NE(jsonSlot(3).find("\"host\": \"localhost\""), std::string::npos) << jsonSlot(3);
    // Lines, directions, latches and inputs are the other machine's to show.
    for (const char *key : {"\"levels\"", "\"inputs\"", "\"latches\"", "\"directions\"",
                            "\"tristate\"", "\"product_id\"", "\"name\""}) {
        EXPECT_EQ(answeredJson.find(key), std::string::npos) << key << " in " << answeredJson;
    }
    EXPECT_EQ(answeredText.find("levels"), std::string::npos) << answeredText;
    EXPECT_NE(jsonSlot(0).find("\"present\": true, \"remote\": false, \"product_id\""),
              std::string::npos)
        << jsonSlot(0);

    // A board plugged where a remote one was starts with no history of answers.
    ASSERT_EQ(run({"unplug", "2"}).exitStatus, 0);
    ASSERT_EQ(run({"plug", "2", "--remote", refused}).exitStatus, 0);
    EXPECT_NE(jsonSlot(2).find("\"last_success\": null, \"last_failure\": null, "
                               "\"last_failure_reason\": null, \"counts\": {\"QueryDeviceInfo\": "
                               "0, \"DIO_Configure\": 0, \"DIO_ReadAll\": 0"),
              std::string::npos)
        << jsonSlot(2);
}

struct Refusal {
    std::vector<std::string> arguments;
    const char *command;
};

// Each with a board of this bench elsewhere, to show that the slot is what is refused.
TEST_F(RemoteSlot, CommandsThatNeedTheBoardsOwnMachineRefuseItSayingWhereToTurn) {
    ASSERT_EQ(run({"plug", "1", "--remote", "127.0.0.1:1503/2"}).exitStatus, 0);
    const std::string trace = bench.directory() + "/trace.vcd";
    const Refusal refusals[] = {
        {{"input", "1", "3", "high"}, "input"},
        {{"input", "1", "--port", "A0", "0x5a"}, "input"},
        {{"pattern", "1", "walk", "--for", "1"}, "pattern"},
        {{"rate", "1", "--seconds", "0.1"}, "rate"},
        {{"record", "1", "--for", "1"}, "record"},
        {{"record", "1", "--for", "1", "--vcd", trace}, "record"},
    };
    for (const Refusal &refusal : refusals) {
        const uint64_t before = bench.fileDigest();
        const ProcessResult result = run(refusal.arguments);
        EXPECT_EQ(result.exitStatus, 2) << refusal.command;
        EXPECT_EQ(result.err, "olvanectl: " + std::string(refusal.command) +
                                  ": slot 1 holds a remote board, 127.0.0.1:1503/2: its inputs "
                                  "and change log live on the other machine; to watch it here "
                                  "use 'marrowgate-dio monitor -d 1', or run olvanectl on the "
                                  "gateway's machine\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(bench.fileDigest(), before) << refusal.command << " changed the bench";
    }
    EXPECT_FALSE(std::filesystem::exists(trace)) << "record began a file";
}

// Plugging needs an unplug first, but a slow pattern looks at its slot only every so often
// between steps: an unplug and a remote board plugged in its place may come between two
// looks, so that the remote board is all it sees. Here both come as one change.
TEST_F(RemoteSlot, APatternEndsWhenARemoteBoardTakesTheSlotOfItsBoard) {
    Subprocess pattern(OLVANECTL_PATH, {"pattern", "0", "walk", "--rate", "0.01"},
                       bench.directory());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bench.boards()[0].inputs[0] != 0x01 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(bench.boards()[0].inputs[0], 0x01) << "the pattern never started";
    RemoteAddress address;
    address.family = RemoteAddress::kIPv4;
    address.port = 1503;
    address.unit = 1;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(address.address, loopback, sizeof loopback);
    bench.changeBoard(0,
                      [&](BoardState &board) { board = olvane::bench::makeRemoteBoard(address); });

    auto ended = pattern.waitFor(30s);
    ASSERT_TRUE(ended) << "the pattern went on with a remote board in its slot";
    EXPECT_EQ(ended->exitStatus, 1);
    EXPECT_EQ(ended->err, "olvanectl: the board in slot 0 was unplugged; pattern stopped\n");
    EXPECT_TRUE(sameBoard(bench.boards()[0], olvane::bench::makeRemoteBoard(address)))
        << "the pattern wrote into the remote board's slot";
}

// A gateway serving the boards of another gateway would chain them, and its one thread
// would wait on the network: it hides the remote boards of its bench whatever its caller's
// environment says. Here the other gateway answers, so only the hiding refuses.
TEST_F(RemoteSlot, AGatewayNeverServesTheRemoteBoardsOfItsBench) {
    BenchFixture farther;
    RunningGateway other(farther.path(), farther.directory());
    ASSERT_EQ(askForLevels(other.port(), 1), std::make_pair(0x04, 12)) << "the other gateway";

    setenv("OLVANE_LOCAL_ONLY", "0", 1);
    RunningGateway gateway(served.path(), served.directory());
    unsetenv("OLVANE_LOCAL_ONLY");
    const ProcessResult plugged = runOlvanectl({"--bench", served.path(), "plug", "1", "--remote",
                                                "127.0.0.1:" + std::to_string(other.port()) + "/1"},
                                               bench.directory());
    ASSERT_EQ(plugged.exitStatus, 0) << plugged.err;

    EXPECT_EQ(askForLevels(gateway.port(), 1), std::make_pair(0x04, 12)) << "its own board";
    EXPECT_EQ(askForLevels(gateway.port(), 2), std::make_pair(0x84, 0x0B))
        << "the remote board in slot 1 (unit 2) was served";
}

// A board that the gateway serves from a wired bench is wired there: the gateway's own calls
// apply the wire's changes, so that a client on another bench sees TO follow FROM, inverted.
TEST_F(RemoteSlot, ABoardServedFromAWiredBenchIsWiredThere) {
    const ProcessResult wired = runOlvanectl(
        {"--bench", served.path(), "wire", "0:A0.0", "0:B0.5", "--invert"}, bench.directory());
    ASSERT_EQ(wired.exitStatus, 0) << wired.err;
    RunningGateway gateway(served.path(), served.directory());
    ASSERT_EQ(
        run({"plug", "1", "--remote", "127.0.0.1:" + std::to_string(gateway.port())}).exitStatus,
        0);
    const uint16_t a0Output = 0b1;
    for (const uint8_t latch : {uint8_t{0x01}, uint8_t{0x00}}) {
        const uint8_t latches[6] = {latch, 0, 0, 0, 0, 0};
        ASSERT_EQ(DIO_Configure(1, 0, &a0Output, latches), OLVANE_OK);
        uint8_t levels[6];
        ASSERT_EQ(DIO_ReadAll(1, levels), OLVANE_OK);
        EXPECT_EQ((levels[1] >> 5) & 1, latch == 0 ? 1 : 0) << "B0.5 with A0.0 at " << int{latch};
    }
}

} // namespace
