// SPDX-License-Identifier: MIT
// This process's connection to the server of one remote board (an address, a port and a
// unit), through libmodbus's client. The panel polls in its one thread every millisecond,
// so a remote board must never hold its caller: every exchange ends by its deadline, and a
// server that was lost is tried again at most twice a second, the calls in between failing
// at once.
//
// One connection per remote board and process, opened on first use and kept. Threads take
// turns on it (waiting for one's turn counts within the deadline). A forked child starts
// with no connections: it never speaks on its parent's.
#pragma once

#include "RemoteBoard.h"

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace olvane::bench {

class RemoteConnection {
public:
    using Clock = std::chrono::steady_clock;
    // A connection try after the server was lost waits this long after the last one.
    static constexpr Clock::duration kReconnectInterval = std::chrono::milliseconds(500);

    struct Outcome {
        RemoteFailure failure = RemoteFailure::None; // None: the request was answered
        uint8_t exceptionCode = 0;

        explicit operator bool() const { return failure == RemoteFailure::None; }
    };

    // A request made on libmodbus's context: returns 0 once its reply has come and been
    // checked, or -1 with libmodbus's errno.
    using Request = std::function<int(modbus_t *context)>;

    explicit RemoteConnection(const RemoteAddress &address);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection &) = delete;
    RemoteConnection &operator=(const RemoteConnection &) = delete;

    // The connection to the board at this address, made the first time it is asked for.
    static RemoteConnection &to(const RemoteAddress &address);

    // Makes the request, connecting first if need be, by the deadline.
    Outcome exchange(const Request &request, Clock::time_point deadline);

    // Whether the board answers: from the connection as it stands when it has answered and
    // is still open, else by asking the server (by the deadline) if a try is due.
    bool answers(Clock::time_point deadline);

    const RemoteAddress &address() const { return address_; }

private:
    Outcome exchangeInTurn(const Request &request, Clock::time_point deadline);
    Outcome sendRequest(const Request &request, Clock::time_point deadline);
    Outcome connect(Clock::time_point deadline);
    bool closedByServer() const;
    void closeIfClosedByServer(); // unless a thread is using it
    void close();
    void lose(Clock::time_point now);

    const RemoteAddress address_;
    std::timed_mutex turn_;
    modbus_t *context_ = nullptr; // open while not null
    // A call failed for a lost server: no request until a connection is made again, and no
    // try to connect before nextTry_.
    bool lost_ = false;
    Clock::time_point nextTry_{};
};

} // namespace olvane::bench
