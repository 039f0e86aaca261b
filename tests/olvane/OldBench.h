// SPDX-License-Identifier: MIT
// A bench of layout version 1, 2, 3 or 4, made at a path as those versions made it, with
// boards in slots 0, 2 and 7; mapped for as long as the object lives, to look at or to spoil.
#pragma once

#include "OldLayouts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

// Builds a bench file by hand in an old layout and keeps it mapped shared, so what a test changes
// through the object is what others mapping the file see. The constructor sizes and maps the file,
// then fills in header, lock and boards through one template that serves both layout structs.
// Later calls reinterpret that same mapping, and the version number alone decides which struct
// they read it as.
class OldBench {
public:
    OldBench(const std::string &path, uint32_t version)
        : version_(version), size_(sizeOf(version)) {
        // O_EXCL makes the open fail if something already lies at the path, so an existing bench
        // is never overwritten.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        // The extended file reads as zeros, which is what leaves slots 1 and 3 to 6 empty: make()
        // writes only the fields that differ from zero.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size_)), 0);
        address_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping holds its own reference to the file, so the descriptor is not needed after
        // this.
        close(fd);
        EXPECT_NE(address_, MAP_FAILED);
        if (portable()) {
            make(*static_cast<olvane::bench::LayoutVersion4 *>(address_));
            // Set here and not in make(), which also compiles for the version 1 header.
            const auto architecture = olvane::bench::thisArchitectureField();
            std::memcpy(portableLayout().header.architecture, architecture.data(),
                        architecture.size());
        } else {
            make(*static_cast<olvane::bench::LayoutVersion1 *>(address_));
        }
    }
    ~OldBench() { munmap(address_, size_); }
    // A copy would unmap the same address a second time.
    OldBench(const OldBench &) = delete;
    OldBench &operator=(const OldBench &) = delete;

    // The boards as this version's bench holds them once upgraded.
    std::array<olvane::bench::BoardState, OLVANE_DEVICE_COUNT> upgradedBoards() const {
        std::array<olvane::bench::BoardState, OLVANE_DEVICE_COUNT> boards{};
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            boards[slot] = portable()
                               ? olvane::bench::upgradedBoard(portableLayout().slots[slot].board)
                               : olvane::bench::upgradedBoard(oldLayout().slots[slot].board);
        }
        return boards;
    }

    uint32_t retired() const {
        return portable() ? portableLayout().header.retired.load()
                          : oldLayout().header.retired.load();
    }

    // Leaves the bench's lock as a holder's death followed by an unlock without recovery
    // leaves it: no one can take it again.
    void makeLockUnrecoverable() {
        pthread_mutex_t &mutex = portable() ? olvane::bench::oldBenchMutex(portableLayout().header)
                                            : olvane::bench::oldBenchMutex(oldLayout().header);
        // A robust mutex counts the end of the owning thread as the holder's death, so no process
        // has to die. The join makes sure the thread is gone before the next lock.
        std::thread([&mutex] { EXPECT_EQ(pthread_mutex_lock(&mutex), 0); }).join();
        ASSERT_EQ(pthread_mutex_lock(&mutex), EOWNERDEAD);
        // Unlocking without pthread_mutex_consistent is what spoils the mutex for good; the last
        // lock then fails without taking it, so nothing is left to unlock.
        ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
        ASSERT_EQ(pthread_mutex_lock(&mutex), ENOTRECOVERABLE);
    }

private:
    static std::size_t sizeOf(uint32_t version) {
        return version == 1   ? sizeof(olvane::bench::LayoutVersion1)
               : version == 2 ? sizeof(olvane::bench::LayoutVersion2)
                              : sizeof(olvane::bench::LayoutVersion4);
    }
    bool portable() const { return version_ >= olvane::bench::kFirstPortableVersion; }
    // Version 2 begins as version 1 does: header and slots.
    olvane::bench::LayoutVersion1 &oldLayout() const {
        return *static_cast<olvane::bench::LayoutVersion1 *>(address_);
    }
    olvane::bench::LayoutVersion4 &portableLayout() const {
        return *static_cast<olvane::bench::LayoutVersion4 *>(address_);
    }

    template <typename Layout> void make(Layout &layout) {
        auto &header = layout.header;
        std::memcpy(header.magic, olvane::bench::kMagic, sizeof header.magic);
        // Taken from the constructor's argument because one struct serves several versions:
        // version 2 is written through the version 1 struct.
        header.layoutVersion = version_;
        header.ownerUid = geteuid();
        header.totalSize = size_;
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        // Without robustness, the second lock in makeLockUnrecoverable() would wait forever
        // instead of returning EOWNERDEAD.
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&olvane::bench::oldBenchMutex(header), &attributes);
        pthread_mutexattr_destroy(&attributes);

        plug(layout.slots[0].board, 0x8002, "zero");
        layout.slots[0].board.directionMask = 0b101;
        std::memcpy(layout.slots[0].board.latches, "\x11\x22\x33\x44\x55\x66", 6);
        plug(layout.slots[2].board, 0x2222, "two");
        // Must follow plug(), which sets every input to 0xFF.
        layout.slots[2].board.inputs[4] = 0x3C;
        plug(layout.slots[7].board, 0x7777, std::string(256, 's'));
        layout.slots[7].board.tristate = 1;
    }

    // A new board as those versions made one: all ports inputs, inputs pulled up.
    template <typename Board>
    static void plug(Board &board, uint32_t productId, std::string_view name) {
        board.present = 1;
        board.productId = productId;
        board.nameLength = static_cast<uint32_t>(name.size());
        // No terminator is copied and no bound is checked: nameLength alone marks the end, and the
        // name must fit the field, as the 256 characters in slot 7 do.
        std::memcpy(board.name, name.data(), name.size());
        std::memset(board.inputs, 0xFF, sizeof board.inputs);
    }

    uint32_t version_;
    std::size_t size_;
    void *address_ = nullptr;
};
