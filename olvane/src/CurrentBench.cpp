// SPDX-License-Identifier: MIT
#include "CurrentBench.h"

#include "BenchFile.h"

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
    BenchMapping mapping;
    std::optional<BenchInUse> inUse;
};

// Per thread, so that no lock is needed to reach the bench.
thread_local ThreadBench threadBench;

} // namespace

const BenchInUse *currentBench() {
    const char *variable = std::getenv("OLVANE_BENCH");
    if (variable == nullptr) {
        variable = "";
    }
    if (threadBench.inUse && std::strcmp(variable, threadBench.benchVariable.c_str()) == 0) {
        return &*threadBench.inUse;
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
    threadBench.mapping = std::move(opened->mapping);
    threadBench.inUse.emplace(BenchInUse{threadBench.mapping.layout(), binding});
    return &*threadBench.inUse;
}

void forgetCurrentBench() {
    threadBench.inUse.reset();
    threadBench.mapping = BenchMapping();
}

} // namespace olvane::bench
