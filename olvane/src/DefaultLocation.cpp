// SPDX-License-Identifier: MIT
#include "DefaultLocation.h"

#include "BenchLayout.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace olvane::bench {

namespace {

std::string under(const std::string &root, const std::string &path) {
    return root.ends_with('/') ? root + path : root + "/" + path;
}

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Why a runtime directory is not one to keep the bench in; empty when it is.
std::string runtimeDirectoryFault(const std::string &directory, uid_t euid) {
    struct stat status {};
    if (lstat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return directory +
                   " does not exist: this user has no login session (the login manager makes "
                   "it at login and removes it at the last logout; a process that used the "
                   "bench there gets OLVANE_ERROR_NO_BENCH until it is back, and 'loginctl "
                   "enable-linger' keeps it)";
        }
        return directory + " cannot be looked at (" + std::strerror(errno) + ")";
    }
    if (S_ISLNK(status.st_mode)) {
        return directory + " is a symbolic link";
    }
    if (!S_ISDIR(status.st_mode)) {
        return directory + " is not a directory";
    }
    if (status.st_uid != euid) {
        return directory + " belongs to uid " + std::to_string(status.st_uid);
    }
    if ((status.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return directory + " has mode " + mode + ", not 0700";
    }
    return {};
}

// Why a directory cannot hold a whole bench; empty when it can. A new bench is a sparse
// file, but each of its pages may be written some day, and on a tmpfs with a size limit
// (the runtime directory's is logind's RuntimeDirectorySize) a page written past the limit
// is a SIGBUS later, in whichever process touches it. So the whole size must be free.
std::string capacityFault(const std::string &directory) {
    struct statvfs fileSystem {};
    if (statvfs(directory.c_str(), &fileSystem) != 0) {
        return "the free space in " + directory + " cannot be told (" + std::strerror(errno) + ")";
    }
    const uint64_t blockSize = fileSystem.f_frsize != 0 ? fileSystem.f_frsize : fileSystem.f_bsize;
    const uint64_t blocksNeeded = (sizeof(Layout) + blockSize - 1) / blockSize;
    if (fileSystem.f_bavail < blocksNeeded) {
        return directory + " has " + mebibytes(fileSystem.f_bavail * blockSize) +
               " free, less than the bench's " + mebibytes(sizeof(Layout)) +
               " (its size limit is the login manager's RuntimeDirectorySize)";
    }
    return {};
}

} // namespace

BenchLocation defaultLocationUnder(const std::string &root, uid_t euid) {
    const std::string uid = std::to_string(euid);
    const std::string directory = under(root, "run/user/" + uid);
    BenchLocation runtime;
    runtime.path = directory + "/" + kRuntimeBenchName;
    runtime.isDefault = true;
    BenchLocation shared;
    shared.shmName = "/olvane-bench-" + uid;
    shared.path = under(root, "dev/shm") + shared.shmName;
    shared.isDefault = true;
    runtime.otherPath = shared.path;
    shared.otherPath = runtime.path;

    std::string fault = runtimeDirectoryFault(directory, euid);
    if (fault.empty()) {
        struct stat status {};
        if (lstat(runtime.path.c_str(), &status) == 0) {
            return runtime;
        }
        fault = capacityFault(directory);
        if (fault.empty()) {
            return runtime;
        }
    }
    shared.whyHere = std::move(fault);
    return shared;
}

BenchLocation BenchLocation::defaultForUser() {
    // Found once and kept: a process whose bench went with its runtime directory (at
    // logout) does not move to another bench on its own, apart from the processes it
    // shared its boards with.
    static const BenchLocation location = defaultLocationUnder("/", geteuid());
    return location;
}

} // namespace olvane::bench
