// Every Word, OpenDocument and RTF file of the shared corpus exported by us beside LibreOffice's
// PDF of it: the words pdftotext reads, in order, and the pictures pdfimages lists. The test
// prints how many files reach LibreOffice's words and names the others with how alike they are;
// the count may not fall below what the export already reaches, and no file draws fewer
// pictures than LibreOffice does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKinds[] = {"docx", "odt", "rtf"};

// What the export reaches today: files whose words are at least 0.98 alike LibreOffice's.
// Those that differ: a file's name LibreOffice works out anew, symbol fonts' characters it reads
// as private ones, a drop cap, a page number in a frame beside its footer's text, a tab and
// cells that pdftotext reads in another order, and words broken where a line ends elsewhere.
constexpr std::size_t kFloor = 37;

std::vector<fs::path> sources() {
    std::vector<fs::path> out;
    for (const char* kind : kKinds) {
        const fs::path dir = test::shared_corpus("faults") / kind;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == std::string(".") + kind) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// LibreOffice's PDF of every source, named as the source, made with one run.
fs::path office_pdfs() {
    static const fs::path dir = [] {
        std::string key = "export corpus 1 " + test::today();
        for (const fs::path& s : sources()) key += s.string() + ";";
        return test::shared_fixtures("export-corpus", key, [](const fs::path& out) {
            std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (out / "profile").string(),
                                             "--headless", "--norestore", "--convert-to", "pdf", "--outdir",
                                             (out / "pdf").string()};
            for (const fs::path& s : sources()) argv.push_back(s.string());
            test::run_tool(argv, 900, (out / "soffice.log").string());
            return fs::exists(out / "pdf");
        });
    }();
    return dir / "pdf";
}

// The words pdftotext reads in reading order, those without a letter or digit left out (list
// bullets, dashes, a symbol face's characters).
std::vector<std::string> words(const fs::path& pdf) {
    std::istringstream in(test::capture_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, 60));
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        if (test::has_letter_or_digit(w)) out.push_back(w);
    return out;
}



DocFormat format_of(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".odt" ? DocFormat::Odt : ext == ".rtf" ? DocFormat::Rtf : DocFormat::Docx;
}

TEST(ExportCorpus, LibreOfficesWordsAndEveryPicture) {
    for (const char* tool : {"soffice", "pdftotext", "pdfimages"})
        if (!test::have_tool(tool)) GTEST_SKIP() << tool << " is needed";
    const std::vector<fs::path> all = sources();
    if (all.empty()) GTEST_SKIP() << "the shared corpus is missing";
    test::use_builtin_fonts();
    const fs::path theirs_dir = office_pdfs();
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    test::TempDir dir;
    std::size_t kept = 0;
    std::vector<std::string> differ;
    for (const fs::path& source : all) {
        const std::string name = source.parent_path().filename().string() + "/" + source.filename().string();
        SCOPED_TRACE(name);
        const fs::path theirs = theirs_dir / fs::path(source.filename()).replace_extension(".pdf");
        if (!fs::exists(theirs)) {
            differ.push_back(name + " (LibreOffice made no PDF)");
            continue;
        }
        auto doc = read(SharedBytes(test::read_bytes(source)), format_of(source));
        ASSERT_TRUE(doc) << doc.error().display();
        const fs::path ours = dir / (source.parent_path().filename().string() + "-" + source.stem().string() + ".pdf");
        Status s = pdf_export::export_pdf(*doc, *engine, fonts::FontCatalog::shared(), ours);
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_GE(test::pdf_images(ours), test::pdf_images(theirs)) << "pictures lost";
        const double alike = test::word_similarity(words(ours), words(theirs));
        if (alike >= 0.98) {
            ++kept;
        } else {
            char note[32];
            std::snprintf(note, sizeof note, " (%.3f)", alike);
            differ.push_back(name + note);
        }
    }
    std::printf("exported: %zu of %zu files have LibreOffice's words\n", kept, kept + differ.size());
    for (const std::string& d : differ) std::printf("  differs: %s\n", d.c_str());
    EXPECT_GE(kept, kFloor);
}

}  // namespace
}  // namespace ovisto::document
