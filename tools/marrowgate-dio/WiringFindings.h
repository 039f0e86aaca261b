// SPDX-License-Identifier: MIT
// What the wiring finder's reads say: which inputs followed which output line. The reads
// are taken by WiringCommand.cpp; this part only judges them, and never guesses: an input
// that followed several outputs, or that changed when no output did, is reported as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dio {

// The levels of every board read, line n at bit n, in the order of WiringReads::inputs:
// the board under test first, then the watched boards.
using BoardReads = std::vector<uint64_t>;

// One output line driven high and low again, and the reads after each.
struct OutputStep {
    std::size_t line;
    BoardReads high;
    BoardReads low;
};

struct WiringReads {
    // The lines of each board that are inputs to judge, line n at bit n.
    std::vector<uint64_t> inputs;
    // Two reads with every output low.
    BoardReads firstBaseline;
    BoardReads secondBaseline;
    std::vector<OutputStep> steps;
};

// An input line: a board by its place in WiringReads::inputs, and its line.
struct InputLine {
    std::size_t board;
    std::size_t line;
    bool operator==(const InputLine &) const = default;
};

// An output that an input followed: high when the output was high and back at its baseline
// when it was low again; inverted when the input went low for the output's high.
struct FollowedOutput {
    std::size_t line;
    bool inverted;
    bool operator==(const FollowedOutput &) const = default;
};

// An input and what it did.
struct InputFinding {
    InputLine input;
    // The outputs it followed, in the order they were driven: one is a wire.
    std::vector<FollowedOutput> followed;
    bool operator==(const InputFinding &) const = default;
};

struct WiringFindings {
    // Inputs that followed one output or several, and nothing else.
    std::vector<InputFinding> followers;
    // Inputs that differed between the two baseline reads, or changed in a read where no
    // output explains it (a wire slower than the settle time, noise, another driver).
    std::vector<InputLine> uncaused;
    // The outputs that no input followed.
    std::vector<std::size_t> unfollowed;
};

WiringFindings judgeWiring(const WiringReads &reads);

} // namespace dio
