// SPDX-License-Identifier: MIT
// A bench that cannot be made says why in the system's own words and leaves nothing behind:
// no temporary bench beside it, and an old bench it was to replace left as it was. The
// failure is injected where no file system can provoke it, in setting up the bench's lock,
// whose pthread calls return their error number instead of setting errno.
#include "BenchFixture.h"
#include "OldBench.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// While nonzero, what pthread_mutexattr_setrobust fails with.
std::atomic<int> injectedRobustError{0};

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

} // namespace
