// SPDX-License-Identifier: MIT
// `olvanectl status`: all eight slots as text for people, or as JSON for scripts.
#pragma once

#include "BenchFile.h"
#include "ExitStatus.h"

namespace olvanectl {

ExitStatus statusCommand(const olvane::bench::BenchLocation &location, bool json);

} // namespace olvanectl
