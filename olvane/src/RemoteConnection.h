// SPDX-License-Identifier: MIT
// This process's connection to the server of one remote board (an address, a port and a
// unit), on which it frames Modbus TCP itself. The panel polls in its one thread every
// millisecond, so a remote board must never hold its caller: every exchange ends by its
// deadline, and a server that was lost is tried again at most twice a second, the calls in
// between failing at once.
//
// One connection per remote board and process, opened on first use and kept. Threads take
// turns on it in the order they came (waiting for one's turn counts within the deadline),
// and a call's requests are all made in one turn. A forked child starts with no
// connections: it never speaks on its parent's.
#pragma once

#include "RemoteBoard.h"
#include "RemoteRequest.h"
#include "TurnsInArrivalOrder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace olvane::bench {

class RemoteConnection {
public:
    using Clock = std::chrono::steady_clock;
    // A connection try after the server was lost waits this long after the last one.
    static constexpr Clock::duration kReconnectInterval = std::chrono::milliseconds(500);
    // A request is sent only with at least this long left of its call's bound for its
    // reply: a thread whose turn comes later fails the call as busy, with no request made.
    static constexpr Clock::duration kShortestReplyWait = std::chrono::milliseconds(5);
    // A server is lost once it has left a request unanswered this long, with nothing heard
    // from it. A reply that misses its call's deadline sooner (its request waited behind
    // other threads' turns) fails only that call, as busy: the connection stays, and the
    // reply is dropped when it comes. So a server that answers each request within this
    // long is never taken for a lost one, however many threads share its connection; and
    // one call's time (kCallBound), connecting included, is enough to find a silent one.
    static constexpr Clock::duration kLostAfter = std::chrono::milliseconds(30);

    struct Outcome {
        RemoteFailure failure = RemoteFailure::None; // None: the request was answered
        uint8_t exceptionCode = 0;

        explicit operator bool() const { return failure == RemoteFailure::None; }
    };

    // The requests of one call, made in one turn: each is asked through ask, which returns
    // its outcome; the call returns its own.
    using Ask = std::function<Outcome(RemoteRequest &request)>;
    using Requests = std::function<Outcome(const Ask &ask)>;

    explicit RemoteConnection(const RemoteAddress &address);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection &) = delete;
    RemoteConnection &operator=(const RemoteConnection &) = delete;

    // The connection to the board at this address, made the first time it is asked for.
    static RemoteConnection &to(const RemoteAddress &address);

    // Makes the requests, connecting first if need be, by the deadline.
    Outcome exchange(const Requests &requests, Clock::time_point deadline);
    Outcome exchange(RemoteRequest &request, Clock::time_point deadline);

    // Whether the board answers: from the connection as it stands when it has answered and
    // is still open, else by asking the server (by the deadline) if a try is due.
    bool answers(Clock::time_point deadline);

    const RemoteAddress &address() const { return address_; }

private:
    Outcome askInTurn(RemoteRequest &request, Clock::time_point deadline);
    Outcome sendRequest(RemoteRequest &request, Clock::time_point deadline);
    // Reads replies until this request's (dropping a late one still due), by the deadline;
    // begun says whether a timeout came with part of a reply read.
    RemoteFailure awaitReply(RemoteRequest &request, Clock::time_point deadline,
                             RemoteRequest::Verdict &verdict, bool &begun);
    Outcome connect(Clock::time_point deadline);
    bool closedByServer() const;
    void closeIfClosedByServer(); // unless a thread is using it
    void close();
    void lose(Clock::time_point now);

    const RemoteAddress address_;
    TurnsInArrivalOrder turns_;
    int socket_ = -1;            // open while not -1
    uint16_t transactionId_ = 0; // the latest request's
    // A request whose call failed before its reply came, from a server heard from lately:
    // that reply, when it comes, is dropped.
    std::optional<uint16_t> unanswered_;
    // When the server last answered, or was asked while it owed nothing.
    Clock::time_point quietSince_{};
    // A call failed for a lost server: no request until a connection is made again, and no
    // try to connect before nextTry_.
    bool lost_ = false;
    Clock::time_point nextTry_{};
};

} // namespace olvane::bench
