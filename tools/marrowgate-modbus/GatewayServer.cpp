// SPDX-License-Identifier: MIT
#include "GatewayServer.h"

#include "GatewayLog.h"

#include <OLVANE_MODBUS.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace gateway {

namespace {

// The epoll tags of the two descriptors that are not connections; a connection's tag is
// its slot plus kFirstSlotTag in the low half and its serial in the high half, so that an
// event for a connection closed earlier in the same batch finds nothing.
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kSignalTag = 1;
constexpr uint64_t kFirstSlotTag = 2;
constexpr int kSerialShift = 32;

// Connections taken from the backlog per turn of the loop, so that a flood of them does
// not keep the connected clients waiting.
constexpr int kAcceptsPerTurn = 16;
// A connection that sent a request this recently is never closed to make room for one of
// its own kind; a read-only connection is closed for a client that may write, busy or not.
constexpr Milliseconds kBusyWindow{1000};
// Descriptors beyond the clients: the listener, epoll, the signalfd, the spare, the
// standard ones and the device library's bench.
constexpr rlim_t kDescriptorsBesideClients = 16;

std::string errorText(int error) {
    // Copied into a string at once, since a later strerror call may overwrite the text it
    // returned.
    return std::strerror(error);
}

[[noreturn]] void fail(const std::string &what, int error) {
    throw std::runtime_error(what + ": " + errorText(error));
}

uint64_t connectionTag(std::size_t slot, uint32_t serial) {
    // Slot 3 with serial 7 gives 5 in the low half and 7 in the high half. Slot 0 gives 2, so no
    // connection's tag can equal the listener's or the signalfd's, even with serial 0.
    return (uint64_t{serial} << kSerialShift) | (slot + kFirstSlotTag);
}

// A client limit above the soft limit of open files would fail at accept: the soft limit
// is raised as far as the hard limit allows.
void allowDescriptorsFor(std::size_t clients) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t wanted = clients + kDescriptorsBesideClients;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // For 1020 clients wanted is 1036. A soft limit of 1024 is raised to 1036 under a hard
        // limit of 4096, but just to 1030 under a hard limit of 1030. A soft limit that is already
        // high enough is left as it is.
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        (void)setrlimit(RLIMIT_NOFILE, &limit); // at worst, accept refuses beyond the old limit
    }
}

// Call it for a bad frame only: whatever is not BadProtocolId is described as a bad length, even
// Incomplete or Complete.
std::string closedReasonForFrame(const FrameStatus &status) {
    if (status.state == FrameState::BadProtocolId) {
        return "bad frame (protocol id " + std::to_string(status.value) + ")";
    }
    return "bad frame (length " + std::to_string(status.value) + ")";
}

} // namespace

// Once this returns, the kernel already completes connections into the backlog, although nothing
// is accepted and no line is logged before run. A failure in the setup throws, with the system's
// error text in the message.
GatewayServer::GatewayServer(ServerSettings settings)
    : settings_(std::move(settings)), handler_(counters_) {
    allowDescriptorsFor(settings_.maxClients);

    // Replies are sent with MSG_NOSIGNAL; a log line to a standard error that has gone
    // away must not end the gateway either.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A signalfd delivers only signals that are blocked. Unblocked, SIGTERM would take its default
    // action and end the process before the loop saw it. The mask belongs to the calling thread
    // and is inherited by threads it starts later.
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        fail("cannot block SIGINT and SIGTERM", errno);
    }
    signals_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    // Held in reserve so that acceptConnections has a descriptor to give up when there are no
    // more.
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0 || spare_ < 0) {
        fail("cannot set up the event loop", errno);
    }

    const std::string address = formatSocketAddress(settings_.listen);
    listener_ =
        socket(settings_.listen.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        fail("cannot listen on " + address, errno);
    }
    const int on = 1;
    // SO_REUSEADDR has to be set before bind. It lets a restarted gateway take the port again
    // while connections of the previous run are still in TIME_WAIT.
    if (setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener_, settings_.listen.get(), settings_.listen.length) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
        fail("cannot listen on " + address, errno);
    }
    SocketAddress bound;
    bound.length = sizeof bound.storage;
    // Reads back what was really bound: with port 0 this is where the kernel's pick becomes known,
    // and boundAddress_ carries it to the log line.
    if (getsockname(listener_, bound.get(), &bound.length) != 0) {
        fail("cannot listen on " + address, errno);
    }
    boundAddress_ = formatSocketAddress(bound);

    epoll_event listenerEvent{};
    listenerEvent.events = EPOLLIN;
    listenerEvent.data.u64 = kListenerTag;
    epoll_event signalEvent{};
    signalEvent.events = EPOLLIN;
    signalEvent.data.u64 = kSignalTag;
    // Both are level-triggered, so a backlog that one turn does not empty is reported again by the
    // next epoll_wait.
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &listenerEvent) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &signalEvent) != 0) {
        fail("cannot set up the event loop", errno);
    }
}

