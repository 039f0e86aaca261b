// SPDX-License-Identifier: MIT
// Running olvanectl (or any program) as a real child process: to completion with its
// output captured, or in the background to be signalled and reaped with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct ProcessResult {
    int exitStatus = -1; // -1 unless the process exited normally
    std::string out;
    std::string err;
};

class Subprocess {
public:
    // Starts program with arguments; its stdout and stderr go to files in outputDirectory.
    Subprocess(const std::string &program, const std::vector<std::string> &arguments,
               const std::string &outputDirectory) {
        static int sequence = 0;
        const std::string stem = outputDirectory + "/process-" + std::to_string(sequence++);
        outPath_ = stem + ".out";
        errPath_ = stem + ".err";
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        for (auto &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            throw std::runtime_error("cannot start " + program);
        }
    }

    ~Subprocess() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { kill(pid_, number); }

    // Waits for the end until the deadline; nullopt if it is still running by then.
    std::optional<ProcessResult> waitFor(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reaped_ = true;
        ProcessResult result;
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(outPath_);
        result.err = readFile(errPath_);
        return result;
    }

    std::string outputSoFar() const { return readFile(outPath_); }

private:
    static std::string readFile(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string outPath_;
    std::string errPath_;
};

// Runs olvanectl to its end (generous deadline: these commands finish at once).
inline ProcessResult runOlvanectl(const std::vector<std::string> &arguments,
                                  const std::string &outputDirectory) {
    Subprocess process(OLVANECTL_PATH, arguments, outputDirectory);
    auto result = process.waitFor(std::chrono::seconds(60));
    if (!result) {
        throw std::runtime_error("olvanectl did not finish");
    }
    return *result;
}
