// SPDX-License-Identifier: MIT
// The GTKWave save file beside a trace: FILE.gtkw for the trace FILE, so that
// `gtkwave FILE.gtkw` opens the trace ready to read. It shows the 48 lines grouped by port
// (A0 ... C1, lines 0 to 7, each port's direction wire first where the trace has one),
// tristate above them where the trace has it, zoomed to the whole trace.
//
// A save file names the trace by its absolute path, and itself by its own: GTKWave finds
// the trace there, or, when both files were moved together, beside the save file.
//
// Its first line marks it as one that olvanectl record or marrowgate-dio monitor wrote,
// and only such a file is replaced. Any other FILE.gtkw (a view that its user saved from
// GTKWave, which writes its own first line, or anything else) is left as it is. A trace
// that is not a regular file (a pipe, a device) gets no view.
#pragma once

#include <cstdint>
#include <string>

namespace board {

// What a trace holds besides the 48 levels: marrowgate-dio monitor sees levels only.
enum class TraceWires { Levels, LevelsDirectionsAndTristate };

class GtkwaveView {
public:
    GtkwaveView(std::string tracePath, TraceWires wires);

    // Writes the save file for the trace, which exists by now, zoomed to a trace of endUs
    // microseconds; a save file of ours is replaced in one step (a reader finds the old one
    // or the new, never part of one). Returns what the program should say on standard
    // error, or nothing: that a FILE.gtkw not ours was left alone (the view is not written
    // after that), or why the view could not be written; each said once. The trace itself
    // is complete without its view, so neither is a failure of the program.
    std::string write(uint64_t endUs);

    const std::string &path() const { return path_; }

private:
    std::string problemWriting(uint64_t endUs);

    std::string tracePath_;
    std::string path_;
    TraceWires wires_;
    bool leftAlone_ = false;  // a FILE.gtkw not ours was found: never written after that
    std::string lastProblem_; // what write() said last, so that it says it only once
};

// The first line of every save file that GtkwaveView writes: a GTKWave comment.
inline constexpr const char *kGtkwaveViewMark =
    "[*] marrowgate-panel trace view: olvanectl record and marrowgate-dio monitor rewrite "
    "this file with each trace; a view saved from GTKWave under this name is kept";

} // namespace board
