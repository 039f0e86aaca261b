// SPDX-License-Identifier: MIT
#include "CommandExecution.h"

#include <BoardNames.h>

namespace sparkplug {

// Makes the device calls of a plan that has already been judged: at most one configuration, then
// the line writes. The configuration goes first so that the writes meet the new directions. Each
// call is counted before its status is known, so callsMade includes one that failed.
CommandOutcome executeBoardCommand(held::HeldBoard &held, const BoardCommandPlan &plan) {
    CommandOutcome outcome;
    if (plan.configures()) {
        held::ConfigurationChange change;
        // Starts from the held directions, so a port the plan does not name keeps its own: with
        // 0x0005 held, making port 1 an output gives 0x0007.
        uint16_t mask = held.configuration().directionMask;
        for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
            if (plan.outputs[port]) {
                const auto bit = static_cast<uint16_t>(1u << port);
                mask = static_cast<uint16_t>(*plan.outputs[port] ? (mask | bit) : (mask & ~bit));
            }
            change.latches[port] = plan.latches[port];
        }
        change.directionMask = mask;
        change.tristate = plan.tristate;
        ++outcome.callsMade;
        outcome.status = held.configure(change);
        if (outcome.status != OLVANE_OK) {
            outcome.failedCall = "DIO_Configure";
            return outcome;
        }
    }
    for (const LineWriteStep &write : plan.writes) {
        ++outcome.callsMade;
        outcome.status = held.writeLine(write.line, write.high).status;
        if (outcome.status != OLVANE_OK) {
            outcome.failedCall = "DIO_Write1 of line " + board::lineName(write.line);
            return outcome;
        }
    }
    return outcome;
}

} // namespace sparkplug
