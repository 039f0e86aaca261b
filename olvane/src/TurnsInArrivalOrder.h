// SPDX-License-Identifier: MIT
// Turns on something that one thread at a time may use, taken in the order that the
// threads asked for them, each waiting no later than a deadline of its own.
//
// A remote board's connection is shared so by the threads of a process: with a plain
// mutex the threads barge in with no order, and one thread may wait out its whole bound
// while others take turn after turn. Here a thread that gives its turn back hands it to the
// longest-waiting thread, whose wait ends at once; a thread whose deadline passes first
// leaves the line without ever having held the turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace olvane::bench {

class TurnsInArrivalOrder {
public:
    using Clock = std::chrono::steady_clock;

    // Waits for the caller's turn until the deadline: true once it holds it (and must give
    // it back), false when the deadline came first.
    bool take(Clock::time_point deadline);
    // The turn at once if no thread holds it or waits for it.
    bool tryTake();
    // Gives the turn back: to the thread that has waited longest, if one waits.
    void give();

private:
    // A thread in line: on its own stack for the time it waits.
    struct Waiter {
        std::condition_variable handedOver;
        bool holds = false;
        Waiter *next = nullptr;
    };

    void leaveLine(Waiter &waiter);

    std::mutex mutex_;
    bool held_ = false;
    Waiter *first_ = nullptr; // the line, first come first
    Waiter *last_ = nullptr;
};

// Holds a turn for a scope, as std::unique_lock holds a mutex.
class HeldTurn {
public:
    HeldTurn(TurnsInArrivalOrder &turns, TurnsInArrivalOrder::Clock::time_point deadline)
        : turns_(turns), held_(turns.take(deadline)) {}
    HeldTurn(TurnsInArrivalOrder &turns, std::try_to_lock_t)
        : turns_(turns), held_(turns.tryTake()) {}
    ~HeldTurn() {
        if (held_) {
            turns_.give();
        }
    }
    HeldTurn(const HeldTurn &) = delete;
    HeldTurn &operator=(const HeldTurn &) = delete;

    bool held() const { return held_; }

private:
    TurnsInArrivalOrder &turns_;
    const bool held_;
};

} // namespace olvane::bench
