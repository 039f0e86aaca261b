// SPDX-License-Identifier: MIT
// A bench that is not exactly what this user created is never trusted and never written:
// every function answers as with no board and returns OLVANE_ERROR_NO_BENCH, and the file
// stays as it was. Also: the library follows OLVANE_BENCH as it changes, and moves to a
// bench that replaced the one it had mapped.
#include "BenchFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using olvane::bench::BenchProblem;
using olvane::bench::Layout;

// Overwrites bytes in place, past the bench code and its lock. Opening for both input and output
// matters: output alone would truncate the file, and the size would then be wrong as well. The
// stream closes on return, so the patch is in the file before the bench is opened again.
void patchBytes(const std::string &path, std::size_t offset, const void *bytes, std::size_t size) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
}

// Checks a system call inside the spoil functions. These return a string, and the fatal ASSERT
// macros work only in functions returning void, so the check is an EXPECT and the spoiling goes on
// after a failure.
void succeeds(int result) {
    EXPECT_EQ(result, 0) << std::strerror(errno);
}

// The library's functions answer OLVANE_ERROR_NO_BENCH whatever is wrong, so the precise problem
// is kept here and compared with what openBench reports.
struct SpoiltBench {
    const char *description;
    // Spoils the good bench at the fixture's path; returns the path to point OLVANE_BENCH at.
    std::function<std::string(const BenchFixture &)> spoil;
    // What the bench code finds wrong with it: olvanectl's advice follows from this.
    BenchProblem problem;
};

// Writes exactly four bytes at the offset. The file's size, owner and mode stay good, so the
// header field is the only thing wrong.
std::string patchHeader(const BenchFixture &bench, std::size_t offset, uint32_t value) {
    patchBytes(bench.path(), offset, &value, sizeof value);
    return bench.path();
}

const SpoiltBench kSpoiltBenches[] = {
    {"Truncated",
     [](const BenchFixture &b) {
         // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so a
         // short file has to be refused by its size before its contents are used.
         succeeds(truncate(b.path().c_str(), sizeof(Layout) / 2));
         return b.path();
     },
     BenchProblem::WrongSize},
    {"TruncatedByOneByte",
     [](const BenchFixture &b) {
         // One missing byte causes no fault, since the rest of the last page still reads as zeros.
         // Only an exact comparison of sizes finds it.
         succeeds(truncate(b.path().c_str(), sizeof(Layout) - 1));
         return b.path();
     },
     BenchProblem::WrongSize},
    {"Empty",
     [](const BenchFixture &b) {
         // An existing empty file counts as a bench of the wrong size. It is not filled in as if
         // it were new.
         succeeds(truncate(b.path().c_str(), 0));
         return b.path();
     },
     BenchProblem::WrongSize},
    {"Grown",
     [](const BenchFixture &b) {
         // The whole layout is still there and intact; the 4096 extra bytes alone are enough for a
         // refusal.
         succeeds(truncate(b.path().c_str(), sizeof(Layout) + 4096));
         return b.path();
     },
     BenchProblem::WrongSize},
    {"WrongMagic",
     [](const BenchFixture &b) {
         return patchHeader(b, offsetof(Layout, header.magic), 0x4B524F43);
     },
     BenchProblem::WrongMagic},
    {"NewerVersion",
     [](const BenchFixture &b) {
         return patchHeader(b, offsetof(Layout, header.layoutVersion), 99);
     },
     BenchProblem::NewerVersion},
    {"UnknownOlderVersion",
     [](const BenchFixture &b) {
         // Version 1 in the header, but the size of the present layout: not one to upgrade.
         return patchHeader(b, offsetof(Layout, header.layoutVersion), 1);
     },
     BenchProblem::WrongVersion},
    {"MadeByAnotherArchitecture",
     [](const BenchFixture &b) {
         // Its lock would be another architecture's mutex: never to be touched here.
         char other[olvane::bench::kArchitectureNameSize] = "i386";
         // The name written must differ from that of the machine running the test, or the bench
         // would still be good.
         if (olvane::bench::thisArchitecture() == "i386") {
             std::strcpy(other, "amd64");
         }
         // Writes the whole field with its trailing zeros, so nothing of the former name remains
         // behind a shorter one.
         patchBytes(b.path(), offsetof(Layout, header.architecture), other, sizeof other);
         return b.path();
     },
     BenchProblem::ForeignArchitecture},
    {"WrongSizeInHeader",
     [](const BenchFixture &b) { return patchHeader(b, offsetof(Layout, header.totalSize), 4096); },
     BenchProblem::WrongSize},
    {"OwnerInHeaderIsAnotherUser",
     [](const BenchFixture &b) {
         // Only the header names the other user. The file still belongs to this one, which sets
         // this case apart from OwnedByAnotherUser.
         return patchHeader(b, offsetof(Layout, header.ownerUid), geteuid() + 1);
     },
     BenchProblem::HeaderNamesAnotherUser},
    {"ReadableByGroup",
     [](const BenchFixture &b) {
         succeeds(chmod(b.path().c_str(), 0640));
         return b.path();
     },
     BenchProblem::LoosePermissions},
    {"WritableByOthers",
     [](const BenchFixture &b) {
         succeeds(chmod(b.path().c_str(), 0602));
         return b.path();
     },
     BenchProblem::LoosePermissions},
    {"SymbolicLinkToAGoodBench",
     [](const BenchFixture &b) {
         // The link's target is a good bench, so the refusal can only be due to the link itself.
         std::string link = b.directory() + "/link";
         succeeds(symlink(b.path().c_str(), link.c_str()));
         return link;
     },
     BenchProblem::SymbolicLink},
    {"Directory",
     [](const BenchFixture &b) {
         std::string directory = b.directory() + "/directory";
         succeeds(mkdir(directory.c_str(), 0700));
         return directory;
     },
     BenchProblem::NotRegularFile},
    {"OwnedByAnotherUser",
     [](const BenchFixture &b) {
         // As root, give the bench away; otherwise a file that root owns stands in for it.
         if (geteuid() == 0) {
             succeeds(chown(b.path().c_str(), 65534, 65534));
             return b.path();
         }
         // This file usually fails the permission and size checks too, so expecting ForeignOwner
         // also fixes the order: ownership is judged before those.
         return std::string("/etc/passwd");
     },
     BenchProblem::ForeignOwner},
};

