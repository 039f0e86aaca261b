// SPDX-License-Identifier: MIT
// The user's default bench as the programs find it, with no OLVANE_BENCH: olvanectl,
// marrowgate-dio and the library in a process of the test's own. This test program runs in
// a mount namespace of its own, which the programs it starts share, and each test mounts a
// fresh tmpfs on /run/user and on /dev/shm there: the programs look where they look on a
// user's machine, and the real /run/user and /dev/shm are never touched. Root has one for
// the asking; any other user has one in a user namespace of their own. Where neither can
// be had, every test fails and says so: a skip would hide the check.
#include "BenchFixture.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The uid that a user namespace shows for every user that it does not map: nobody's, as a
// rule. It is the other user of these tests.
uid_t overflowUid() {
    uid_t uid = 65534;
    std::ifstream("/proc/sys/kernel/overflowuid") >> uid;
    return uid;
}

bool writeWhole(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::string failedCall(const std::string &call) {
    return call + " failed (" + std::strerror(errno) + ")";
}

// How this process came to have mount points of its own, or what it lacked.
struct Isolation {
    std::string missing; // empty once isolated
    // In a user namespace of its own, which maps this user alone: nothing can be given to
    // another user there, and what other users own shows as the overflow uid's.
    bool ownUserNamespace = false;
};

// An unprivileged user may have a mount namespace in a user namespace of their own, which
// maps their euid and egid (and nothing else) to themselves: the programs run as the same
// user. One exception: a user whose uid is the overflow uid (nobody) takes another inside,
// or other users' files would look like their own.
std::string enterOwnUserNamespace() {
    const uid_t outsideUid = geteuid();
    const gid_t outsideGid = getegid();
    const uid_t overflow = overflowUid();
    const uid_t insideUid = outsideUid != overflow ? outsideUid : overflow - 1;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return failedCall("unshare(CLONE_NEWUSER | CLONE_NEWNS)") +
               ": no user namespace is to be had here (user.max_user_namespaces, "
               "kernel.unprivileged_userns_clone, or an AppArmor or seccomp rule forbids it)";
    }
    if (!writeWhole("/proc/self/setgroups", "deny")) {
        return failedCall("writing deny to /proc/self/setgroups");
    }
    if (!writeWhole("/proc/self/uid_map",
                    std::to_string(insideUid) + " " + std::to_string(outsideUid) + " 1")) {
        return failedCall("writing /proc/self/uid_map");
    }
    if (!writeWhole("/proc/self/gid_map",
                    std::to_string(outsideGid) + " " + std::to_string(outsideGid) + " 1")) {
        return failedCall("writing /proc/self/gid_map");
    }
    return {};
}

// Gives this process (and whatever it starts) mount points of its own, none of them
// propagating back to the rest of the machine: with the privilege, a mount namespace
// alone; without, one in a user namespace. Before any test, while the process has one
// thread: a process with more cannot enter a user namespace.
Isolation isolate() {
    Isolation isolation;
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string privileged =
            failedCall("unshare(CLONE_NEWNS)") + ", which needs root or CAP_SYS_ADMIN";
        const std::string unprivileged = enterOwnUserNamespace();
        if (!unprivileged.empty()) {
            isolation.missing = privileged + "; and " + unprivileged;
            return isolation;
        }
        isolation.ownUserNamespace = true;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        isolation.missing = failedCall("making / private to this mount namespace");
    }
    return isolation;
}

const Isolation &isolation() {
    static const Isolation isolated = isolate();
    return isolated;
}

// Found after isolation, which may change this process's uid.
std::string uid() {
    return std::to_string(geteuid());
}
std::string runtimeDirectory() {
    return "/run/user/" + uid();
}
std::string runtimeBench() {
    return runtimeDirectory() + "/olvane-bench";
}
std::string sharedBench() {
    return "/dev/shm/olvane-bench-" + uid();
}

void makeRuntimeDirectory(mode_t mode = 0700) {
    ASSERT_EQ(mkdir(runtimeDirectory().c_str(), mode), 0);
    ASSERT_EQ(chmod(runtimeDirectory().c_str(), mode), 0);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class DefaultBench : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(isolation().missing.empty())
            << "these tests need a mount namespace of their own, to mount a tmpfs of their "
               "own on /run/user and /dev/shm: "
            << isolation().missing;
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
    EXPECT_TRUE(status.out.starts_with("bench " + runtimeBench() + ", GetDevices called"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "\n  the user's default bench\n")) << status.out;
    EXPECT_EQ(status.err, "");
    struct stat file {};
    ASSERT_EQ(lstat(runtimeBench().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_NE(lstat(sharedBench().c_str(), &file), 0) << "a bench was made in shared memory too";
    const auto json = run({"status", "--json"});
    EXPECT_TRUE(contains(json.out, "\"bench\": \"" + runtimeBench() +
                                       "\",\n  \"default\": true,\n"
                                       "  \"default_reason\": null,\n"))
        << json.out;
    // The library finds the same bench.
    const auto list = runDio({"list"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_TRUE(list.out.starts_with("0  0x00008002")) << list.out;

    // Advice about the default bench names no path to give: olvanectl finds it again.
    ASSERT_EQ(chmod(runtimeBench().c_str(), 0644), 0);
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
         ASSERT_EQ(mount("tmpfs", runtimeDirectory().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         ("size=32m,mode=0700,uid=" + uid()).c_str()),
                   0);
     },
     " has 32.0 MiB free, less than the bench's 64.3 MiB"},
};

class DefaultBenchFallback : public DefaultBench, public testing::WithParamInterface<Fallback> {};

TEST_P(DefaultBenchFallback, IsInSharedMemoryAndStatusSaysWhy) {
    GetParam().prepare();
    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("bench shared memory /olvane-bench-" + uid() + " (" +
                                       sharedBench() + "), GetDevices called"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "\n  the user's default bench; in shared memory, as " +
                                         runtimeDirectory() + GetParam().why))
        << status.out;
    struct stat file {};
    EXPECT_EQ(lstat(sharedBench().c_str(), &file), 0);
    EXPECT_NE(lstat(runtimeBench().c_str(), &file), 0);
    const auto json = run({"status", "--json"});
    EXPECT_TRUE(contains(json.out, "\"default_reason\": \"" + runtimeDirectory() + GetParam().why))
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
    // Makes one of its kind at a path, as this user, for root to give away.
    std::function<void(const std::string &)> make;
    // One of its kind that another user (root) owns already, for a user who can give nothing
    // away: mounted over a name of the test's own, it is what lstat finds there.
    const char *anotherUsers;
};

const Squatter kSquatters[] = {
    // Empty as lstat tells it, as every file in /proc is.
    {"EmptyFile", makeEmptyFile, "/proc/version"},
    // A device stands for a FIFO, as no machine is sure to hold another user's FIFO to
    // mount: neither is a file or a directory, and neither is to be opened (this one
    // cannot even be, on a tmpfs mounted nodev).
    {"Device",
     [](const std::string &path) {
         ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
     },
     "/dev/null"},
    {"SymbolicLink",
     [](const std::string &path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); },
     "/proc/mounts"},
    {"Directory", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }, "/usr"},
};

