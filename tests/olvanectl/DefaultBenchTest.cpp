// SPDX-License-Identifier: MIT
// The user's default bench as the programs find it, with no OLVANE_BENCH: olvanectl,
// marrowgate-dio and the library in a process of the test's own. This test program runs in
// a mount namespace of its own, and each test mounts a fresh tmpfs on /run/user and on
// /dev/shm there: the programs look where they look on a user's machine, and the real
// /run/user and /dev/shm are never touched. Without the privilege to do so, it skips.
#include "BenchFixture.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether this process now has mount points of its own, none of them propagating back to
// the rest of the machine.
bool enterPrivateMountNamespace() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const std::string kUid = std::to_string(geteuid());
const std::string kRuntimeDirectory = "/run/user/" + kUid;
const std::string kRuntimeBench = kRuntimeDirectory + "/olvane-bench";
const std::string kSharedBench = "/dev/shm/olvane-bench-" + kUid;

void makeRuntimeDirectory(mode_t mode = 0700) {
    ASSERT_EQ(mkdir(kRuntimeDirectory.c_str(), mode), 0);
    ASSERT_EQ(chmod(kRuntimeDirectory.c_str(), mode), 0);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class DefaultBench : public testing::Test {
protected:
    void SetUp() override {
        static const bool isolated = enterPrivateMountNamespace();
        if (!isolated) {
            GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
        }
        ASSERT_EQ(mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        ASSERT_EQ(mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), 0);
        mounted_ = true;
        std::string pattern = "/tmp/olvane-default-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        outputs_ = pattern;
        if (const char *previous = std::getenv("OLVANE_BENCH")) {
            previous_ = previous;
        }
        unsetenv("OLVANE_BENCH");
    }

    void TearDown() override {
        if (!mounted_) {
            return;
        }
        umount2("/dev/shm", MNT_DETACH);
        umount2("/run/user", MNT_DETACH); // and whatever a test mounted below it
        if (previous_) {
            setenv("OLVANE_BENCH", previous_->c_str(), 1);
        }
        std::error_code ignored;
        std::filesystem::remove_all(outputs_, ignored);
    }

    ProcessResult run(const std::vector<std::string> &arguments) const {
        return runOlvanectl(arguments, outputs_);
    }

    ProcessResult runDio(const std::vector<std::string> &arguments) const {
        Subprocess process(MARROWGATE_DIO_PATH, arguments, outputs_);
        auto result = process.waitFor(60s);
        EXPECT_TRUE(result) << "marrowgate-dio did not finish";
        return result.value_or(ProcessResult{});
    }

    const std::string &outputs() const { return outputs_; }

private:
    bool mounted_ = false;
    std::string outputs_;
    std::optional<std::string> previous_;
};

TEST_F(DefaultBench, LiesInTheRuntimeDirectoryAndStatusSaysSo) {
    makeRuntimeDirectory();
    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("bench " + kRuntimeBench + ", GetDevices called"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "\n  the user's default bench\n")) << status.out;
    EXPECT_EQ(status.err, "");
    struct stat file {};
    ASSERT_EQ(lstat(kRuntimeBench.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_NE(lstat(kSharedBench.c_str(), &file), 0) << "a bench was made in shared memory too";
    const auto json = run({"status", "--json"});
    EXPECT_TRUE(contains(json.out, "\"bench\": \"" + kRuntimeBench +
                                       "\",\n  \"default\": true,\n"
                                       "  \"default_reason\": null,\n"))
        << json.out;
    // The library finds the same bench.
    const auto list = runDio({"list"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_TRUE(list.out.starts_with("0  0x00008002")) << list.out;

    // Advice about the default bench names no path to give: olvanectl finds it again.
    ASSERT_EQ(chmod(kRuntimeBench.c_str(), 0644), 0);
    const auto refused = run({"status"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(contains(refused.err, "is open to other users (mode 0644) and is not trusted; "
                                      "run 'olvanectl reset' to recreate it"))
        << refused.err;
}

struct Fallback {
    const char *description;
    std::function<void()> prepare;
    std::string why; // after "in shared memory, as /run/user/EUID"
};

const Fallback kFallbacks[] = {
    {"NoLoginSession", [] {}, " does not exist: this user has no login session"},
    {"RuntimeDirectoryOpenToOthers", [] { makeRuntimeDirectory(0755); },
     " has mode 0755, not 0700"},
    // logind's RuntimeDirectorySize can leave less room than a bench takes: every page of
    // it must fit, or a write to the last of them is a SIGBUS some day.
    {"RuntimeDirectoryTooSmall",
     [] {
         makeRuntimeDirectory();
         ASSERT_EQ(mount("tmpfs", kRuntimeDirectory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         ("size=32m,mode=0700,uid=" + kUid).c_str()),
                   0);
     },
     " has 32.0 MiB free, less than the bench's 64.3 MiB"},
};

class DefaultBenchFallback : public DefaultBench, public testing::WithParamInterface<Fallback> {};

TEST_P(DefaultBenchFallback, IsInSharedMemoryAndStatusSaysWhy) {
    GetParam().prepare();
    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("bench shared memory /olvane-bench-" + kUid + " (" +
                                       kSharedBench + "), GetDevices called"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "\n  the user's default bench; in shared memory, as " +
                                         kRuntimeDirectory + GetParam().why))
        << status.out;
    struct stat file {};
    EXPECT_EQ(lstat(kSharedBench.c_str(), &file), 0);
    EXPECT_NE(lstat(kRuntimeBench.c_str(), &file), 0);
    const auto json = run({"status", "--json"});
    EXPECT_TRUE(contains(json.out, "\"default_reason\": \"" + kRuntimeDirectory + GetParam().why))
        << json.out;
}

INSTANTIATE_TEST_SUITE_P(Default, DefaultBenchFallback, testing::ValuesIn(kFallbacks),
                         [](const testing::TestParamInfo<Fallback> &param) {
                             return param.param.description;
                         });

void makeEmptyFile(const std::string &path) {
    std::ofstream{path};
}

struct Squatter {
    const char *description;
    std::function<void(const std::string &)> make;
};

const Squatter kSquatters[] = {
    {"EmptyFile", makeEmptyFile},
    {"Fifo", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
    {"SymbolicLink",
     [](const std::string &path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); }},
    {"Directory", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }},
};

class DefaultBenchTakenByAnotherUser : public DefaultBench,
                                       public testing::WithParamInterface<Squatter> {};

// Another user makes the default name in /dev/shm first, where anyone may make names and
// only the owner may remove one. The advice names the owner and a bench of one's own, never
// rm; and with a runtime directory, the name in /dev/shm does not matter at all.
TEST_P(DefaultBenchTakenByAnotherUser, IsNamedWithItsOwnerAndTheWayAround) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file for another user";
    }
    GetParam().make(kSharedBench);
    ASSERT_EQ(lchown(kSharedBench.c_str(), 65534, 65534), 0);
    struct stat before {};
    ASSERT_EQ(lstat(kSharedBench.c_str(), &before), 0);
    for (const auto &command : std::vector<std::vector<std::string>>{{"status"}, {"reset"}}) {
        const auto refused = run(command);
        EXPECT_EQ(refused.exitStatus, 1) << command[0];
        EXPECT_TRUE(contains(refused.err, "belongs to another user (owned by uid 65534"))
            << refused.err;
        EXPECT_TRUE(contains(refused.err, "OLVANE_BENCH")) << refused.err;
        EXPECT_FALSE(contains(refused.err, "rm ")) << refused.err;
    }
    struct stat after {};
    ASSERT_EQ(lstat(kSharedBench.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);

    makeRuntimeDirectory();
    EXPECT_EQ(run({"status"}).exitStatus, 0);
    EXPECT_EQ(run({"reset"}).exitStatus, 0);
    EXPECT_EQ(runDio({"list"}).exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Squatted, DefaultBenchTakenByAnotherUser, testing::ValuesIn(kSquatters),
                         [](const testing::TestParamInfo<Squatter> &param) {
                             return param.param.description;
                         });

// The boards plugged into the bench in shared memory, a remote one too, are on the new
// bench in the runtime directory; and while the old one is in use, status says so.
TEST_F(DefaultBench, MovingToTheRuntimeDirectoryKeepsThePluggedBoards) {
    ASSERT_EQ(run({"plug", "3", "--name", "three"}).exitStatus, 0);
    ASSERT_EQ(run({"plug", "5", "--remote", "127.0.0.1:1502/2"}).exitStatus, 0);
    makeRuntimeDirectory();
    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("bench " + kRuntimeBench)) << status.out;
    EXPECT_TRUE(contains(status.out, "slot 3: product id 0x00008002, name \"three\"\n"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "slot 5: remote board at 127.0.0.1:1502/2")) << status.out;
    EXPECT_TRUE(contains(status.err,
                         "olvanectl: warning: another bench, " + kSharedBench + ", was in use "))
        << status.err;
    EXPECT_TRUE(contains(status.err, "do not see this one, " + kRuntimeBench)) << status.err;
}

struct OtherBenchUse {
    const char *description;
    std::optional<std::chrono::nanoseconds> readAgo; // none: never read or changed
    bool warns;
};

const OtherBenchUse kOtherBenchUses[] = {
    {"NeverUsed", std::nullopt, false},
    {"ReadElevenSecondsAgo", 11s, false},
    {"ReadASecondAgo", 1s, true},
};

class DefaultBenchBesideAnother : public DefaultBench,
                                  public testing::WithParamInterface<OtherBenchUse> {};

// A bench in shared memory that was read less than 10 s ago is in use; one older or never
// used is not.
TEST_P(DefaultBenchBesideAnother, WarnsOnlyOfOneInUse) {
    {
        auto other =
            olvane::bench::openBench(olvane::bench::BenchLocation::forFile(kSharedBench), true);
        ASSERT_TRUE(other) << other.error().detail;
        if (GetParam().readAgo) {
            olvane::bench::recordRead(other->mapping.layout().slots[0].statistics,
                                      olvane::bench::monotonicNs() -
                                          static_cast<uint64_t>(GetParam().readAgo->count()));
        }
    }
    makeRuntimeDirectory();
    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(contains(status.err, "warning: another bench, " + kSharedBench), GetParam().warns)
        << status.err;
}

INSTANTIATE_TEST_SUITE_P(Other, DefaultBenchBesideAnother, testing::ValuesIn(kOtherBenchUses),
                         [](const testing::TestParamInfo<OtherBenchUse> &param) {
                             return param.param.description;
                         });

// At the last logout the runtime directory goes, and the bench with it: a process still
// running gets OLVANE_ERROR_NO_BENCH and writes nothing, and status says why.
TEST_F(DefaultBench, GoneWithTheRuntimeDirectoryLeavesItsUsersWithNoBench) {
    makeRuntimeDirectory();
    int reading[2];
    ASSERT_EQ(pipe(reading), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        close(reading[0]);
        uint8_t levels[6];
        if (DIO_ReadAll(0, levels) != OLVANE_OK) {
            _exit(2);
        }
        const char byte = 1;
        static_cast<void>(write(reading[1], &byte, 1));
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            MarkedOutputs out;
            const uint32_t status = DIO_ReadAll(0, out.levels);
            if (status == OLVANE_ERROR_NO_BENCH) {
                _exit(out.levels[0] == 0xA5 && GetDevices() == 0 ? 0 : 3);
            }
            std::this_thread::sleep_for(1ms);
        }
        _exit(4);
    }
    close(reading[1]);
    char byte = 0;
    ASSERT_EQ(read(reading[0], &byte, 1), 1) << "the client could not read its board";
    close(reading[0]);
    std::filesystem::remove_all(kRuntimeDirectory);
    int exit = 0;
    ASSERT_EQ(waitpid(client, &exit, 0), client);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0)
        << "the client went on with the removed bench, or took another";

    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(contains(status.out, kRuntimeDirectory + " does not exist: this user has no login "
                                                         "session"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "OLVANE_ERROR_NO_BENCH")) << status.out;
    EXPECT_TRUE(contains(status.out, "loginctl enable-linger")) << status.out;
}

} // namespace
