// SPDX-License-Identifier: MIT
// A bench of layout version 1, made at a path as that version made it, with boards in
// slots 0, 2 and 7; mapped for as long as the object lives, to look at or to spoil.
#pragma once

#include "BenchLayout.h"
#include "BoardOperations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

class Version1Bench {
public:
    explicit Version1Bench(const std::string &path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, sizeof(olvane::bench::LayoutVersion1)), 0);
        void *address = mmap(nullptr, sizeof(olvane::bench::LayoutVersion1), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(address, MAP_FAILED);
        layout_ = static_cast<olvane::bench::LayoutVersion1 *>(address);
        auto &header = layout_->header;
        std::memcpy(header.magic, olvane::bench::kMagic, sizeof header.magic);
        header.layoutVersion = 1;
        header.ownerUid = geteuid();
        header.totalSize = sizeof(olvane::bench::LayoutVersion1);
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&header.mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);

        layout_->slots[0].board = olvane::bench::makeBoard(0x8002, "zero");
        layout_->slots[0].board.directionMask = 0b101;
        std::memcpy(layout_->slots[0].board.latches, "\x11\x22\x33\x44\x55\x66", 6);
        layout_->slots[2].board = olvane::bench::makeBoard(0x2222, "two");
        layout_->slots[2].board.inputs[4] = 0x3C;
        layout_->slots[7].board = olvane::bench::makeBoard(0x7777, std::string(256, 's'));
        layout_->slots[7].board.tristate = 1;
    }
    ~Version1Bench() { munmap(layout_, sizeof(olvane::bench::LayoutVersion1)); }
    Version1Bench(const Version1Bench &) = delete;
    Version1Bench &operator=(const Version1Bench &) = delete;

    const olvane::bench::LayoutVersion1 &layout() const { return *layout_; }

    // Leaves the bench's lock as a holder's death followed by an unlock without recovery
    // leaves it: no one can take it again.
    void makeLockUnrecoverable() {
        pthread_mutex_t &mutex = layout_->header.mutex;
        std::thread([&mutex] { EXPECT_EQ(pthread_mutex_lock(&mutex), 0); }).join();
        ASSERT_EQ(pthread_mutex_lock(&mutex), EOWNERDEAD);
        ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
        ASSERT_EQ(pthread_mutex_lock(&mutex), ENOTRECOVERABLE);
    }

private:
    olvane::bench::LayoutVersion1 *layout_ = nullptr;
};
