// SPDX-License-Identifier: MIT
// The bdSeq of a node, kept across restarts: a will from before a crash that the broker
// delivers late names the old bdSeq, so that no subscriber takes it for the death of the
// new session. One file per group and node id in the state directory, holding the bdSeq of
// the last CONNECT in decimal; written atomically (a temporary in the same directory,
// fsync, rename), so that a crash leaves the old number or the new one, never half of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sparkplug {

class BdSeqStore {
public:
    // The file of this group and node in directory, which is made (mode 0700) at the first
    // write if missing. Nothing is read yet.
    BdSeqStore(std::filesystem::path directory, std::string_view group, std::string_view node);

    // $XDG_STATE_HOME/marrowgate-sparkplug, or ~/.local/state/marrowgate-sparkplug when
    // XDG_STATE_HOME is unset, empty or not absolute (as the XDG base directories say).
    // Throws std::runtime_error when neither it nor HOME is usable.
    static std::filesystem::path defaultDirectory();

    // The bdSeq of the next CONNECT: one more than the last one used (read from the file the
    // first time, 0 when it holds none), wrapping at 256; kept in the file before it is
    // returned, so that the will that carries it is never sent before it is kept. A file
    // that cannot be written is reported on standard error and the count goes on in memory.
    int64_t next();

    const std::filesystem::path &file() const { return file_; }

    // The file's name for a group and a node id: every byte but letters, digits, '-' and
    // '_' written as %XX, so that any ids ("..", "a/b", bytes beyond ASCII) give a name of
    // one component, and distinct ids distinct names. Ids too long for a file name are cut
    // and told apart by a hash of the whole.
    static std::string fileName(std::string_view group, std::string_view node);

private:
    std::optional<int64_t> readKept() const;
    void keep(int64_t bdSeq) const;

    std::filesystem::path directory_;
    std::filesystem::path file_;
    std::optional<int64_t> last_;
    bool read_ = false;
};

} // namespace sparkplug
