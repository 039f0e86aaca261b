// SPDX-License-Identifier: MIT
#include "BenchRig.h"
#include "RemoteRig.h"
#include "RigTest.h"

namespace conformance {

// Lists the rig kinds that parameterise the conformance tests, each with a factory making a new
// rig per call.
const std::vector<RigKind> &everyRigKind() {
    static const std::vector<RigKind> kinds = {
        {"Bench", [] { return std::make_unique<BenchRig>(); }},
        {"Remote", [] { return std::make_unique<RemoteRig>(); }},
    };
    return kinds;
}

} // namespace conformance
