#include "CurrentBench.h"

#include "BenchFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace olvane::bench {

namespace {

struct Binding {
    std::string benchVariable; // the value of OLVANE_BENCH when mapped; empty: unset
    BenchMapping mapping;
};

// Per thread, so that no lock is needed to reach the bench.
thread_local Binding binding;

} // namespace

Layout *currentBench() {
    const char *variable = std::getenv("OLVANE_BENCH");
    if (variable == nullptr) {
        variable = "";
    }
    if (binding.mapping && std::strcmp(variable, binding.benchVariable.c_str()) == 0 &&
        binding.mapping.layout().header.retired.load(std::memory_order_acquire) == 0) {
        return &binding.mapping.layout();
    }
    // A bench that could not be used is tried again on every call, so that a client
    // recovers as soon as the bench is recreated.
    binding.mapping = BenchMapping();
    binding.benchVariable = variable;
    binding.mapping = openBench(BenchLocation::fromEnvironment(), true).mapping;
    return binding.mapping ? &binding.mapping.layout() : nullptr;
}

} // namespace olvane::bench
