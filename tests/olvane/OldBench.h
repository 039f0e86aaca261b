// SPDX-License-Identifier: MIT
// A bench of layout version 1 or 2, made at a path as those versions made it, with boards
// in slots 0, 2 and 7; mapped for as long as the object lives, to look at or to spoil.
#pragma once

#include "OldLayouts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

class OldBench {
public:
    OldBench(const std::string &path, uint32_t version)
        : size_(version == 1 ? sizeof(olvane::bench::LayoutVersion1)
                             : sizeof(olvane::bench::LayoutVersion2)) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size_)), 0);
        void *address = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(address, MAP_FAILED);
        layout_ = static_cast<olvane::bench::LayoutVersion1 *>(address);
        auto &header = layout_->header;
        std::memcpy(header.magic, olvane::bench::kMagic, sizeof header.magic);
        header.layoutVersion = version;
        header.ownerUid = geteuid();
        header.totalSize = size_;
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&olvane::bench::oldBenchMutex(header), &attributes);
        pthread_mutexattr_destroy(&attributes);

        plug(0, 0x8002, "zero");
        layout_->slots[0].board.directionMask = 0b101;
        std::memcpy(layout_->slots[0].board.latches, "\x11\x22\x33\x44\x55\x66", 6);
        plug(2, 0x2222, "two");
        layout_->slots[2].board.inputs[4] = 0x3C;
        plug(7, 0x7777, std::string(256, 's'));
        layout_->slots[7].board.tristate = 1;
    }
    ~OldBench() { munmap(layout_, size_); }
    OldBench(const OldBench &) = delete;
    OldBench &operator=(const OldBench &) = delete;

    const olvane::bench::LayoutVersion1 &layout() const { return *layout_; }

    // Leaves the bench's lock as a holder's death followed by an unlock without recovery
    // leaves it: no one can take it again.
    void makeLockUnrecoverable() {
        pthread_mutex_t &mutex = olvane::bench::oldBenchMutex(layout_->header);
        std::thread([&mutex] { EXPECT_EQ(pthread_mutex_lock(&mutex), 0); }).join();
        ASSERT_EQ(pthread_mutex_lock(&mutex), EOWNERDEAD);
        ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
        ASSERT_EQ(pthread_mutex_lock(&mutex), ENOTRECOVERABLE);
    }

private:
    // A new board as those versions made one: all ports inputs, inputs pulled up.
    void plug(std::size_t slot, uint32_t productId, std::string_view name) {
        auto &board = layout_->slots[slot].board;
        board.present = 1;
        board.productId = productId;
        board.nameLength = static_cast<uint32_t>(name.size());
        std::memcpy(board.name, name.data(), name.size());
        std::memset(board.inputs, 0xFF, sizeof board.inputs);
    }

    std::size_t size_;
    // Version 2 begins as version 1 does: header and slots.
    olvane::bench::LayoutVersion1 *layout_ = nullptr;
};
