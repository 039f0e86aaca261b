// SPDX-License-Identifier: MIT
// The Sparkplug B edge node: everything between the bench and the broker but the connection.
// It reads every present board each period and turns what changed into the messages to
// publish (births, data, deaths), and turns the commands it receives into device calls.
// It makes every device call itself, on the one thread that calls it (the main thread),
// and hands back encoded messages for the caller to publish; it never touches a socket.
//
// Devices are board0 ... board7 by device index. Every metric has a name and an alias,
// unique across the node (BoardMetrics.h): the node's own metrics 0..6, board B's metric
// number I 1000 * (B + 1) + I. One seq counter per node, 0 at each NBIRTH, then +1 and
// wrapping at 256 for every DBIRTH, DDATA, DDEATH and NDATA; the NDEATH has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sparkplug {

struct OutgoingMessage {
    std::string topic;            // full topic, e.g. spBv1.0/G/DDATA/N/board0
    std::vector<uint8_t> payload; // encoded
};

struct NodeIdentity {
    std::string group;
    std::string node;
    bool readOnly = false; // every NCMD and DCMD refused, with no device call
    std::string version;   // the program's version, for Properties/Version
};

// What the node counts, as its Node Info metrics publish them.
struct NodeCounters {
    uint64_t coalesced = 0;       // changes folded into a later DDATA, never published alone
    uint64_t commandsDone = 0;    // commands whose every device call succeeded
    uint64_t commandsRefused = 0; // commands refused (no device call), or whose call failed
    uint64_t readsFailed = 0;     // DIO_ReadAll or QueryDeviceInfo calls that failed
    friend bool operator==(const NodeCounters &, const NodeCounters &) = default;
};

// Where the node takes its time from and writes its log; the defaults are the system's
// clocks and standard error. Tests give their own.
struct NodeEnvironment {
    // UTC milliseconds since the epoch, for the timestamps.
    std::function<uint64_t()> utcMilliseconds;
    // Monotonic milliseconds, for the pace of NDATA (at most one a second).
    std::function<uint64_t()> monotonicMilliseconds;
    // One line, without its newline ("marrowgate-sparkplug: " is added by the default).
    std::function<void(std::string_view)> log;

    static NodeEnvironment system();
};

// Everything between the bench and the broker but the connection; one thread (the main one).
class EdgeNode {
public:
    explicit EdgeNode(NodeIdentity identity,
                      NodeEnvironment environment = NodeEnvironment::system());
    ~EdgeNode();
    EdgeNode(const EdgeNode &) = delete;
    EdgeNode &operator=(const EdgeNode &) = delete;

    // Reads every board once (GetDevices, then DIO_ReadAll and QueryDeviceInfo as needed), so
    // that the first births carry levels that were read. Called once before the first session.
    void start();
    // A session is online (connected, and the primary host online if there is one): seq restarts
    // at 0; returns NBIRTH (with this bdSeq) then a DBIRTH for every present board, in order.
    std::vector<OutgoingMessage> births(int64_t bdSeq);
    // The session ended (disconnected, or the host offline): nothing is published until births().
    void offline();
    bool isOnline() const;
    // The NDEATH payload of a session (the will, and the one published on a clean stop).
    std::vector<uint8_t> nodeDeath(int64_t bdSeq) const;
    // One period: reads every present board (and looks for boards that came or went). While
    // online, returns the DDATA/DDEATH/DBIRTH/NDATA to publish; `room` is how many more
    // messages may be handed over now: DDATA beyond it are coalesced per board (published
    // later, once there is room, as one DDATA of every metric that differs from what was last
    // published, each with the time of the read that saw it; the folded edges counted).
    // DDEATH and DBIRTH are returned whatever the room; NDATA only within it.
    std::vector<OutgoingMessage> poll(std::size_t room);
    // A message on this node's NCMD or DCMD topic (the topic as received). Makes the device
    // calls; returns what must be published at once (a rebirth's births, the held metrics
    // that a command changed, such as a Latch that changed on an input port), or nothing:
    // the levels that a command changed show in the next poll's DDATA.
    std::vector<OutgoingMessage> command(std::string_view topic, std::span<const uint8_t> payload);
    // For --tristate-on-host-loss: one DIO_Configure with tristate on for every board that
    // this node has configured or written; returns how many failed.
    unsigned tristateDrivenBoards();

    NodeCounters counters() const;

    std::string nbirthTopic() const;     // spBv1.0/G/NBIRTH/N
    std::string ndeathTopic() const;     // spBv1.0/G/NDEATH/N
    std::string ncmdTopic() const;       // spBv1.0/G/NCMD/N
    std::string dcmdTopicFilter() const; // spBv1.0/G/DCMD/N/+

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sparkplug
