// Runs every fuzz target's entry point once over the first seed of its corpus (by name), so a
// build that cannot link a target, or an entry that crashes on its own seed, fails under CTest.
//   fuzz_entries CORPUS_ROOT
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_entries CORPUS_ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    int failed = 0;
    for (const auto& entry : ovisto::fuzz::entries()) {
        std::vector<std::filesystem::path> seeds;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(root / entry.corpus, ec))
            if (f.is_regular_file()) seeds.push_back(f.path());
        if (seeds.empty()) {
            std::fprintf(stderr, "%s: no seed in %s\n", entry.target, (root / entry.corpus).c_str());
            ++failed;
            continue;
        }
        const auto first = *std::min_element(seeds.begin(), seeds.end());
        std::ifstream in(first, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int rc = entry.one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::printf("%s: %s (%zu bytes): %s\n", entry.target, first.filename().c_str(), bytes.size(),
                    rc == 0 ? "ok" : "rejected");
        if (rc != 0) ++failed;
    }
    std::printf("%zu entry points, %d failed\n", ovisto::fuzz::entries().size(), failed);
    return failed == 0 ? 0 : 1;
}
