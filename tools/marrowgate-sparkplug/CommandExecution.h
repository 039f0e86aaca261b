// SPDX-License-Identifier: MIT
// A board command's plan carried out through the held state: one DIO_Configure of every
// configuration metric (the parts it leaves out as held, the unknown ones as the held state
// takes them: ports inputs, tristate off, latches as last read), then each line write, in
// order. It stops at the first call that fails; what succeeded before it stays done.
#pragma once

#include "CommandPlan.h"

#include <HeldBoard.h>

#include <cstdint>
#include <string>

namespace sparkplug {

struct CommandOutcome {
    uint32_t status = OLVANE_OK;
    std::string failedCall; // "DIO_Configure", "DIO_Write1 of line 3", ... when status fails
    unsigned callsMade = 0; // the configuration and the writes tried, the failed one included
};

CommandOutcome executeBoardCommand(held::HeldBoard &held, const BoardCommandPlan &plan);

} // namespace sparkplug
