// SPDX-License-Identifier: MIT
// A bench of the test's own: a temporary directory, OLVANE_BENCH pointing at a file in
// it, and everything removed (and OLVANE_BENCH restored) afterwards. It also reaches into
// the bench directly, as olvanectl does, to set what the five functions cannot (inputs,
// boards) and to look at what they must not change.
#pragma once

#include "BenchFile.h"
#include "BenchLock.h"
#include "BoardOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class BenchFixture {
public:
    BenchFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "olvane-test-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        directory_ = pattern;
        path_ = directory_ + "/bench";
        if (const char *previous = std::getenv("OLVANE_BENCH")) {
            previous_ = previous;
        }
        setenv("OLVANE_BENCH", path_.c_str(), 1);
    }

    ~BenchFixture() {
        if (previous_) {
            setenv("OLVANE_BENCH", previous_->c_str(), 1);
        } else {
            unsetenv("OLVANE_BENCH");
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    BenchFixture(const BenchFixture &) = delete;
    BenchFixture &operator=(const BenchFixture &) = delete;

    const std::string &path() const { return path_; }
    const std::string &directory() const { return directory_; }
    olvane::bench::BenchLocation location() const {
        return olvane::bench::BenchLocation::forFile(path_);
    }

    // Runs change(board) on a slot under the lock, as one recoverable change; creates the
    // bench first if needed.
    void changeBoard(std::size_t slot,
                     const std::function<void(olvane::bench::BoardState &)> &change) {
        auto opened = olvane::bench::openBench(location(), true);
        ASSERT_TRUE(opened) << opened.error().detail;
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        ASSERT_TRUE(lock);
        olvane::bench::SlotChange slotChange(*lock, slot);
        change(slotChange.board());
        slotChange.commit();
    }

    void setInputs(std::size_t slot, const std::array<uint8_t, 6> &inputs) {
        changeBoard(slot, [&](olvane::bench::BoardState &board) {
            std::copy(inputs.begin(), inputs.end(), board.inputs);
        });
    }

    void plug(std::size_t slot, uint32_t productId, const std::string &name) {
        changeBoard(slot, [&](olvane::bench::BoardState &board) {
            board = olvane::bench::makeBoard(productId, name);
        });
    }

    void unplug(std::size_t slot) {
        changeBoard(slot, [](olvane::bench::BoardState &board) { board = {}; });
    }

    // The boards as they stand (creating the bench first if needed).
    std::array<olvane::bench::BoardState, OLVANE_DEVICE_COUNT> boards() const {
        std::array<olvane::bench::BoardState, OLVANE_DEVICE_COUNT> result{};
        auto opened = olvane::bench::openBench(location(), true);
        EXPECT_TRUE(opened) << opened.error().detail;
        if (opened) {
            auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
            EXPECT_TRUE(lock);
            for (std::size_t slot = 0; slot < result.size(); ++slot) {
                result[slot] = opened->mapping.layout().slots[slot].board;
            }
        }
        return result;
    }

    // The bench's bytes from an offset on, as a digest (see fileDigest below).
    uint64_t fileDigest(std::size_t from = 0) const;

    // The part of the bench that any call could change: every slot with its statistics and
    // change log (as a digest), and the bench-wide GetDevices counter.
    struct ChangeableState {
        uint64_t slotsDigest;
        uint64_t getDevicesCalls;
        bool operator==(const ChangeableState &) const = default;
    };
    ChangeableState changeableState() const {
        using olvane::bench::Layout;
        auto opened = olvane::bench::openBench(location(), false);
        EXPECT_TRUE(opened) << opened.error().detail;
        return {fileDigest(offsetof(Layout, slots)),
                opened ? opened->mapping.layout().header.getDevicesCalls.load() : 0};
    }

private:
    std::string directory_;
    std::string path_;
    std::optional<std::string> previous_;
};

inline bool operator==(const olvane::bench::BoardState &a, const olvane::bench::BoardState &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The out-arguments of the five functions, filled with marker bytes (one byte more behind
// the six levels), so that a failing call can be shown to have written nothing.
struct MarkedOutputs {
    uint8_t levels[7]{};
    uint32_t productId = 0xA5A5A5A5;
    uint32_t length = 256;
    char name[256]{};

    MarkedOutputs() {
        std::memset(levels, 0xA5, sizeof levels);
        std::memset(name, '#', sizeof name);
    }

    void ExpectUntouched() const {
        for (uint8_t level : levels) {
            EXPECT_EQ(level, 0xA5);
        }
        EXPECT_EQ(productId, 0xA5A5A5A5u);
        EXPECT_EQ(length, 256u);
        for (char c : name) {
            EXPECT_EQ(c, '#');
        }
    }
};

// The bytes of a file from an offset to the end, as a digest: a bench is tens of megabytes
// (mostly its change logs, nearly all zeros), too many to copy for every comparison. Every
// nonzero 8-byte word adds a mix of its value and position, so any change of a byte changes
// the digest; runs of zeros (the logs' unwritten records) are skipped a page at a time,
// which keeps the digest quick even in a build without optimisation. A file that cannot be
// read (a directory) has the digest of no bytes.
inline uint64_t fileDigest(const std::string &path, std::size_t from = 0) {
    constexpr std::size_t kPage = 4096;
    static const std::vector<char> zeros(kPage);
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(from));
    std::vector<char> chunk(std::size_t{1} << 20);
    uint64_t digest = 0;
    uint64_t position = 0; // in words from `from`
    while (file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        for (std::size_t page = 0; page < got; page += kPage) {
            const std::size_t pageBytes = std::min(kPage, got - page);
            if (std::memcmp(chunk.data() + page, zeros.data(), pageBytes) == 0) {
                continue;
            }
            for (std::size_t i = page; i < page + pageBytes; i += 8) {
                uint64_t word = 0;
                std::memcpy(&word, chunk.data() + i, std::min<std::size_t>(8, got - i));
                if (word != 0) {
                    uint64_t mixed = word ^ ((position + i / 8) * 0x9E3779B97F4A7C15u);
                    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
                    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
                    digest += mixed ^ (mixed >> 31);
                }
            }
        }
        position += got / 8;
    }
    return digest;
}

inline uint64_t BenchFixture::fileDigest(std::size_t from) const {
    return ::fileDigest(path_, from);
}
