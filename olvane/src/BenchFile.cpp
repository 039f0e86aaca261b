// SPDX-License-Identifier: MIT
#include "BenchFile.h"

#include "BenchLock.h"
#include "BoardOperations.h"
#include "OldLayouts.h"
#include "ReplaceableBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace olvane::bench {

namespace {

// A bench being created lies beside its final name until it is complete, named as it with
// this and six random characters added.
constexpr const char *kTemporaryInfix = ".new-";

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
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&) = delete;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

BenchError systemFailure(BenchProblem problem, int error) {
    return benchError(problem, systemError(error));
}

// The checks that need only the file's metadata. The owner comes first: whatever another
// user put there, of whatever kind, only they can remove it, and the advice says so.
BenchStatus checkMetadata(const struct stat &status) {
    if (status.st_uid != geteuid()) {
        return benchError(BenchProblem::ForeignOwner,
                          "owned by uid " + std::to_string(status.st_uid));
    }
    if (S_ISLNK(status.st_mode)) {
        return benchError(BenchProblem::SymbolicLink);
    }
    if (!S_ISREG(status.st_mode)) {
        return benchError(BenchProblem::NotRegularFile);
    }
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return benchError(BenchProblem::LoosePermissions, std::string("mode ") + mode);
    }
    return Done{};
}

BenchStatus checkSize(const struct stat &status) {
    if (static_cast<std::size_t>(status.st_size) != sizeof(Layout)) {
        return benchError(BenchProblem::WrongSize, std::to_string(status.st_size) +
                                                       " bytes instead of " +
                                                       std::to_string(sizeof(Layout)));
    }
    return Done{};
}

// The detail of a bench of another layout version.
std::string versionsDetail(uint32_t version) {
    return "layout version " + std::to_string(version) + "; this olvane has " +
           std::to_string(kLayoutVersion);
}

// The fields that every layout version begins with.
struct HeaderPrefix {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t ownerUid;
    uint64_t totalSize;
};
static_assert(offsetof(Header, totalSize) + sizeof(uint64_t) == sizeof(HeaderPrefix));

// Whether a bench was made by this process's architecture: its name, padded with zeros.
bool madeByThisArchitecture(const Header &header) {
    const auto expected = thisArchitectureField();
    return std::memcmp(header.architecture, expected.data(), expected.size()) == 0;
}

