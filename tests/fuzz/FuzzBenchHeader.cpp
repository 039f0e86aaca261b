// SPDX-License-Identifier: MIT
// The bench's checks against a file that the fuzzer makes: its size, permission bits,
// owner, whether it is reached through a symbolic link, and any bytes of its header
// (starting from a good header or from nothing). The bench is trusted exactly when every
// check holds, a rejected bench is never mapped, the file is never written, and the
// explanation always says what to do, never to replace a file that is not a bench.
#include "BenchAdvice.h"
#include "BenchFile.h"
#include "BenchLayout.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using olvane::bench::BenchLocation;
using olvane::bench::Header;
using olvane::bench::Layout;

std::string directory;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_bench_header: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

struct BenchFile {
    std::size_t size = sizeof(Layout);
    mode_t mode = 0600;
    bool foreignOwner = false;
    bool throughSymbolicLink = false;
    std::vector<uint8_t> header; // laid at offset 0
};

// The header of a good bench, as bytes (the header itself holds atomics and a mutex and
// cannot be copied).
std::vector<uint8_t> goodHeader() {
    std::vector<uint8_t> bytes(sizeof(Header));
    auto put = [&bytes](std::size_t offset, const void *value, std::size_t size) {
        std::memcpy(bytes.data() + offset, value, size);
    };
    const uint32_t version = olvane::bench::kLayoutVersion;
    const uint32_t owner = geteuid();
    const uint64_t totalSize = sizeof(Layout);
    put(offsetof(Header, magic), olvane::bench::kMagic, sizeof olvane::bench::kMagic);
    put(offsetof(Header, layoutVersion), &version, sizeof version);
    put(offsetof(Header, ownerUid), &owner, sizeof owner);
    put(offsetof(Header, totalSize), &totalSize, sizeof totalSize);
    const auto architecture = olvane::bench::thisArchitectureField();
    put(offsetof(Header, architecture), architecture.data(), architecture.size());
    return bytes;
}

// One field of the header as it lies in the bytes; zero where the bytes end.
template <typename Value> Value field(const std::vector<uint8_t> &header, std::size_t offset) {
    Value value{};
    if (offset < header.size()) {
        std::memcpy(&value, header.data() + offset, std::min(sizeof value, header.size() - offset));
    }
    return value;
}

BenchFile consumeBenchFile(FuzzedDataProvider &data) {
    BenchFile file;
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        file.size = data.ConsumeIntegralInRange<std::size_t>(0, sizeof(Header) + 64);
        break;
    case 1:
        file.size = sizeof(Layout) - 8 + data.ConsumeIntegralInRange<std::size_t>(0, 16);
        break;
    default:
        break; // the right size: the header checks are where the interest lies
    }
    if (data.ConsumeIntegralInRange<int>(0, 3) == 0) {
        file.mode = data.ConsumeIntegralInRange<mode_t>(0, 0777);
    }
    file.foreignOwner = geteuid() == 0 && data.ConsumeIntegralInRange<int>(0, 15) == 0;
    file.throughSymbolicLink = data.ConsumeIntegralInRange<int>(0, 15) == 0;

    if (data.ConsumeBool()) {
        file.header = goodHeader();
        // A few bytes changed here and there, mostly among the checked fields.
        const int patches = data.ConsumeIntegralInRange<int>(0, 4);
        for (int patch = 0; patch < patches; ++patch) {
            const std::size_t limit =
                data.ConsumeBool() ? offsetof(Header, retired) : sizeof(Header);
            const auto offset = data.ConsumeIntegralInRange<std::size_t>(0, limit - 1);
            file.header[offset] = data.ConsumeIntegral<uint8_t>();
        }
    } else {
        file.header = data.ConsumeRemainingBytes<uint8_t>();
    }
    return file;
}

// Whether the header names this process's architecture, padded with zeros.
bool architectureHolds(const std::vector<uint8_t> &header) {
    const auto expected = olvane::bench::thisArchitectureField();
    const std::size_t offset = offsetof(Header, architecture);
    return header.size() >= offset + expected.size() &&
           std::memcmp(header.data() + offset, expected.data(), expected.size()) == 0;
}

// Whether the file, as made, begins with the bench's magic.
bool beginsWithMagic(const BenchFile &file) {
    const std::vector<uint8_t> &header = file.header;
    return file.size >= sizeof olvane::bench::kMagic &&
           header.size() >= sizeof olvane::bench::kMagic &&
           std::memcmp(header.data(), olvane::bench::kMagic, sizeof olvane::bench::kMagic) == 0;
}

