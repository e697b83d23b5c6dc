// Every Word, OpenDocument and RTF file of the shared corpus saved by us in each other format:
// LibreOffice's text of what we saved against its text of the source, the words in order. Each
// format's test prints how many files keep LibreOffice's words and names those that do not,
// with how alike they are; the count may not fall below what the saves already reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/document/io.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKinds[] = {"docx", "odt", "rtf"};
constexpr const char* kTextFilter = "txt:Text (encoded):UTF8";

struct Source {
    fs::path path;
    std::string kind;
    std::string name() const { return kind + "/" + path.filename().string(); }
};

std::vector<Source> sources() {
    std::vector<Source> out;
    for (const char* kind : kKinds) {
        const fs::path dir = test::shared_corpus("faults") / kind;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == std::string(".") + kind) out.push_back({e.path(), kind});
    }
    std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.name() < b.name(); });
    return out;
}

// Converts every file with one LibreOffice run into `out`.
void convert_all(const std::vector<fs::path>& files, const fs::path& out, const fs::path& profile) {
    if (files.empty()) return;
    fs::create_directories(out);
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                     "--norestore", "--convert-to", kTextFilter, "--outdir", out.string()};
    for (const fs::path& f : files) argv.push_back(f.string());
    test::run_tool(argv, 270, (out / "soffice.log").string());
}

// LibreOffice's text of every source, by kind.
fs::path source_texts() {
    static const fs::path dir = [] {
        std::string key = "corpus texts 1 " + test::today();
        for (const Source& s : sources()) key += s.name() + ";";
        return test::shared_fixtures("other-formats-corpus", key, [](const fs::path& out) {
            for (const char* kind : kKinds) {
                std::vector<fs::path> files;
                for (const Source& s : sources())
                    if (s.kind == kind) files.push_back(s.path);
                convert_all(files, out / kind, out / "profile");
            }
            return true;
        });
    }();
    return dir;
}

std::vector<std::string> words_in(const fs::path& text_file) {
    std::string text = test::read_bytes(text_file);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    // Spaces of other widths part words as a space does (LibreOffice reads runs of spaces in RTF
    // as six-per-em spaces between spaces).
    for (const char* space : {"\u00A0", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                              "\u2007", "\u2008", "\u2009", "\u200A", "\u202F"}) {
        const std::string_view s(space);
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at)) text.replace(at, s.size(), " ");
    }
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        if (test::has_letter_or_digit(w)) out.push_back(w);
    return out;
}


DocFormat format_of(const std::string& kind) {
    return kind == "odt" ? DocFormat::Odt : kind == "rtf" ? DocFormat::Rtf : DocFormat::Docx;
}

struct Target {
    const char* name;
    DocFormat format;
    const char* extension;
    std::size_t floor;  // files that keep LibreOffice's words at least
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class CorpusSavedInAnotherFormat : public testing::TestWithParam<Target> {};

TEST_P(CorpusSavedInAnotherFormat, KeepsLibreOfficesWords) {
    if (!test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is needed";
    const Target& t = GetParam();
    const std::vector<Source> all = sources();
    if (all.empty()) GTEST_SKIP() << "the shared corpus is missing";
    const fs::path theirs = source_texts();
    test::TempDir dir;
    std::vector<fs::path> saved;
    std::vector<const Source*> compared;
    std::vector<std::string> differ;
    for (const Source& s : all) {
        if (format_of(s.kind) == t.format) continue;
        auto doc = read(SharedBytes(test::read_bytes(s.path)), format_of(s.kind));
        if (!doc) {
            differ.push_back(s.name() + " (not read: " + doc.error().display() + ")");
            continue;
        }
        auto bytes = write(*doc, t.format);
        if (!bytes) {
            differ.push_back(s.name() + " (not written: " + bytes.error().display() + ")");
            continue;
        }
        // The kind in the name: one stem may come in several kinds.
        const fs::path file = dir / (s.kind + "-" + s.path.stem().string() + t.extension);
        test::write_bytes(file, *bytes);
        saved.push_back(file);
        compared.push_back(&s);
    }
    convert_all(saved, dir / "out", dir / "profile");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const Source& s = *compared[i];
        const fs::path ours = dir / "out" / fs::path(saved[i].filename()).replace_extension(".txt");
        const fs::path source = theirs / s.kind / fs::path(s.path.filename()).replace_extension(".txt");
        if (!fs::exists(ours) || !fs::exists(source)) {
            differ.push_back(s.name() + (fs::exists(ours) ? " (LibreOffice read no source)" : " (LibreOffice read no save)"));
            continue;
        }
        const double alike = test::word_similarity(words_in(ours), words_in(source));
        if (alike >= 0.98) {
            ++kept;
        } else {
            char note[32];
            std::snprintf(note, sizeof note, " (%.3f)", alike);
            differ.push_back(s.name() + note);
        }
    }
    const std::size_t total = kept + differ.size();
    std::printf("saved as %s: %zu of %zu files keep LibreOffice's words\n", t.name, kept, total);
    for (const std::string& d : differ) std::printf("  differs: %s\n", d.c_str());
    EXPECT_GE(kept, t.floor);
}

INSTANTIATE_TEST_SUITE_P(Formats, CorpusSavedInAnotherFormat,
                         // What differs still: a file's name LibreOffice works out anew, symbol
                         // fonts' characters it reads as private ones, and in a web page notes,
                         // heading and list numbers it cannot hold and the CJK characters beyond
                         // the first plane its web page reader drops.
                         testing::Values(Target{"docx", DocFormat::Docx, ".docx", 7},
                                         Target{"odt", DocFormat::Odt, ".odt", 38},
                                         Target{"rtf", DocFormat::Rtf, ".rtf", 43},
                                         Target{"html", DocFormat::Html, ".html", 40}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovisto::document
