// SPDX-License-Identifier: MIT
// The node's one loop, on the main thread, where every device call is made: a periodic
// timer reads the boards (EdgeNode::poll) at --period; the session's inbox brings what the
// MQTT thread learned (connected, a command, a STATE, the connection over); a second timer
// paces reconnection; SIGINT and SIGTERM arrive as a signalfd. Connections are tried with
// backoff, each CONNECT with the next bdSeq and its NDEATH as the will; births are published
// once a connection is ready (and the primary host online, if there is one).
#pragma once

#include "BdSeqStore.h"
#include "EdgeNode.h"
#include "FileDescriptor.h"
#include "MqttSession.h"
#include "PrimaryHostState.h"
#include "SparkplugCommandLine.h"

#include <chrono>
#include <optional>
#include <string>

namespace sparkplug {

// SIGINT and SIGTERM are taken by the loop's signalfd: blocked in every thread, from before
// the first thread is started, so that none of them takes the signal instead.
void blockStopSignals();

class NodeLoop {
public:
    // The stop signals must be blocked already (blockStopSignals). Throws std::system_error
    // when a timer, the signalfd, epoll or the session's thread cannot be had.
    NodeLoop(const SparkplugOptions &options, EdgeNode &node, BdSeqStore &bdSeq);
    ~NodeLoop() = default;
    NodeLoop(const NodeLoop &) = delete;
    NodeLoop &operator=(const NodeLoop &) = delete;
    NodeLoop(NodeLoop &&) = delete;
    NodeLoop &operator=(NodeLoop &&) = delete;

    // Runs until SIGINT or SIGTERM; then publishes the NDEATH (if births were published),
    // disconnects, waits a bounded time for that to be written, and returns.
    void run();

private:
    enum class Link {
        Waiting,    // for the reconnection timer
        Connecting, // an attempt under way
        Connected,  // ready: subscribed, births published or waiting for the primary host
        Closing,    // a DISCONNECT asked for, before connecting again at once
    };
    using Clock = std::chrono::steady_clock;

    void attempt();
    void handleEvents();
    void handleReady(const SessionEvent &event);
    void handleMessage(const SessionEvent &event);
    void handleEnded(const SessionEvent &event);
    void handleHostState(const SessionEvent &event);
    void hostLost();
    void goOnline();
    void poll();
    void publish(const std::vector<OutgoingMessage> &messages);
    void armRetry(Clock::duration after);
    void timerFired();
    void stop(const char *signalName);
    // Waits at most `limit` for the session's Ended; true if it came.
    bool waitForEnd(Clock::duration limit);

    const SparkplugOptions &options_;
    EdgeNode &node_;
    BdSeqStore &bdSeq_;
    const std::string brokerText_;
    const std::string stateTopic_; // of the primary host, if there is one

    FileDescriptor tickFd_;
    FileDescriptor retryFd_;
    FileDescriptor signalFd_;
    FileDescriptor epollFd_;
    // After the descriptors: it ends (joining its thread) before they are closed.
    std::optional<MqttSession> session_;
    PrimaryHostState host_;

    Link link_ = Link::Waiting;
    int64_t currentBdSeq_ = 0;
    Clock::duration backoff_;
    Clock::time_point readySince_;
};

} // namespace sparkplug
