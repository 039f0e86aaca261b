// SPDX-License-Identifier: MIT
// A bench that cannot be made says why in the system's own words and leaves nothing behind:
// no temporary bench beside it, and an old bench it was to replace left as it was. The
// failure is injected where no file system can provoke it, in setting up the bench's lock,
// whose pthread calls return their error number instead of setting errno. A creator killed
// halfway leaves its temporary bench, and the next creation removes it, but nothing else.
#include "BenchFixture.h"
#include "OldBench.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// While nonzero, what pthread_mutexattr_setrobust fails with.
std::atomic<int> injectedRobustError{0};
// While not -1, pthread_mutexattr_setrobust writes a byte to this descriptor and waits
// there for good: a creator stopped in the middle of its creation.
std::atomic<int> stopCreationFd{-1};

// Arms the injected failure for its lifetime.
class InjectedRobustError {
public:
    explicit InjectedRobustError(int error) { injectedRobustError.store(error); }
    ~InjectedRobustError() { injectedRobustError.store(0); }
    InjectedRobustError(const InjectedRobustError &) = delete;
    InjectedRobustError &operator=(const InjectedRobustError &) = delete;
};

} // namespace

// Takes the place of the C library's function for the bench code linked into this program;
// the real one does the work unless a failure is injected.
extern "C" int pthread_mutexattr_setrobust(pthread_mutexattr_t *attributes, int robustness) {
    if (const int error = injectedRobustError.load(); error != 0) {
        return error;
    }
    if (const int fd = stopCreationFd.load(); fd >= 0) {
        const char byte = 1;
        static_cast<void>(write(fd, &byte, 1));
        for (;;) {
            pause();
        }
    }
    using Function = int (*)(pthread_mutexattr_t *, int);
    static const auto real =
        reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pthread_mutexattr_setrobust"));
    return real(attributes, robustness);
}

namespace {

using olvane::bench::BenchProblem;

// The old bench's retired flag as the file holds it; 0 where there is no file.
uint32_t retiredFlag(const std::string &path) {
    uint32_t retired = 0;
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offsetof(olvane::bench::HeaderVersion2, retired)));
    file.read(reinterpret_cast<char *>(&retired), sizeof retired);
    return retired;
}

std::vector<std::string> filesIn(const std::string &directory) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

struct CreationCase {
    const char *description;
    // What lies at the bench's path before it is opened.
    std::function<void(const BenchFixture &)> prepare;
    BenchProblem problem;
    std::vector<std::string> filesAfter;
};

const CreationCase kCreationCases[] = {
    {"NewBench", [](const BenchFixture &) {}, BenchProblem::CannotCreate, {}},
    {"UpgradeOfVersion1",
     [](const BenchFixture &b) { OldBench old(b.path(), 1); },
     BenchProblem::CannotUpgrade,
     {"bench"}},
};

class FailedCreation : public testing::TestWithParam<CreationCase> {};

TEST_P(FailedCreation, GivesTheSystemsReasonAndLeavesNothingBehind) {
    const CreationCase &c = GetParam();
    BenchFixture bench;
    c.prepare(bench);
    // The boards: the header's lock is taken and let go while the upgrade is tried.
    const uint64_t before = bench.fileDigest(offsetof(olvane::bench::LayoutVersion1, slots));
    {
        InjectedRobustError injected(ENOTSUP);
        // A stale errno that a wrong report would show instead.
        errno = EBADF;
        const auto opened = olvane::bench::openBench(bench.location(), true);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.problem(), c.problem);
        EXPECT_EQ(opened.error().detail, std::strerror(ENOTSUP));
    }
    EXPECT_EQ(filesIn(bench.directory()), c.filesAfter);
    EXPECT_EQ(bench.fileDigest(offsetof(olvane::bench::LayoutVersion1, slots)), before)
        << "the old bench's boards were changed";
    EXPECT_EQ(retiredFlag(bench.path()), 0u) << "the old bench was retired";

    // Once the cause is gone, the same call succeeds.
    const auto opened = olvane::bench::openBench(bench.location(), true);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(filesIn(bench.directory()), std::vector<std::string>{"bench"});
}

