// SPDX-License-Identifier: MIT
// The five device functions over the simulated bench.
#include <OLVANE.h>

#include "BenchLock.h"
#include "BoardOperations.h"
#include "CurrentBench.h"

#include <cstring>

using namespace olvane::bench;

namespace {

bool isValidIndex(int32_t deviceIndex) {
    return (deviceIndex >= 0 && deviceIndex < static_cast<int32_t>(kSlotCount)) ||
           deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX;
}

// The slot a valid index names, under the lock. A slot number names its slot and fails
// while it is empty. The default index names the slot it is bound to on this bench, with
// the same rule; until it is bound, it names the only board plugged in and fails unless
// there is exactly one.
uint32_t resolveSlot(const BenchInUse &bench, int32_t deviceIndex, std::size_t &slot) {
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX) {
        // Read and written only under the bench lock, which orders them.
        const int32_t bound = bench.defaultIndex.slot.load(std::memory_order_relaxed);
        if (bound == DefaultIndexBinding::kUnbound) {
            const uint32_t mask = occupiedMask(bench.layout);
            if (mask == 0 || (mask & (mask - 1)) != 0) {
                return OLVANE_ERROR_NO_UNIQUE_DEVICE;
            }
            slot = static_cast<std::size_t>(__builtin_ctz(mask));
            return OLVANE_OK;
        }
        deviceIndex = bound;
    }
    slot = static_cast<std::size_t>(deviceIndex);
    return bench.layout.slots[slot].board.present != 0 ? OLVANE_OK : OLVANE_ERROR_NO_DEVICE;
}

// The first call with the default index that succeeds on a bench binds the index to its
// slot there for the rest of the process.
void bindDefaultIndex(const BenchInUse &bench, int32_t deviceIndex, std::size_t slot) {
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX &&
        bench.defaultIndex.slot.load(std::memory_order_relaxed) == DefaultIndexBinding::kUnbound) {
        bench.defaultIndex.slot.store(static_cast<int32_t>(slot), std::memory_order_relaxed);
    }
}

// Runs action(slot) under the bench lock on the board that deviceIndex names, once the
// arguments have been checked.
template <typename Action>
uint32_t onBoard(int32_t deviceIndex, SlotFunction function, Action action) {
    const BenchInUse *bench = currentBench();
    if (bench == nullptr) {
        return OLVANE_ERROR_NO_BENCH;
    }
    BenchLock lock(bench->layout);
    if (!lock.held()) {
        return OLVANE_ERROR_NO_BENCH;
    }
    std::size_t slot = 0;
    if (uint32_t status = resolveSlot(*bench, deviceIndex, slot); status != OLVANE_OK) {
        return status;
    }
    action(lock, slot);
    countCall(bench->layout.slots[slot].statistics, function);
    bindDefaultIndex(*bench, deviceIndex, slot);
    return OLVANE_OK;
}

} // namespace

extern "C" {

OLVANE_API uint32_t GetDevices(void) {
    const BenchInUse *bench = currentBench();
    if (bench == nullptr) {
        return 0;
    }
    BenchLock lock(bench->layout);
    if (!lock.held()) {
        return 0;
    }
    increment(bench->layout.header.getDevicesCalls);
    return occupiedMask(bench->layout);
}

OLVANE_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                    char *Name, void *, void *) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (ProductId == nullptr || NameLength == nullptr || Name == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    const uint32_t capacity =
        *NameLength < OLVANE_NAME_CAPACITY ? *NameLength : OLVANE_NAME_CAPACITY;
    return onBoard(
        DeviceIndex, SlotFunction::QueryDeviceInfo, [&](const BenchLock &lock, std::size_t slot) {
            const BoardState &board = lock.layout().slots[slot].board;
            const uint32_t copied = board.nameLength < capacity ? board.nameLength : capacity;
            std::memcpy(Name, board.name, copied);
            *ProductId = board.productId;
            *NameLength = copied;
        });
}

OLVANE_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                  const uint16_t *DirectionMask, const uint8_t *Data) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (DirectionMask == nullptr || Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    const uint16_t mask = *DirectionMask;
    if ((mask & ~uint16_t{OLVANE_ALL_PORTS_MASK}) != 0) {
        return OLVANE_ERROR_BAD_MASK;
    }
    uint8_t latches[kPortCount];
    std::memcpy(latches, Data, kPortCount);
    return onBoard(DeviceIndex, SlotFunction::DIO_Configure,
                   [&](const BenchLock &lock, std::size_t slot) {
                       SlotChange change(lock, slot);
                       change.board().directionMask = static_cast<uint8_t>(mask);
                       change.board().tristate = Tristate != 0 ? 1 : 0;
                       std::memcpy(change.board().latches, latches, kPortCount);
                   });
}

OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    return onBoard(DeviceIndex, SlotFunction::DIO_ReadAll,
                   [&](const BenchLock &lock, std::size_t slot) {
                       Slot &board = lock.layout().slots[slot];
                       readLevels(board.board, Data);
                       recordRead(board.statistics, monotonicNs());
                   });
}

OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Line < 0 || Line >= static_cast<int32_t>(kLineCount)) {
        return OLVANE_ERROR_BAD_LINE;
    }
    const auto port = static_cast<std::size_t>(Line) / kLinesPerPort;
    const auto bit = static_cast<uint8_t>(1u << (static_cast<std::size_t>(Line) % kLinesPerPort));
    return onBoard(DeviceIndex, SlotFunction::DIO_Write1,
                   [&](const BenchLock &lock, std::size_t slot) {
                       SlotChange change(lock, slot);
                       uint8_t &latch = change.board().latches[port];
                       latch = static_cast<uint8_t>(Level != 0 ? latch | bit : latch & ~bit);
                   });
}

} // extern "C"
