// SPDX-License-Identifier: MIT
#include "BdSeqStore.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sparkplug {

namespace {

// Works out the file that holds one node's bdSeq and moves the number on by one at each call of
// next. The constructor only fixes the path, which fileName builds from the percent-encoded group
// and node. The first next reads the old number through readKept, and each next hands the new one
// to keep, which replaces the file by way of a temporary. Trouble with the file costs at most the
// memory across a restart: an unusable number counts as none, and what keep throws is caught and
// printed.
constexpr int64_t kBdSeqModulus = 256;
// Below NAME_MAX (255) with room for the suffix of the temporary file.
constexpr size_t kMaxEncodedIds = 180;

// Appends to name, so fileName can build both ids in one string. "a/b" comes out as "a%2Fb".
void encodeInto(std::string &name, std::string_view id) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (const char c : id) {
        // Through unsigned char, because a negative char would give a negative shift result and
        // index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
        if (plain) {
            name += c;
        } else {
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        }
    }
}

// FNV-1a, 64 bits: the same on every build, unlike std::hash.
uint64_t fnv1a(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ULL) {
    for (const char c : bytes) {
        // The cast stops a byte above 0x7F from being sign-extended into the upper bits of the
        // hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Takes the reason from errno as it stands, so a caller that cleans up first must put errno back
// before calling.
[[noreturn]] void fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// file_ is built from the member directory_, not from the parameter, which has been moved from by
// then. This relies on directory_ being declared before file_ in the class.
BdSeqStore::BdSeqStore(std::filesystem::path directory, std::string_view group,
                       std::string_view node)
    : directory_(std::move(directory)), file_(directory_ / fileName(group, node)) {}

std::filesystem::path BdSeqStore::defaultDirectory() {
    const char *stateHome = std::getenv("XDG_STATE_HOME");
    // The test for a leading '/' also turns away an empty value, whose first character is the
    // terminating null.
    if (stateHome != nullptr && stateHome[0] == '/') {
        return std::filesystem::path(stateHome) / "marrowgate-sparkplug";
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw std::runtime_error(
            "no state directory: neither XDG_STATE_HOME nor HOME is an absolute path");
    }
    return std::filesystem::path(home) / ".local" / "state" / "marrowgate-sparkplug";
}

// Group "a/b" with node "n.1" gives "a%2Fb.n%2E1.bdseq".
std::string BdSeqStore::fileName(std::string_view group, std::string_view node) {
    std::string ids;
    encodeInto(ids, group);
    // '.' is always encoded in an id, so this one parts them.
    ids += '.';
    encodeInto(ids, node);
    if (ids.size() > kMaxEncodedIds) {
        // Sixteen hexadecimal digits and the terminating null. Passing one hash as the start of
        // the next is the same as hashing the joined bytes, so without the length nothing would
        // mark where the group ends.
        std::array<char, 17> hash{};
        // The group's length goes in too, so that ("ab", "c") and ("a", "bc") differ.
        const uint64_t sum = fnv1a(node, fnv1a(group, fnv1a(std::to_string(group.size()))));
        std::snprintf(hash.data(), hash.size(), "%016llx", static_cast<unsigned long long>(sum));
        // Leaves 163 characters, so that '~' and 16 digits bring the name back to 180. An encoded
        // id never holds a bare '~', so a shortened name cannot equal an unshortened one.
        ids.resize(kMaxEncodedIds - 17);
        // A cut may split a %XX; the hash keeps the name distinct all the same.
        ids += '~';
        ids += hash.data();
    }
    return ids + ".bdseq";
}

std::optional<int64_t> BdSeqStore::readKept() const {
    std::ifstream in(file_);
    if (!in) {
        return std::nullopt; // nothing kept yet
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    // One number from 0 to 255 and a newline, as keep writes it.
    const bool digits = content.size() >= 2 && content.size() <= 4 && content.back() == '\n' &&
                        content.find_first_not_of("0123456789") == content.size() - 1;
    // The pattern still lets "999" through, so the range is tested on the number itself. The size
    // test comes first there, which keeps back() off an empty string.
    const long value = digits ? std::strtol(content.c_str(), nullptr, 10) : -1;
    if (value < 0 || value >= kBdSeqModulus) {
        std::fprintf(stderr,
                     "marrowgate-sparkplug: the state file %s holds no bdSeq; taken as none, "
                     "so bdSeq starts at 0\n",
                     file_.c_str());
        return std::nullopt;
    }
    return value;
}

void BdSeqStore::keep(int64_t bdSeq) const {
    // An existing directory is the usual case and not an error. A missing parent makes mkdir fail
    // too, and then the whole path is made below.
    if (mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) {
        // The parents too: ~/.local/state may not exist yet on a fresh account.
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        if (error) {
            throw std::system_error(error,
                                    "cannot make the state directory " + directory_.string());
        }
        // create_directories takes no mode, so the last directory is narrowed to 0700 afterwards.
        // A failure here is ignored.
        std::filesystem::permissions(directory_, std::filesystem::perms::owner_all, error);
    }
    // The process id keeps the temporaries of two running processes apart.
    const std::filesystem::path temporary =
        file_.string() + ".new-" + std::to_string(static_cast<long>(getpid()));
    const std::string text = std::to_string(bdSeq) + "\n";
    {
        FileDescriptor out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            fail("cannot write " + temporary.string());
        }
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // a file without its content. The steps stop at the first that fails.
        if (write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            fsync(out.get()) != 0 || out.closeNow() != 0) {
            // unlink may overwrite errno, and fail reports from it.
            const int error = errno;
            unlink(temporary.c_str());
            errno = error;
            fail("cannot write " + temporary.string());
        }
    }
    if (std::rename(temporary.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        fail("cannot rename " + temporary.string() + " to " + file_.string());
    }
    // The rename itself is kept once the directory is.
    const FileDescriptor directory(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // By now the new file is in place, so a directory that cannot be opened is not treated as a
    // failure.
    if (directory.get() >= 0) {
        fsync(directory.get());
    }
}

int64_t BdSeqStore::next() {
    // read_ is separate from last_ because an empty last_ can also mean that the file was read and
    // held no number.
    if (!read_) {
        last_ = readKept();
        read_ = true;
    }
    // A kept 41 gives 42, a kept 255 gives 0, and nothing kept gives 0.
    const int64_t bdSeq = last_ ? (*last_ + 1) % kBdSeqModulus : 0;
    // Set before keep is tried, so the count moves on even when the write throws.
    last_ = bdSeq;
    try {
        keep(bdSeq);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marrowgate-sparkplug: bdSeq %lld is not kept across a restart: %s\n",
                     static_cast<long long>(bdSeq), error.what());
    }
    return bdSeq;
}

} // namespace sparkplug
