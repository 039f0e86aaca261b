// SPDX-License-Identifier: MIT
// How olvanectl ends: its exit statuses with what each means, the one table that --help
// shows and the manual page repeats (the man_pages test holds them to the same statuses),
// and the errors that end a command with them.
#pragma once

#include <DeviceError.h>
#include <OutputError.h>
#include <ProgramEnd.h>
#include <UsageError.h>

namespace olvanectl {

// The statuses of every program of the project; main alone returns them (cli::runProgram).
using ExitStatus = cli::ExitStatus;

struct ExitStatusMeaning {
    ExitStatus status;
    const char *meaning;
};

inline constexpr ExitStatusMeaning kExitStatusMeanings[] = {
    {ExitStatus::Done, "done"},
    {ExitStatus::Failed,
     "the bench is unusable (the message says how to recreate it), reset left alone a file "
     "that is not a bench, the board was unplugged during pattern or record, the bench was "
     "reset during pattern or record, or a file cannot be written"},
    {ExitStatus::BadUsage,
     "a wrong command, option, index, line or value, a remote host that cannot be looked up, "
     "or an empty slot (a full one for plug; one holding a remote board for input, pattern, "
     "rate, record and wire), a line that already has a wire, or one without a wire for "
     "unwire; one line says which, and nothing is changed"},
};

// A wrong command, option, index, line or value, a remote host that cannot be looked up, an
// empty or full slot, or a remote board where the command needs one of the bench's own:
// BadUsage.
using UsageError = cli::UsageError;

// The bench is missing, untrusted or cannot be used, what reset would replace is not a
// bench, the board was unplugged or the bench reset while a command followed it: Failed.
using Failure = cli::DeviceError;

// A file or standard output cannot be written: Failed.
using OutputError = cli::OutputError;

} // namespace olvanectl
