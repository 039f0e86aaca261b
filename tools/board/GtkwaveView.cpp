// SPDX-License-Identifier: MIT
#include "GtkwaveView.h"

#include "BoardNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

namespace board {

namespace {

// GTKWave's window as the save file sizes it, and the part of its width that the waves
// get: GTKWave 3.3 gives them 996 pixels of a window 1200 wide with the signal search tree
// folded and 140 for the names. The zoom assumes a little less, so that the whole trace
// fits however the desktop draws the window's frame.
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 900;
constexpr int kNamesWidth = 140;
constexpr double kWaveWidthPixels = 950;

// GTKWave's zoom z shows 2^-z time units in 200 pixels; 0 is its largest magnification.
double zoomFor(uint64_t spanUs) {
    const double unitsPerFrame =
        static_cast<double>(std::max<uint64_t>(spanUs, 1)) * 200.0 / kWaveWidthPixels;
    return std::min(0.0, -std::log2(unitsPerFrame));
}

// The trace flags of GTKWave's save files, in hexadecimal after '@': a 1-bit wire drawn as
// a binary value, right-justified; the blank rows that open and close a group.
constexpr const char *kWireFlags = "@28\n";
constexpr const char *kGroupStartFlags = "@800200\n";
constexpr const char *kGroupEndFlags = "@1000200\n";
// GTKWave's colours by number: directions orange and tristate red, apart from the levels.
constexpr const char *kDirectionColour = "[color] 2\n";
constexpr const char *kTristateColour = "[color] 1\n";

std::string wire(std::string_view name) {
    return std::string(kTraceScope) + "." + std::string(name) + "\n";
}

std::string viewText(const std::string &tracePath, const std::string &viewPath, TraceWires wires,
                     uint64_t endUs) {
    char zoom[64];
    std::snprintf(zoom, sizeof zoom, "*%f", zoomFor(endUs));
    std::string text = std::string(kGtkwaveViewMark) + "\n";
    text += "[dumpfile] \"" + tracePath + "\"\n";
    text += "[savefile] \"" + viewPath + "\"\n";
    text += "[timestart] 0\n";
    text += "[size] " + std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight) + "\n";
    text += "[pos] -1 -1\n";
    // The zoom, then the primary marker and the 26 named ones, none of them set.
    text += zoom;
    for (int marker = 0; marker < 27; ++marker) {
        text += " -1";
    }
    text += "\n[sst_expanded] 0\n";
    text += "[signals_width] " + std::to_string(kNamesWidth) + "\n";
    const bool directionsAndTristate = wires == TraceWires::LevelsDirectionsAndTristate;
    if (directionsAndTristate) {
        text += std::string(kWireFlags) + kTristateColour + wire(kTristateWireName);
    }
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // Appended piece by piece: GCC 12 at -O3 takes "-" + std::string(...) for a copy
        // that may overlap itself (a false -Wrestrict inside operator+).
        std::string group = "-";
        group += portName(port);
        group += '\n';
        text += kGroupStartFlags + group + kWireFlags;
        if (directionsAndTristate) {
            text += kDirectionColour + wire(portOutputWireName(port));
        }
        for (std::size_t bit = 0; bit < OLVANE_LINES_PER_PORT; ++bit) {
            text += wire(lineWireName(port * OLVANE_LINES_PER_PORT + bit));
        }
        text += kGroupEndFlags + group;
    }
    return text;
}

// Whether the file at path may be replaced: there is none, or it is a regular file that
// starts with our mark. A symbolic link is never ours, whatever it points to.
bool isOursOrMissing(const std::string &path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(status.st_mode)) {
        return false;
    }
    std::ifstream file(path);
    std::string firstLine;
    std::getline(file, firstLine);
    return firstLine == kGtkwaveViewMark;
}

// Writes text to path through a file beside it, renamed over it; the error, or nothing.
std::string replaceFile(const std::string &path, const std::string &text) {
    // One of ours, left by a run of this process id that was killed, goes first.
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::strerror(errno);
    }
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0 || errno != EINTR) {
            error = written == 0 ? EIO : errno;
        }
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    return "";
}

} // namespace

GtkwaveView::GtkwaveView(std::string tracePath, TraceWires wires)
    : tracePath_(std::move(tracePath)), path_(tracePath_ + ".gtkw"), wires_(wires) {}

std::string GtkwaveView::write(uint64_t endUs) {
    std::string problem = problemWriting(endUs);
    if (problem == lastProblem_) {
        return ""; // said already
    }
    lastProblem_ = problem;
    return problem;
}

std::string GtkwaveView::problemWriting(uint64_t endUs) {
    if (leftAlone_) {
        return lastProblem_;
    }
    // A trace into a pipe or a device (--vcd /dev/stdout) has nothing for GTKWave to load
    // again, and no directory of its own for a view.
    struct stat trace {};
    if (stat(tracePath_.c_str(), &trace) != 0 || !S_ISREG(trace.st_mode)) {
        leftAlone_ = true;
        return "";
    }
    if (!isOursOrMissing(path_)) {
        leftAlone_ = true;
        return path_ + " is not a view that olvanectl or marrowgate-dio wrote: left as it is, "
                       "and no view of this trace written";
    }
    std::error_code error;
    const std::string tracePath = std::filesystem::absolute(tracePath_, error).lexically_normal();
    if (error) {
        return "cannot write the GTKWave view " + path_ + ": " + error.message();
    }
    if (tracePath.find_first_of("\"\n") != std::string::npos) {
        leftAlone_ = true;
        return "cannot write the GTKWave view " + path_ +
               ": a save file cannot name a trace whose path holds a double quote or a line "
               "break";
    }
    if (const std::string failure =
            replaceFile(path_, viewText(tracePath, tracePath + ".gtkw", wires_, endUs));
        !failure.empty()) {
        return "cannot write the GTKWave view " + path_ + ": " + failure;
    }
    return "";
}

} // namespace board