// Whether the file is plainly not a bench: one of the user's own, reached directly, that
// has bytes but not the magic, or that this process may not read.
bool plainlyNotABench(const BenchFile &file) {
    if (file.throughSymbolicLink || file.foreignOwner) {
        return false;
    }
    const bool unreadable = geteuid() != 0 && (file.mode & S_IRUSR) == 0;
    return unreadable || (file.size != 0 && !beginsWithMagic(file));
}

// Whether every check should pass, worked out from the file as made.
bool shouldBeTrusted(const BenchFile &file) {
    if (file.throughSymbolicLink || file.foreignOwner || (file.mode & 077) != 0 ||
        file.size != sizeof(Layout)) {
        return false;
    }
    const std::vector<uint8_t> &header = file.header;
    return beginsWithMagic(file) &&
           field<uint32_t>(header, offsetof(Header, layoutVersion)) ==
               olvane::bench::kLayoutVersion &&
           field<uint64_t>(header, offsetof(Header, totalSize)) == sizeof(Layout) &&
           field<uint32_t>(header, offsetof(Header, ownerUid)) == geteuid() &&
           architectureHolds(header);
}

std::string make(const BenchFile &file) {
    std::string target = directory + "/bench";
    std::string link = directory + "/link";
    unlink(target.c_str());
    unlink(link.c_str());
    const int fd = open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    check(fd >= 0, "cannot create the bench file");
    check(ftruncate(fd, static_cast<off_t>(file.size)) == 0, "cannot size the bench file");
    const std::size_t headerBytes = std::min(file.header.size(), file.size);
    check(pwrite(fd, file.header.data(), headerBytes, 0) == static_cast<ssize_t>(headerBytes),
          "cannot write the bench file");
    check(fchmod(fd, file.mode) == 0, "cannot set the mode");
    if (file.foreignOwner) {
        check(fchown(fd, 65534, 65534) == 0, "cannot give the file away");
    }
    close(fd);
    if (file.throughSymbolicLink) {
        check(symlink(target.c_str(), link.c_str()) == 0, "cannot plant the link");
        return link;
    }
    return target;
}

// The file's data, run by run, skipping its holes. A bench is made sparse (sized, then only
// its header written), so reading only the data keeps each input fast; and a write anywhere
// either changes a run or fills a hole, which adds one.
using DataRuns = std::vector<std::pair<off_t, std::vector<char>>>;

DataRuns contents(const std::string &path) {
    DataRuns runs;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return runs;
    }
    for (off_t start = lseek(fd, 0, SEEK_DATA); start >= 0; start = lseek(fd, start, SEEK_DATA)) {
        const off_t end = lseek(fd, start, SEEK_HOLE);
        check(end > start, "cannot find the end of a run of data");
        std::vector<char> bytes(static_cast<std::size_t>(end - start));
        check(pread(fd, bytes.data(), bytes.size(), start) == static_cast<ssize_t>(bytes.size()),
              "cannot read the bench file");
        runs.emplace_back(start, std::move(bytes));
        start = end;
    }
    close(fd);
    return runs;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/fuzz-bench-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "cannot make a directory");
    directory = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const BenchFile file = consumeBenchFile(data);
    const std::string path = make(file);
    const DataRuns before = contents(directory + "/bench");

    const BenchLocation location = BenchLocation::forFile(path);
    const auto opened = olvane::bench::openBench(location, false);
    const bool trusted = shouldBeTrusted(file);
    check(static_cast<bool>(opened) == trusted, "trusted a bad bench or refused a good one");
    check(!opened || static_cast<bool>(opened->mapping), "a good bench was not mapped");
    if (!trusted) {
        const std::string advice = olvanectl::explainBenchProblem(location, opened.error());
        check(advice.find(location.path) != std::string::npos,
              "the advice does not name the bench");
        // A sound bench of an older layout is upgraded by whoever opens it to use it, and the
        // advice says so; a file that is not a bench is someone's data, which the advice
        // never says to replace; every other refusal says how to replace the bench.
        const bool upgradable = opened.problem() == olvane::bench::BenchProblem::OlderVersion;
        const bool notABench = advice.find(" is not a bench") != std::string::npos;
        check(notABench == plainlyNotABench(file),
              "the advice takes someone's file for a bench, or a bench for someone's file");
        check(!notABench || advice.find("reset") == std::string::npos,
              "the advice says to replace what is not a bench");
        check(advice.find("reset") != std::string::npos ||
                  advice.find("remove it") != std::string::npos ||
                  (notABench && advice.find("move it away") != std::string::npos) ||
                  (upgradable && advice.find("upgrade it") != std::string::npos),
              "the advice does not say how to recover");
    }
    check(contents(directory + "/bench") == before, "the bench file was written");
    return 0;
}
