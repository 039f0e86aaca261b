// SPDX-License-Identifier: MIT
#include "CurrentBench.h"

#include "BenchFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace olvane::bench {

namespace {

// Which bench a mapping is: its location, the file behind it and the stamp it was created
// with. A bench replaced at the same location (olvanectl reset) is another bench.
std::string benchIdentity(const std::string &path, const OpenedBench &opened) {
    return path + '\n' + std::to_string(opened.device) + ':' + std::to_string(opened.inode) + ':' +
           std::to_string(opened.mapping.layout().header.creationStamp);
}

// The default index's binding on each bench this process has used. Looked up only when a
// thread maps a bench; never freed (a small entry per bench), so that no thread is left
// holding a dangling one, not even during exit.
DefaultIndexBinding &defaultIndexBindingOf(const std::string &identity) {
    static std::mutex mutex;
    static auto *bindings = new std::map<std::string, std::unique_ptr<DefaultIndexBinding>>;
    std::lock_guard guard(mutex);
    auto &binding = (*bindings)[identity];
    if (!binding) {
        binding = std::make_unique<DefaultIndexBinding>();
    }
    return *binding;
}

struct ThreadBench {
    std::string benchVariable; // the value of OLVANE_BENCH when mapped; empty: unset
    std::string path;          // where the mapped bench was found
    uint64_t device = 0;       // and the file it was there
    uint64_t inode = 0;
    uint64_t checkedNs = 0; // when the location was last looked at (CLOCK_MONOTONIC)
    BenchMapping mapping;
    std::optional<BenchInUse> inUse;
};

// Per thread, so that no lock is needed to reach the bench.
thread_local ThreadBench threadBench;

// Whether the mapped file is still the one at its location. The mapping keeps the file
// alive, so no new file there can have its device and inode.
bool stillAtItsLocation(const ThreadBench &bench) {
    struct stat status {};
    return lstat(bench.path.c_str(), &status) == 0 && status.st_dev == bench.device &&
           status.st_ino == bench.inode;
}

} // namespace

const BenchInUse *currentBench(uint64_t nowNs) {
    const char *variable = std::getenv("OLVANE_BENCH");
    if (variable == nullptr) {
        variable = "";
    }
    if (threadBench.inUse && std::strcmp(variable, threadBench.benchVariable.c_str()) == 0) {
        // Signed: a coarse reading may be a little behind the precise one before it.
        if (static_cast<int64_t>(nowNs - threadBench.checkedNs) <
            static_cast<int64_t>(kLocationCheckIntervalNs)) {
            return &*threadBench.inUse;
        }
        threadBench.checkedNs = nowNs;
        if (stillAtItsLocation(threadBench)) {
            return &*threadBench.inUse;
        }
    }
    // A bench that could not be used is tried again on every call, so that a client
    // recovers as soon as the bench is recreated.
    forgetCurrentBench();
    threadBench.benchVariable = variable;
    const BenchLocation location = BenchLocation::fromEnvironment();
    auto opened = openBench(location, true);
    if (!opened) {
        return nullptr;
    }
    DefaultIndexBinding &binding = defaultIndexBindingOf(benchIdentity(location.path, *opened));
    threadBench.path = location.path;
    threadBench.device = opened->device;
    threadBench.inode = opened->inode;
    threadBench.checkedNs = nowNs;
    threadBench.mapping = std::move(opened->mapping);
    threadBench.inUse.emplace(BenchInUse{threadBench.mapping.layout(), binding});
    return &*threadBench.inUse;
}

void forgetCurrentBench() {
    threadBench.inUse.reset();
    threadBench.mapping = BenchMapping();
}

} // namespace olvane::bench
