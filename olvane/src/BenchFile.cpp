// SPDX-License-Identifier: MIT
#include "BenchFile.h"

#include "BenchLock.h"
#include "BoardOperations.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace olvane::bench {

namespace {

constexpr const char *kSharedMemoryDirectory = "/dev/shm";

std::string systemError(int error) {
    return std::strerror(error);
}

// A file descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

OpenedBench failure(BenchProblem problem, std::string detail) {
    OpenedBench result;
    result.problem = problem;
    result.detail = std::move(detail);
    return result;
}

// The checks that need only the file's metadata.
BenchProblem checkMetadata(const struct stat &status, std::string &detail) {
    if (S_ISLNK(status.st_mode)) {
        return BenchProblem::SymbolicLink;
    }
    if (!S_ISREG(status.st_mode)) {
        return BenchProblem::NotRegularFile;
    }
    if (status.st_uid != geteuid()) {
        detail = "owned by uid " + std::to_string(status.st_uid);
        return BenchProblem::ForeignOwner;
    }
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        detail = std::string("mode ") + mode;
        return BenchProblem::LoosePermissions;
    }
    return BenchProblem::None;
}

BenchProblem checkSize(const struct stat &status, std::string &detail) {
    if (static_cast<std::size_t>(status.st_size) != sizeof(Layout)) {
        detail =
            std::to_string(status.st_size) + " bytes instead of " + std::to_string(sizeof(Layout));
        return BenchProblem::WrongSize;
    }
    return BenchProblem::None;
}

// The fields that every layout version begins with.
struct HeaderPrefix {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
};
static_assert(offsetof(Header, totalSize) + sizeof(uint64_t) == sizeof(HeaderPrefix));

// A bench of another layout version, told by its header before its size is judged: a
// newer one is refused as such, and a sound version 1 bench is one to upgrade.
BenchProblem checkVersion(int fd, const struct stat &status, std::string &detail) {
    HeaderPrefix prefix{};
    if (static_cast<std::size_t>(status.st_size) < sizeof prefix ||
        pread(fd, &prefix, sizeof prefix, 0) != static_cast<ssize_t>(sizeof prefix) ||
        std::memcmp(prefix.magic, kMagic, sizeof kMagic) != 0 ||
        prefix.layoutVersion == kLayoutVersion) {
        return BenchProblem::None; // the other checks say what is wrong, if anything
    }
    detail = "layout version " + std::to_string(prefix.layoutVersion) + "; this olvane has " +
             std::to_string(kLayoutVersion);
    if (prefix.layoutVersion > kLayoutVersion) {
        return BenchProblem::NewerVersion;
    }
    const bool soundVersion1 = prefix.layoutVersion == 1 &&
                               static_cast<std::size_t>(status.st_size) == sizeof(LayoutVersion1) &&
                               prefix.totalSize == sizeof(LayoutVersion1) &&
                               prefix.ownerUid == geteuid();
    return soundVersion1 ? BenchProblem::OlderVersion : BenchProblem::None;
}

BenchProblem checkHeader(const Header &header, std::string &detail) {
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
        return BenchProblem::WrongMagic;
    }
    if (header.layoutVersion > kLayoutVersion) {
        detail = "layout version " + std::to_string(header.layoutVersion) + "; this olvane has " +
                 std::to_string(kLayoutVersion);
        return BenchProblem::NewerVersion;
    }
    if (header.layoutVersion != kLayoutVersion) {
        detail = "layout version " + std::to_string(header.layoutVersion) + " instead of " +
                 std::to_string(kLayoutVersion);
        return BenchProblem::WrongVersion;
    }
    if (header.totalSize != sizeof(Layout)) {
        detail = "header gives a size of " + std::to_string(header.totalSize);
        return BenchProblem::WrongSize;
    }
    if (header.ownerUid != geteuid()) {
        detail = "header names uid " + std::to_string(header.ownerUid);
        return BenchProblem::HeaderNamesAnotherUser;
    }
    return BenchProblem::None;
}

