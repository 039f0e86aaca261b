// SPDX-License-Identifier: MIT
// Runs a fuzz target's entry point over saved inputs, without libFuzzer: the normal build
// compiles every target this way, so a change that breaks one fails the build at once, and
// CTest replays the committed seeds (under the sanitizers too, in the sanitized build).
//   NAME_replay PATH...    each PATH a file or a folder of files, replayed in name order
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size);
// Optional in a target, as libFuzzer has it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsUnder(const fs::path &path) {
    if (!fs::is_directory(path)) {
        return {path};
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool readAll(const fs::path &path, std::vector<uint8_t> &bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    // The targets make their files under TMPDIR: a folder of the replay's own, removed at
    // the end.
    const char *temporary = std::getenv("TMPDIR");
    std::string scratch = std::string(temporary != nullptr ? temporary : "/tmp") + "/replay-XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr) {
        std::perror("replay: cannot make a scratch folder");
        return 1;
    }
    setenv("TMPDIR", scratch.c_str(), 1);
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }

    std::size_t replayed = 0;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> inputs = inputsUnder(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "replay: no inputs in %s\n", argv[i]);
            status = 1;
        }
        for (const fs::path &input : inputs) {
            std::vector<uint8_t> bytes;
            if (!readAll(input, bytes)) {
                std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
                status = 1;
                continue;
            }
            // A target aborts on the first failed check; the name says which input did it.
            std::fprintf(stderr, "replay: %s\n", input.c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (status == 0) {
        std::fprintf(stderr, "replay: %zu inputs, no fault\n", replayed);
    }
    return status;
}
