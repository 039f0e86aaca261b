// SPDX-License-Identifier: MIT
// The bdSeq kept across restarts, in a state directory of the test's own: where it starts,
// how it wraps, what a restart and a corrupt file give, that a write leaves nothing half
// done, and that any ids give a file of their own inside the directory.
#include "SparkplugTesting.h"

#include <BdSeqStore.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using sparkplug::BdSeqStore;

// The whole file as text, line ends included. A file that cannot be opened gives an empty string,
// so a comparison with expected content fails rather than throws.
std::string contentOf(const std::filesystem::path &file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BdSeqStoreTest : public ::testing::Test {
protected:
    // Two levels below the scratch folder, and not created here: the store has to make the
    // directories itself.
    std::filesystem::path directory() const {
        return std::filesystem::path(folder_.path()) / "state" / "marrowgate-sparkplug";
    }
    // Each call builds a new store over the same directory, which is how the tests play a restart.
    // Different ids stand for different nodes.
    BdSeqStore store(std::string_view group = "lab", std::string_view node = "rig7") const {
        return {directory(), group, node};
    }

private:
    // GoogleTest builds a new fixture for each test, so no test sees the files of another.
    sparkplug_testing::ScratchFolder folder_;
};

TEST_F(BdSeqStoreTest, StartsAtZeroGoesUpByOneAndWrapsAt256) {
    BdSeqStore bdSeq = store();
    // The values 0 to 255 come from one store; the 257th call is the first to wrap.
    for (int64_t expected = 0; expected < 256; ++expected) {
        ASSERT_EQ(bdSeq.next(), expected);
    }
    EXPECT_EQ(bdSeq.next(), 0);
    EXPECT_EQ(bdSeq.next(), 1);
}

TEST_F(BdSeqStoreTest, ARestartGoesOnFromTheLastOneKept) {
    {
        BdSeqStore first = store();
        // 255 calls give 0 to 254. The file holds the last number handed out, not the next one, so
        // the new store below goes on with 255.
        for (int i = 0; i < 255; ++i) {
            static_cast<void>(first.next());
        }
        EXPECT_EQ(contentOf(first.file()), "254\n");
    }
    BdSeqStore second = store();
    EXPECT_EQ(second.next(), 255);
    BdSeqStore third = store();
    // The wrap works across a restart too: the third store finds 255 in the file and starts again
    // at 0.
    EXPECT_EQ(third.next(), 0);
    // Another node of the group counts for itself.
    BdSeqStore other = store("lab", "rig8");
    EXPECT_EQ(other.next(), 0);
}

TEST_F(BdSeqStoreTest, TheDirectoryIsMadeForItsOwnerAlone) {
    BdSeqStore bdSeq = store();
    static_cast<void>(bdSeq.next());
    struct stat status {};
    ASSERT_EQ(stat(directory().c_str(), &status), 0);
    // The mask strips the file type from st_mode and leaves the permission bits alone.
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    ASSERT_EQ(stat(bdSeq.file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(BdSeqStoreTest, ACorruptFileIsTakenAsNone) {
    // Each content misses the form of one number from 0 to 255 and a line end: nothing at all, no
    // digits, no line end, out of range, a sign, a stray letter or space, too large for 64 bits, a
    // second line.
    for (const std::string content :
         {"", "\n", "12", "256\n", "-1\n", "1x\n", "007 \n", "99999999999999999999\n", "3\n4\n"}) {
        SCOPED_TRACE("a file of '" + content + "'");
        {
            BdSeqStore kept = store();
            // This store is there only for its path. It has not written anything yet, so the
            // directory must be made before the file can be planted.
            std::filesystem::create_directories(directory());
            std::ofstream(kept.file()) << content;
        }
        // Capture starts before the store is built, so the message is caught whether the
        // constructor or next() reads the file.
        testing::internal::CaptureStderr();
        BdSeqStore bdSeq = store();
        EXPECT_EQ(bdSeq.next(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("holds no bdSeq; taken as none"), std::string::npos) << said;
        EXPECT_NE(said.find(bdSeq.file().string()), std::string::npos) << said;
        // The first next() replaces the corrupt content, so a later restart finds a valid number.
        EXPECT_EQ(contentOf(bdSeq.file()), "0\n");
    }
}

// Each write replaces the file with a new one (a rename), never rewrites it in place: a
// reader holding the old file sees it whole, and no temporary is left beside it.
TEST_F(BdSeqStoreTest, AWriteReplacesTheFileWhole) {
    BdSeqStore bdSeq = store();
    static_cast<void>(bdSeq.next());
    struct stat before {};
    ASSERT_EQ(stat(bdSeq.file().c_str(), &before), 0);
    // Opened before the second write and kept open past it. The open stream keeps the old file
    // alive, so its inode number cannot be given to the new file and the comparison below holds.
    std::ifstream old(bdSeq.file());
    static_cast<void>(bdSeq.next());
    struct stat after {};
    ASSERT_EQ(stat(bdSeq.file().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // Read only now, after the replacement: the old stream still gives the first number, while the
    // path gives the second.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "0\n");
    EXPECT_EQ(contentOf(bdSeq.file()), "1\n");
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory())) {
        EXPECT_EQ(entry.path(), bdSeq.file());
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

TEST_F(BdSeqStoreTest, AnUnwritableDirectoryIsReportedAndTheCountGoesOn) {
    std::filesystem::create_directories(directory().parent_path());
    // A plain file in the directory's place makes creating it fail for any user, where permission
    // bits would not stop root.
    std::ofstream(directory()) << "a file where the directory should be";
    BdSeqStore bdSeq = store();
    testing::internal::CaptureStderr();
    EXPECT_EQ(bdSeq.next(), 0);
    // The count goes on in memory when nothing can be written, so a session still gets a new
    // number. The message names the number that was lost.
    EXPECT_EQ(bdSeq.next(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("bdSeq 1 is not kept across a restart"), std::string::npos) << said;
}

TEST_F(BdSeqStoreTest, AnyIdsGiveAFileOfTheirOwnInTheDirectory) {
    // Ids chosen to escape or to collide: path parts, pairs that are equal once joined with a dot,
    // a literal "%2E" beside a real dot, bytes including NUL (hence the explicit length 3), and
    // long ids that differ only at the end or in where group and node divide.
    const std::pair<std::string, std::string> ids[] = {
        {"..", ".."},
        {".", "x"},
        {"lab", "../../escape"},
        {"a.b", "c"},
        {"a", "b.c"},
        {"a%2Eb", "c"},
        {"lab", std::string("\xff\x00\n", 3)},
        {"lab", "rig 7"},
        {std::string(300, 'g'), "n"},
        {std::string(300, 'g'), "m"},
        {std::string(299, 'g'), "gn"},
        {std::string(100, '/'), std::string(100, '/')},
        {std::string(100, '/'), std::string(101, '/')},
    };
    std::set<std::filesystem::path> files;
    for (const auto &[group, node] : ids) {
        BdSeqStore bdSeq = store(group, node);
        // Starting at 0 shows that no earlier pair wrote to this file: with a shared file the
        // second pair would get 1.
        EXPECT_EQ(bdSeq.next(), 0);
        EXPECT_EQ(bdSeq.file().parent_path(), directory());
        // 255 bytes is the usual limit for a file name on Linux, and some of these ids are longer
        // than that by themselves.
        EXPECT_LE(bdSeq.file().filename().string().size(), 255U);
        EXPECT_TRUE(std::filesystem::is_regular_file(bdSeq.file())) << bdSeq.file();
        files.insert(bdSeq.file());
    }
    // The set merges equal paths, so its size matches only if all differ. The count of directory
    // entries then shows that nothing else was left there.
    EXPECT_EQ(files.size(), std::size(ids));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory()), {}),
              static_cast<std::ptrdiff_t>(std::size(ids)));
}

TEST(BdSeqDirectory, FollowsXdgStateHomeOrHome) {
    // A null value means that the variable was not set before, so it is removed again instead of
    // being set to an empty string.
    const auto restore = [](const char *name, const char *value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    const char *stateHome = std::getenv("XDG_STATE_HOME");
    // Copied before the first setenv(), which may invalidate the pointer from getenv(). Later the
    // pointer is only compared with null.
    const std::string savedState = stateHome != nullptr ? stateHome : "";
    const char *home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(BdSeqStore::defaultDirectory(), "/var/state/marrowgate-sparkplug");
    // A relative path is ignored, as if the variable were not set, and the directory falls back to
    // the one under HOME.
    setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(BdSeqStore::defaultDirectory(), "/home/tester/.local/state/marrowgate-sparkplug");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(BdSeqStore::defaultDirectory(), "/home/tester/.local/state/marrowgate-sparkplug");
    unsetenv("HOME");
    // With neither variable there is no place to choose, and that is an error, not a fallback to
    // the working directory.
    EXPECT_THROW(static_cast<void>(BdSeqStore::defaultDirectory()), std::runtime_error);
    // The environment belongs to the whole process, so it is put back for later tests. The checks
    // above are EXPECT, not ASSERT, so a failed one still gets here.
    restore("XDG_STATE_HOME", stateHome != nullptr ? savedState.c_str() : nullptr);
    restore("HOME", home != nullptr ? savedHome.c_str() : nullptr);
}

} // namespace