GatewayServer::~GatewayServer() {
    for (const std::unique_ptr<Connection> &connection : slots_) {
        // close empties a slot, so connections that ended during the run are not closed a second
        // time here.
        if (connection && connection->fd >= 0) {
            ::close(connection->fd);
        }
    }
    for (const int fd : {listener_, signals_, epoll_, spare_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string GatewayServer::run() {
    log::listening(boundAddress_);
    for (;;) {
        const int timeout = timeoutUntilNextDeadline(Clock::now());
        const int count =
            epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), timeout);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("the event loop failed", errno);
        }
        const TimePoint now = Clock::now();
        // Before the turn's requests: a deadline that has passed trips before any of them is
        // served, so that none can move it, and a gateway that was itself stalled past a
        // timeout trips as it wakes, even for a request that reached its socket in time.
        checkWatchdogs(now);
        for (int i = 0; i < count; ++i) {
            const epoll_event &event = events_[static_cast<std::size_t>(i)];
            if (event.data.u64 == kListenerTag) {
                acceptConnections(now);
            } else if (event.data.u64 == kSignalTag) {
                if (const std::optional<std::string> signal = takeStopSignal()) {
                    for (const std::unique_ptr<Connection> &connection : slots_) {
                        if (connection) {
                            close(*connection, "the gateway is stopping");
                        }
                    }
                    log::stopping(*signal);
                    return *signal;
                }
            } else if (Connection *connection = connectionOf(event.data.u64)) {
                if (!connection->writing) {
                    readFrom(*connection, now);
                } else if (sendReply(*connection) == SendState::Sent) {
                    serveFrames(*connection, now);
                }
            }
        }
        // After them: what the requests' own checks tripped is logged within the turn.
        checkWatchdogs(now);
        if (nextIdleCheck_ && now >= *nextIdleCheck_) {
            closeIdle(now);
        }
    }
}

int GatewayServer::timeoutUntilNextDeadline(TimePoint now) const {
    // The earlier of the two deadlines decides. With neither, -1 makes epoll_wait sleep until an
    // event; one already passed gives 0, which just polls.
    std::optional<TimePoint> deadline = handler_.nextWatchdogDeadline();
    if (nextIdleCheck_ && (!deadline || *nextIdleCheck_ < *deadline)) {
        deadline = nextIdleCheck_;
    }
    if (!deadline) {
        return -1;
    }
    if (*deadline <= now) {
        return 0;
    }
    // Rounded up: waking before the deadline would only find it not yet due.
    const auto wait = std::chrono::ceil<Milliseconds>(*deadline - now).count();
    // epoll_wait takes an int, and INT_MAX milliseconds are about 24.8 days, while the idle
    // timeout may be a year. Waking too early does no harm: nothing is due yet and the wait is
    // worked out again.
    return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
}

std::optional<std::string> GatewayServer::takeStopSignal() const {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so with no signal pending the read fails and the loop
    // carries on.
    if (read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    // The set holds just these two signals, so what is not SIGINT is SIGTERM.
    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
}

void GatewayServer::acceptConnections(TimePoint now) {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        SocketAddress peer;
        peer.length = sizeof peer.storage;
        const int fd = accept4(listener_, peer.get(), &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd, peer, now);
            continue;
        }
        // ECONNABORTED concerns one client that left before it was accepted; the next in the
        // backlog may be fine. These retries count towards the turn's limit too.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if ((errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
            // Out of descriptors: the connection would stay in the backlog and wake the loop
            // at once, again and again. The spare makes room to take it and close it.
            ::close(spare_);
            const int refusedFd = accept(listener_, peer.get(), &peer.length);
            if (refusedFd >= 0) {
                log::refused(formatSocketAddress(peer), "out of file descriptors");
                ::close(refusedFd);
            }
            // Taken back at once, so that the next connection beyond the limit can be refused in
            // the same way.
            spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            continue;
        }
        return; // EAGAIN: the backlog is empty; anything else is tried again next turn
    }
}

