// SPDX-License-Identifier: MIT
// Where the user's default bench lies, found under a root of the test's own in place of
// "/": in the runtime directory when it is the user's own (a directory, not a link, owned
// by the user, mode 0700), otherwise in shared memory, saying why. Another user's runtime
// directory is asked about as that user, not made by giving one away, which only root can. Created
// in the runtime directory, the default bench takes its boards from the user's sound bench in
// shared memory.
#include "DefaultLocation.h"
#include "BenchFixture.h"
#include "RemoteBoard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using olvane::bench::BenchLocation;
using olvane::bench::defaultLocationUnder;

// A root of the test's own, holding dev/shm (sticky and open to all, as /dev/shm is) and
// run/user, where the default bench is looked for as the user with the effective uid euid;
// the runtime directory itself is the case's to make.
class TemporaryRoot {
public:
    explicit TemporaryRoot(uid_t euid = geteuid())
        : euid_(euid), root_(bench_.directory() + "/root"),
          runtime_(root_ + "/run/user/" + std::to_string(euid)),
          shared_(root_ + "/dev/shm/olvane-bench-" + std::to_string(euid)) {
        std::filesystem::create_directories(root_ + "/run/user");
        std::filesystem::create_directories(root_ + "/dev/shm");
        chmod((root_ + "/dev/shm").c_str(), 01777);
    }

    uid_t euid() const { return euid_; }
    BenchLocation defaultLocation() const { return defaultLocationUnder(root_, euid_); }
    const std::string &root() const { return root_; }
    const std::string &runtimeDirectory() const { return runtime_; }
    std::string runtimeBench() const { return runtime_ + "/olvane-bench"; }
    const std::string &sharedBench() const { return shared_; }
    void makeRuntimeDirectory(mode_t mode = 0700) const {
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        ASSERT_EQ(chmod(runtime_.c_str(), mode), 0);
    }

private:
    BenchFixture bench_; // for its directory, removed afterwards
    uid_t euid_;
    std::string root_;
    std::string runtime_;
    std::string shared_;
};

void makeRegularFile(const std::string &path) {
    std::ofstream(path) << "not a directory";
}

// Another user's uid: any but this process's own.
uid_t anotherUid() {
    return geteuid() + 1;
}

struct RuntimeDirectoryCase {
    const char *description;
    std::function<void(const TemporaryRoot &)> prepare;
    std::string why; // part of whyHere for a bench in shared memory
    bool inRuntimeDirectory = false;
    uid_t askedAs = geteuid();
};

const RuntimeDirectoryCase kRuntimeDirectoryCases[] = {
    {"TheUsersOwn", [](const TemporaryRoot &r) { r.makeRuntimeDirectory(); }, "", true},
    {"Missing", [](const TemporaryRoot &) {}, " does not exist: this user has no login session"},
    {"OpenToOthers", [](const TemporaryRoot &r) { r.makeRuntimeDirectory(0755); },
     " has mode 0755, not 0700"},
    {"ASymbolicLink",
     [](const TemporaryRoot &r) {
         const std::string elsewhere = r.root() + "/elsewhere";
         ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), r.runtimeDirectory().c_str()), 0);
     },
     " is a symbolic link"},
    {"ARegularFile", [](const TemporaryRoot &r) { makeRegularFile(r.runtimeDirectory()); },
     " is not a directory"},
    // The test's own directory, where another user looks for theirs.
    {"AnotherUsers", [](const TemporaryRoot &r) { r.makeRuntimeDirectory(); },
     " belongs to uid " + std::to_string(geteuid()), false, anotherUid()},
};

class DefaultLocation : public testing::TestWithParam<RuntimeDirectoryCase> {};

