// Writes the generated stand-in for the published checkpoint.
//   tesmo-make-checkpoint OUT.safetensors [--omit NAME]... [--broken-header] [--unmarked] [--seed N]
// The file is marked as generated in its metadata unless --unmarked (for tests
// that need a file standing in for the published one).
#include "CheckpointGenerator.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    tesmo::CheckpointGenerator::Options options;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--omit" && i + 1 < argc)
                options.omit.emplace_back(argv[++i]);
            else if (arg == "--broken-header")
                options.brokenHeader = true;
            else if (arg == "--unmarked")
                options.unmarked = true;
            else if (arg == "--seed" && i + 1 < argc)
                options.seed = std::stoull(argv[++i]);
            else if (out.empty() && !arg.starts_with("--"))
                out = arg;
            else
                out.clear(), i = argc;
        }
        if (out.empty()) {
            std::fprintf(stderr, "usage: %s OUT.safetensors [--omit NAME]... [--broken-header] [--unmarked] [--seed N]\n", argv[0]);
            return 2;
        }
        const std::filesystem::path path(out);
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path());
        tesmo::CheckpointGenerator::write(path, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
