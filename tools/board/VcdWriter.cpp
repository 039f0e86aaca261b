// SPDX-License-Identifier: MIT
#include "VcdWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace board {

namespace {

// Identifiers are made of the printable characters '!' to '~'.
constexpr char kFirstIdentifierCharacter = '!';
// From '!' (33) to '~' (126) there are 94 characters, the base in which identifiers count.
constexpr std::size_t kIdentifierCharacters = '~' - '!' + 1;

// Control characters and DEL count as white space here. The cast keeps bytes of 0x80 and above, as
// in UTF-8 names, from comparing as negative where char is signed.
bool hasWhiteSpaceOrIsEmpty(const std::string &name) {
    return name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
           });
}

} // namespace

// Writes the index in base 94, lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!"
// followed by a double quote. A longer identifier never ends in the zero digit '!', so no two
// indexes share one.
std::string VcdWriter::identifier(std::size_t index) {
    std::string result;
    do {
        result += static_cast<char>(kFirstIdentifierCharacter + index % kIdentifierCharacters);
        index /= kIdentifierCharacters;
    } while (index != 0);
    return result;
}

// After finish() fd_ is -1 and nothing is left to do. Otherwise the last changes go out without an
// end time, and an error from flush() is lost.
VcdWriter::~VcdWriter() {
    if (fd_ >= 0) {
        flush();
        ::close(fd_);
    }
}

bool VcdWriter::open(const std::string &path, std::string_view scope,
                     const std::vector<std::string> &names,
                     const std::vector<bool> &initialValues) {
    if (fd_ >= 0) {
        error_ = "the trace " + path_ + " is already open";
        return false;
    }
    if (names.size() != initialValues.size()) {
        error_ = "a trace needs one initial value per wire";
        return false;
    }
    for (const std::string &name : names) {
        if (hasWhiteSpaceOrIsEmpty(name)) {
            error_ = "bad wire name '" + name + "': it must be non-empty, without spaces";
            return false;
        }
    }
    if (scope.empty() || hasWhiteSpaceOrIsEmpty(std::string(scope))) {
        error_ = "bad scope name '" + std::string(scope) + "'";
        return false;
    }
    // O_TRUNC empties an existing file at once, so every check of the arguments stands before this
    // call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = "cannot create the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    path_ = path;
    identifiers_.clear();
    for (std::size_t wire = 0; wire < names.size(); ++wire) {
        identifiers_.push_back(identifier(wire));
    }
    // Both start from the initial values, so setting a wire to the value it already has in
    // $dumpvars adds no line.
    written_ = initialValues;
    pending_ = initialValues;
    anyPending_ = false;
    pendingTimeUs_ = 0;
    lastTimeUs_ = 0;
    valueChanges_ = 0;

    buffer_ = "$version marrowgate-panel trace $end\n$timescale 1 us $end\n";
    buffer_ += "$scope module " + std::string(scope) + " $end\n";
    for (std::size_t wire = 0; wire < names.size(); ++wire) {
        buffer_ += "$var wire 1 " + identifiers_[wire] + " " + names[wire] + " $end\n";
    }
    buffer_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t wire = 0; wire < names.size(); ++wire) {
        buffer_ += (initialValues[wire] ? '1' : '0') + identifiers_[wire] + '\n';
    }
    buffer_ += "$end\n";
    return flush();
}

bool VcdWriter::set(uint64_t timeUs, std::size_t wire, bool value) {
    if (fd_ < 0) {
        error_ = "the trace is not open";
        return false;
    }
    if (wire >= identifiers_.size()) {
        error_ = "no wire " + std::to_string(wire) + " in the trace " + path_;
        return false;
    }
    // The changes still pending are newer than anything written, so their time is the limit while
    // there are any.
    const uint64_t latest = anyPending_ ? pendingTimeUs_ : lastTimeUs_;
    if (timeUs < latest) {
        error_ = "time " + std::to_string(timeUs) + " us comes before " + std::to_string(latest) +
                 " us in the trace " + path_;
        return false;
    }
    // Only one time is pending at once: a set() at 12 us first moves the changes of 10 us into the
    // buffer.
    if (anyPending_ && timeUs != pendingTimeUs_) {
        writePendingChanges();
    }
    pendingTimeUs_ = timeUs;
    anyPending_ = true;
    pending_[wire] = value;
    return true;
}

// Compares each wire with its value in the file, so a wire that went 0, 1, 0 within one
// microsecond leaves no line and no count.
void VcdWriter::writePendingChanges() {
    if (!anyPending_) {
        return;
    }
    anyPending_ = false;
    bool timeWritten = false;
    for (std::size_t wire = 0; wire < pending_.size(); ++wire) {
        if (pending_[wire] == written_[wire]) {
            continue;
        }
        // The time line comes before the first real change only. It is left out when the trace
        // already stands at that time, as for changes at 0, which follow "#0", or for a second
        // flush within the same microsecond.
        if (!timeWritten && pendingTimeUs_ != lastTimeUs_) {
            buffer_ += '#' + std::to_string(pendingTimeUs_) + '\n';
        }
        timeWritten = true;
        lastTimeUs_ = pendingTimeUs_;
        buffer_ += (pending_[wire] ? '1' : '0') + identifiers_[wire] + '\n';
        written_[wire] = pending_[wire];
        ++valueChanges_;
    }
}

bool VcdWriter::flush() {
    if (fd_ < 0) {
        error_ = "the trace is not open";
        return false;
    }
    writePendingChanges();
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error_ = "cannot write the trace " + path_ + ": " +
                     (written < 0 ? std::strerror(errno) : "nothing written");
            // Drops just the bytes the system took, so that a later flush goes on at the next byte
            // and repeats nothing.
            buffer_.erase(0, done);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
    return true;
}

bool VcdWriter::finish(uint64_t endTimeUs) {
    if (fd_ < 0) {
        error_ = "the trace is not open";
        return false;
    }
    // Brings lastTimeUs_ up to date before the comparison: with a last change at 12 us, an end of
    // 20 adds "#20" and an end of 12 adds nothing.
    writePendingChanges();
    if (endTimeUs > lastTimeUs_) {
        buffer_ += '#' + std::to_string(endTimeUs) + '\n';
        lastTimeUs_ = endTimeUs;
    }
    const bool flushed = flush();
    // The file is closed even when the flush failed, and error() then keeps the reason of the
    // flush.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (flushed && !closed) {
        error_ = "cannot close the trace " + path_ + ": " + std::strerror(errno);
    }
    return flushed && closed;
}

} // namespace board