int openExisting(const BenchLocation &location) {
    if (location.isSharedMemory()) {
        // shm_open adds O_NOFOLLOW and O_CLOEXEC itself.
        return shm_open(location.shmName.c_str(), O_RDWR, 0);
    }
    return open(location.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

OpenedBench mapChecked(const BenchLocation &location) {
    struct stat linkStatus {};
    if (lstat(location.path.c_str(), &linkStatus) != 0) {
        int error = errno;
        return failure(error == ENOENT ? BenchProblem::Missing : BenchProblem::CannotOpen,
                       systemError(error));
    }
    std::string detail;
    if (BenchProblem problem = checkMetadata(linkStatus, detail); problem != BenchProblem::None) {
        return failure(problem, detail);
    }
    Descriptor fd(openExisting(location));
    if (fd.get() < 0) {
        int error = errno;
        if (error == ELOOP) {
            return failure(BenchProblem::SymbolicLink, {});
        }
        return failure(error == ENOENT ? BenchProblem::Missing : BenchProblem::CannotOpen,
                       systemError(error));
    }
    // The path may have been swapped between the look and the open: check what was opened.
    struct stat openedStatus {};
    if (fstat(fd.get(), &openedStatus) != 0) {
        return failure(BenchProblem::CannotOpen, systemError(errno));
    }
    if (BenchProblem problem = checkMetadata(openedStatus, detail); problem != BenchProblem::None) {
        return failure(problem, detail);
    }
    const BenchProblem versionProblem = checkVersion(fd.get(), openedStatus, detail);
    if (versionProblem == BenchProblem::NewerVersion) {
        return failure(versionProblem, detail);
    }
    if (versionProblem == BenchProblem::OlderVersion) {
        void *address =
            mmap(nullptr, sizeof(LayoutVersion1), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) {
            return failure(BenchProblem::CannotOpen, systemError(errno));
        }
        OpenedBench old;
        old.mapping = BenchMapping(address, sizeof(LayoutVersion1));
        old.problem = versionProblem;
        old.detail = detail;
        return old;
    }
    if (BenchProblem problem = checkSize(openedStatus, detail); problem != BenchProblem::None) {
        return failure(problem, detail);
    }
    void *address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) {
        return failure(BenchProblem::CannotOpen, systemError(errno));
    }
    OpenedBench result;
    result.mapping = BenchMapping(address, sizeof(Layout));
    result.device = openedStatus.st_dev;
    result.inode = openedStatus.st_ino;
    result.problem = checkHeader(result.mapping.layout().header, result.detail);
    if (result.problem != BenchProblem::None) {
        result.mapping = BenchMapping();
    }
    return result;
}

// Nonzero, so that a stamped bench never looks like one made before stamps existed.
uint32_t newCreationStamp() {
    uint32_t stamp = 0;
    while (stamp == 0) {
        if (getrandom(&stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) {
            stamp = static_cast<uint32_t>(monotonicNs()) ^ static_cast<uint32_t>(getpid());
        }
    }
    return stamp;
}

// boards: what the eight slots hold, or null for the default board alone. Returns 0, or
// the error number of what failed.
int initialiseLayout(void *address, const BoardState *boards) {
    // The file is fresh from ftruncate, so it is all zeros: every statistic starts at 0,
    // and every change log is empty (its records are plain words, left untouched here so
    // that they take no memory until written).
    auto *layout = new (address) Layout;
    Header &header = layout->header;
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.layoutVersion = kLayoutVersion;
    header.ownerUid = geteuid();
    header.totalSize = sizeof(Layout);
    header.creationStamp = newCreationStamp();
    if (const int error = initialiseBenchMutex(*layout); error != 0) {
        return error;
    }
    if (boards == nullptr) {
        layout->slots[0].board = makeBoard(kDefaultProductId, kDefaultBoardName);
    } else {
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            layout->slots[slot].board = boards[slot];
        }
    }
    return 0;
}

// A uniquely named, fully initialised bench next to the final name, not yet visible there.
struct TemporaryBench {
    std::string path;
    std::string shmName;
    int fd = -1;
};

bool createTemporary(const BenchLocation &location, TemporaryBench &temporary,
                     std::string &detail) {
    static std::atomic<unsigned> sequence{0};
    if (location.isSharedMemory()) {
        temporary.shmName = location.shmName + ".new-" + std::to_string(getpid()) + "-" +
                            std::to_string(sequence.fetch_add(1));
        temporary.path = std::string(kSharedMemoryDirectory) + temporary.shmName;
        temporary.fd = shm_open(temporary.shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    } else {
        std::string pattern = location.path + ".new-XXXXXX";
        temporary.fd = mkstemp(pattern.data()); // O_EXCL, mode 0600
        temporary.path = pattern;
    }
    if (temporary.fd < 0) {
        detail = systemError(errno);
        return false;
    }
    return true;
}

void removeTemporary(const TemporaryBench &temporary) {
    if (temporary.shmName.empty()) {
        unlink(temporary.path.c_str());
    } else {
        shm_unlink(temporary.shmName.c_str());
    }
}

// A complete new bench under a temporary name; false (and nothing left behind) on failure.
bool createInitialised(const BenchLocation &location, const BoardState *boards,
                       TemporaryBench &temporary, std::string &detail) {
    if (!createTemporary(location, temporary, detail)) {
        return false;
    }
    Descriptor fd(temporary.fd);
    int error = 0;
    if (fchmod(fd.get(), 0600) != 0 ||
        ftruncate(fd.get(), static_cast<off_t>(sizeof(Layout))) != 0) {
        error = errno;
    } else {
        void *address =
            mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) {
            error = errno;
        } else {
            error = initialiseLayout(address, boards);
            munmap(address, sizeof(Layout));
        }
    }
    if (error != 0) {
        detail = systemError(error);
        removeTemporary(temporary);
        return false;
    }
    return true;
}

enum class Publication { Published, AlreadyThere, Failed };

Publication createAndPublish(const BenchLocation &location, std::string &detail) {
    TemporaryBench temporary;
    if (!createInitialised(location, nullptr, temporary, detail)) {
        return Publication::Failed;
    }
    // link() never replaces: if another process published first, its bench stands.
    Publication outcome = Publication::Published;
    if (link(temporary.path.c_str(), location.path.c_str()) != 0) {
        outcome = errno == EEXIST ? Publication::AlreadyThere : Publication::Failed;
        detail = systemError(errno);
    }
    removeTemporary(temporary);
    return outcome;
}

// Replaces a sound version 1 bench by a new one holding its boards. Under the old bench's
// lock, so that of several processes finding it at once one upgrades and the others,
// once they get the lock, see it retired and open the new one. rename() puts the new
// bench in place of the old in one step: nobody finds the location empty meanwhile.
// UnrecoverableLock or CannotUpgrade, with detail, when the upgrade fails (the old bench is
// left as it was).
BenchProblem upgradeVersion1(const BenchLocation &location, const BenchMapping &mapping,
                             std::string &detail) {
    auto &old = *reinterpret_cast<LayoutVersion1 *>(&mapping.header());
    Header &header = old.header;
    int locked = pthread_mutex_lock(&header.mutex);
    if (locked == EOWNERDEAD) {
        // Recovered as version 1 did: its slots lie where they lie in version 1.
        if (header.undoValid.load(std::memory_order_acquire) != 0 && header.undoSlot < kSlotCount) {
            old.slots[header.undoSlot].board = header.undo;
        }
        header.undoValid.store(0, std::memory_order_release);
        locked = pthread_mutex_consistent(&header.mutex);
    }
    if (locked != 0) {
        detail = "its lock cannot be recovered";
        return BenchProblem::UnrecoverableLock;
    }
    bool upgraded = true;
    if (header.retired.load(std::memory_order_acquire) == 0) {
        BoardState boards[kSlotCount];
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            boards[slot] = old.slots[slot].board;
        }
        TemporaryBench temporary;
        upgraded = createInitialised(location, boards, temporary, detail);
        if (upgraded && rename(temporary.path.c_str(), location.path.c_str()) != 0) {
            detail = systemError(errno);
            removeTemporary(temporary);
            upgraded = false;
        }
        if (upgraded) {
            header.retired.store(1, std::memory_order_release);
        }
    }
    pthread_mutex_unlock(&header.mutex);
    return upgraded ? BenchProblem::None : BenchProblem::CannotUpgrade;
}

} // namespace

