// SPDX-License-Identifier: MIT
// Finding, checking, creating and replacing the bench. A bench that is not exactly what
// this user created (wrong owner, loose permissions, reached through a symbolic link,
// wrong size, magic or layout version) is never trusted and never written.
#pragma once

#include "BenchLayout.h"

#include <cstddef>
#include <string>

namespace olvane::bench {

// Where a bench lives: a POSIX shared memory object (the default, one per user), or a
// regular file named by OLVANE_BENCH.
struct BenchLocation {
    std::string path;    // the file, or the shared memory object's file under /dev/shm
    std::string shmName; // "/olvane-bench-<uid>" for shared memory, empty for a file

    bool isSharedMemory() const { return !shmName.empty(); }
    std::string describe() const;

    static BenchLocation forFile(std::string path);
    static BenchLocation defaultForUser();
    // OLVANE_BENCH when it is set and not empty, else the user's default.
    static BenchLocation fromEnvironment();
};

// Each way a bench can be unusable. The bench code reports the kind and, in
// OpenedBench::detail, the particulars; what to tell a person is its caller's business.
enum class BenchProblem {
    None,
    // Nothing at the location, and creating it was not asked for.
    Missing,
    // The system refused to look at or open it; detail: the system's reason.
    CannotOpen,
    // A new bench could not be made or put in place; detail: the system's reason.
    CannotCreate,
    // A version 1 bench that could not be replaced by a new one (it is left as it was);
    // detail: why.
    CannotUpgrade,
    // A version 1 bench whose lock is beyond recovery, so that it cannot be upgraded under
    // it (it is left as it was): only a new bench in its place helps.
    UnrecoverableLock,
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
    // A layout version older than this one that cannot be upgraded (not a sound version 1
    // bench); detail: the versions.
    WrongVersion,
    // A bench of layout version 1: openBench replaces it by a new one carrying its boards.
    OlderVersion,
    // A bench made by a newer olvane: never touched; detail: the versions.
    NewerVersion,
};

// A bench mapped into this process; unmaps itself.
class BenchMapping {
public:
    BenchMapping() = default;
    BenchMapping(void *address, std::size_t size) : address_(address), size_(size) {}
    BenchMapping(BenchMapping &&other) noexcept;
    BenchMapping &operator=(BenchMapping &&other) noexcept;
    BenchMapping(const BenchMapping &) = delete;
    BenchMapping &operator=(const BenchMapping &) = delete;
    ~BenchMapping();

    explicit operator bool() const { return address_ != nullptr; }
    Layout &layout() const { return *static_cast<Layout *>(address_); }
    // The header, which every layout version shares.
    Header &header() const { return *static_cast<Header *>(address_); }

private:
    void *address_ = nullptr;
    std::size_t size_ = 0;
};

struct OpenedBench {
    BenchMapping mapping;
    BenchProblem problem = BenchProblem::None;
    std::string detail; // the system's reason, or what was found instead
    // The file that was mapped: with the header's creation stamp, which bench this is.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Maps the bench at a location after checking it; creates it holding the default board
// when it does not exist and createIfMissing is set. Creation is atomic: others see either
// no bench or a complete one. With createIfMissing, a bench of an older layout version is
// upgraded: replaced by a new one holding the same boards, and marked retired so that
// whoever still maps it lets go.
OpenedBench openBench(const BenchLocation &location, bool createIfMissing);

// Replaces the bench at a location by a new one holding the default board. Refuses (and
// touches nothing) when the location is a symbolic link, not a regular file, or another
// user's. Processes still mapping the old bench notice and move to the new one.
OpenedBench recreateBench(const BenchLocation &location);

} // namespace olvane::bench
