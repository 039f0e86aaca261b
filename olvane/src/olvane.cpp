// SPDX-License-Identifier: MIT
// The five device functions: the front end that every kind of board shares. It checks the
// arguments in the documented order, finds the board that a device index names on the
// current bench, lets that board's backend do the work, and only then writes the caller's
// buffers, counts the call and binds the default index.
#include <OLVANE.h>

#include "Backend.h"
#include "BenchLock.h"
#include "BoardOperations.h"
#include "CurrentBench.h"

#include <cstring>

using namespace olvane::bench;

namespace {

bool isValidIndex(int32_t deviceIndex) {
    return (deviceIndex >= 0 && deviceIndex < static_cast<int32_t>(OLVANE_DEVICE_COUNT)) ||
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

// The current bench's lock, held. A bench found retired under its lock has been replaced
// (olvanectl reset, an upgrade): the new one at the same location is opened, once.
template <typename Work> uint32_t underBenchLock(Work work, uint32_t noBench) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BenchInUse *bench = currentBench();
        if (bench == nullptr) {
            return noBench;
        }
        auto lock = BenchLock::acquire(bench->layout);
        if (lock) {
            return work(*bench, *lock);
        }
        if (lock.problem() != BenchProblem::Retired) {
            return noBench;
        }
        forgetCurrentBench();
    }
    return noBench;
}

// Runs work(backend, call) on the board that deviceIndex names, once the arguments have
// been checked; counts the call when it succeeds.
template <typename Work> uint32_t onBoard(int32_t deviceIndex, SlotFunction function, Work work) {
    return underBenchLock(
        [&](const BenchInUse &bench, const BenchLock &lock) -> uint32_t {
            std::size_t slot = 0;
            if (uint32_t status = resolveSlot(bench, deviceIndex, slot); status != OLVANE_OK) {
                return status;
            }
            Backend *backend = backendOf(bench.layout.slots[slot].board);
            if (backend == nullptr) {
                return OLVANE_ERROR_NO_DEVICE;
            }
            const SlotCall call{lock, slot};
            if (uint32_t status = work(*backend, call); status != OLVANE_OK) {
                return status;
            }
            countCall(bench.layout.slots[slot].statistics, function);
            bindDefaultIndex(bench, deviceIndex, slot);
            return OLVANE_OK;
        },
        OLVANE_ERROR_NO_BENCH);
}

} // namespace

extern "C" {

OLVANE_API uint32_t GetDevices(void) {
    return underBenchLock(
        [](const BenchInUse &bench, const BenchLock &lock) -> uint32_t {
            increment(bench.layout.header.getDevicesCalls);
            // Each backend reports on the plugged-in slots it holds.
            uint32_t present = 0;
            uint32_t unasked = occupiedMask(bench.layout);
            while (unasked != 0) {
                const auto first = static_cast<std::size_t>(__builtin_ctz(unasked));
                Backend *backend = backendOf(bench.layout.slots[first].board);
                uint32_t held = 0;
                for (std::size_t slot = first; slot < OLVANE_DEVICE_COUNT; ++slot) {
                    if ((unasked >> slot & 1u) != 0 &&
                        backendOf(bench.layout.slots[slot].board) == backend) {
                        held |= 1u << slot;
                    }
                }
                if (backend != nullptr) {
                    present |= backend->presentAmong(lock, held);
                }
                unasked &= ~held;
            }
            return present;
        },
        0);
}

OLVANE_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                    char *Name, void *, void *) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (ProductId == nullptr || NameLength == nullptr || Name == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    DeviceInfo info;
    const uint32_t status = onBoard(DeviceIndex, SlotFunction::QueryDeviceInfo,
                                    [&](Backend &backend, const SlotCall &call) {
                                        return backend.queryDeviceInfo(call, *NameLength, info);
                                    });
    if (status == OLVANE_OK) {
        std::memcpy(Name, info.name, info.nameLength);
        *ProductId = info.productId;
        *NameLength = info.nameLength;
    }
    return status;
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
    Configuration configuration;
    configuration.directionMask = static_cast<uint8_t>(mask);
    configuration.tristate = Tristate != 0;
    std::memcpy(configuration.latches, Data, OLVANE_PORT_COUNT);
    return onBoard(DeviceIndex, SlotFunction::DIO_Configure,
                   [&](Backend &backend, const SlotCall &call) {
                       return backend.configure(call, configuration);
                   });
}

OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Data == nullptr) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    uint8_t levels[OLVANE_PORT_COUNT];
    const uint32_t status = onBoard(DeviceIndex, SlotFunction::DIO_ReadAll,
                                    [&](Backend &backend, const SlotCall &call) {
                                        const uint32_t read = backend.readAll(call, levels);
                                        if (read == OLVANE_OK) {
                                            recordRead(call.slotState().statistics, monotonicNs());
                                        }
                                        return read;
                                    });
    if (status == OLVANE_OK) {
        std::memcpy(Data, levels, OLVANE_PORT_COUNT);
    }
    return status;
}

OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    if (!isValidIndex(DeviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (Line < 0 || Line >= static_cast<int32_t>(OLVANE_LINE_COUNT)) {
        return OLVANE_ERROR_BAD_LINE;
    }
    return onBoard(DeviceIndex, SlotFunction::DIO_Write1,
                   [&](Backend &backend, const SlotCall &call) {
                       return backend.write1(call, static_cast<std::size_t>(Line), Level != 0);
                   });
}

} // extern "C"
