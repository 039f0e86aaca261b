// SPDX-License-Identifier: MIT
#include "RemoteRig.h"

#include "BenchRig.h"

#include "BoardOperations.h"
#include "RemoteBoard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace conformance {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on waiting for the gateway: generous, since a loaded machine or a sanitized build
// may take seconds to start a process, and a failed start ends the test anyway.
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(10);

const BenchFixture &created(const BenchFixture &bench) {
    bench.boards(); // creates the bench, with its one board in slot 0
    return bench;
}

// Waits for the child's end until the deadline; true once it is reaped.
bool reapedBy(pid_t pid, Clock::time_point deadline) {
    while (true) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || ended < 0) {
            return true;
        }
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

GatewayProcess::GatewayProcess(const std::string &benchPath, const std::string &logDirectory)
    : logPath_(logDirectory + "/gateway.err") {
    std::vector<std::string> words{MARROWGATE_MODBUS_PATH, "--bench", benchPath, "--listen",
                                   "127.0.0.1:0"};
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error(std::string("cannot start ") + MARROWGATE_MODBUS_PATH);
    }
    // The kernel picks the port; the start-up line names it.
    static const std::regex kListening("marrowgate-modbus: listening on 127\\.0\\.0\\.1:(\\d+)\n");
    const auto deadline = Clock::now() + kStartBound;
    std::smatch match;
    std::string text;
    while (!std::regex_search(text = log(), match, kListening)) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the gateway ended before it listened:\n" + text);
        }
        if (Clock::now() > deadline) {
            stop();
            throw std::runtime_error("the gateway did not listen within the bound:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    port_ = static_cast<uint16_t>(std::stoul(match[1].str()));
    try {
        warmUp();
    } catch (...) {
        stop(); // the destructor of an object not made does not run
        throw;
    }
}

// The gateway opens its bench at its first request, which takes it milliseconds: more on a
// loaded machine than the bound on a device call leaves. A deployed gateway has long done
// so before a client calls; one request of the rig's own does it here, so that the cases'
// calls meet a gateway as it then is.
void GatewayProcess::warmUp() const {
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        throw std::runtime_error("cannot make a socket");
    }
    const timeval bound{static_cast<time_t>(kStartBound.count()), 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Input registers 0 to 5 of unit 1: transaction 1, protocol 0, six bytes follow.
    const uint8_t request[12] = {0, 1, 0, 0, 0, 6, OLVANE_MODBUS_FIRST_BOARD_UNIT, 4, 0, 0, 0, 6};
    uint8_t reply[9 + 2 * OLVANE_PORT_COUNT];
    std::size_t received = 0;
    bool answered =
        connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        send(connection, request, sizeof request, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof request);
    while (answered && received < sizeof reply) {
        const ssize_t got = recv(connection, reply + received, sizeof reply - received, 0);
        answered = got > 0;
        received += answered ? static_cast<std::size_t>(got) : 0;
    }
    close(connection);
    if (!answered || reply[7] != 4) {
        throw std::runtime_error("the gateway did not answer the rig's first request:\n" + log());
    }
}

GatewayProcess::~GatewayProcess() {
    stop();
}

std::string GatewayProcess::log() const {
    std::ifstream file(logPath_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void GatewayProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!reapedBy(pid_, Clock::now() + kStopBound)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

RemoteRig::RemoteRig() : gateway_(created(serverBench_).path(), serverBench_.directory()) {
    // A fresh rig's board is the server bench's own first board, reached remotely.
    plugRemote(0);
}

// The client's slot s names the gateway's unit s+1, which serves the server bench's slot s.
void RemoteRig::plugRemote(std::size_t slot) {
    olvane::bench::RemoteAddress address;
    address.family = olvane::bench::RemoteAddress::kIPv4;
    address.unit = static_cast<uint8_t>(OLVANE_MODBUS_FIRST_BOARD_UNIT + slot);
    address.port = gateway_.port();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::copy(std::begin(loopback), std::end(loopback), address.address);
    const std::string host = "127.0.0.1";
    std::copy(host.begin(), host.end(), address.hostName);
    clientBench_.changeBoard(slot, [&](olvane::bench::BoardState &board) {
        board = olvane::bench::makeRemoteBoard(address);
    });
}

// The server's board first, so that the client's slot never names an empty unit.
void RemoteRig::plug(std::size_t slot, uint32_t productId, const std::string &name) {
    serverBench_.plug(slot, productId, name);
    plugRemote(slot);
}

void RemoteRig::unplug(std::size_t slot) {
    clientBench_.unplug(slot);
    serverBench_.unplug(slot);
}

void RemoteRig::driveInputs(std::size_t slot, const PortBytes &inputs) {
    serverBench_.setInputs(slot, inputs);
}

// The serving bench's board, present while the client bench holds it.
SlotView RemoteRig::observe(std::size_t slot) const {
    SlotView view = viewOfBoard(serverBench_.boards().at(slot));
    view.present = clientBench_.boards().at(slot).present != 0;
    return view;
}

std::string RemoteRig::fingerprint() const {
    const BenchFixture::ChangeableState changeable = clientBench_.changeableState();
    std::ostringstream text;
    text << "client bench: slots digest " << std::hex << changeable.slotsDigest << std::dec
         << ", GetDevices calls " << changeable.getDevicesCalls;
    return text.str();
}

} // namespace conformance