// The architecture a header names, for a message: its bytes up to the zeros that pad them,
// printable ASCII as it is and anything else (a broken header's bytes) escaped.
std::string architectureOf(const Header &header) {
    std::string_view bytes(header.architecture, sizeof header.architecture);
    while (!bytes.empty() && bytes.back() == '\0') {
        bytes.remove_suffix(1);
    }
    std::string name;
    for (const char c : bytes) {
        if (c >= ' ' && c <= '~') {
            name += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    return name.empty() ? "an unnamed architecture" : name;
}

// A bench of another layout version, told by its header before its size is judged: a
// newer one is refused as such, and a sound older one is one to upgrade (by a process of
// the architecture that made it). Returns the version of a bench to upgrade, or 0 when the
// other checks are to judge the file.
BenchResult<uint32_t> checkVersion(int fd, const struct stat &status) {
    HeaderPrefix prefix{};
    if (static_cast<std::size_t>(status.st_size) < sizeof prefix ||
        pread(fd, &prefix, sizeof prefix, 0) != static_cast<ssize_t>(sizeof prefix) ||
        std::memcmp(prefix.magic, kMagic, sizeof kMagic) != 0 ||
        prefix.layoutVersion == kLayoutVersion) {
        return 0u; // the other checks say what is wrong, if anything
    }
    if (prefix.layoutVersion > kLayoutVersion) {
        return benchError(BenchProblem::NewerVersion, versionsDetail(prefix.layoutVersion));
    }
    const std::size_t oldSize =
        prefix.layoutVersion == 1   ? sizeof(LayoutVersion1)
        : prefix.layoutVersion == 2 ? sizeof(LayoutVersion2)
        : prefix.layoutVersion >= kFirstPortableVersion && prefix.layoutVersion <= kLastOldVersion
            ? sizeof(LayoutVersion4)
            : 0;
    const bool sound = oldSize != 0 && static_cast<std::size_t>(status.st_size) == oldSize &&
                       prefix.totalSize == oldSize && prefix.ownerUid == geteuid();
    if (!sound) {
        return 0u;
    }
    if (prefix.layoutVersion >= kFirstPortableVersion) {
        // Its architecture lies where this version's does.
        Header header{};
        if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
            return 0u;
        }
        if (!madeByThisArchitecture(header)) {
            return benchError(BenchProblem::ForeignArchitecture,
                              "made by " + architectureOf(header) + " (layout version " +
                                  std::to_string(prefix.layoutVersion) + "); this process is " +
                                  std::string(thisArchitecture()));
        }
        return prefix.layoutVersion;
    }
    if (thisArchitecture() != kOldLayoutArchitecture) {
        return benchError(BenchProblem::ForeignArchitecture,
                          "made by " + std::string(kOldLayoutArchitecture) + " (layout version " +
                              std::to_string(prefix.layoutVersion) + "); this process is " +
                              std::string(thisArchitecture()));
    }
    return prefix.layoutVersion;
}

BenchStatus checkHeader(const Header &header) {
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
        return benchError(BenchProblem::WrongMagic);
    }
    if (header.layoutVersion > kLayoutVersion) {
        return benchError(BenchProblem::NewerVersion, versionsDetail(header.layoutVersion));
    }
    if (header.layoutVersion != kLayoutVersion) {
        return benchError(BenchProblem::WrongVersion,
                          "layout version " + std::to_string(header.layoutVersion) +
                              " instead of " + std::to_string(kLayoutVersion));
    }
    if (header.totalSize != sizeof(Layout)) {
        return benchError(BenchProblem::WrongSize,
                          "header gives a size of " + std::to_string(header.totalSize));
    }
    if (header.ownerUid != geteuid()) {
        return benchError(BenchProblem::HeaderNamesAnotherUser,
                          "header names uid " + std::to_string(header.ownerUid));
    }
    // Before anything touches the lock: another architecture's mutex is not ours to take.
    if (!madeByThisArchitecture(header)) {
        return benchError(BenchProblem::ForeignArchitecture, "made by " + architectureOf(header) +
                                                                 "; this process is " +
                                                                 std::string(thisArchitecture()));
    }
    return Done{};
}

// A shared memory object is its file under /dev/shm, opened as shm_open opens it.
int openExisting(const BenchLocation &location) {
    return open(location.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

// An old bench to upgrade, mapped: its version and mapping.
struct OldBench {
    uint32_t version = 0;
    BenchMapping mapping;
};

// What is at a location: a checked bench of this version, an old one to upgrade, or why
// neither.
struct Found {
    OpenedBench bench;
    OldBench old;
};

BenchResult<Found> mapChecked(const BenchLocation &location) {
    struct stat linkStatus {};
    if (lstat(location.path.c_str(), &linkStatus) != 0) {
        const int error = errno;
        return systemFailure(error == ENOENT ? BenchProblem::Missing : BenchProblem::CannotOpen,
                             error);
    }
    if (auto checked = checkMetadata(linkStatus); !checked) {
        return checked.error();
    }
    Descriptor fd(openExisting(location));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return benchError(BenchProblem::SymbolicLink);
        }
        return systemFailure(error == ENOENT ? BenchProblem::Missing : BenchProblem::CannotOpen,
                             error);
    }
    // The path may have been swapped between the look and the open: check what was opened.
    struct stat openedStatus {};
    if (fstat(fd.get(), &openedStatus) != 0) {
        return systemFailure(BenchProblem::CannotOpen, errno);
    }
    if (auto checked = checkMetadata(openedStatus); !checked) {
        return checked.error();
    }
    const auto oldVersion = checkVersion(fd.get(), openedStatus);
    if (!oldVersion) {
        return oldVersion.error();
    }
    Found found;
    if (*oldVersion != 0) {
        const auto size = static_cast<std::size_t>(openedStatus.st_size);
        void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) {
            return systemFailure(BenchProblem::CannotOpen, errno);
        }
        found.old = {*oldVersion, BenchMapping(address, size)};
        return found;
    }
    if (auto checked = checkSize(openedStatus); !checked) {
        return checked.error();
    }
    void *address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) {
        return systemFailure(BenchProblem::CannotOpen, errno);
    }
    found.bench.mapping = BenchMapping(address, sizeof(Layout));
    found.bench.device = openedStatus.st_dev;
    found.bench.inode = openedStatus.st_ino;
    if (auto checked = checkHeader(found.bench.mapping.layout().header); !checked) {
        return checked.error();
    }
    return found;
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

