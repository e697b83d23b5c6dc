// Finding misspelt words in about 1 MB of English and of Russian text (the word lists' own
// words, every seventh one misspelt) against `hunspell -l` on the same files, in the same run.
// The command loads its dictionary on every start, so its time on an empty file is measured
// too: the difference is its checking time alone. Timed command; never run as a test.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/machine_context.hpp"
#include "core/spell/speller.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Times each call of f by wall clock and returns the middle of the sorted times: with 5 runs that
// is t[2], the third smallest, so one slow outlier does not move it. An even count gives the upper
// of the two middle values. The count must be at least 1, since an empty t has no element to
// return.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    using namespace ovisto;
    std::printf("nproc %u, simd %s, threads 1\n", std::thread::hardware_concurrency(), bench::simd_flags().c_str());
    test::TempDir dir;
    constexpr int kRuns = 5;
    int status = 0;
    for (const char* stem : {"en_US", "ru_RU"}) {
        const fs::path base = test::hunspell_dir() / stem;
        // Both dictionary files are read before any clock starts, so the build time below leaves
        // out disk reading, while the command's own time includes it.
        const std::string aff = test::read_all_bytes(base.string() + ".aff");
        const std::string dic = test::read_all_bytes(base.string() + ".dic");
        const std::string text = test::make_text(test::dictionary_words(base.string() + ".dic"), 1'000'000);
        {
            // Opening with "wb" truncates, so the second language replaces the first one's text.
            // Closing flushes the data before the command reads the file.
            std::FILE* f = std::fopen((dir / "in.txt").c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            f = std::fopen((dir / "empty.txt").c_str(), "wb");
            std::fclose(f);
        }
        // Declared outside the timed lambda so that the last build survives for the checking
        // below. From the second run on, the time also includes destroying the previous speller.
        std::optional<spell::Speller> speller;
        const double load = median_ms(3, [&] {
            speller.reset();
            auto s = spell::Speller::from_bytes(stem, spell::Apostrophes::Plain, aff, dic);
            if (s) speller.emplace(std::move(*s));
        });
        if (!speller) {
            std::printf("%s: the dictionary did not load\n", stem);
            return 1;
        }
        std::size_t found = 0;
        const double ours = median_ms(kRuns, [&] { found = speller->misspelled(text).size(); });
        bool ok = true;
        std::size_t listed = 0;
        // With -l the command prints one misspelt word per line, so its line count can be compared
        // with found.
        const std::vector<std::string> cmd = {"hunspell", "-i", "UTF-8", "-l", "-d", base.string()};
        const double theirs = median_ms(kRuns, [&] {
            listed = test::lines_of(test::run_with_input(cmd, dir / "in.txt", dir / "out.txt", ok)).size();
        });
        const double theirs_empty = median_ms(kRuns, [&] { test::run_with_input(cmd, dir / "empty.txt", dir / "out0.txt", ok); });
        if (!ok) {
            std::printf("%s: the hunspell command failed (scripts/deps.sh installs it)\n", stem);
            return 1;
        }
        // Noise can make the empty run the slower one: 40.0 - 41.0 would give -1.0. The floor
        // keeps the divisor below positive.
        const double theirs_check = std::max(theirs - theirs_empty, 0.001);
        std::printf("%s: %zu bytes, %zu misspelt (command: %zu)\n", stem, text.size(), found, listed);
        std::printf("  misspelled: %.1f ms; dictionary build: %.1f ms\n", ours, load);
        std::printf("  hunspell -l: %.1f ms in all, %.1f ms on an empty file, so %.1f ms checking\n", theirs,
                    theirs_empty, theirs_check);
        // With ours 60, load 100, theirs 200 and theirs_empty 120, checking takes 80 and the
        // ratios are 60/80 = 0.75 and 160/200 = 0.80.
        std::printf("  ratio misspelled / command checking: %.2f (target <= 1.2); build+check / command: %.2f\n",
                    ours / theirs_check, (ours + load) / theirs);
        // Differing counts fail the run but let the next language go ahead; a missed time target
        // leaves the status alone.
        if (found != listed) status = 1;
    }
    return status;
}