void GatewayServer::admit(int fd, const SocketAddress &peer, TimePoint now) {
    const std::string address = formatSocketAddress(peer);
    const std::optional<AccessLevel> access = settings_.allowLists.accessOf(ipv6BytesOf(peer));
    if (!access) {
        log::refused(address, "not in the allow lists");
        ::close(fd);
        return;
    }
    const AccessLevel level = settings_.readOnly ? AccessLevel::ReadOnly : *access;
    if (counters_.openConnections >= settings_.maxClients) {
        ++counters_.connectionsAtLimit;
        Connection *victim = placeFor(level, now);
        if (victim == nullptr) {
            log::refused(address, level == AccessLevel::Full
                                      ? "client limit, every connection busy"
                                      : "client limit, every connection busy or allowed to write");
            ::close(fd);
            return;
        }
        close(*victim, level == AccessLevel::Full && victim->access == AccessLevel::ReadOnly
                           ? "client limit, room for a client that may write"
                           : "client limit, idle longest");
    }
    const int on = 1;
    // Replies are single small segments that the client waits for.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::size_t slot = slots_.size();
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slots_.emplace_back();
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->slot = slot;
    connection->serial = nextSerial_++;
    connection->peer = address;
    connection->access = level;
    connection->lastHeard = now;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connectionTag(slot, connection->serial);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        log::refused(address, "cannot watch it: " + errorText(errno));
        ::close(fd);
        freeSlots_.push_back(slot);
        return;
    }
    slots_[slot] = std::move(connection);
    ++counters_.openConnections;
    if (!nextIdleCheck_ || now + settings_.idleTimeout < *nextIdleCheck_) {
        nextIdleCheck_ = now + settings_.idleTimeout;
    }
    log::connected(address);
}

GatewayServer::Connection *GatewayServer::placeFor(AccessLevel newcomer, TimePoint now) const {
    const auto idlerThan = [](const Connection &connection, const Connection *than) {
        return than == nullptr || connection.lastHeard < than->lastHeard;
    };
    Connection *reader = nullptr; // the read-only connection idle longest, busy or not
    Connection *idle = nullptr;   // idle longest of those not busy that it may replace
    for (const std::unique_ptr<Connection> &connection : slots_) {
        if (!connection) {
            continue;
        }
        const bool readOnly = connection->access == AccessLevel::ReadOnly;
        if (readOnly && idlerThan(*connection, reader)) {
            reader = connection.get();
        }
        const bool busy = connection->lastRequest && now - *connection->lastRequest < kBusyWindow;
        if (!busy && (readOnly || newcomer == AccessLevel::Full) && idlerThan(*connection, idle)) {
            idle = connection.get();
        }
    }
    return newcomer == AccessLevel::Full && reader != nullptr ? reader : idle;
}

GatewayServer::Connection *GatewayServer::connectionOf(uint64_t tag) const {
    // A low half below kFirstSlotTag wraps round to a huge number and fails the size check below.
    const uint64_t slot = (tag & UINT32_MAX) - kFirstSlotTag;
    if (slot >= slots_.size() || !slots_[slot] ||
        slots_[slot]->serial != static_cast<uint32_t>(tag >> kSerialShift)) {
        return nullptr;
    }
    return slots_[slot].get();
}

void GatewayServer::readFrom(Connection &connection, TimePoint now) {
    const std::span<uint8_t> space = connection.input.freeSpace();
    // One recv per event: what is left in the socket is reported again next turn, so a client that
    // sends a lot does not keep the others waiting. The free space must not be empty, since a recv
    // of no bytes returns 0 and would pass for the client's closing.
    const ssize_t count = recv(connection.fd, space.data(), space.size(), 0);
    if (count > 0) {
        connection.input.commit(static_cast<std::size_t>(count));
        connection.lastHeard = now;
        serveFrames(connection, now);
    } else if (count == 0) {
        close(connection, "by the client");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close(connection, "read error: " + errorText(errno));
    }
}

