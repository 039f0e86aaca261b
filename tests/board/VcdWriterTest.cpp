// SPDX-License-Identifier: MIT
// The VCD writer's output for a known sequence, byte for byte, and its refusals: a failed
// call writes nothing, and the file stays a valid trace.
#include "VcdWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// Gives each test its own directory and removes it with everything inside afterwards. Copying is
// disabled because two copies would remove the same directory.
class VcdWriterTest : public testing::Test {
public:
    VcdWriterTest() {
        std::string pattern = std::filesystem::temp_directory_path() / "vcd-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern is the real path only once the
        // call has succeeded.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        directory = pattern;
        path = directory + "/trace.vcd";
    }
    VcdWriterTest(const VcdWriterTest &) = delete;
    VcdWriterTest &operator=(const VcdWriterTest &) = delete;
    ~VcdWriterTest() override { std::filesystem::remove_all(directory); }

protected:
    // Reads the file as it is on disk, even while a writer has it open, so a test sees only what
    // has been flushed. Binary mode keeps the comparison exact, and a file that cannot be opened
    // reads as empty.
    std::string contents() const {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string directory;
    std::string path;
};

// The wires get the identifiers !, " and # in the order they are declared, and the initial values
// true, false, false appear as 1, 0, 0. A test that compares against this text must open the
// writer with the same scope, wires and values.
constexpr const char *kHeader = "$version marrowgate-panel trace $end\n"
                                "$timescale 1 us $end\n"
                                "$scope module board $end\n"
                                "$var wire 1 ! A0_0 $end\n"
                                "$var wire 1 \" A0_1 $end\n"
                                "$var wire 1 # tristate $end\n"
                                "$upscope $end\n"
                                "$enddefinitions $end\n"
                                "#0\n"
                                "$dumpvars\n"
                                "1!\n"
                                "0\"\n"
                                "0#\n"
                                "$end\n";

TEST_F(VcdWriterTest, WritesDefinitionsInitialValuesAndOnlyRealChanges) {
    board::VcdWriter writer;
    ASSERT_TRUE(writer.open(path, "board", {"A0_0", "A0_1", "tristate"}, {true, false, false}))
        << writer.error();
    EXPECT_EQ(contents(), kHeader) << "the definitions are on disk as soon as the file opens";

    ASSERT_TRUE(writer.set(0, 1, true));   // at time 0, after the initial values
    ASSERT_TRUE(writer.set(12, 0, false)); //
    ASSERT_TRUE(writer.set(12, 2, true));  // two wires at one time: one time stamp
    ASSERT_TRUE(writer.set(20, 2, true));  // no change: nothing written
    ASSERT_TRUE(writer.set(30, 0, true));  // a glitch within one microsecond
    ASSERT_TRUE(writer.set(30, 0, false)); // keeps the last value: no change at all
    ASSERT_TRUE(writer.set(45, 1, false)); //
    ASSERT_TRUE(writer.flush()) << writer.error();
    // The change at time 0 needs no stamp, as the header already ends in the #0 section. Neither
    // #20 nor #30 appears, because a stamp is written only when some wire ends that time with a
    // new value.
    const std::string changes = "1\"\n"
                                "#12\n"
                                "0!\n"
                                "1#\n"
                                "#45\n"
                                "0\"\n";
    EXPECT_EQ(contents(), kHeader + changes);

    // Finishing adds a bare time stamp, which records how long the last values held, and closes
    // the file.
    ASSERT_TRUE(writer.finish(1000)) << writer.error();
    EXPECT_EQ(contents(), kHeader + changes + "#1000\n");
    EXPECT_FALSE(writer.isOpen());
}

TEST_F(VcdWriterTest, RefusalsWriteNothing) {
    board::VcdWriter writer;
    EXPECT_FALSE(writer.open(directory + "/missing/trace.vcd", "board", {"a"}, {false}));
    EXPECT_NE(writer.error().find("cannot create the trace " + directory + "/missing/trace.vcd"),
              std::string::npos)
        << writer.error();
    // Three bad wire lists: a name with a space, an empty name, and two names with only one
    // initial value.
    EXPECT_FALSE(writer.open(path, "board", {"a b"}, {false}));
    EXPECT_FALSE(writer.open(path, "board", {""}, {false}));
    EXPECT_FALSE(writer.open(path, "board", {"a", "b"}, {false}));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused open creates no file";

    ASSERT_TRUE(writer.open(path, "board", {"A0_0", "A0_1", "tristate"}, {true, false, false}));
    ASSERT_TRUE(writer.set(50, 0, false));
    // A refused call must leave the writer usable: the flush below still succeeds and writes the
    // change at 50 alone.
    EXPECT_FALSE(writer.set(49, 1, true)) << "time went backwards";
    EXPECT_NE(writer.error().find("comes before 50 us"), std::string::npos) << writer.error();
    EXPECT_FALSE(writer.set(60, 3, true)) << "no such wire";
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(contents(), std::string(kHeader) + "#50\n0!\n");
    // An end time before the last change is not an error, but its stamp is left out, since times
    // in a trace may not run backwards.
    EXPECT_TRUE(writer.finish(10)) << writer.error();
    EXPECT_EQ(contents(), std::string(kHeader) + "#50\n0!\n") << "an end before the last change";
}

TEST_F(VcdWriterTest, DestructionFlushesWhatWasSet) {
    {
        // The inner scope destroys the writer before the file is read. Nothing calls flush or
        // finish, so the destructor has to write the pending change, and no end stamp follows it.
        board::VcdWriter writer;
        ASSERT_TRUE(writer.open(path, "board", {"A0_0", "A0_1", "tristate"}, {true, false, false}));
        ASSERT_TRUE(writer.set(7, 2, true));
    }
    EXPECT_EQ(contents(), std::string(kHeader) + "#7\n1#\n");
}

TEST(VcdIdentifiers, AreDistinctPrintableAndShort) {
    std::set<std::string> seen;
    // There are 94 characters from ! to ~, so indexes 0 to 93 fit in one character. The loop runs
    // on to 8840, past 94 * 94 = 8836, to cover the longer identifiers as well.
    for (std::size_t index = 0; index < 94 * 94 + 5; ++index) {
        const std::string id = board::VcdWriter::identifier(index);
        EXPECT_LE(id.size(), index < 94 ? 1u : 3u);
        for (char c : id) {
            ASSERT_TRUE(c >= '!' && c <= '~');
        }
        // insert reports false for an identifier seen before, which would make two wires
        // indistinguishable in the trace.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

} // namespace
