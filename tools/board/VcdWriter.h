// SPDX-License-Identifier: MIT
// Writing a Value Change Dump (IEEE 1364) of 1-bit wires, the format that logic-analyzer
// tools (PulseView, sigrok-cli, GTKWave) read. Times are in microseconds.
//
// The file is written in whole lines and handed to the system in whole batches, so it is a
// valid trace at every moment a batch has been flushed: a program that flushes after each
// batch of changes (and calls finish() from its main loop when it is told to stop, never
// from a signal handler) leaves a valid file however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

class VcdWriter {
public:
    VcdWriter() = default;
    ~VcdWriter(); // flushes what is buffered and closes the file
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Creates (or truncates) the file and writes the definitions: $timescale 1 us, one
    // 1-bit wire per name in the given order inside one scope, then the initial values in
    // $dumpvars at time 0. Names must be non-empty and free of white space, and there must
    // be as many initial values as names. False, with error() saying why, when the file
    // cannot be created or written or the arguments are wrong; nothing is written then.
    bool open(const std::string &path, std::string_view scope,
              const std::vector<std::string> &names, const std::vector<bool> &initialValues);

    // Sets a wire at a time in microseconds since time 0. Times must not go backwards. A
    // wire set twice at the same time between flushes keeps the last value (a microsecond
    // is the finest step of the file); a value equal to the wire's present one writes
    // nothing. Changes are buffered until flush(). False, with error(), for a time that
    // goes backwards or a wire that does not exist; nothing is written then.
    bool set(uint64_t timeUs, std::size_t wire, bool value);

    // Hands everything set so far to the system, in whole lines. False, with error(), when the
    // system takes it only in part or not at all (the rest stays buffered, so a later flush may
    // still write it).
    bool flush();

    // Ends the trace at a time (at least the last change's), so that tools show it up to
    // there, flushes and closes the file. False, with error(), when writing fails.
    bool finish(uint64_t endTimeUs);

    bool isOpen() const { return fd_ >= 0; }
    // How many changes of a wire's value the trace holds after its initial values, up to
    // the last flush() or finish(): the lines that a tool reading it finds, one for each
    // wire and time.
    uint64_t valueChanges() const { return valueChanges_; }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }

    // The identifier of the wire at an index: "!", "\"", ... then two characters from 94.
    static std::string identifier(std::size_t index);

private:
    void writePendingChanges();

    int fd_ = -1;
    std::string path_;
    std::string error_;
    std::string buffer_;
    std::vector<std::string> identifiers_;
    std::vector<bool> written_; // each wire's value as the file has it
    std::vector<bool> pending_; // each wire's value at pendingTimeUs_
    bool anyPending_ = false;
    uint64_t pendingTimeUs_ = 0;
    uint64_t lastTimeUs_ = 0; // the latest time written to the file
    uint64_t valueChanges_ = 0;
};

} // namespace board