// Answers the complete frames in the buffer one by one, in the order received, as a connection has
// a single reply buffer. It may close the connection and so destroy it: a caller must not touch
// the reference afterwards.
void GatewayServer::serveFrames(Connection &connection, TimePoint now) {
    for (;;) {
        const FrameStatus status = connection.input.next();
        if (status.state == FrameState::Incomplete) {
            watchForWriting(connection, false);
            return;
        }
        if (status.state != FrameState::Complete) {
            close(connection, closedReasonForFrame(status));
            return;
        }
        connection.replyLength = handler_.answer(connection.input.held().first(status.size),
                                                 connection.access, now, connection.reply);
        connection.replySent = 0;
        // The handler reads the request straight from the input buffer, so the frame is consumed
        // only after the answer has been built.
        connection.input.consume(status.size);
        connection.lastRequest = now;
        const SendState sent = sendReply(connection);
        if (sent == SendState::Closed) {
            return;
        }
        if (sent == SendState::Pending) {
            watchForWriting(connection, true);
            return;
        }
    }
}

// Can be taken up again: replySent survives between calls, so after 9 of 12 bytes the next call
// starts at byte 9. On Closed the connection no longer exists.
GatewayServer::SendState GatewayServer::sendReply(Connection &connection) {
    while (connection.replySent < connection.replyLength) {
        const ssize_t count = send(connection.fd, connection.reply.data() + connection.replySent,
                                   connection.replyLength - connection.replySent, MSG_NOSIGNAL);
        if (count >= 0) {
            connection.replySent += static_cast<std::size_t>(count);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return SendState::Pending;
        } else if (errno != EINTR) {
            close(connection, "write error: " + errorText(errno));
            return SendState::Closed;
        }
    }
    return SendState::Sent;
}

void GatewayServer::watchForWriting(Connection &connection, bool writing) {
    // A reply that goes out at once needs no change of what is watched, which saves a system call
    // per request.
    if (connection.writing == writing) {
        return;
    }
    epoll_event event{};
    event.events = writing ? EPOLLOUT : EPOLLIN;
    event.data.u64 = connectionTag(connection.slot, connection.serial);
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event) != 0) {
        // This destroys the connection, so serveFrames returns straight after calling here.
        close(connection, "cannot watch it: " + errorText(errno));
        return;
    }
    connection.writing = writing;
}

void GatewayServer::close(Connection &connection, const std::string &reason) {
    log::closed(connection.peer, reason);
    ::close(connection.fd); // also leaves the epoll set
    --counters_.openConnections;
    // Copied out first, because the reset below frees the object that holds it.
    const std::size_t slot = connection.slot;
    freeSlots_.push_back(slot);
    slots_[slot].reset(); // connection is gone from here on
}

void GatewayServer::closeIdle(TimePoint now) {
    const std::string reason = "idle for " + settings_.idleTimeoutText + " s";
    // Worked out anew from the connections that stay, and left empty when none does; admit then
    // sets it again. With a timeout of 60 s and clients last heard at 10 s and 35 s, a check at 70
    // s closes the first and sets the next check for 95 s.
    nextIdleCheck_.reset();
    for (const std::unique_ptr<Connection> &connection : slots_) {
        if (!connection) {
            continue;
        }
        // lastHeard may have moved on since the check was set, so a check can find nothing to
        // close and just set the next one.
        const TimePoint expiry = connection->lastHeard + settings_.idleTimeout;
        if (expiry <= now) {
            close(*connection, reason);
        } else if (!nextIdleCheck_ || expiry < *nextIdleCheck_) {
            nextIdleCheck_ = expiry;
        }
    }
}

void GatewayServer::checkWatchdogs(TimePoint now) {
    const WatchdogEvents events = handler_.checkWatchdogs(now);
    for (std::size_t index = 0; index < events.size(); ++index) {
        const WatchdogEvent &event = events[index];
        const auto deviceIndex = static_cast<int32_t>(index);
        // The position in events is the device index; unit numbers start one higher, so index 0 is
        // logged as unit 1.
        const auto unit = static_cast<unsigned>(OLVANE_MODBUS_FIRST_BOARD_UNIT + index);
        if (event.outcome == WatchdogOutcome::Tripped) {
            log::watchdogTripped(unit, deviceIndex, event.timeoutMs);
            watchdogFailureLogged_[index] = false;
        } else if (event.outcome == WatchdogOutcome::FailedToTrip &&
                   !watchdogFailureLogged_[index]) {
            log::watchdogFailed(unit, deviceIndex, event.timeoutMs, event.status);
            // A board that keeps failing is tried again after each timeout but logged once; a trip
            // that succeeds clears the mark, so a later failure is logged again.
            watchdogFailureLogged_[index] = true;
        }
    }
}

} // namespace gateway