BenchMapping::BenchMapping(BenchMapping &&other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

BenchMapping &BenchMapping::operator=(BenchMapping &&other) noexcept {
    if (this != &other) {
        if (address_ != nullptr) {
            munmap(address_, size_);
        }
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

BenchMapping::~BenchMapping() {
    if (address_ != nullptr) {
        munmap(address_, size_);
    }
}

std::string BenchLocation::describe() const {
    return isSharedMemory() ? "shared memory " + shmName + " (" + path + ")" : path;
}

BenchLocation BenchLocation::forFile(std::string path) {
    BenchLocation location;
    location.path = std::move(path);
    return location;
}

BenchLocation BenchLocation::defaultForUser() {
    BenchLocation location;
    location.shmName = "/olvane-bench-" + std::to_string(geteuid());
    location.path = kSharedMemoryDirectory + location.shmName;
    return location;
}

BenchLocation BenchLocation::fromEnvironment() {
    const char *file = std::getenv("OLVANE_BENCH");
    if (file != nullptr && *file != '\0') {
        return forFile(file);
    }
    return defaultForUser();
}

OpenedBench openBench(const BenchLocation &location, bool createIfMissing) {
    // Two rounds: if another process publishes its bench between our look and our
    // creation, the second round opens that one.
    for (int round = 0; round < 2; ++round) {
        OpenedBench opened = mapChecked(location);
        if (opened.problem == BenchProblem::OlderVersion) {
            if (!createIfMissing) {
                return failure(opened.problem, opened.detail);
            }
            std::string detail;
            if (const BenchProblem problem = upgradeVersion1(location, opened.mapping, detail);
                problem != BenchProblem::None) {
                return failure(problem, detail);
            }
            continue;
        }
        if (opened.problem != BenchProblem::Missing || !createIfMissing) {
            return opened;
        }
        std::string detail;
        if (createAndPublish(location, detail) == Publication::Failed) {
            return failure(BenchProblem::CannotCreate, detail);
        }
    }
    return mapChecked(location);
}

OpenedBench recreateBench(const BenchLocation &location) {
    struct stat linkStatus {};
    if (lstat(location.path.c_str(), &linkStatus) == 0) {
        std::string detail;
        BenchProblem problem = checkMetadata(linkStatus, detail);
        if (problem == BenchProblem::SymbolicLink || problem == BenchProblem::NotRegularFile ||
            problem == BenchProblem::ForeignOwner) {
            return failure(problem, detail);
        }
        if (OpenedBench old = mapChecked(location); old.mapping) {
            old.mapping.header().retired.store(1, std::memory_order_release);
        }
        if (unlink(location.path.c_str()) != 0 && errno != ENOENT) {
            return failure(BenchProblem::CannotCreate, systemError(errno));
        }
    } else if (errno != ENOENT) {
        return failure(BenchProblem::CannotOpen, systemError(errno));
    }
    std::string detail;
    if (createAndPublish(location, detail) == Publication::Failed) {
        return failure(BenchProblem::CannotCreate, detail);
    }
    return mapChecked(location);
}

} // namespace olvane::bench
