// SPDX-License-Identifier: MIT
#include "RemoteConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace olvane::bench {

namespace {

using Clock = RemoteConnection::Clock;

// The connections of this process. Never freed: another thread may be in a call while the
// process exits, and a forked child replaces the table rather than touch its parent's.
struct ConnectionTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<RemoteConnection>> connections;
};

std::atomic<ConnectionTable *> connectionTable{nullptr};

// In a forked child the parent's connections are not the child's to use: their sockets are
// shared with the parent, and a turn may be held by a thread that the child does not have.
// The child starts a table of its own (the old one is left, with its descriptors).
void startChildTable() {
    connectionTable.store(new ConnectionTable, std::memory_order_release);
}

ConnectionTable &table() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        pthread_atfork(nullptr, nullptr, startChildTable);
        ConnectionTable *expected = nullptr;
        auto *fresh = new ConnectionTable;
        if (!connectionTable.compare_exchange_strong(expected, fresh)) {
            delete fresh;
        }
    });
    return *connectionTable.load(std::memory_order_acquire);
}

// The same board: the host name as written is only shown.
bool sameBoard(const RemoteAddress &a, const RemoteAddress &b) {
    return a.family == b.family && a.unit == b.unit && a.port == b.port && a.scopeId == b.scopeId &&
           std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

timespec untilDeadline(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    const long long nanoseconds = left.count() > 0 ? left.count() : 0;
    return {static_cast<time_t>(nanoseconds / 1'000'000'000),
            static_cast<long>(nanoseconds % 1'000'000'000)};
}

RemoteFailure failureOfErrno(int error) {
    switch (error) {
    case ECONNREFUSED:
        return RemoteFailure::Refused;
    case ETIMEDOUT:
        return RemoteFailure::TimedOut;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return RemoteFailure::Closed;
    default:
        return RemoteFailure::Unreachable;
    }
}

// A socket connected to the address by the deadline, or -1 with errno.
int connectedSocket(const RemoteAddress &address, Clock::time_point deadline) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.family == RemoteAddress::kIPv6) {
        auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(storage);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(address.port);
        ipv6.sin6_scope_id = address.scopeId;
        std::memcpy(&ipv6.sin6_addr, address.address, sizeof ipv6.sin6_addr);
        length = sizeof ipv6;
    } else {
        auto &ipv4 = reinterpret_cast<sockaddr_in &>(storage);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(address.port);
        std::memcpy(&ipv4.sin_addr, address.address, sizeof ipv4.sin_addr);
        length = sizeof ipv4;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            const timespec left = untilDeadline(deadline);
            const int ready = ppoll(&waiting, 1, &left, nullptr);
            socklen_t size = sizeof error;
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    // Requests are small and each waits for its reply: send each at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The MBAP header: transaction id, protocol id (0 for Modbus) and the length of what
// follows (the unit id and the PDU), two bytes each, big-endian; then the unit id.
constexpr std::size_t kMbapHeaderLength = 7;
constexpr uint16_t kModbusProtocol = 0;

void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFFu);
}

uint16_t get16(const uint8_t *at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// Waits until the socket is ready for events, by the deadline: None, or why not.
RemoteFailure awaitSocket(int fd, short events, Clock::time_point deadline) {
    pollfd waiting{fd, events, 0};
    for (;;) {
        const timespec left = untilDeadline(deadline);
        const int ready = ppoll(&waiting, 1, &left, nullptr);
        if (ready > 0) {
            return RemoteFailure::None;
        }
        if (ready == 0) {
            return RemoteFailure::TimedOut;
        }
        if (errno != EINTR) {
            return failureOfErrno(errno);
        }
    }
}

// Moves all of bytes through the (non-blocking) socket by the deadline, transfer (a send
// or a receive) moving what it can at once. A peer that closes first has closed the
// connection, whatever it sent before.
template <typename Byte, typename Transfer>
RemoteFailure transferAll(int fd, short events, std::span<Byte> bytes, Clock::time_point deadline,
                          Transfer transfer) {
    while (!bytes.empty()) {
        const ssize_t moved = transfer(bytes);
        if (moved > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(moved));
        } else if (moved == 0) {
            return RemoteFailure::Closed;
        } else if (errno == EAGAIN) {
            if (RemoteFailure failure = awaitSocket(fd, events, deadline);
                failure != RemoteFailure::None) {
                return failure;
            }
        } else if (errno != EINTR) {
            return failureOfErrno(errno);
        }
    }
    return RemoteFailure::None;
}

RemoteFailure sendAll(int fd, std::span<const uint8_t> bytes, Clock::time_point deadline) {
    return transferAll(fd, POLLOUT, bytes, deadline, [fd](std::span<const uint8_t> rest) {
        return send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
}

RemoteFailure receiveAll(int fd, std::span<uint8_t> bytes, Clock::time_point deadline) {
    return transferAll(fd, POLLIN, bytes, deadline, [fd](std::span<uint8_t> rest) {
        return recv(fd, rest.data(), rest.size(), 0);
    });
}

// Exceptions that say the board cannot be reached (a server device failure, a gateway's
// path unavailable or its target not answering), as against one that refuses this request.
bool meansBoardLost(uint8_t code) {
    return code == MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE ||
           code == MODBUS_EXCEPTION_GATEWAY_PATH || code == MODBUS_EXCEPTION_GATEWAY_TARGET;
}

} // namespace

RemoteConnection::RemoteConnection(const RemoteAddress &address) : address_(address) {}

RemoteConnection::~RemoteConnection() {
    close();
}

RemoteConnection &RemoteConnection::to(const RemoteAddress &address) {
    ConnectionTable &connections = table();
    std::lock_guard guard(connections.mutex);
    for (const auto &connection : connections.connections) {
        if (sameBoard(connection->address_, address)) {
            return *connection;
        }
    }
    // A connection is closed only when it is next used: a process that turns to new boards
    // (a script, a test making one server after another) closes here those that their
    // servers have closed since, rather than keep their sockets. The entries stay, as a
    // thread may hold one.
    for (const auto &connection : connections.connections) {
        connection->closeIfClosedByServer();
    }
    return *connections.connections.emplace_back(std::make_unique<RemoteConnection>(address));
}

void RemoteConnection::closeIfClosedByServer() {
    const HeldTurn turn(turns_, std::try_to_lock);
    if (turn.held() && socket_ >= 0 && closedByServer()) {
        close();
    }
}

RemoteConnection::Outcome RemoteConnection::exchange(const Requests &requests,
                                                     Clock::time_point deadline) {
    // A turn that comes later leaves too little for a reply: the call fails as busy, which
    // says nothing of the server.
    const HeldTurn turn(turns_, deadline - kShortestReplyWait);
    if (!turn.held()) {
        return {RemoteFailure::Busy};
    }
    return requests(
        [this, deadline](RemoteRequest &request) { return askInTurn(request, deadline); });
}

RemoteConnection::Outcome RemoteConnection::exchange(RemoteRequest &request,
                                                     Clock::time_point deadline) {
    return exchange([&request](const Ask &ask) { return ask(request); }, deadline);
}

bool RemoteConnection::answers(Clock::time_point deadline) {
    const HeldTurn turn(turns_, deadline - kShortestReplyWait);
    if (!turn.held()) {
        return false;
    }
    if (socket_ >= 0 && !closedByServer()) {
        return true;
    }
    // Any register of the board's identity will do: the server answers for the unit.
    RemoteRequest identity = RemoteRequest::readInputRegisters(OLVANE_MODBUS_IR_PRODUCT_ID_HIGH, 2);
    return static_cast<bool>(askInTurn(identity, deadline));
}

RemoteConnection::Outcome RemoteConnection::askInTurn(RemoteRequest &request,
                                                      Clock::time_point deadline) {
    // A kept connection that the server closed (its idle timeout, its client limit) is made
    // again at once; one with bytes waiting, and no reply due, holds a stray reply, which
    // must never be taken for the answer to this request.
    if (socket_ >= 0 && closedByServer()) {
        close();
    } else if (socket_ >= 0) {
        // The server may also close it just as the request goes out: then once more, on a
        // new connection. Each request sets what it sets, so sending it twice is harmless.
        if (Outcome sent = sendRequest(request, deadline);
            sent.failure != RemoteFailure::Closed || Clock::now() >= deadline) {
            return sent;
        }
        lost_ = false; // not lost: closed, and made again at once
    }
    const Clock::time_point now = Clock::now();
    if (lost_ && now < nextTry_) {
        return {RemoteFailure::Down};
    }
    if (Outcome connected = connect(deadline); !connected) {
        lose(now);
        return connected;
    }
    lost_ = false;
    return sendRequest(request, deadline);
}

RemoteConnection::Outcome RemoteConnection::sendRequest(RemoteRequest &request,
                                                        Clock::time_point deadline) {
    const Clock::time_point sending = Clock::now();
    if (deadline - sending < kShortestReplyWait) {
        // Too little left of the bound for a reply (after this call's own earlier requests,
        // or a turn that came just in time): nothing is sent, and the connection stays.
        return {RemoteFailure::Busy};
    }
    const std::span<const uint8_t> pdu = request.pdu();
    std::array<uint8_t, kMbapHeaderLength + MODBUS_MAX_PDU_LENGTH> frame{};
    ++transactionId_;
    put16(&frame[0], transactionId_);
    put16(&frame[2], kModbusProtocol);
    put16(&frame[4], static_cast<uint16_t>(1 + pdu.size()));
    frame[6] = address_.unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeaderLength);
    if (!unanswered_) {
        quietSince_ = sending; // the server owes nothing older
    }
    if (RemoteFailure failure =
            sendAll(socket_, std::span(frame).first(kMbapHeaderLength + pdu.size()), deadline);
        failure != RemoteFailure::None) {
        // Part of a request may have gone: the connection is out of step with the server.
        close();
        lose(Clock::now());
        return {failure};
    }
    RemoteRequest::Verdict verdict;
    bool replyBegun = false;
    const RemoteFailure failure = awaitReply(request, deadline, verdict, replyBegun);
    if (failure == RemoteFailure::None && verdict.kind == RemoteRequest::Verdict::Answer) {
        return {};
    }
    if (failure == RemoteFailure::None && verdict.kind == RemoteRequest::Verdict::Exception) {
        if (meansBoardLost(verdict.exceptionCode)) {
            close();
            lose(Clock::now());
        }
        return {RemoteFailure::Exception, verdict.exceptionCode};
    }
    const Clock::time_point now = Clock::now();
    if (failure == RemoteFailure::TimedOut && now - quietSince_ < kLostAfter) {
        // No reply in what the turn left of the bound, from a server heard from lately: the
        // request waited behind the others' requests, which says nothing of the server. Its
        // reply may still come: it is read and dropped before the next one's, by its
        // transaction id. With one such reply already due, the connection is made afresh.
        if (!replyBegun && !unanswered_) {
            unanswered_ = transactionId_;
        } else {
            close();
        }
        return {RemoteFailure::Busy};
    }
    // A server silent for too long, a reply that does not answer the request, or a
    // connection gone: the connection is closed, so that a late reply can never answer a
    // later request. A bad reply came from a server that is there: the next call connects
    // again at once.
    close();
    if (failure == RemoteFailure::None) {
        return {RemoteFailure::BadReply};
    }
    lose(now);
    return {failure};
}

RemoteFailure RemoteConnection::awaitReply(RemoteRequest &request, Clock::time_point deadline,
                                           RemoteRequest::Verdict &verdict, bool &begun) {
    for (;;) {
        // Nothing of a reply has come while the first byte is awaited: a timeout then leaves
        // the connection in step with the server.
        begun = false;
        if (RemoteFailure failure = awaitSocket(socket_, POLLIN, deadline);
            failure != RemoteFailure::None) {
            return failure;
        }
        begun = true;
        std::array<uint8_t, kMbapHeaderLength> header{};
        if (RemoteFailure failure = receiveAll(socket_, header, deadline);
            failure != RemoteFailure::None) {
            return failure;
        }
        // Of Modbus, from this unit, and as long as a PDU can be: else the reply answers
        // nothing of ours, and its PDU is not even read (the verdict stays a mismatch).
        const uint16_t transaction = get16(&header[0]);
        const uint16_t length = get16(&header[4]);
        if (get16(&header[2]) != kModbusProtocol || header[6] != address_.unit || length < 1 ||
            length - 1u > MODBUS_MAX_PDU_LENGTH) {
            return RemoteFailure::None;
        }
        std::array<uint8_t, MODBUS_MAX_PDU_LENGTH> pdu{};
        const std::span reply = std::span(pdu).first(length - 1u);
        if (transaction == unanswered_) {
            // The late reply to an earlier request, whose call has failed: dropped.
            if (RemoteFailure failure = receiveAll(socket_, reply, deadline);
                failure != RemoteFailure::None) {
                return failure;
            }
            unanswered_.reset();
            quietSince_ = Clock::now();
            continue;
        }
        // The reply to this request, and as long as an answer or an exception can be. The
        // length is checked before the PDU is awaited, so that a reply claiming more than
        // it sends fails at once rather than at the deadline.
        if (transaction != transactionId_ || !request.mayAnswerWithLength(reply.size())) {
            return RemoteFailure::None;
        }
        if (RemoteFailure failure = receiveAll(socket_, reply, deadline);
            failure != RemoteFailure::None) {
            return failure;
        }
        // A server that answers in order owes nothing older now.
        unanswered_.reset();
        quietSince_ = Clock::now();
        verdict = request.take(reply);
        return RemoteFailure::None;
    }
}

RemoteConnection::Outcome RemoteConnection::connect(Clock::time_point deadline) {
    const int fd = connectedSocket(address_, deadline);
    if (fd < 0) {
        return {failureOfErrno(errno)};
    }
    socket_ = fd;
    return {};
}

bool RemoteConnection::closedByServer() const {
    pollfd idle{socket_, POLLIN | POLLRDHUP, 0};
    if (poll(&idle, 1, 0) == 0) {
        return false;
    }
    // Bytes waiting are a late reply that is still due, or else a stray one.
    return !unanswered_ || (idle.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void RemoteConnection::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    unanswered_.reset();
}

void RemoteConnection::lose(Clock::time_point now) {
    lost_ = true;
    nextTry_ = now + kReconnectInterval;
}

} // namespace olvane::bench
