// Runs a fuzz target without libFuzzer over the inputs it is given (files, or
// folders whose regular files are taken in name order): the regression run of
// the corpora. A fault shows as a crash, an uncaught exception or a sanitizer
// report, as under the fuzzer. Every target is linked in, each entry point
// compiled under the name mivora_fuzz_<target> (fuzz/CMakeLists.txt).
//   fuzz_replay <target> <file or folder>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

#define MIVORA_FUZZ_TARGET(name) extern "C" int mivora_fuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef MIVORA_FUZZ_TARGET

namespace {

struct NamedTarget {
    std::string_view name;
    FuzzTarget run;
};

constexpr NamedTarget kTargets[] = {
#define MIVORA_FUZZ_TARGET(name) {#name, mivora_fuzz_##name},
#include "fuzz_targets.inc"
#undef MIVORA_FUZZ_TARGET
};

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const NamedTarget* target = nullptr;
    if (argc > 1) {
        auto found = std::find_if(std::begin(kTargets), std::end(kTargets),
                                  [&](const NamedTarget& known) { return known.name == argv[1]; });
        if (found != std::end(kTargets)) target = found;
    }
    if (!target) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
        for (const NamedTarget& known : kTargets)
            std::fprintf(stderr, " %.*s", static_cast<int>(known.name.size()), known.name.data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        fs::path path = argv[i];
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::printf("%s\n", path.filename().c_str());
        std::fflush(stdout);
        target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs\n", inputs.size());
    return 0;
}
