// SPDX-License-Identifier: MIT
// What wires cost DIO_ReadAll: each call timed on its own, its mean, p50 and p99, on a real
// shared bench (a temporary OLVANE_BENCH file), in three settings:
//   idle:   board 0 read, nothing else on the bench (the polling path as it always was);
//   source: board 1 read while a thread writes every line of board 0, all outputs, at 1 kHz;
//   wired:  the same, with 48 wires from board 0's lines to board 1's, whose changes the
//           reads of board 1 apply as they fall due.
// It calls only the five functions and olvanectl, so that the same program measures an older
// library (LD_LIBRARY_PATH) with its own olvanectl, which knows no wires: then "wired" is
// left out.
//
// usage: benchmark_wire_read_cost OLVANECTL [SECONDS]
#include <OLVANE.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Runs olvanectl with the words given; true when it exits 0.
bool olvanectl(const std::string &program, std::vector<std::string> words) {
    words.insert(words.begin(), program);
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A bench of its own for one setting, removed at the end.
class TemporaryBench {
public:
    TemporaryBench() {
        std::string pattern = std::filesystem::temp_directory_path() / "olvane-wires-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        directory_ = pattern;
        setenv("OLVANE_BENCH", (directory_ + "/bench").c_str(), 1);
        if (GetDevices() != 1) {
            throw std::runtime_error("the new bench does not hold its board");
        }
    }
    TemporaryBench(const TemporaryBench &) = delete;
    TemporaryBench &operator=(const TemporaryBench &) = delete;
    ~TemporaryBench() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    std::string directory_;
};

// Board 0 all outputs, every line written once a millisecond, until stopped.
class Source {
public:
    Source() {
        const uint16_t allOutputs = OLVANE_ALL_PORTS_MASK;
        const uint8_t latches[OLVANE_PORT_COUNT] = {};
        if (DIO_Configure(0, 0, &allOutputs, latches) != OLVANE_OK) {
            throw std::runtime_error("cannot configure board 0");
        }
        thread_ = std::thread([this] {
            uint64_t next = nowNs();
            for (int32_t level = 1; !stop_.load(std::memory_order_relaxed); level ^= 1) {
                for (int32_t line = 0; line < static_cast<int32_t>(OLVANE_LINE_COUNT); ++line) {
                    DIO_Write1(0, line, level);
                }
                next += 1'000'000;
                const timespec until{static_cast<time_t>(next / 1'000'000'000u),
                                     static_cast<long>(next % 1'000'000'000u)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            }
        });
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Figures {
    double meanNs;
    uint64_t p50Ns;
    uint64_t p99Ns;
    std::size_t calls;
};

// DIO_ReadAll of a board, each call timed, for the given time.
Figures timeReads(int32_t index, double seconds) {
    std::vector<uint64_t> times;
    times.reserve(1 << 24);
    uint8_t levels[OLVANE_PORT_COUNT];
    const uint64_t endNs = nowNs() + static_cast<uint64_t>(seconds * 1e9);
    uint64_t before = nowNs();
    while (before < endNs && times.size() < times.capacity()) {
        if (DIO_ReadAll(index, levels) != OLVANE_OK) {
            throw std::runtime_error("DIO_ReadAll failed");
        }
        const uint64_t after = nowNs();
        times.push_back(after - before);
        before = after;
    }
    double sum = 0;
    for (const uint64_t t : times) {
        sum += static_cast<double>(t);
    }
    std::sort(times.begin(), times.end());
    return {sum / static_cast<double>(times.size()), times[times.size() / 2],
            times[times.size() * 99 / 100], times.size()};
}

void print(const char *setting, const Figures &f) {
    std::printf("%-8s DIO_ReadAll mean %7.1f ns  p50 %6llu ns  p99 %6llu ns  (%zu calls)\n",
                setting, f.meanNs, static_cast<unsigned long long>(f.p50Ns),
                static_cast<unsigned long long>(f.p99Ns), f.calls);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: benchmark_wire_read_cost OLVANECTL [SECONDS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const double seconds = argc == 3 ? std::atof(argv[2]) : 2.0;
    try {
        {
            TemporaryBench bench;
            print("idle", timeReads(0, seconds));
        }
        {
            TemporaryBench bench;
            if (!olvanectl(program, {"plug", "1"})) {
                throw std::runtime_error("olvanectl plug 1 failed");
            }
            Source source;
            print("source", timeReads(1, seconds));
        }
        TemporaryBench bench;
        if (!olvanectl(program, {"plug", "1"})) {
            throw std::runtime_error("olvanectl plug 1 failed");
        }
        for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
            if (!olvanectl(program,
                           {"wire", "0:" + std::to_string(line), "1:" + std::to_string(line)})) {
                std::printf("wired    (this olvanectl makes no wires)\n");
                return 0;
            }
        }
        Source source;
        print("wired", timeReads(1, seconds));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark_wire_read_cost: %s\n", error.what());
        return 1;
    }
    return 0;
}
