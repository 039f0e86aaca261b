// SPDX-License-Identifier: MIT
// A subscriber of every Sparkplug message on the broker, for the cost and scale figures:
// it waits until every node of the run has published its births, then counts what arrives
// over a window, and reads the broker's own count of PUBLISH messages ($SYS) meanwhile.
//
//   benchmark_sparkplug_listener PORT NODES BOARDS SECONDS
//
// It subscribes to spBv1.0/# and $SYS/broker/publish/messages/+ (the broker configured
// with sys_interval 1), and prints "ready" on standard output once NODES nodes have
// published an NBIRTH and NODES * BOARDS DBIRTHs have come (30 s at most, else exit 1).
// The window opens 1 s later and lasts SECONDS; then it listens 1.5 s more, for the NDATA
// that every node publishes at most once a second, and prints:
//   - the messages that arrived in the window, in all and a second, and how many were DDATA;
//   - the broker's PUBLISH messages received and sent a second, from its $SYS counters at
//     the first and last report from the window's start to the end (when there were two);
//   - each node's Node Info/Coalesced, as its last NBIRTH or NDATA said (its alias from the
//     NBIRTH), and the sum over the nodes.
#include "SparkplugMqttClient.h"
#include "SparkplugPayload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr auto kBirthsWait = std::chrono::seconds(30);
constexpr auto kLead = std::chrono::seconds(1);
constexpr auto kTail = std::chrono::milliseconds(1500);
constexpr std::string_view kCoalescedName = "Node Info/Coalesced";
constexpr std::string_view kSysPrefix = "$SYS/broker/publish/messages/";

struct NodeCounts {
    unsigned nodeBirths = 0;
    unsigned deviceBirths = 0;
    std::optional<uint64_t> coalescedAlias;
    std::optional<uint64_t> coalesced;
};

// A $SYS counter as reported inside the window: its first and last value and when.
struct SysCounter {
    std::optional<std::pair<uint64_t, uint64_t>> first; // (time ns, value)
    std::optional<std::pair<uint64_t, uint64_t>> last;

    std::optional<double> perSecond() const {
        if (!first || !last || last->first == first->first) {
            return std::nullopt;
        }
        return static_cast<double>(last->second - first->second) * 1e9 /
               static_cast<double>(last->first - first->first);
    }
};

// spBv1.0/GROUP/TYPE/NODE[/DEVICE]: the type and the node, or nothing for another topic.
std::optional<std::pair<std::string_view, std::string_view>> typeAndNode(std::string_view topic) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= topic.size()) {
        const size_t end = std::min(topic.find('/', start), topic.size());
        parts.push_back(topic.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() < 4 || parts[0] != "spBv1.0") {
        return std::nullopt;
    }
    return std::pair{parts[2], parts[3]};
}

std::optional<uint64_t> unsignedValue(const sparkplug::CommandValue &value) {
    if (const auto *longValue = std::get_if<sparkplug::LongValue>(&value)) {
        return longValue->value;
    }
    if (const auto *intValue = std::get_if<sparkplug::IntValue>(&value)) {
        return intValue->value;
    }
    return std::nullopt;
}

class Listener {
public:
    Listener(unsigned nodeCount, unsigned boardCount)
        : nodesExpected(nodeCount), boardsPerNode(boardCount) {}

    void take(std::string_view topic, std::span<const uint8_t> payload, uint64_t receivedNs) {
        const std::scoped_lock lock(mutex);
        if (topic.starts_with(kSysPrefix)) {
            takeSys(topic.substr(kSysPrefix.size()), payload, receivedNs);
            return;
        }
        const auto parsed = typeAndNode(topic);
        if (!parsed) {
            return;
        }
        const auto [type, nodeName] = *parsed;
        if (counting) {
            ++messages;
            dataMessages += type == "DDATA" ? 1 : 0;
        }
        NodeCounts &node = nodes[std::string(nodeName)];
        if (type == "NBIRTH") {
            ++node.nodeBirths;
            readCoalesced(node, payload, true);
        } else if (type == "NDATA") {
            readCoalesced(node, payload, false);
        } else if (type == "DBIRTH") {
            ++node.deviceBirths;
        }
        changed.notify_all();
    }

