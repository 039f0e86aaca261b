// SPDX-License-Identifier: MIT
#include "ProgramEnd.h"

#include "UsageError.h"

#include <cstdio>
#include <exception>

namespace cli {

namespace {

int endWith(ExitStatus status, const char *name, const std::exception &error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return static_cast<int>(status);
}

} // namespace

int runProgram(const char *name, const std::function<ExitStatus()> &program) {
    try {
        return static_cast<int>(program());
    } catch (const UsageError &error) {
        return endWith(ExitStatus::BadUsage, name, error);
    } catch (const std::exception &error) {
        // A DeviceError, an OutputError, or what the system refused: no memory, a timer.
        return endWith(ExitStatus::Failed, name, error);
    }
}

} // namespace cli
