// SPDX-License-Identifier: MIT
#include "ReplaceableBench.h"

#include "BenchLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace olvane::bench {

namespace {

// Takes the error number as an argument, so that building the text cannot change it first. A file
// that cannot be read is refused with the same problem as one that is not a bench.
BenchError unreadable(int error) {
    return benchError(BenchProblem::WrongMagic,
                      std::string("cannot be read: ") + std::strerror(error));
}

// What the file open at fd is, when it is not a bench.
BenchStatus checkContents(int fd) {
    struct stat status {};
    // Asks about the open descriptor and not the path, so the file judged here is the one read
    // below, even if the path is given to another file meanwhile.
    if (fstat(fd, &status) != 0) {
        return unreadable(errno);
    }
    // Comes before the read, so that a directory, FIFO or device is turned away without being
    // read.
    if (!S_ISREG(status.st_mode)) {
        return benchError(BenchProblem::WrongMagic, "not a regular file");
    }
    if (status.st_size == 0) {
        return Done{};
    }
    char magic[sizeof kMagic] = {};
    const ssize_t got = pread(fd, magic, sizeof magic, 0);
    if (got < 0) {
        return unreadable(errno);
    }
    // A file shorter than the magic gives a short read and is refused, even if the bytes it has
    // match.
    if (got == static_cast<ssize_t>(sizeof magic) &&
        std::memcmp(magic, kMagic, sizeof kMagic) == 0) {
        return Done{};
    }
    const auto size = static_cast<unsigned long long>(status.st_size);
    return benchError(BenchProblem::WrongMagic,
                      std::to_string(size) + (size == 1 ? " byte that does" : " bytes that do") +
                          " not begin with a bench's magic");
}

} // namespace

BenchStatus checkReplaceable(const BenchLocation &location) {
    // Read only, and without waiting: a FIFO put in the bench's place opens at once.
    const int fd = open(location.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Only a missing file counts as nothing there. With O_NOFOLLOW a symbolic link at the end
        // of the path fails with another error, even when its target is missing, and so is
        // refused.
        if (error == ENOENT) {
            return Done{};
        }
        return unreadable(error);
    }
    BenchStatus checked = checkContents(fd);
    close(fd);
    return checked;
}

} // namespace olvane::bench
