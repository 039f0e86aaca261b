// SPDX-License-Identifier: MIT
#include "RemoteConnection.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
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
    case EMBBADDATA:
    case EMBBADCRC:
    case EMBBADEXC:
    case EMBMDATA:
    case EMBBADSLAVE:
        return RemoteFailure::BadReply;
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

// libmodbus's exceptions as codes: MODBUS_ENOBASE + the exception code.
bool isException(int error) {
    return error > MODBUS_ENOBASE && error < EMBBADCRC; // EMBBADCRC on are libmodbus's own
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
    std::unique_lock turn(turn_, std::try_to_lock);
    if (turn.owns_lock() && context_ != nullptr && closedByServer()) {
        close();
    }
}

RemoteConnection::Outcome RemoteConnection::exchange(const Request &request,
                                                     Clock::time_point deadline) {
    std::unique_lock turn(turn_, std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
        return {RemoteFailure::Busy};
    }
    return exchangeInTurn(request, deadline);
}

bool RemoteConnection::answers(Clock::time_point deadline) {
    std::unique_lock turn(turn_, std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
        return false;
    }
    if (context_ != nullptr && !closedByServer()) {
        return true;
    }
    // Any register of the board's identity will do: the server answers for the unit.
    const auto identity = [](modbus_t *context) {
        uint16_t productId[2] = {};
        return modbus_read_input_registers(context, OLVANE_MODBUS_IR_PRODUCT_ID_HIGH, 2,
                                           productId) == 2
                   ? 0
                   : -1;
    };
    return static_cast<bool>(exchangeInTurn(identity, deadline));
}

RemoteConnection::Outcome RemoteConnection::exchangeInTurn(const Request &request,
                                                           Clock::time_point deadline) {
    // A kept connection that the server closed (its idle timeout, its client limit) is made
    // again at once; one with bytes waiting holds a late reply, which must never be taken
    // for the answer to this request.
    if (context_ != nullptr && closedByServer()) {
        close();
    } else if (context_ != nullptr) {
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

RemoteConnection::Outcome RemoteConnection::sendRequest(const Request &request,
                                                        Clock::time_point deadline) {
    const timespec left = untilDeadline(deadline);
    if (left.tv_sec == 0 && left.tv_nsec < 1000) {
        // No time left to wait for a reply: the connection stays, as nothing was sent.
        return {RemoteFailure::TimedOut};
    }
    // libmodbus waits for a reply's first byte for the response timeout; with no byte
    // timeout, that one timeout bounds the whole reply.
    modbus_set_response_timeout(context_, static_cast<uint32_t>(left.tv_sec),
                                static_cast<uint32_t>(left.tv_nsec / 1000));
    modbus_set_byte_timeout(context_, 0, 0);
    if (request(context_) >= 0) {
        return {};
    }
    const int error = errno;
    if (isException(error)) {
        const auto code = static_cast<uint8_t>(error - MODBUS_ENOBASE);
        if (meansBoardLost(code)) {
            close();
            lose(Clock::now());
        }
        return {RemoteFailure::Exception, code};
    }
    // A timeout, a reply that does not answer the request, or a connection gone: the
    // connection is closed, so that a late reply can never answer a later request. A bad
    // reply came from a server that is there: the next call connects again at once.
    close();
    const RemoteFailure failure = failureOfErrno(error);
    if (failure != RemoteFailure::BadReply) {
        lose(Clock::now());
    }
    return {failure};
}

RemoteConnection::Outcome RemoteConnection::connect(Clock::time_point deadline) {
    const int fd = connectedSocket(address_, deadline);
    if (fd < 0) {
        return {failureOfErrno(errno)};
    }
    // The context frames Modbus TCP on the socket made above; libmodbus's own connect is
    // not used, since it would resolve the address and could wait beyond the deadline.
    context_ = modbus_new_tcp(nullptr, address_.port);
    if (context_ == nullptr) {
        ::close(fd);
        return {RemoteFailure::Unreachable};
    }
    modbus_set_socket(context_, fd);
    modbus_set_slave(context_, address_.unit);
    modbus_set_error_recovery(context_, MODBUS_ERROR_RECOVERY_NONE);
    return {};
}

bool RemoteConnection::closedByServer() const {
    pollfd idle{modbus_get_socket(context_), POLLIN | POLLRDHUP, 0};
    return poll(&idle, 1, 0) != 0;
}

void RemoteConnection::close() {
    if (context_ != nullptr) {
        modbus_close(context_);
        modbus_free(context_);
        context_ = nullptr;
    }
}

void RemoteConnection::lose(Clock::time_point now) {
    lost_ = true;
    nextTry_ = now + kReconnectInterval;
}

} // namespace olvane::bench