INSTANTIATE_TEST_SUITE_P(Injected, FailedCreation, testing::ValuesIn(kCreationCases),
                         [](const testing::TestParamInfo<CreationCase> &param) {
                             return param.param.description;
                         });

// The names in a directory that a creation of the bench at path leaves beside it: those of
// its temporaries, and of anything else with such a name.
std::set<std::string> temporaryNames(const std::string &path) {
    const std::filesystem::path bench(path);
    const std::string prefix = bench.filename().string() + ".new-";
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(bench.parent_path())) {
        const std::string name = entry.path().filename();
        if (name.starts_with(prefix)) {
            names.insert(name);
        }
    }
    return names;
}

// A creator of the bench stopped in the middle of its creation, a child process of the
// test: stopped where the new bench's lock is set up, by when its temporary is sized and
// begins with the bench's magic. Killed, it leaves what a creator killed there leaves;
// alive, it is a creator at work.
class StoppedCreator {
public:
    explicit StoppedCreator(const BenchFixture &bench) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            stopCreationFd.store(ready[1]);
            static_cast<void>(olvane::bench::openBench(bench.location(), true));
            _exit(1); // never reached: it stops in the creation
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the creator did not reach its creation";
        close(ready[0]);
    }
    ~StoppedCreator() { kill(); }
    StoppedCreator(const StoppedCreator &) = delete;
    StoppedCreator &operator=(const StoppedCreator &) = delete;

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

void writeFile(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST(KilledCreators, LeaveTemporariesThatTheNextCreationRemovesAndNothingElse) {
    BenchFixture bench;
    const std::string stem = bench.path() + ".new-";
    {
        StoppedCreator first(bench);
        StoppedCreator second(bench);
    }                               // both killed midway
    writeFile(stem + "EMPTY1", ""); // killed before its first byte
    const std::set<std::string> abandoned = temporaryNames(bench.path());
    ASSERT_EQ(abandoned.size(), 3u);

    // Named as temporaries, but not a dead creator's: left alone.
    writeFile(stem + "NOTES1", "not a bench, however it is named");
    ASSERT_EQ(symlink((stem + "EMPTY1").c_str(), (stem + "LINK01").c_str()), 0);
    ASSERT_EQ(mkdir((stem + "DIR001").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((stem + "FIFO01").c_str(), 0600), 0);
    if (geteuid() == 0) {
        writeFile(stem + "THEIRS", std::string(olvane::bench::kMagic, 8));
        ASSERT_EQ(chown((stem + "THEIRS").c_str(), 65534, 65534), 0);
    }
    const std::set<std::string> others = [&] {
        std::set<std::string> names = temporaryNames(bench.path());
        for (const std::string &name : abandoned) {
            names.erase(name);
        }
        return names;
    }();
    StoppedCreator alive(bench);
    std::set<std::string> kept = temporaryNames(bench.path());
    for (const std::string &name : abandoned) {
        kept.erase(name);
    }
    ASSERT_EQ(kept.size(), others.size() + 1) << "the live creator made no temporary";

    auto opened = olvane::bench::openBench(bench.location(), true); // a creation
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(temporaryNames(bench.path()), kept)
        << "a dead creator's temporary was left, or something else was removed";

    alive.kill();
    auto recreated = olvane::bench::recreateBench(bench.location());
    ASSERT_TRUE(recreated) << recreated.error().detail;
    EXPECT_EQ(temporaryNames(bench.path()), others);
}

// As a user's habit of interrupting olvanectl reset would leave them: killed at random
// moments, a bounded number of times. The next reset leaves no temporary.
TEST(KilledCreators, OfRandomlyKilledResetsAreAllRemovedByTheNextReset) {
    BenchFixture bench;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 40'000);
    for (int kill = 0; kill < 30; ++kill) {
        Subprocess reset(OLVANECTL_PATH, {"--bench", bench.path(), "reset"}, bench.directory());
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        reset.signal(SIGKILL);
        ASSERT_TRUE(reset.waitFor(std::chrono::seconds(10)));
    }
    const std::size_t left = temporaryNames(bench.path()).size();
    const auto result = runOlvanectl({"--bench", bench.path(), "reset"}, bench.directory());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(temporaryNames(bench.path()), std::set<std::string>{})
        << "of " << left << " temporaries left by the kills";
}

} // namespace
