// SPDX-License-Identifier: MIT
// The default index's binding belongs to the bench it was made on: a process that turns to
// another bench (OLVANE_BENCH) starts unbound there and finds its binding again when it
// turns back, and a bench replaced by a new one at the same place starts unbound. How the
// binding behaves on one bench is in the conformance tests (conformance/DefaultIndexTest.cpp).
#include "BenchRig.h"
#include "DefaultIndexChecks.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

namespace {

using conformance::BenchRig;
using conformance::expectEveryCallFailsUntouched;
using conformance::inputsOf;
using conformance::plugDistinct;
using conformance::readsBoard;

TEST(DefaultIndexBinding, BelongsToTheBenchItWasMadeOn) {
    BenchRig first;
    first.driveInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(first, 1);
    {
        BenchRig second; // OLVANE_BENCH now names a bench of two boards
        plugDistinct(second, 7);
        expectEveryCallFailsUntouched(second, OLVANE_ERROR_NO_UNIQUE_DEVICE);
    }
    // Back on the first bench, the binding made there still holds.
    EXPECT_EQ(readsBoard(), 0);
}

TEST(DefaultIndexBinding, ReplacedBenchStartsUnbound) {
    BenchRig rig;
    rig.unplug(0);
    plugDistinct(rig, 3);
    ASSERT_EQ(readsBoard(), 3);

    // As olvanectl reset does: the new bench holds the default board at slot 0 alone.
    ASSERT_TRUE(olvane::bench::recreateBench(rig.bench().location()));
    rig.driveInputs(0, inputsOf(0));
    EXPECT_EQ(readsBoard(), 0);
    plugDistinct(rig, 3);
    EXPECT_EQ(readsBoard(), 0);
}

} // namespace
