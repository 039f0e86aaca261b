/*
 * Maps an existing bench file once, then reads and writes board 0's input bytes in that mapping,
 * taking the bench's lock for each access.
 */
#include "BenchInputs.h"

#include <BenchFile.h>
#include <BenchLock.h>

#include <stdexcept>

BenchInputs::BenchInputs(const std::string &path) {
    olvane::bench::OpenedBench opened =
        olvane::bench::openBench(olvane::bench::BenchLocation::forFile(path), false);
    if (!opened.mapping) {
        throw std::runtime_error("cannot open the bench " + path + ": " + opened.detail);
    }
    bench = std::make_unique<olvane::bench::BenchMapping>(std::move(opened.mapping));
}

// Defined here because unique_ptr's deleter needs BenchMapping complete, and the header only
// declares it.
BenchInputs::~BenchInputs() = default;

void BenchInputs::Set(size_t port, uint8_t levels) {
    olvane::bench::BenchLock lock(bench->layout());
    // Declared after the lock, so it is destroyed first, with the lock still held.
    olvane::bench::SlotChange change(lock, 0);
    change.board().inputs[port] = levels;
}

uint8_t BenchInputs::Get(size_t port) const {
    olvane::bench::BenchLock lock(bench->layout());
    // The byte is copied out before the lock's destructor runs.
    return bench->layout().slots[0].board.inputs[port];
}