// boards: what the eight slots hold, or null for the default board alone.
BenchStatus initialiseLayout(void *address, const BoardState *boards) {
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
    const auto architecture = thisArchitectureField();
    std::copy(architecture.begin(), architecture.end(), header.architecture);
    if (auto initialised = initialiseBenchMutex(*layout); !initialised) {
        return initialised;
    }
    if (boards == nullptr) {
        layout->slots[0].board = makeBoard(kDefaultProductId, kDefaultBoardName);
    } else {
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            layout->slots[slot].board = boards[slot];
        }
    }
    return Done{};
}

// A uniquely named, fully initialised bench next to the final name, not yet visible there.
// Its creator holds an open file description lock on it for as long as it has it open, so
// that the lock dies with the creator however it dies: the next creation tells what a
// killed creator left (unlocked) from a live creator's work (locked).
struct TemporaryBench {
    std::string path;
    Descriptor fd;
};

// Takes a lock of the whole file on an open file description; false when another
// description holds a lock that conflicts.
bool lockWholeFile(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether path still names the file open on fd.
bool stillNamed(const std::string &path, int fd) {
    struct stat named {};
    struct stat opened {};
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

BenchResult<TemporaryBench> createTemporary(const BenchLocation &location) {
    // Between mkostemp and the lock the file is empty and unlocked, as a killed creator's
    // may be: another creation may sweep it away just then. Then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string path = location.path + kTemporaryInfix + "XXXXXX";
        Descriptor fd(mkostemp(path.data(), O_CLOEXEC)); // O_EXCL, mode 0600
        if (fd.get() < 0) {
            return systemFailure(BenchProblem::CannotCreate, errno);
        }
        // A file system without such locks lets nobody take them: no sweep removes the
        // file either, so the creation goes on without.
        const bool locked = lockWholeFile(fd.get(), F_WRLCK);
        if (!locked && errno != EINVAL && errno != ENOLCK) {
            continue; // a sweep holds it, and removes it
        }
        if (stillNamed(path, fd.get())) {
            return TemporaryBench{std::move(path), std::move(fd)};
        }
    }
    return benchError(BenchProblem::CannotCreate,
                      "its temporary file was removed as it was being made");
}

void removeTemporary(const TemporaryBench &temporary) {
    unlink(temporary.path.c_str());
}

// Removes what lies at path if it is a temporary bench that its creator left when it died:
// a regular file of this user's, empty or beginning with the bench's magic, whose
// creator's lock can be taken. Anything else (a live creator's work, another user's file, a
// file that is not a bench) stays.
void removeIfAbandoned(const std::string &path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid()) {
        return; // not even opened: a device or FIFO of that name stays untouched
    }
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid()) {
        return;
    }
    if (status.st_size != 0) {
        char magic[sizeof kMagic];
        if (pread(fd.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
            std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
            return;
        }
    }
    // A read lock conflicts with a creator's write lock, and with no other sweep's. It is
    // held until the name is gone: a creator that locks its new temporary after that finds
    // it no longer named, and makes another.
    if (lockWholeFile(fd.get(), F_RDLCK) && stillNamed(path, fd.get())) {
        unlink(path.c_str());
    }
}

