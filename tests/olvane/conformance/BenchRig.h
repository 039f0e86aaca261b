// SPDX-License-Identifier: MIT
// The simulated bench as a rig: a fresh bench of the test's own (BenchFixture), set up and
// observed as olvanectl does, under the bench lock. This and BenchRig.cpp are the only
// places where the conformance tests meet the bench's internals.
#pragma once

#include "BenchFixture.h"
#include "Rig.h"

namespace conformance {

// A simulated board as a slot's view: what it holds, and the levels it shows.
SlotView viewOfBoard(const olvane::bench::BoardState &board);

class BenchRig final : public Rig {
public:
    void plug(std::size_t slot, uint32_t productId, const std::string &name) override;
    void unplug(std::size_t slot) override;
    void driveInputs(std::size_t slot, const PortBytes &inputs) override;
    SlotView observe(std::size_t slot) const override;
    std::string fingerprint() const override;

    // For the bench's own tests, which also work on the bench as a bench.
    BenchFixture &bench() { return bench_; }

private:
    BenchFixture bench_;
};

} // namespace conformance
