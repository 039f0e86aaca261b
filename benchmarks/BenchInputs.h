// The inputs of board 0 on a simulated bench, driven from outside as olvanectl does, but
// without starting a process for each change. Kept apart from the Qt code: the bench's
// layout names a member "slots", which Qt's headers take for a keyword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace olvane::bench {
class BenchMapping;
}

class BenchInputs {
public:
    // Opens the bench file at path, which must exist already.
    explicit BenchInputs(const std::string &path);
    ~BenchInputs();
    BenchInputs(const BenchInputs &) = delete;
    BenchInputs &operator=(const BenchInputs &) = delete;

    void Set(size_t port, uint8_t levels);
    uint8_t Get(size_t port) const;

private:
    std::unique_ptr<olvane::bench::BenchMapping> bench;
};
