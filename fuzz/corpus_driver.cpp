// Runs every file of the folders (or the files) it is given once through the fuzz target, so that a
// seed corpus and the crashes found so far serve as a regression test without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        static_cast<void>(std::fprintf(stderr, "cannot read %s\n", path.c_str()));
        return false;
    }
    // A buffer of exactly the input's size, so that a read past its end is seen under AddressSanitizer.
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument = argv[i];
        std::vector<std::filesystem::path> paths;
        std::error_code error;
        if (std::filesystem::is_directory(argument, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
                if (entry.is_regular_file()) paths.push_back(entry.path());
            }
        } else {
            paths.push_back(argument);
        }
        std::sort(paths.begin(), paths.end());
        if (error || paths.empty()) {
            static_cast<void>(std::fprintf(stderr, "no inputs in %s\n", argument.c_str()));
            return 1;
        }
        for (const auto& path : paths) {
            if (!runFile(path)) return 1;
            ++count;
        }
    }
    std::printf("%zu inputs passed\n", count);
    return count > 0 ? 0 : 1;
}