class UntrustedBench : public testing::TestWithParam<SpoiltBench> {};

TEST_P(UntrustedBench, BehavesAsWithNoBoardAndIsNeverWritten) {
    BenchFixture bench;
    bench.plug(4, 0x4444, "four"); // creates the good bench first
    const std::string path = GetParam().spoil(bench);
    EXPECT_EQ(
        olvane::bench::openBench(olvane::bench::BenchLocation::forFile(path), false).problem(),
        GetParam().problem);
    setenv("OLVANE_BENCH", path.c_str(), 1);
    // Taken after the spoiling, which itself changes the file in many cases. From here on nothing
    // may change.
    const uint64_t before = fileDigest(path);
    struct stat statusBefore {};
    // lstat and not stat, so that the symbolic link case records the link itself and not the bench
    // behind it.
    lstat(path.c_str(), &statusBefore);

    EXPECT_EQ(GetDevices(), 0u);
    MarkedOutputs out;
    const uint16_t mask = OLVANE_ALL_PORTS_MASK;
    const uint8_t data[6] = {};
    // Slots 0 and 4 both hold a board in the good bench, so reading it regardless would show as a
    // success. With two boards the default index would give OLVANE_ERROR_NO_UNIQUE_DEVICE, so the
    // bench must be judged before the index is resolved.
    for (const int32_t index : {0, 4, OLVANE_DEFAULT_DEVICE_INDEX}) {
        EXPECT_EQ(DIO_ReadAll(index, out.levels), OLVANE_ERROR_NO_BENCH);
        EXPECT_EQ(QueryDeviceInfo(index, &out.productId, &out.length, out.name, nullptr, nullptr),
                  OLVANE_ERROR_NO_BENCH);
        EXPECT_EQ(DIO_Configure(index, 0, &mask, data), OLVANE_ERROR_NO_BENCH);
        EXPECT_EQ(DIO_Write1(index, 0, 1), OLVANE_ERROR_NO_BENCH);
    }
    out.ExpectUntouched();

    EXPECT_EQ(fileDigest(path), before) << "the bench was written";
    struct stat statusAfter {};
    lstat(path.c_str(), &statusAfter);
    // The digest covers contents only. Mode and owner are compared separately, so that a bench
    // quietly put right by the library would be noticed as well.
    EXPECT_EQ(statusAfter.st_mode, statusBefore.st_mode);
    EXPECT_EQ(statusAfter.st_uid, statusBefore.st_uid);
    EXPECT_EQ(statusAfter.st_size, statusBefore.st_size);
}

