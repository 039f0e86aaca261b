// SPDX-License-Identifier: MIT
// How the bench code reports failure: a value, or the kind of problem with its
// particulars. What to tell a person is the caller's business (olvanectl's advice, the
// library's status codes).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace olvane::bench {

// Each way the bench, or an operation on it, can fail.
enum class BenchProblem {
    None,
    // Nothing at the location, and creating it was not asked for.
    Missing,
    // The system refused to look at or open it; detail: the system's reason.
    CannotOpen,
    // A new bench could not be made or put in place; detail: the system's reason.
    CannotCreate,
    // A bench of an older layout that could not be replaced by a new one (it is left as it
    // was); detail: why.
    CannotUpgrade,
    // The bench's lock is beyond recovery (its holder died and the next one did not make it
    // consistent): only a new bench in its place helps.
    UnrecoverableLock,
    // Locking failed for another reason: the lock's bytes are not a working mutex; detail:
    // the system's reason.
    BrokenLock,
    // The bench was replaced (olvanectl reset, or an upgrade): open the location afresh.
    Retired,
    // The location is a symbolic link (never followed).
    SymbolicLink,
    // The location is a directory, a device or anything else but a regular file.
    NotRegularFile,
    // The file belongs to another user; detail: its owner.
    ForeignOwner,
    // The file is the user's own, but its header names another user: a broken bench.
    HeaderNamesAnotherUser,
    // Others may read or write it; detail: its mode.
    LoosePermissions,
    // The file's size, or the size its header gives, is not the layout's; detail: which.
    WrongSize,
    // The file does not begin with the bench's magic: not a bench at all.
    WrongMagic,
    // A layout version older than this one that cannot be upgraded (not a sound bench of
    // that version); detail: the versions.
    WrongVersion,
    // A bench of an older layout version: openBench replaces it by a new one carrying its
    // boards.
    OlderVersion,
    // A bench made by a newer olvane: never touched; detail: the versions.
    NewerVersion,
    // A bench made by a process of another architecture, whose lock this process cannot
    // share: never touched; detail: both architectures.
    ForeignArchitecture,
};

struct BenchError {
    BenchProblem problem = BenchProblem::None;
    std::string detail; // the system's reason, or what was found instead
};

// A T, or the BenchError that kept it from being made.
template <typename T> class [[nodiscard]] BenchResult {
public:
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions): returned as is
    BenchResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions): returned as is
    BenchResult(BenchError error) : state_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T &operator*() & { return std::get<0>(state_); }
    const T &operator*() const & { return std::get<0>(state_); }
    T &&operator*() && { return std::get<0>(std::move(state_)); }
    T *operator->() { return &std::get<0>(state_); }
    const T *operator->() const { return &std::get<0>(state_); }

    // Only for a failed result.
    const BenchError &error() const { return std::get<1>(state_); }
    BenchProblem problem() const { return *this ? BenchProblem::None : error().problem; }

private:
    std::variant<T, BenchError> state_;
};

// For what succeeds with nothing to return.
struct Done {};
using BenchStatus = BenchResult<Done>;

inline BenchError benchError(BenchProblem problem, std::string detail = {}) {
    return {problem, std::move(detail)};
}

} // namespace olvane::bench
