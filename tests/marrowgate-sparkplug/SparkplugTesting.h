// SPDX-License-Identifier: MIT
// What the payload codec's tests share: one text form of a payload, for comparing what was
// meant with what a decoder read (ours, or Eclipse Tahu's through tahu_judge.js, which
// prints the same form); a folder of the test's own for the bytes handed to a judge; and
// running a judge to its end.
//
// The text form, a line per payload and per metric:
//   payload timestamp=T seq=S
//   metric name=N alias=A timestamp=T type=Boolean value=V
// with - for a field that is absent; a name or a string value as "text" when every byte is
// printable ASCII, else as hex:... of its bytes; value=null for is_null.
#pragma once

#include <Latin1Text.h>
#include <SparkplugPayload.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace sparkplug_testing {

inline std::string textOf(std::string_view bytes) {
    bool printable = true;
    for (const char c : bytes) {
        printable = printable && c >= 0x20 && c <= 0x7E;
    }
    if (printable) {
        return "\"" + std::string(bytes) + "\"";
    }
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex = "hex:";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

template <class Number> std::string numberOrDash(const std::optional<Number> &number) {
    return number ? std::to_string(*number) : "-";
}

inline std::string payloadLine(std::optional<uint64_t> timestamp, std::optional<uint64_t> seq) {
    return "payload timestamp=" + numberOrDash(timestamp) + " seq=" + numberOrDash(seq) + "\n";
}

inline std::string metricLine(const std::optional<std::string> &name, std::optional<uint64_t> alias,
                              std::optional<uint64_t> timestamp, std::optional<uint32_t> type,
                              const std::string &value) {
    return "metric name=" + (name ? textOf(*name) : "-") + " alias=" + numberOrDash(alias) +
           " timestamp=" + numberOrDash(timestamp) +
           " type=" + (type ? sparkplug::dataTypeName(*type) : "-") + " value=" + value + "\n";
}

// What was meant.
inline std::string describe(const sparkplug::Payload &payload) {
    std::string text = payloadLine(payload.timestamp, payload.seq);
    for (const sparkplug::Metric &metric : payload.metrics) {
        const std::string value = std::visit(
            [](const auto &held) -> std::string {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, sparkplug::Null>) {
                    return "null";
                } else if constexpr (std::is_same_v<Held, bool>) {
                    return held ? "true" : "false";
                } else if constexpr (std::is_same_v<Held, std::string>) {
                    return textOf(held);
                } else {
                    return std::to_string(held);
                }
            },
            metric.value);
        text += metricLine(metric.name, metric.alias, metric.timestamp,
                           static_cast<uint32_t>(sparkplug::typeOf(metric.value)), value);
    }
    return text;
}

// What our decoder read: an integer as its type says (Int64 signed), a value of a kind that
// no command takes as other:FIELD, a metric without any value as none.
inline std::string describe(const sparkplug::CommandPayload &payload) {
    std::string text = payloadLine(payload.timestamp, payload.seq);
    for (const sparkplug::CommandMetric &metric : payload.metrics) {
        const bool isInt64 = metric.datatype == static_cast<uint32_t>(sparkplug::DataType::Int64);
        const std::string value = std::visit(
            [isInt64](const auto &held) -> std::string {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, sparkplug::NoValue>) {
                    return "none";
                } else if constexpr (std::is_same_v<Held, sparkplug::Null>) {
                    return "null";
                } else if constexpr (std::is_same_v<Held, bool>) {
                    return held ? "true" : "false";
                } else if constexpr (std::is_same_v<Held, sparkplug::IntValue>) {
                    return std::to_string(held.value);
                } else if constexpr (std::is_same_v<Held, sparkplug::LongValue>) {
                    return isInt64 ? std::to_string(static_cast<int64_t>(held.value))
                                   : std::to_string(held.value);
                } else if constexpr (std::is_same_v<Held, sparkplug::StringValue>) {
                    return textOf(held.value);
                } else {
                    return "other:" + std::string(held.field);
                }
            },
            metric.value);
        text += metricLine(metric.name, metric.alias, metric.timestamp, metric.datatype, value);
    }
    return text;
}

inline std::string describe(const sparkplug::CommandDecoding &decoding) {
    return decoding.payload ? describe(*decoding.payload) : "error: " + decoding.error;
}

inline std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Every byte from 0 to 255, as a board's name may hold them: its UTF-8 is 384 bytes.
inline std::string everyByte() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// A folder of the test's own, removed at its end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = std::filesystem::temp_directory_path() / "sparkplug-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }

    // Writes bytes to the file name in the folder, and gives its path.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::string file = path_ + "/" + name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + file);
        }
        return file;
    }

private:
    std::string path_;
};

// Runs a judge to its end, with the file input (if any) on its standard input, and gives
// what it printed. A judge that fails, or is still running after a minute, fails the test
// with what it said.
inline std::string judgeOutput(const std::string &program, std::vector<std::string> arguments,
                               const ScratchFolder &folder,
                               const std::string &input = "/dev/null") {
    const std::string out = folder.path() + "/judge.out";
    const std::string err = folder.path() + "/judge.err";
    arguments.insert(arguments.begin(), program);
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &word : arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not finish within a minute";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto contents = [](const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << program << " failed (wait status " << status << "):\n" << contents(err);
    }
    return contents(out);
}

} // namespace sparkplug_testing