INSTANTIATE_TEST_SUITE_P(Spoilt, UntrustedBench, testing::ValuesIn(kSpoiltBenches),
                         [](const testing::TestParamInfo<SpoiltBench> &param) {
                             return param.param.description;
                         });

// The bench's directory does not exist, so no bench can be created there on first use, and the
// calls answer as they do for a spoilt one.
TEST(UntrustedBench, MissingDirectoryMeansNoBench) {
    BenchFixture bench;
    setenv("OLVANE_BENCH", (bench.directory() + "/no/such/bench").c_str(), 1);
    EXPECT_EQ(GetDevices(), 0u);
    uint8_t levels[6];
    EXPECT_EQ(DIO_ReadAll(0, levels), OLVANE_ERROR_NO_BENCH);
}

TEST(BenchSelection, FollowsOlvaneBenchAsItChangesBetweenCalls) {
    BenchFixture first;
    first.plug(3, 3, "three");
    EXPECT_EQ(GetDevices(), 0b1001u);
    {
        BenchFixture second; // points OLVANE_BENCH elsewhere, and back when it ends
        // The new bench has only its first board. Bit 3 would mean that the library still used its
        // mapping of the first bench.
        EXPECT_EQ(GetDevices(), 0b0001u);
        ASSERT_EQ(DIO_Write1(0, 0, 1), OLVANE_OK);
        EXPECT_EQ(second.boards()[0].latches[0], 1);
    }
    EXPECT_EQ(GetDevices(), 0b1001u);
    // The write made while the second bench was selected must not have reached slot 0 of this one.
    EXPECT_EQ(first.boards()[0].latches[0], 0);
}

TEST(BenchSelection, MovesToTheNewBenchWhenTheOldIsRecreated) {
    BenchFixture bench;
    bench.plug(6, 6, "six");
    ASSERT_EQ(GetDevices(), 0b0100'0001u); // mapped now
    // The library still has the old bench mapped, and that mapping would go on showing slot 6. The
    // mask below proves that it noticed the replacement at the same path.
    auto recreated = olvane::bench::recreateBench(bench.location());
    ASSERT_TRUE(recreated) << recreated.error().detail;
    EXPECT_EQ(GetDevices(), 0b0000'0001u);
}

TEST(BenchSelection, RecoversOnceAnUntrustedBenchIsRecreated) {
    BenchFixture bench;
    // Called only so that the bench exists before its mode is changed.
    bench.boards();
    succeeds(chmod(bench.path().c_str(), 0644));
    // The refusal must not be remembered: the same process has to find the recreated bench on its
    // next call.
    EXPECT_EQ(GetDevices(), 0u);
    auto recreated = olvane::bench::recreateBench(bench.location());
    ASSERT_TRUE(recreated) << recreated.error().detail;
    EXPECT_EQ(GetDevices(), 1u);
}

TEST(BenchSelection, RecreatingRefusesAnotherUsersBenchAndASymbolicLink) {
    BenchFixture bench;
    bench.boards();
    const std::string link = bench.directory() + "/link";
    ASSERT_EQ(symlink(bench.path().c_str(), link.c_str()), 0);
    auto refused = olvane::bench::recreateBench(olvane::bench::BenchLocation::forFile(link));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.problem(), olvane::bench::BenchProblem::SymbolicLink);
    struct stat status {};
    // The refused call must leave the link in place, neither removed nor replaced by a regular
    // file.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // Root can give its own bench away, which other users cannot, so for them a file owned by root
    // stands in.
    const std::string foreign = geteuid() == 0 ? bench.path() : "/etc/passwd";
    if (geteuid() == 0) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    refused = olvane::bench::recreateBench(olvane::bench::BenchLocation::forFile(foreign));
    EXPECT_EQ(refused.problem(), olvane::bench::BenchProblem::ForeignOwner);
    ASSERT_EQ(stat(foreign.c_str(), &status), 0);
    // Had the file been replaced despite the refusal, the new one would belong to this user.
    EXPECT_NE(status.st_uid, geteuid());
}

} // namespace