// Removes the temporary benches beside the location that killed creators left: before
// each creation, so that they never pile up (each is tens of megabytes of address space,
// and in shared memory whatever pages were written).
void sweepTemporaries(const BenchLocation &location) {
    const std::size_t slash = location.path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : location.path.substr(0, slash);
    const std::string prefix =
        location.path.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryInfix;
    DIR *entries = opendir(directory.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(prefix)) {
            removeIfAbandoned(directory + "/" + std::string(name));
        }
    }
    closedir(entries);
}

// A complete new bench under a temporary name; nothing left behind on failure.
BenchResult<TemporaryBench> createInitialised(const BenchLocation &location,
                                              const BoardState *boards) {
    sweepTemporaries(location);
    auto temporary = createTemporary(location);
    if (!temporary) {
        return temporary;
    }
    const int fd = temporary->fd.get();
    BenchStatus initialised = Done{};
    // The magic first: a creator killed at any moment leaves a file that is empty or
    // begins with it, which is what the sweep removes.
    if (pwrite(fd, kMagic, sizeof kMagic, 0) != static_cast<ssize_t>(sizeof kMagic) ||
        fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(sizeof(Layout))) != 0) {
        initialised = systemFailure(BenchProblem::CannotCreate, errno);
    } else {
        void *address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            initialised = systemFailure(BenchProblem::CannotCreate, errno);
        } else {
            initialised = initialiseLayout(address, boards);
            munmap(address, sizeof(Layout));
        }
    }
    if (!initialised) {
        removeTemporary(*temporary);
        return initialised.error();
    }
    return temporary;
}

enum class Publication { Published, AlreadyThere };

// boards: what the eight slots of the new bench hold, or null for the default board alone.
BenchResult<Publication> createAndPublish(const BenchLocation &location,
                                          const BoardState *boards = nullptr) {
    auto temporary = createInitialised(location, boards);
    if (!temporary) {
        return temporary.error();
    }
    // link() never replaces: if another process published first, its bench stands.
    BenchResult<Publication> outcome = Publication::Published;
    if (link(temporary->path.c_str(), location.path.c_str()) != 0) {
        if (errno == EEXIST) {
            outcome = Publication::AlreadyThere;
        } else {
            outcome = systemFailure(BenchProblem::CannotCreate, errno);
        }
    }
    removeTemporary(*temporary);
    return outcome;
}

// Takes an old bench's lock as the version that made it did, putting back a slot that a
// dead holder left half changed: version 1 always, version 2 unless the change's log
// record was published.
template <typename OldLayout> BenchStatus lockOldBench(OldLayout &old) {
    auto &header = old.header;
    pthread_mutex_t &mutex = oldBenchMutex(header);
    int locked = pthread_mutex_lock(&mutex);
    if (locked == EOWNERDEAD) {
        if (header.undoValid.load(std::memory_order_acquire) != 0 &&
            header.undoSlot < OLVANE_DEVICE_COUNT) {
            bool complete = false;
            if constexpr (requires { old.header.undoChangeCount; }) {
                complete = old.changeLogs[header.undoSlot].count.load(std::memory_order_relaxed) !=
                           header.undoChangeCount.load(std::memory_order_relaxed);
            } else if constexpr (requires { old.changeLogs; }) {
                complete = old.changeLogs[header.undoSlot].count.load(std::memory_order_relaxed) !=
                           old.undoChangeCount.load(std::memory_order_relaxed);
            }
            if (!complete) {
                old.slots[header.undoSlot].board = header.undo;
            }
        }
        header.undoValid.store(0, std::memory_order_release);
        locked = pthread_mutex_consistent(&mutex);
    }
    if (locked != 0) {
        return benchError(BenchProblem::UnrecoverableLock, "its lock cannot be recovered");
    }
    return Done{};
}