// Puts at path a squatter of its kind that another user owns: the overflow uid, nobody.
// Root makes it and gives it away. In a user namespace that maps this user alone, nothing
// can be given away, but every other user's files show as the overflow uid's: one of theirs
// is mounted over a placeholder of the same kind. A symbolic link can be mounted only
// through open_tree and move_mount, so everything is.
void putAnotherUsers(const Squatter &squatter, const std::string &path) {
    if (!isolation().ownUserNamespace) {
        squatter.make(path);
        ASSERT_EQ(lchown(path.c_str(), overflowUid(), static_cast<gid_t>(-1)), 0)
            << std::strerror(errno);
        return;
    }
    struct stat theirs {};
    ASSERT_EQ(lstat(squatter.anotherUsers, &theirs), 0) << squatter.anotherUsers;
    if (S_ISDIR(theirs.st_mode)) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (S_ISLNK(theirs.st_mode)) {
        ASSERT_EQ(symlink("placeholder", path.c_str()), 0);
    } else {
        makeEmptyFile(path);
    }
    const int tree =
        open_tree(AT_FDCWD, squatter.anotherUsers,
                  OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW | AT_RECURSIVE);
    ASSERT_GE(tree, 0) << failedCall(std::string("open_tree of ") + squatter.anotherUsers);
    const int moved = move_mount(tree, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH);
    const std::string why = moved == 0 ? "" : failedCall("move_mount onto " + path);
    close(tree);
    ASSERT_EQ(moved, 0) << why;
}

class DefaultBenchTakenByAnotherUser : public DefaultBench,
                                       public testing::WithParamInterface<Squatter> {};

// Another user makes the default name in /dev/shm first, where anyone may make names and
// only the owner may remove one. The advice names the owner and a bench of one's own, never
// rm; and with a runtime directory, the name in /dev/shm does not matter at all.
TEST_P(DefaultBenchTakenByAnotherUser, IsNamedWithItsOwnerAndTheWayAround) {
    putAnotherUsers(GetParam(), sharedBench());
    const std::string owner = std::to_string(overflowUid());
    struct stat before {};
    ASSERT_EQ(lstat(sharedBench().c_str(), &before), 0);
    ASSERT_EQ(before.st_uid, overflowUid()) << "the squatter is not another user's";
    ASSERT_NE(before.st_uid, geteuid()) << "the squatter is this user's own";
    for (const auto &command : std::vector<std::vector<std::string>>{{"status"}, {"reset"}}) {
        const auto refused = run(command);
        EXPECT_EQ(refused.exitStatus, 1) << command[0];
        EXPECT_TRUE(contains(refused.err, "belongs to another user (owned by uid " + owner))
            << refused.err;
        EXPECT_TRUE(contains(refused.err, "OLVANE_BENCH")) << refused.err;
        EXPECT_FALSE(contains(refused.err, "rm ")) << refused.err;
    }
    struct stat after {};
    ASSERT_EQ(lstat(sharedBench().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_uid, overflowUid());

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
    EXPECT_TRUE(status.out.starts_with("bench " + runtimeBench())) << status.out;
    EXPECT_TRUE(contains(status.out, "slot 3: product id 0x00008002, name \"three\"\n"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "slot 5: remote board at 127.0.0.1:1502/2")) << status.out;
    EXPECT_TRUE(contains(status.err,
                         "olvanectl: warning: another bench, " + sharedBench() + ", was in use "))
        << status.err;
    EXPECT_TRUE(contains(status.err, "do not see this one, " + runtimeBench())) << status.err;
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
            olvane::bench::openBench(olvane::bench::BenchLocation::forFile(sharedBench()), true);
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
    EXPECT_EQ(contains(status.err, "warning: another bench, " + sharedBench()), GetParam().warns)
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
    std::filesystem::remove_all(runtimeDirectory());
    int exit = 0;
    ASSERT_EQ(waitpid(client, &exit, 0), client);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0)
        << "the client went on with the removed bench, or took another";

    const auto status = run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(contains(status.out, runtimeDirectory() + " does not exist: this user has no login "
                                                          "session"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "OLVANE_ERROR_NO_BENCH")) << status.out;
    EXPECT_TRUE(contains(status.out, "loginctl enable-linger")) << status.out;
}

} // namespace