TEST_P(DefaultLocation, IsTheRuntimeDirectoryOnlyWhenItIsTheUsersOwn) {
    const RuntimeDirectoryCase &c = GetParam();
    TemporaryRoot root(c.askedAs);
    c.prepare(root);
    const BenchLocation location = root.defaultLocation();
    EXPECT_TRUE(location.isDefault);
    if (c.inRuntimeDirectory) {
        EXPECT_EQ(location.path, root.runtimeBench());
        EXPECT_FALSE(location.isSharedMemory());
        EXPECT_EQ(location.whyHere, "");
        EXPECT_EQ(location.otherPath, root.sharedBench());
    } else {
        EXPECT_EQ(location.path, root.sharedBench());
        EXPECT_EQ(location.shmName, "/olvane-bench-" + std::to_string(root.euid()));
        EXPECT_EQ(location.whyHere.find(root.runtimeDirectory() + c.why), 0u) << location.whyHere;
    }
    // The bench is made where the location says, and opened there again.
    auto opened = olvane::bench::openBench(location, true);
    ASSERT_TRUE(opened) << opened.error().detail;
    struct stat status {};
    ASSERT_EQ(lstat(location.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(RuntimeDirectory, DefaultLocation,
                         testing::ValuesIn(kRuntimeDirectoryCases),
                         [](const testing::TestParamInfo<RuntimeDirectoryCase> &param) {
                             return param.param.description;
                         });

// Whatever lies at the name in the runtime directory is the default bench, to be judged
// when opened: never passed over for the bench in shared memory.
TEST(DefaultLocation, IsWhatLiesInTheRuntimeDirectoryWhateverItIs) {
    TemporaryRoot root;
    root.makeRuntimeDirectory();
    ASSERT_EQ(mkfifo(root.runtimeBench().c_str(), 0600), 0);
    const BenchLocation location = root.defaultLocation();
    EXPECT_EQ(location.path, root.runtimeBench());
    EXPECT_EQ(olvane::bench::openBench(location, true).problem(),
              olvane::bench::BenchProblem::NotRegularFile);
}

olvane::bench::BoardState remoteBoard() {
    olvane::bench::RemoteAddress address{};
    address.family = olvane::bench::RemoteAddress::kIPv4;
    address.port = 1502;
    address.unit = 2;
    inet_pton(AF_INET, "127.0.0.1", address.address);
    std::strcpy(address.hostName, "localhost");
    return olvane::bench::makeRemoteBoard(address);
}

// The first creation in the runtime directory carries over the boards of the user's bench
// in shared memory, remote ones included, and leaves that bench as it was for whoever
// still uses it.
TEST(DefaultLocation, NewInTheRuntimeDirectoryTakesOverTheBoardsInSharedMemory) {
    TemporaryRoot root;
    const BenchLocation shared = root.defaultLocation();
    ASSERT_TRUE(shared.isSharedMemory());
    {
        auto opened = olvane::bench::openBench(shared, true);
        ASSERT_TRUE(opened) << opened.error().detail;
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        ASSERT_TRUE(lock);
        for (const auto &[slot, board] :
             {std::pair{3u, olvane::bench::makeBoard(0x3333, "three")}, {5u, remoteBoard()}}) {
            olvane::bench::SlotChange change(*lock, slot);
            change.board() = board;
            change.commit();
        }
    }
    const uint64_t sharedBefore = fileDigest(shared.path);
    root.makeRuntimeDirectory();

    const BenchLocation runtime = root.defaultLocation();
    ASSERT_EQ(runtime.path, root.runtimeBench());
    auto opened = olvane::bench::openBench(runtime, true);
    ASSERT_TRUE(opened) << opened.error().detail;
    auto movedTo = olvane::bench::openBench(shared, false);
    ASSERT_TRUE(movedTo);
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        EXPECT_TRUE(opened->mapping.layout().slots[slot].board ==
                    movedTo->mapping.layout().slots[slot].board)
            << "slot " << slot;
    }
    EXPECT_TRUE(olvane::bench::isRemote(opened->mapping.layout().slots[5].board));
    EXPECT_EQ(fileDigest(shared.path), sharedBefore) << "the bench in shared memory changed";
    EXPECT_EQ(movedTo->mapping.layout().header.retired.load(), 0u);
}

// Only a bench of the user's own, sound, is carried over: another user's, or a broken one,
// is not, and the new bench holds the default board.
TEST(DefaultLocation, NewInTheRuntimeDirectoryTakesNothingFromABenchNotSoundAndOurs) {
    TemporaryRoot root;
    {
        auto opened = olvane::bench::openBench(root.defaultLocation(), true);
        ASSERT_TRUE(opened);
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        ASSERT_TRUE(lock);
        olvane::bench::SlotChange change(*lock, 3);
        change.board() = olvane::bench::makeBoard(0x3333, "three");
        change.commit();
    }
    ASSERT_EQ(chmod(root.sharedBench().c_str(), 0644), 0); // open to others: not trusted
    root.makeRuntimeDirectory();
    auto opened = olvane::bench::openBench(root.defaultLocation(), true);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(opened->mapping.layout().slots[3].board.present, 0u);
    EXPECT_EQ(opened->mapping.layout().slots[0].board.productId, olvane::bench::kDefaultProductId);
}

} // namespace