    bool waitForBirths() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBirthsWait, [this] { return allBorn(); });
    }

    void openWindow() {
        const std::scoped_lock lock(mutex);
        counting = true;
        sysCounting = true;
        windowOpenNs = monotonicNowNs();
    }

    void closeWindow() {
        const std::scoped_lock lock(mutex);
        counting = false;
        windowNs = monotonicNowNs() - windowOpenNs;
    }

    void print() {
        const std::scoped_lock lock(mutex);
        const double seconds = static_cast<double>(windowNs) / 1e9;
        std::printf("subscriber: %llu messages in %.2f s, %.0f a second (%llu DDATA)\n",
                    static_cast<unsigned long long>(messages), seconds,
                    static_cast<double>(messages) / seconds,
                    static_cast<unsigned long long>(dataMessages));
        const std::optional<double> received = sysReceived.perSecond();
        const std::optional<double> sent = sysSent.perSecond();
        if (received && sent) {
            std::printf("broker: %.0f PUBLISH received and %.0f sent a second ($SYS)\n", *received,
                        *sent);
        } else {
            std::printf("broker: too few $SYS reports in the window for a rate\n");
        }
        uint64_t sum = 0;
        std::string each;
        for (const auto &[name, node] : nodes) {
            each += " " + name + "=" +
                    (node.coalesced ? std::to_string(*node.coalesced) : std::string("?"));
            sum += node.coalesced.value_or(0);
        }
        std::printf("coalesced: %llu in all;%s\n", static_cast<unsigned long long>(sum),
                    each.c_str());
    }

    void printBirths() {
        const std::scoped_lock lock(mutex);
        unsigned nodeBirths = 0;
        unsigned deviceBirths = 0;
        for (const auto &[name, node] : nodes) {
            nodeBirths += node.nodeBirths;
            deviceBirths += node.deviceBirths;
        }
        std::fprintf(stderr,
                     "benchmark_sparkplug_listener: %u NBIRTH and %u DBIRTH after 30 s, of "
                     "%u and %u\n",
                     nodeBirths, deviceBirths, nodesExpected, nodesExpected * boardsPerNode);
    }

private:
    bool allBorn() const {
        unsigned born = 0;
        for (const auto &[name, node] : nodes) {
            born += node.nodeBirths > 0 && node.deviceBirths >= boardsPerNode ? 1 : 0;
        }
        return born >= nodesExpected;
    }

    void takeSys(std::string_view counter, std::span<const uint8_t> payload, uint64_t receivedNs) {
        if (!sysCounting) {
            return;
        }
        const std::string text(payload.begin(), payload.end());
        const auto value = static_cast<uint64_t>(std::strtoull(text.c_str(), nullptr, 10));
        SysCounter *which = counter == "received" ? &sysReceived
                            : counter == "sent"   ? &sysSent
                                                  : nullptr;
        if (which != nullptr) {
            (which->first ? which->last : which->first) = std::pair{receivedNs, value};
        }
    }

    static void readCoalesced(NodeCounts &node, std::span<const uint8_t> payload, bool birth) {
        const sparkplug::CommandDecoding decoded = sparkplug::decodeCommand(payload);
        if (!decoded.payload) {
            return;
        }
        for (const sparkplug::CommandMetric &metric : decoded.payload->metrics) {
            if (birth && metric.name == kCoalescedName) {
                node.coalescedAlias = metric.alias;
            }
            const bool isCoalesced =
                birth ? metric.name == kCoalescedName
                      : node.coalescedAlias && metric.alias == node.coalescedAlias;
            if (isCoalesced) {
                node.coalesced = unsignedValue(metric.value);
            }
        }
    }

    const unsigned nodesExpected;
    const unsigned boardsPerNode;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, NodeCounts> nodes;
    bool counting = false;
    // mosquitto reports its counters every other second at sys_interval 1: they are read
    // until the end, over the last 1.5 s too, while the load goes on.
    bool sysCounting = false;
    uint64_t windowOpenNs = 0;
    uint64_t windowNs = 0;
    uint64_t messages = 0;
    uint64_t dataMessages = 0;
    SysCounter sysReceived;
    SysCounter sysSent;
};

int run(int port, unsigned nodes, unsigned boards, double seconds) {
    Listener listener(nodes, boards);
    SparkplugMqttClient subscriber(
        "sparkplug-listener", port,
        [&listener](std::string_view topic, std::span<const uint8_t> payload, uint64_t receivedNs) {
            listener.take(topic, payload, receivedNs);
        });
    subscriber.subscribe("spBv1.0/#");
    subscriber.subscribe(std::string(kSysPrefix) + "+");
    std::printf("subscribed\n");
    std::fflush(stdout);
    if (!listener.waitForBirths()) {
        listener.printBirths();
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(kLead);
    listener.openWindow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    listener.closeWindow();
    std::this_thread::sleep_for(kTail);
    listener.print();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const int port = argc == 5 ? std::atoi(argv[1]) : 0;
    const int nodes = argc == 5 ? std::atoi(argv[2]) : 0;
    const int boards = argc == 5 ? std::atoi(argv[3]) : 0;
    const double seconds = argc == 5 ? std::strtod(argv[4], nullptr) : 0;
    if (port <= 0 || port > 65535 || nodes <= 0 || boards < 0 || boards > 8 || seconds <= 0) {
        std::fprintf(stderr, "usage: benchmark_sparkplug_listener PORT NODES BOARDS SECONDS\n");
        return 2;
    }
    try {
        return run(port, static_cast<unsigned>(nodes), static_cast<unsigned>(boards), seconds);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark_sparkplug_listener: %s\n", error.what());
        return 1;
    }
}
