// SPDX-License-Identifier: MIT
#include "BenchAdvice.h"

#include "ReplaceableBench.h"

#include <pwd.h>
#include <sys/stat.h>

#include <array>
#include <optional>

namespace olvanectl {

using olvane::bench::BenchError;
using olvane::bench::BenchLocation;
using olvane::bench::BenchProblem;

namespace {

// The reset command for this location, as the user would type it.
std::string resetCommandFor(const BenchLocation &location) {
    return location.isDefault ? std::string("olvanectl reset")
                              : "olvanectl --bench " + location.path + " reset";
}

// Who owns what lies at path, for a message: "owned by uid 65534, nobody", or detail (the bench
// code's "owned by uid N") when it is gone meanwhile.
std::string ownerOf(const std::string &path, const std::string &detail) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return detail;
    }
    std::string owner = "owned by uid " + std::to_string(status.st_uid);
    passwd entry{};
    passwd *found = nullptr;
    std::array<char, 4096> strings{};
    if (getpwuid_r(status.st_uid, &entry, strings.data(), strings.size(), &found) == 0 &&
        found != nullptr) {
        owner += std::string(", ") + found->pw_name;
    }
    return owner;
}

// What stands in the way of a bench at path: the first directory on the way to it that
// exists but is not a directory (a regular file, say). Then no bench can be opened or
// created there, and recreating it fails the same way: the person has to move that away
// or put the bench elsewhere.
std::optional<std::string> pathInTheWay(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0) {
            return std::nullopt; // missing, or not ours to look into: the system's reason says
        }
        if (!S_ISDIR(status.st_mode)) {
            return directory;
        }
    }
    return std::nullopt;
}

// " is not a bench", with why in parentheses.
std::string notABenchBecause(const std::string &detail) {
    return " is not a bench" + (detail.empty() ? std::string() : " (" + detail + ")");
}

} // namespace

std::string explainLockProblem(const BenchLocation &location, const BenchError &error) {
    const std::string where = "the bench " + location.describe();
    switch (error.problem) {
    case BenchProblem::Retired:
        return where + " was replaced while olvanectl used it (olvanectl reset); run the " +
               "command again to use the new bench";
    case BenchProblem::BrokenLock:
        return "the lock of " + where + " does not work (" + error.detail + "); run '" +
               resetCommandFor(location) + "' to recreate it";
    default:
        return "the lock of " + where + " cannot be recovered; run '" + resetCommandFor(location) +
               "' to recreate it";
    }
}

