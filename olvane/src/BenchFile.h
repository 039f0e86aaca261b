// SPDX-License-Identifier: MIT
// Finding, checking, creating and replacing the bench. A bench that is not exactly what
// this user created (wrong owner, loose permissions, reached through a symbolic link,
// wrong size, magic or layout version) is never trusted and never written.
#pragma once

#include "BenchLayout.h"
#include "BenchResult.h"

#include <cstddef>
#include <string>

namespace olvane::bench {

// Where a bench lives: the user's default bench, or a regular file named by OLVANE_BENCH.
// The default bench is the file olvane-bench in the user's runtime directory
// (/run/user/EUID), or, where that cannot be, the POSIX shared memory object of old,
// /olvane-bench-EUID; DefaultLocation.h says which and why.
struct BenchLocation {
    std::string path;    // the file, or the shared memory object's file under /dev/shm
    std::string shmName; // "/olvane-bench-<uid>" for shared memory, empty for a file
    // The user's default bench, wherever it lies: `olvanectl reset` without --bench names it.
    bool isDefault = false;
    // For the default bench in shared memory: why it is not in the runtime directory.
    std::string whyHere;
    // For the default bench: where the other default location is (shared memory for the
    // runtime directory's, and the reverse). A bench there may still be in use by processes
    // that found it first; one in shared memory is where the runtime directory's takes its
    // boards from when it is created.
    std::string otherPath;

    bool isSharedMemory() const { return !shmName.empty(); }
    std::string describe() const;

    static BenchLocation forFile(std::string path);
    // Found at the process's first use of it, and kept for the rest of the process.
    static BenchLocation defaultForUser();
    // OLVANE_BENCH when it is set and not empty, else the user's default.
    static BenchLocation fromEnvironment();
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
    // The mapped bytes, for a bench of another layout version.
    void *address() const { return address_; }

private:
    void *address_ = nullptr;
    std::size_t size_ = 0;
};

struct OpenedBench {
    BenchMapping mapping;
    // The file that was mapped: with the header's creation stamp, which bench this is.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Maps the bench at a location after checking it; creates it holding the default board
// when it does not exist and createIfMissing is set. Creation is atomic: others see either
// no bench or a complete one. The default bench created in the runtime directory holds the
// boards of the user's own sound bench in shared memory instead, if there is one: plugged
// boards survive the move. With createIfMissing, a bench of an older layout version is
// upgraded: replaced by a new one holding the same boards, and marked retired so that
// whoever still maps it lets go.
BenchResult<OpenedBench> openBench(const BenchLocation &location, bool createIfMissing);

// Replaces the bench at a location by a new one holding the default board. Refuses (and
// touches nothing) when the location is a symbolic link, not a regular file, or another
// user's; and, unless evenIfNotABench, when it holds a file that is neither empty nor a
// bench (WrongMagic: see checkReplaceable). The old bench is marked retired under its lock,
// so that processes still mapping it move to the new one; when its lock cannot be taken
// here (beyond recovery, or of another architecture), it is marked without it.
BenchResult<OpenedBench> recreateBench(const BenchLocation &location, bool evenIfNotABench = false);

} // namespace olvane::bench
