// SPDX-License-Identifier: MIT
// Whether what stands at a bench's location is a bench, however broken, that a new bench
// may replace: olvanectl reset replaces nothing else unless told to, and its advice never
// tells a person to replace anything else.
#pragma once

#include "BenchFile.h"
#include "BenchResult.h"

namespace olvane::bench {

// Done when nothing is at the location, or an empty file, or a file that begins with the
// bench's magic (a bench of any layout version, whatever else is wrong with it). Anything
// else is someone's data that happens to lie where the bench would (OLVANE_BENCH naming the
// wrong file, say): WrongMagic, its detail saying what was found there.
BenchStatus checkReplaceable(const BenchLocation &location);

} // namespace olvane::bench