// Replaces a sound bench of an older version by a new one holding its boards. Under the
// old bench's lock, so that of several processes finding it at once one upgrades and the
// others, once they get the lock, see it retired and open the new one. rename() puts the
// new bench in place of the old in one step: nobody finds the location empty meanwhile.
// Fails with UnrecoverableLock or CannotUpgrade (the old bench is left as it was).
template <typename OldLayout>
BenchStatus upgradeOldBench(const BenchLocation &location, OldLayout &old) {
    if (auto locked = lockOldBench(old); !locked) {
        return locked;
    }
    auto &header = old.header;
    BenchStatus upgraded = Done{};
    if (header.retired.load(std::memory_order_acquire) == 0) {
        BoardState boards[OLVANE_DEVICE_COUNT];
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            boards[slot] = upgradedBoard(old.slots[slot].board);
        }
        auto temporary = createInitialised(location, boards);
        if (!temporary) {
            upgraded = benchError(BenchProblem::CannotUpgrade, temporary.error().detail);
        } else if (rename(temporary->path.c_str(), location.path.c_str()) != 0) {
            upgraded = systemFailure(BenchProblem::CannotUpgrade, errno);
            removeTemporary(*temporary);
        } else {
            header.retired.store(1, std::memory_order_release);
        }
    }
    pthread_mutex_unlock(&oldBenchMutex(header));
    return upgraded;
}

BenchStatus upgrade(const BenchLocation &location, const OldBench &old) {
    void *address = old.mapping.address();
    if (old.version >= kFirstPortableVersion) {
        return upgradeOldBench(location, *static_cast<LayoutVersion4 *>(address));
    }
    if (old.version == 1) {
        return upgradeOldBench(location, *static_cast<LayoutVersion1 *>(address));
    }
    return upgradeOldBench(location, *static_cast<LayoutVersion2 *>(address));
}

// Marks a bench that is being replaced retired, under its lock when it can be taken.
void retire(Layout &layout) {
    auto lock = BenchLock::acquire(layout);
    if (lock || lock.problem() != BenchProblem::Retired) {
        // Without the lock only when no one can take it (beyond recovery, or broken): the
        // flag is one atomic word, and a process that finds it set lets the bench go.
        layout.header.retired.store(1, std::memory_order_release);
    }
}

template <typename OldLayout> void retireOldLayout(OldLayout &old) {
    const BenchStatus locked = lockOldBench(old);
    old.header.retired.store(1, std::memory_order_release);
    if (locked) {
        pthread_mutex_unlock(&oldBenchMutex(old.header));
    }
}

// The same for a bench of an older version.
void retireOld(const OldBench &old) {
    void *address = old.mapping.address();
    if (old.version >= kFirstPortableVersion) {
        retireOldLayout(*static_cast<LayoutVersion4 *>(address));
    } else if (old.version == 1) {
        retireOldLayout(*static_cast<LayoutVersion1 *>(address));
    } else {
        retireOldLayout(*static_cast<LayoutVersion2 *>(address));
    }
}

// The same for a bench of this version made by another architecture: its lock is not ours
// to take, but its retired flag lies where every architecture's does.
void retireForeign(const BenchLocation &location) {
    Descriptor fd(openExisting(location));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !checkMetadata(status) ||
        static_cast<std::size_t>(status.st_size) != sizeof(Layout)) {
        return;
    }
    void *address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address != MAP_FAILED) {
        BenchMapping mapping(address, sizeof(Layout));
        mapping.layout().header.retired.store(1, std::memory_order_release);
    }
}

