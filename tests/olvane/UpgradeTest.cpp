// SPDX-License-Identifier: MIT
// A bench of the user's own made by an older layout version is replaced without a manual step
// by whoever opens it first (the library or olvanectl): the new bench holds the same boards,
// and the old one is marked retired so that a process still mapping it lets go. A bench of a
// newer version is refused and left as it is.
#include "BenchFixture.h"
#include "BoardOperations.h"
#include "OldBench.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace {

using olvane::bench::BoardState;

struct Opener {
    const char *name;
    std::function<void(const BenchFixture &)> open;
};

const Opener kOpeners[] = {
    {"Library", [](const BenchFixture &) { EXPECT_EQ(GetDevices(), 0b1000'0101u); }},
    {"Olvanectl",
     [](const BenchFixture &bench) {
         auto status = runOlvanectl({"status"}, bench.directory());
         EXPECT_EQ(status.exitStatus, 0) << status.err;
         EXPECT_NE(status.out.find("product id 0x00007777"), std::string::npos) << status.out;
     }},
};

class UpgradeFromOldVersion : public testing::TestWithParam<std::tuple<uint32_t, Opener>> {};

TEST_P(UpgradeFromOldVersion, CarriesTheBoardsOverAndRetiresTheOldBench) {
    const auto &[version, opener] = GetParam();
    BenchFixture bench;
    OldBench old(bench.path(), version);
    const auto boards = old.upgradedBoards();

    opener.open(bench);

    // A process of that version still mapping it lets go, and finds a bench that a newer
    // olvane made.
    EXPECT_EQ(old.retired(), 1u) << "whoever maps the old bench lets go";
    struct stat status {};
    ASSERT_EQ(stat(bench.path().c_str(), &status), 0);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), sizeof(olvane::bench::Layout));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto upgraded = bench.boards();
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        EXPECT_TRUE(upgraded[slot] == boards[slot]) << "slot " << slot;
    }
    uint8_t levels[6];
    ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
    EXPECT_EQ(levels[0], 0x11);
    EXPECT_EQ(levels[1], 0xFF);
    EXPECT_EQ(levels[2], 0x33);
}

INSTANTIATE_TEST_SUITE_P(OpenedBy, UpgradeFromOldVersion,
                         testing::Combine(testing::Values(1u, 2u, 3u, 4u),
                                          testing::ValuesIn(kOpeners)),
                         [](const auto &param) {
                             return "Version" + std::to_string(std::get<0>(param.param)) +
                                    std::get<1>(param.param).name;
                         });

// Several processes find the old bench at once: one upgrades it, the others wait for its
// lock, see it retired and open the new bench; every one of them sees the boards.
TEST(UpgradeFromOldVersion, BySeveralProcessesAtOnceKeepsTheBoards) {
    BenchFixture bench;
    OldBench old(bench.path(), 2);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char byte = 0;
            static_cast<void>(read(start[0], &byte, 1)); // returns once the pipe is closed
            _exit(GetDevices() == 0b1000'0101u ? 0 : 1);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]); // all of them go
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process saw no boards";
    }
    EXPECT_EQ(old.retired(), 1u);
    EXPECT_EQ(GetDevices(), 0b1000'0101u);
    EXPECT_EQ(std::string(bench.boards()[2].name, 3), "two");
    std::size_t leftovers = 0;
    for (const auto &entry : std::filesystem::directory_iterator(bench.directory())) {
        leftovers += entry.path().filename() != "bench";
    }
    EXPECT_EQ(leftovers, 0u) << "a temporary bench was left behind";
}

// A newer bench is refused by the library and by olvanectl, which says what to do, and
// neither writes it.
TEST(NewerBench, IsRefusedWithWhatToDoAndLeftAsItIs) {
    BenchFixture bench;
    bench.plug(3, 3, "three");
    {
        auto opened = olvane::bench::openBench(bench.location(), false);
        ASSERT_TRUE(opened);
        opened->mapping.layout().header.layoutVersion = olvane::bench::kLayoutVersion + 1;
    }
    const uint64_t before = bench.fileDigest();
    EXPECT_EQ(GetDevices(), 0u);
    uint8_t levels[6];
    EXPECT_EQ(DIO_ReadAll(3, levels), OLVANE_ERROR_NO_BENCH);
    auto status = runOlvanectl({"status"}, bench.directory());
    EXPECT_EQ(status.exitStatus, 1);
    EXPECT_NE(status.err.find("was made by a newer olvane (layout version " +
                              std::to_string(olvane::bench::kLayoutVersion + 1)),
              std::string::npos)
        << status.err;
    EXPECT_NE(status.err.find("use the newer library and olvanectl with it, or run 'olvanectl "
                              "--bench " +
                              bench.path() + " reset'"),
              std::string::npos)
        << status.err;
    EXPECT_EQ(bench.fileDigest(), before);
}

} // namespace