std::string explainBenchProblem(const BenchLocation &location, const BenchError &error) {
    const BenchProblem problem = error.problem;
    const std::string &detail = error.detail;
    const std::string where = "the bench " + location.describe();
    const std::string reason = detail.empty() ? "" : " (" + detail + ")";
    // A bench of ours that is broken: olvanectl reset replaces it.
    const std::string recreate = "; run '" + resetCommandFor(location) + "' to recreate it";
    // Something at the location that olvanectl does not trust enough to remove itself.
    const std::string removeIt = "; remove it (rm " + location.path + ") and try again";
    const std::string checkDirectory = "; check that its directory exists and is writable";
    // Something at the location that is not a bench at all: the person's own data.
    const std::string leaveIt =
        " and is left alone; move it away, or use a bench elsewhere (OLVANE_BENCH or --bench)";
    if (problem == BenchProblem::CannotOpen || problem == BenchProblem::CannotCreate) {
        if (const auto blocker =
                location.isSharedMemory() ? std::nullopt : pathInTheWay(location.path)) {
            return where + " cannot be " +
                   (problem == BenchProblem::CannotOpen ? "opened" : "created") + reason + ": " +
                   *blocker + " is in the way, as it is not a directory; move " + *blocker +
                   " away or put the bench elsewhere";
        }
    }
    // Whichever check failed first (a text file fails on its mode or its size before its
    // magic), a file that is not a bench is left to its owner, as reset leaves it.
    if (problem != BenchProblem::SymbolicLink && problem != BenchProblem::NotRegularFile &&
        problem != BenchProblem::ForeignOwner) {
        if (auto replaceable = olvane::bench::checkReplaceable(location); !replaceable) {
            return location.describe() + notABenchBecause(replaceable.error().detail) + leaveIt;
        }
    }
    switch (problem) {
    case BenchProblem::None:
        return where + " is fine";
    case BenchProblem::Missing:
        return where + " does not exist" + recreate;
    case BenchProblem::CannotOpen:
        return where + " cannot be opened" + reason + recreate;
    case BenchProblem::CannotCreate:
        return where + " cannot be created" + reason + checkDirectory;
    case BenchProblem::CannotUpgrade:
        // The upgrade creates the new bench beside the old one, so the same advice holds.
        return where + " cannot be created (upgrading it failed" +
               (detail.empty() ? "" : ": " + detail) + ")" + checkDirectory;
    case BenchProblem::UnrecoverableLock:
        // The old bench stays as it is, its boards beyond reach; a new one can take its place.
        return where +
               " has an older layout and cannot be upgraded: the old bench's lock "
               "could not be recovered; run '" +
               resetCommandFor(location) + "' to start a new bench (its boards are lost)";
    case BenchProblem::SymbolicLink:
        return where + " is a symbolic link and is not trusted" + removeIt;
    case BenchProblem::NotRegularFile:
        return where + " is not a regular file and is not trusted" + removeIt;
    case BenchProblem::ForeignOwner:
        if (location.isDefault) {
            // Whatever another user put where the default bench belongs (anyone may make
            // names in /dev/shm), only they or root can remove it: rm is no advice to give.
            return where + " belongs to another user (" + ownerOf(location.path, detail) +
                   ") and is not trusted; only its owner or root can remove it. Until then, "
                   "use a bench of your own: set OLVANE_BENCH to a file of yours (for example "
                   "OLVANE_BENCH=$HOME/.olvane-bench) for olvanectl and for every program that "
                   "is to use the bench";
        }
        // A file that another user owns is theirs to remove.
        return where + " belongs to another user" + reason +
               " and is not trusted; have its owner or root remove it (rm " + location.path + ")";
    case BenchProblem::HeaderNamesAnotherUser:
        // A file of ours whose header names someone else is only a broken bench: ours to
        // recreate.
        return where + " belongs to another user" + reason + " and is not trusted" + recreate;
    case BenchProblem::LoosePermissions:
        return where + " is open to other users" + reason + " and is not trusted" + recreate;
    case BenchProblem::WrongSize:
        return where + " has the wrong size" + reason + recreate;
    case BenchProblem::WrongMagic:
        return location.describe() + notABenchBecause(detail) + leaveIt;
    case BenchProblem::WrongVersion:
        return where + " has another layout" + reason + recreate;
    case BenchProblem::OlderVersion:
        return where + " has an older layout" + reason +
               "; the library and olvanectl upgrade it when they open it";
    case BenchProblem::ForeignArchitecture:
        // Its lock is another architecture's structure: sharing it would corrupt it.
        return where + " was made by a process of another architecture" + reason +
               " and is left alone, as the two cannot share its lock; use the library and "
               "olvanectl of the bench's architecture with it, or run '" +
               resetCommandFor(location) + "' to replace it by a new bench (its boards are lost)";
    case BenchProblem::BrokenLock:
    case BenchProblem::Retired:
        return explainLockProblem(location, error);
    case BenchProblem::NewerVersion:
        return where + " was made by a newer olvane" + reason +
               " and is left alone; use the newer library and olvanectl with it, or run '" +
               resetCommandFor(location) + "' to replace it by a new bench (its boards are lost)";
    }
    return where + " is unusable" + recreate;
}

std::string explainRefusedReset(const BenchLocation &location, const BenchError &error) {
    return "reset left " + location.describe() + " alone: it" + notABenchBecause(error.detail) +
           "; move it away, or run '" + resetCommandFor(location) +
           " --force' to replace it by a new bench (what it holds is lost)";
}

} // namespace olvanectl
