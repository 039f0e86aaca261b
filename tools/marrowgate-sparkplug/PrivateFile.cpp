// SPDX-License-Identifier: MIT
#include "PrivateFile.h"

#include "FileDescriptor.h"

#include <UsageError.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sparkplug {

namespace {

// More than any broker takes: MQTT's password field holds at most 65535 bytes.
constexpr size_t kMaxPasswordBytes = 65535;

std::string named(const char *option, const std::string &path) {
    return std::string(option) + " '" + path + "'";
}

// Refuses the file opened as checkPrivateFile says.
void judge(const FileDescriptor &file, const char *option, const std::string &path) {
    // The reason comes from errno, so judge() has to be called straight after open(), before
    // another call can change it.
    if (file.get() < 0) {
        throw cli::UsageError("cannot open " + named(option, path) + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        throw cli::UsageError("cannot read " + named(option, path) + ": " + std::strerror(errno));
    }
    // open() with O_RDONLY succeeds on a directory, so the kind of file has to be tested by
    // itself.
    if (!S_ISREG(status.st_mode)) {
        throw cli::UsageError(named(option, path) + " is not a regular file");
    }
    // Modes 0600 and 0400 pass this test; 0640 and 0604 do not.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        std::array<char, 8> mode{};
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits: at
        // most four octal digits, which fit the array with their NUL.
        std::snprintf(mode.data(), mode.size(), "%04o",
                      static_cast<unsigned>(status.st_mode & 07777));
        throw cli::UsageError(named(option, path) + " can be read by its group or others (mode " +
                              mode.data() + "): make it readable by its owner alone (chmod 600)");
    }
}

} // namespace

void checkPrivateFile(const char *option, const std::string &path) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    judge(file, option, path);
}

// Judging and reading go through the same descriptor, so the bytes come from the very file whose
// mode was looked at.
std::string readPasswordFile(const char *option, const std::string &path) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    judge(file, option, path);
    std::string password;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw cli::UsageError("cannot read " + named(option, path) + ": " +
                                  std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        password.append(chunk.data(), static_cast<size_t>(got));
        // Stops a huge file early instead of taking it all into memory. The one byte more is for a
        // trailing newline: 65535 bytes and a newline are 65536, and go on to be trimmed.
        if (password.size() > kMaxPasswordBytes + 1) {
            throw cli::UsageError(named(option, path) + " holds more than 65535 bytes");
        }
    }
    // The newline that an editor or `echo` leaves at the end is no part of the password.
    if (password.ends_with('\n')) {
        // Just one newline goes: "abc" followed by two keeps the second as part of the password.
        password.pop_back();
    }
    // Tested after the trimming, so a file that holds a lone newline counts as empty.
    if (password.empty()) {
        throw cli::UsageError(named(option, path) + " holds no password");
    }
    // Catches what the loop let through: 65536 bytes that did not end in a newline.
    if (password.size() > kMaxPasswordBytes) {
        throw cli::UsageError(named(option, path) + " holds more than 65535 bytes");
    }
    // A password handed on as a C string would be cut at its first NUL.
    if (password.find('\0') != std::string::npos) {
        throw cli::UsageError(named(option, path) + " holds a NUL byte");
    }
    return password;
}

} // namespace sparkplug
