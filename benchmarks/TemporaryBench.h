// SPDX-License-Identifier: MIT
// A bench of a benchmark's own: a temporary OLVANE_BENCH file holding the default board,
// removed with its folder at the end.
#pragma once

#include <OLVANE.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TemporaryBench {
public:
    TemporaryBench() {
        std::string pattern = std::filesystem::temp_directory_path() / "olvane-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        directory_ = pattern;
        setenv("OLVANE_BENCH", (directory_ + "/bench").c_str(), 1);
        if (GetDevices() != 1) {
            throw std::runtime_error("the new bench does not hold its board");
        }
    }
    TemporaryBench(const TemporaryBench &) = delete;
    TemporaryBench &operator=(const TemporaryBench &) = delete;
    ~TemporaryBench() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    std::string directory_;
};
