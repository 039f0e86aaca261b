// SPDX-License-Identifier: MIT
// Where `olvanectl record` puts the changes it follows: text lines on standard output, one
// per changed line, direction or tristate (the board library's change lines, which
// marrowgate-dio monitor prints too), or a VCD file with one wire per line, one per port
// direction and one for tristate, and its GTKWave view beside it.
#pragma once

#include "ChangeLog.h"

#include <cstdint>
#include <memory>
#include <string>

namespace olvanectl {

class TraceOutput {
public:
    virtual ~TraceOutput() = default;
    // A change at a time since the start (ns) from one snapshot of the board to the next.
    virtual void change(uint64_t sinceStartNs, const olvane::bench::BoardSnapshot &before,
                        const olvane::bench::BoardSnapshot &after) = 0;
    // Makes everything so far readable; throws OutputError when it cannot be written.
    virtual void flush() = 0;
    // Ends the trace at a time since the start; throws OutputError when it cannot be written.
    virtual void finish(uint64_t sinceStartNs) = 0;
    // How many changes of a wire's value a file holds so far; none for the text.
    virtual uint64_t valueChanges() const { return 0; }
};

std::unique_ptr<TraceOutput> makeTextOutput();
// Creates the file and writes the board's state at the start as the initial values, and
// the file's GTKWave view (FILE.gtkw), zoomed to plannedNs until the trace ends; throws
// OutputError when the file cannot be created. What the view has to say (a FILE.gtkw that
// is not ours, left alone) goes to standard error.
std::unique_ptr<TraceOutput> makeVcdOutput(const std::string &path,
                                           const olvane::bench::BoardSnapshot &initial,
                                           uint64_t plannedNs);

// The VCD wires in their order: the 48 lines, the six port directions, tristate.
std::vector<std::string> vcdWireNames();
std::vector<bool> vcdWireValues(const olvane::bench::BoardSnapshot &snapshot);

} // namespace olvanectl
