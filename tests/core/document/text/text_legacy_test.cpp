// The legacy-encoding guess of long files, which shows the detector only the start and scores
// the candidates a piece at a time until one leads clearly: it picks what guessing and scoring
// every candidate over the whole file picks, over the project's text fixtures, the shared
// corpus's text files and long files made from them in each legacy code page; the chosen
// encoding's text is the whole file decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/document/text/encoding.hpp"
#include "core/document/text/text.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::text {
namespace {

namespace fs = std::filesystem;

// The pick of the whole file: the detector over all of it, then every candidate decoded and
// scored whole, ties kept by the earlier one except the detector's own single-byte guess.
std::string whole_file_pick(std::string_view bytes,
                            const encoding::Detector& detector = encoding::system_detector()) {
    constexpr std::string_view kFixed[] = {"windows-1251", "KOI8-R", "IBM866", "windows-1252"};
    const auto guess = detector.guess(bytes);
    bool fixed = false;
    for (auto f : kFixed) fixed |= guess && *guess == f;
    std::vector<std::string> candidates;
    if (fixed) candidates.push_back(*guess);
    for (auto f : kFixed)
        if (!fixed || f != *guess) candidates.emplace_back(f);
    if (guess && !fixed) candidates.push_back(*guess);
    std::string best;
    float best_score = std::numeric_limits<float>::lowest();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const float score = plausibility(encoding::decode(bytes, candidates[k]));
        const bool guess_tie = !fixed && k + 1 == candidates.size() && k >= std::size(kFixed) &&
                               score == best_score && encoding::is_single_byte(candidates[k]);
        if (best.empty() || score > best_score || guess_tie) {
            best = candidates[k];
            best_score = score;
        }
    }
    return best;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Sample {
    std::string what;
    std::string bytes;
};

// Text files of the tree's fixtures and of the shared corpus.
std::vector<Sample> text_files() {
    std::vector<Sample> out;
    const auto add_under = [&](const fs::path& root) {
        if (!fs::exists(root)) return;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const std::string ext = e.path().extension().string();
            if (ext != ".txt" && ext != ".csv" && ext != ".tsv" && ext != ".md" && ext != ".html" && ext != ".htm" &&
                ext != ".json" && ext != ".rtf" && ext != ".xml" && ext != ".dat")
                continue;
            if (e.file_size() > (std::uintmax_t{4} << 20)) continue;
            out.push_back({e.path().string(), slurp(e.path())});
        }
    };
    add_under(fs::path(OVISTO_TEST_DATA));
    add_under(test::shared_corpus("faults"));
    return out;
}

// `text` repeated up to at least `size` bytes.
std::string repeated(std::string_view text, std::size_t size) {
    std::string out;
    if (text.empty()) return out;
    while (out.size() < size) out += text;
    return out;
}

constexpr std::string_view kRussian =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD0\xAD\xD1\x82\xD0\xBE "
    "\xD0\xB4\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB9 \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 "
    "\xD0\xBE \xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x85.\n";
constexpr std::string_view kFrench = "Voil\xC3\xA0 une phrase fran\xC3\xA7" "aise, \xC3\xA9t\xC3\xA9 comme hiver. ";
constexpr std::string_view kTurkish = "ya\xC4\x9F\xC4\xB1z \xC5\x9F" "of\xC3\xB6re ";

TEST(TextLegacyLong, PicksWhatTheWholeFilePicks) {
    std::vector<Sample> samples = text_files();
    ASSERT_FALSE(samples.empty());
    const std::size_t files = samples.size();
    // Long files in each legacy code page, past the detector's start and many pieces.
    const std::size_t kLong = std::size_t{3} << 20;
    struct Made {
        std::string what;
        std::string_view utf8;
        const char* encoding;
    };
    for (const Made& m : {Made{"Russian", kRussian, "windows-1251"}, Made{"Russian", kRussian, "KOI8-R"},
                          Made{"Russian", kRussian, "IBM866"}, Made{"Russian", kRussian, "ISO-8859-5"},
                          Made{"French", kFrench, "windows-1252"}, Made{"Turkish", kTurkish, "windows-1254"}}) {
        const std::string bytes = encoding::encode(repeated(m.utf8, kLong), m.encoding).bytes;
        samples.push_back({m.what + " in " + m.encoding, bytes});
        // A long ASCII start with the legacy text after it, where scoring cannot stop early.
        samples.push_back({m.what + " in " + m.encoding + " after a long ASCII start",
                           repeated("plain words on a line\n", kLong / 2) + bytes.substr(0, 300 * 1024)});
        // One line of no spaces at all, which is one piece.
        std::string no_breaks = bytes.substr(0, 400 * 1024);
        for (char& c : no_breaks)
            if (c == ' ' || c == '\n') c = '.';
        samples.push_back({m.what + " in " + m.encoding + " without a break", no_breaks});
    }
    // The corpus's legacy files grown long.
    for (std::size_t i = 0; i < files; ++i) {
        if (samples[i].bytes.empty()) continue;
        samples.push_back({samples[i].what + " repeated", repeated(samples[i].bytes, kLong)});
    }
    bool saw_legacy_corpus = false;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.what);
        const std::string expected = whole_file_pick(s.bytes);
        EXPECT_EQ(detect_legacy(s.bytes, encoding::system_detector()), expected);
        saw_legacy_corpus |= s.what.ends_with("made-ru_1251.csv") && expected == "windows-1251";
    }
    EXPECT_TRUE(saw_legacy_corpus) << "the shared corpus's windows-1251 file";
}

struct FixedGuess final : encoding::Detector {
    std::optional<std::string> answer;
    explicit FixedGuess(std::optional<std::string> a) : answer(std::move(a)) {}
    std::optional<std::string> guess(std::string_view) const override { return answer; }
};

// A guess that is no single-byte code page is decoded and scored whole, and the others then
// scored to the end as well: a start's scores say nothing against a whole file's.
TEST(TextLegacyLong, AMultiByteGuessIsWeighedAgainstWholeScores) {
    const std::size_t kLong = std::size_t{2} << 20;
    for (const char* guess : {"Shift_JIS", "GB18030", "EUC-KR", "Big5"}) {
        for (const char* encoding : {"windows-1251", "KOI8-R", "windows-1252"}) {
            SCOPED_TRACE(std::string(encoding) + " guessed as " + guess);
            const std::string_view utf8 = std::string_view(encoding) == "windows-1252" ? kFrench : kRussian;
            const std::string bytes = encoding::encode(repeated(utf8, kLong), encoding).bytes;
            const FixedGuess detector{std::string(guess)};
            EXPECT_EQ(detect_legacy(bytes, detector), whole_file_pick(bytes, detector));
        }
    }
}

// The chosen encoding's text is the whole file's, every byte decoded once in order.
TEST(TextLegacyLong, DecodesTheWholeFile) {
    const std::string utf8 = repeated(kRussian, std::size_t{2} << 20) + "\xD0\x9A\xD0\xBE\xD0\xBD\xD0\xB5\xD1\x86";
    const std::string bytes = encoding::encode(utf8, "windows-1251").bytes;
    const DecodedText d = decode(bytes);
    EXPECT_EQ(d.encoding.encoding, "windows-1251");
    EXPECT_TRUE(d.text == utf8);
}

}  // namespace
}  // namespace ovisto::document::text
