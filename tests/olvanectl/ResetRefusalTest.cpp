// SPDX-License-Identifier: MIT
// What olvanectl reset does with what it finds at the bench's place: a bench of any layout,
// however broken, and an empty file are replaced; anything else (notes that OLVANE_BENCH
// names by mistake) is left byte for byte as it was, named, unless --force. status never
// advises replacing such a file.
#include "BenchFixture.h"
#include "OldBench.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

namespace {

// A file as reset must leave it: its bytes, mode and inode.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const std::string &path) {
    FileState state;
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << " is gone";
    state.mode = status.st_mode;
    state.inode = status.st_ino;
    std::ifstream file(path, std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return state;
}

// A file of these bytes and this mode at path.
std::function<void(const std::string &)> fileOf(std::string bytes, mode_t mode = 0600) {
    return [bytes = std::move(bytes), mode](const std::string &path) {
        std::ofstream(path, std::ios::binary) << bytes;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
}

// A header's magic and layout version, then bytes that no check accepts.
std::string magicAndVersion(uint32_t version) {
    std::string bytes(olvane::bench::kMagic, sizeof olvane::bench::kMagic);
    bytes.append(reinterpret_cast<const char *>(&version), sizeof version);
    return bytes + std::string(1012, '\xff');
}

struct AtTheBenchsPlace {
    const char *name;
    std::function<void(const std::string &)> make;
    // Why reset leaves it alone, as its message says; nothing for one that it replaces.
    std::optional<std::string> notABenchBecause;
};

void PrintTo(const AtTheBenchsPlace &c, std::ostream *out) {
    *out << c.name;
}

const AtTheBenchsPlace kAtTheBenchsPlace[] = {
    // As an editor leaves it (open to others), and as a user's umask 077 leaves it.
    {"TextFile", fileOf("my notes\n", 0644), "9 bytes that do not begin with a bench's magic"},
    {"PrivateTextFile", fileOf("my notes\n"), "9 bytes that do not begin with a bench's magic"},
    {"ShorterThanTheMagic", fileOf("OLVB"), "4 bytes that do not begin with a bench's magic"},
    {"OneByte", fileOf("O"), "1 byte that does not begin with a bench's magic"},
    {"EmptyFile", fileOf(""), std::nullopt},
    {"BenchWithBrokenFields", fileOf(magicAndVersion(olvane::bench::kLayoutVersion)), std::nullopt},
    {"NewerLayoutVersion", fileOf(magicAndVersion(olvane::bench::kLayoutVersion + 1)),
     std::nullopt},
    {"OldLayoutVersion", [](const std::string &path) { OldBench old(path, 1); }, std::nullopt},
};

class OlvanectlResetOf : public testing::TestWithParam<AtTheBenchsPlace> {
protected:
    // Through OLVANE_BENCH, as a person who set it to the wrong file would run it.
    ProcessResult run(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    void make() {
        unlink(bench.path().c_str());
        ASSERT_NO_FATAL_FAILURE(GetParam().make(bench.path()));
    }

    // A good bench with its one board is there now.
    void expectNewBench() {
        const ProcessResult status = run({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        EXPECT_NE(status.out.find("slot 0: product id 0x00008002"), std::string::npos)
            << status.out;
    }

    BenchFixture bench;
};

TEST_P(OlvanectlResetOf, ReplacesOnlyABenchOrAnEmptyFileUnlessForced) {
    const AtTheBenchsPlace &c = GetParam();
    const std::string &path = bench.path();
    ASSERT_NO_FATAL_FAILURE(make());
    const FileState before = stateOf(path);

    const ProcessResult reset = run({"reset"});
    if (!c.notABenchBecause) {
        EXPECT_EQ(reset.exitStatus, 0) << reset.err;
        expectNewBench();
    } else {
        EXPECT_EQ(reset.exitStatus, 1);
        EXPECT_EQ(reset.err, "olvanectl: reset left " + path + " alone: it is not a bench (" +
                                 *c.notABenchBecause +
                                 "); move it away, or run 'olvanectl --bench " + path +
                                 " reset --force' to replace it by a new bench (what it holds "
                                 "is lost)\n");
        EXPECT_EQ(reset.out, "");
        EXPECT_TRUE(stateOf(path) == before) << "reset changed what it refused";

        // Nor does any other command's advice tell the person to replace it.
        const ProcessResult status = run({"status"});
        EXPECT_EQ(status.exitStatus, 1);
        EXPECT_EQ(status.err, "olvanectl: " + path + " is not a bench (" + *c.notABenchBecause +
                                  ") and is left alone; move it away, or use a bench elsewhere "
                                  "(OLVANE_BENCH or --bench)\n");
        EXPECT_TRUE(stateOf(path) == before) << "status changed it";
    }

    ASSERT_NO_FATAL_FAILURE(make());
    const ProcessResult forced = run({"reset", "--force"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(forced.out, "recreated the bench " + path + " with one board at index 0\n");
    expectNewBench();
}

INSTANTIATE_TEST_SUITE_P(WhatIsThere, OlvanectlResetOf, testing::ValuesIn(kAtTheBenchsPlace),
                         [](const testing::TestParamInfo<AtTheBenchsPlace> &param) {
                             return param.param.name;
                         });

} // namespace
