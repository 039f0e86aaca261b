// SPDX-License-Identifier: MIT
// A file descriptor that closes itself: the files, timers and signalfd of the node.
#pragma once

#include <unistd.h>

#include <utility>

namespace sparkplug {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { closeNow(); }
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        if (this != &other) {
            closeNow();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it now, for the error that close itself may report (0 if none, or none open).
    int closeNow() { return fd_ >= 0 ? close(std::exchange(fd_, -1)) : 0; }

private:
    int fd_ = -1;
};

} // namespace sparkplug
