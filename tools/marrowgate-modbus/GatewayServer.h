// SPDX-License-Identifier: MIT
// The gateway's event loop: one thread, non-blocking sockets and epoll. Each connection
// holds at most one ADU of input and one reply; while its reply is unsent it is not read,
// so a client that never reads its replies, or stalls mid-frame, holds up no other. The
// loop also keeps the client limit, the idle timeout and every board's watchdog, and ends
// on SIGINT or SIGTERM (through a signalfd). Every turn checks the watchdogs before it
// serves a request.
#pragma once

#include "AllowList.h"
#include "GatewayClock.h"
#include "ModbusFrame.h"
#include "NetworkAddress.h"
#include "RequestHandler.h"

#include <sys/epoll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

struct ServerSettings {
    SocketAddress listen;
    AllowLists allowLists;
    bool readOnly = false;
    std::size_t maxClients = 32;
    Milliseconds idleTimeout{60000};
    // The idle timeout as the log names it: "idle for 60 s".
    std::string idleTimeoutText = "60";
};

class GatewayServer {
public:
    // Blocks SIGINT and SIGTERM (they arrive through the loop), binds and listens. Throws
    // std::runtime_error naming the address when it cannot listen there.
    explicit GatewayServer(ServerSettings settings);
    ~GatewayServer();
    GatewayServer(const GatewayServer &) = delete;
    GatewayServer &operator=(const GatewayServer &) = delete;

    // The address actually bound (port 0 asks the kernel for a free port).
    const std::string &boundAddress() const { return boundAddress_; }

    // Serves until SIGINT or SIGTERM, then closes every connection; returns the signal's
    // name. Throws std::runtime_error if the loop itself fails.
    std::string run();

private:
    struct Connection {
        int fd = -1;
        std::size_t slot = 0;
        uint32_t serial = 0;
        std::string peer;
        AccessLevel access = AccessLevel::Full;
        FrameBuffer input;
        std::array<uint8_t, kMaxAduLength> reply{};
        std::size_t replyLength = 0;
        std::size_t replySent = 0;
        TimePoint lastHeard{}; // the last bytes received, or the accept
        std::optional<TimePoint> lastRequest;
        bool writing = false; // waiting for EPOLLOUT to send the rest of the reply
    };
    enum class SendState { Sent, Pending, Closed };

    int timeoutUntilNextDeadline(TimePoint now) const;
    void acceptConnections(TimePoint now);
    void admit(int fd, const SocketAddress &peer, TimePoint now);
    // The connection that a new one takes the place of at the client limit, if any: for a
    // client that may write, the read-only connection idle longest, busy or not, or else the
    // connection idle longest of those not busy; for a read-only client, the read-only
    // connection idle longest of those not busy, never one that may write.
    Connection *placeFor(AccessLevel newcomer, TimePoint now) const;
    Connection *connectionOf(uint64_t tag) const;
    void readFrom(Connection &connection, TimePoint now);
    void serveFrames(Connection &connection, TimePoint now);
    SendState sendReply(Connection &connection);
    void watchForWriting(Connection &connection, bool writing);
    void close(Connection &connection, const std::string &reason);
    void closeIdle(TimePoint now);
    void checkWatchdogs(TimePoint now);
    std::optional<std::string> takeStopSignal() const;

    ServerSettings settings_;
    GatewayCounters counters_;
    RequestHandler handler_;
    int epoll_ = -1;
    int listener_ = -1;
    int signals_ = -1;
    int spare_ = -1; // closed for a moment to refuse a connection when out of descriptors
    std::string boundAddress_;
    std::vector<std::unique_ptr<Connection>> slots_;
    std::vector<std::size_t> freeSlots_;
    uint32_t nextSerial_ = 1;
    std::optional<TimePoint> nextIdleCheck_;
    // A watchdog that cannot tristate its board says so once, not at every retry.
    std::array<bool, OLVANE_DEVICE_COUNT> watchdogFailureLogged_{};
    std::array<epoll_event, 64> events_{};
};

} // namespace gateway
