// SPDX-License-Identifier: MIT
#include "TurnsInArrivalOrder.h"

namespace olvane::bench {

bool TurnsInArrivalOrder::take(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!held_) {
        held_ = true; // no thread holds it, so none waits either
        return true;
    }
    Waiter waiter;
    (last_ != nullptr ? last_->next : first_) = &waiter;
    last_ = &waiter;
    while (!waiter.holds) {
        if (waiter.handedOver.wait_until(lock, deadline) == std::cv_status::timeout &&
            !waiter.holds) {
            leaveLine(waiter);
            return false;
        }
    }
    return true;
}

bool TurnsInArrivalOrder::tryTake() {
    std::lock_guard lock(mutex_);
    if (held_) {
        return false;
    }
    held_ = true;
    return true;
}

void TurnsInArrivalOrder::give() {
    std::lock_guard lock(mutex_);
    Waiter *next = first_;
    if (next == nullptr) {
        held_ = false;
        return;
    }
    // Handed over while the mutex is held: the turn is never free between the two threads,
    // so a thread that arrives now waits behind the others, and the waiter cannot leave
    // (and its stack go) before it is woken.
    first_ = next->next;
    if (first_ == nullptr) {
        last_ = nullptr;
    }
    next->holds = true;
    next->handedOver.notify_one();
}

void TurnsInArrivalOrder::leaveLine(Waiter &waiter) {
    Waiter *before = nullptr;
    for (Waiter *at = first_; at != &waiter; at = at->next) {
        before = at;
    }
    (before != nullptr ? before->next : first_) = waiter.next;
    if (last_ == &waiter) {
        last_ = before;
    }
}

} // namespace olvane::bench