// The boards that a default bench created in the runtime directory starts with: those of
// the user's own, sound bench in shared memory, where the default bench lay before, copied
// under its lock. False (nothing to carry over) for any other location, or when there is no
// such bench. The bench in shared memory stays as it is, for whoever still uses it.
bool boardsToCarryOver(const BenchLocation &location, BoardState (&boards)[OLVANE_DEVICE_COUNT]) {
    if (!location.isDefault || location.isSharedMemory() || location.otherPath.empty()) {
        return false;
    }
    auto found = mapChecked(BenchLocation::forFile(location.otherPath));
    if (!found) {
        return false;
    }
    // The wires stay with that bench: the boards come over unwired.
    if (found->bench.mapping) {
        Layout &layout = found->bench.mapping.layout();
        auto lock = BenchLock::acquire(layout);
        if (!lock) {
            return false;
        }
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            boards[slot] = unwiredBoard(layout.slots[slot].board);
        }
        return true;
    }
    if (found->old.version < kFirstPortableVersion) {
        return false;
    }
    auto &old = *static_cast<LayoutVersion4 *>(found->old.mapping.address());
    if (!lockOldBench(old)) {
        return false;
    }
    for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        boards[slot] = upgradedBoard(old.slots[slot].board);
    }
    pthread_mutex_unlock(&oldBenchMutex(old.header));
    return true;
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

BenchLocation BenchLocation::fromEnvironment() {
    const char *file = std::getenv("OLVANE_BENCH");
    if (file != nullptr && *file != '\0') {
        return forFile(file);
    }
    return defaultForUser();
}

BenchResult<OpenedBench> openBench(const BenchLocation &location, bool createIfMissing) {
    // Two rounds: if another process publishes its bench between our look and our
    // creation, or upgrades an old one, the second round opens that one.
    for (int round = 0; round < 2; ++round) {
        auto found = mapChecked(location);
        if (found && found->old.version != 0) {
            if (!createIfMissing) {
                return benchError(BenchProblem::OlderVersion, versionsDetail(found->old.version));
            }
            if (auto upgraded = upgrade(location, found->old); !upgraded) {
                return upgraded.error();
            }
            continue;
        }
        if (found) {
            return std::move(found->bench);
        }
        if (found.problem() != BenchProblem::Missing || !createIfMissing) {
            return found.error();
        }
        BoardState carried[OLVANE_DEVICE_COUNT];
        const bool carries = boardsToCarryOver(location, carried);
        if (auto published = createAndPublish(location, carries ? carried : nullptr); !published) {
            return published.error();
        }
    }
    auto found = mapChecked(location);
    if (!found) {
        return found.error();
    }
    if (found->old.version != 0) {
        return benchError(BenchProblem::CannotUpgrade, "it is still there after the upgrade");
    }
    return std::move(found->bench);
}

BenchResult<OpenedBench> recreateBench(const BenchLocation &location, bool evenIfNotABench) {
    struct stat linkStatus {};
    if (lstat(location.path.c_str(), &linkStatus) == 0) {
        if (auto checked = checkMetadata(linkStatus);
            !checked && (checked.problem() == BenchProblem::SymbolicLink ||
                         checked.problem() == BenchProblem::NotRegularFile ||
                         checked.problem() == BenchProblem::ForeignOwner)) {
            return checked.error();
        }
        // Someone's notes that OLVANE_BENCH names by mistake are not a bench to replace.
        if (!evenIfNotABench) {
            if (auto replaceable = checkReplaceable(location); !replaceable) {
                return replaceable.error();
            }
        }
        if (auto old = mapChecked(location)) {
            if (old->bench.mapping) {
                retire(old->bench.mapping.layout());
            } else {
                retireOld(old->old);
            }
        } else if (old.problem() == BenchProblem::ForeignArchitecture) {
            retireForeign(location);
        }
        if (unlink(location.path.c_str()) != 0 && errno != ENOENT) {
            return systemFailure(BenchProblem::CannotCreate, errno);
        }
    } else if (errno != ENOENT) {
        return systemFailure(BenchProblem::CannotOpen, errno);
    }
    if (auto published = createAndPublish(location); !published) {
        return published.error();
    }
    return openBench(location, false);
}

} // namespace olvane::bench
