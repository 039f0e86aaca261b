// SPDX-License-Identifier: MIT
#include "BenchRig.h"
#include "RigTest.h"

namespace conformance {

const std::vector<RigKind> &everyRigKind() {
    static const std::vector<RigKind> kinds = {
        {"Bench", [] { return std::make_unique<BenchRig>(); }},
    };
    return kinds;
}

} // namespace conformance
