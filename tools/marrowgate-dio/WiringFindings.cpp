// SPDX-License-Identifier: MIT
#include "WiringFindings.h"

#include <OLVANE.h>

#include <algorithm>

namespace dio {

namespace {

bool bitOf(uint64_t lines, std::size_t line) {
    return ((lines >> line) & 1u) != 0;
}

// What one input did over the whole run. The baseline is its level with every output low;
// it follows an output when it left the baseline while that output was high and was back
// when it was low again. Any other departure has no cause that the run can name.
struct InputVerdict {
    std::vector<FollowedOutput> followed;
    bool uncaused = false;
};

InputVerdict judgeInput(const WiringReads &reads, const InputLine &input) {
    InputVerdict verdict;
    const bool baseline = bitOf(reads.firstBaseline[input.board], input.line);
    if (bitOf(reads.secondBaseline[input.board], input.line) != baseline) {
        verdict.uncaused = true;
        return verdict;
    }
    for (const OutputStep &step : reads.steps) {
        const bool high = bitOf(step.high[input.board], input.line);
        const bool low = bitOf(step.low[input.board], input.line);
        if (high != baseline && low == baseline) {
            verdict.followed.push_back({step.line, baseline});
        } else if (high != baseline || low != baseline) {
            verdict.uncaused = true;
        }
    }
    if (verdict.uncaused) {
        verdict.followed.clear();
    }
    return verdict;
}

} // namespace

WiringFindings judgeWiring(const WiringReads &reads) {
    WiringFindings findings;
    std::vector<bool> followed(OLVANE_LINE_COUNT, false);
    for (std::size_t board = 0; board < reads.inputs.size(); ++board) {
        for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
            if (!bitOf(reads.inputs[board], line)) {
                continue;
            }
            const InputLine input{board, line};
            InputVerdict verdict = judgeInput(reads, input);
            if (verdict.uncaused) {
                findings.uncaused.push_back(input);
            } else if (!verdict.followed.empty()) {
                for (const FollowedOutput &output : verdict.followed) {
                    followed[output.line] = true;
                }
                findings.followers.push_back({input, std::move(verdict.followed)});
            }
        }
    }
    for (const OutputStep &step : reads.steps) {
        if (!followed[step.line]) {
            findings.unfollowed.push_back(step.line);
        }
    }
    return findings;
}

} // namespace dio
