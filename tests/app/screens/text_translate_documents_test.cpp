// The text screen opening documents through the shell's real jobs: a text PDF, a Word file
// and a photo of text (recognised with data from a loopback server) each fill the input.
#include <gtest/gtest.h>

#include <thread>

#include "app/screens/text_translate.hpp"
#include "app/screens/screen_jobs.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/document/io.hpp"
#include "core/document/model.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "tests/app/state/kit_fixture.hpp"

namespace ovisto::desktop::screens::text_translate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds a job runner to the kit context and a helper that plays the part of the frame loop, since a
// reading job's result reaches the screen through its updates.
class TextDocuments : public test::KitContext {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up would only leave that function. The wrapper stops
        // here as well, before the context is used.
        ASSERT_NO_FATAL_FAILURE(KitContext::SetUp());
        ASSERT_NO_FATAL_FAILURE(test::give_jobs(*ctx));
    }
    // Loads the file and runs frames until the reading job ends; the error shown, if any.
    std::optional<std::string> load(TextTranslateScreen& s, const fs::path& path) {
        // The callback in the environment writes to this local by reference, so the environment
        // must not be used after this function returns.
        std::optional<std::string> failed;
        Env env{ctx->i18n, dir / "history", "auto", "", [this](const JobError& e) { return ctx->error_text(e); },
                [&](std::string_view text) { failed = std::string(text); }, "latin", {}, {}};
        s.load_document(path);
        const auto until = Clock::now() + 120s;
        while (s.reading && Clock::now() < until) {
            s.update(env, Clock::now(), false);
            std::this_thread::sleep_for(5ms);
        }
        // A non-fatal check is needed because the function returns a value, which fatal assertions
        // do not allow.
        EXPECT_FALSE(s.reading) << "still reading " << path;
        return failed;
    }
};

TEST_F(TextDocuments, PdfWordAndPhotoFillTheInput) {
    // The recognition data has to be on the server and the choice confirmed before the photo is
    // loaded, which fetches the data from there.
    serve("eng");
    ctx->confirm_ocr({{"eng"}, "best", 300});
    TextTranslateScreen s(screen_jobs::translate_jobs(*ctx));

    const fs::path pdf = dir / "page.pdf";
    test::HandPage page;
    page.lines = {{72, 700, 18, "Text from a PDF page"}};
    test::write_file(pdf, test::hand_pdf({page}));
    EXPECT_EQ(load(s, pdf), std::nullopt);
    EXPECT_EQ(s.input, "Text from a PDF page");
    EXPECT_EQ(s.document, pdf);

    document::Document doc;
    doc.blocks.emplace_back(document::Paragraph::plain("Words of a Word file"));
    const fs::path docx = dir / "letter.docx";
    ASSERT_TRUE(document::save(doc, docx, document::DocFormat::Docx));
    EXPECT_EQ(load(s, docx), std::nullopt);
    EXPECT_EQ(s.input, "Words of a Word file");

    const fs::path png = test::text_png(dir.path(), "photo", test::kEnglish, "DejaVu-Serif", 14);
    EXPECT_EQ(load(s, png), std::nullopt);
    // Recognition is rarely exact, so up to about five wrong characters in a hundred pass. Both
    // texts are folded the same way before they are compared.
    EXPECT_LT(test::char_error_rate(test::folded(test::kEnglish, false), test::folded(s.input, false)), 0.05)
        << s.input;
    // The data must have been fetched exactly once over the three loads so far.
    EXPECT_EQ(server.requests("/best/eng.traineddata").size(), 1u);

    // Markdown is still read as text, with no conversion.
    const fs::path md = dir / "notes.md";
    test::write_file(md, "# Title\nbody");
    EXPECT_EQ(load(s, md), std::nullopt);
    EXPECT_EQ(s.input, "# Title\nbody");
}

TEST_F(TextDocuments, TheOpenDialogOffersPdfOfficeTextAndImages) {
    std::vector<platform::FileDialog> seen;
    // The chooser is shared by the whole program. This one records the request and returns an
    // empty result, so no window opens.
    widgets::set_chooser([&](const platform::FileDialog& d) {
        seen.push_back(d);
        return platform::ChooserResult{};
    });
    TranslateJobs jobs = screen_jobs::translate_jobs(*ctx);
    auto handle = jobs.open_dialog();
    const auto until = Clock::now() + 10s;
    while (!handle.result && Clock::now() < until) {
        handle.poll();
        std::this_thread::sleep_for(5ms);
    }
    // Put back before the first fatal assertion; otherwise a failure would leave a chooser that
    // refers to a local list which is gone.
    widgets::set_chooser(platform::choose_file);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> names;
    for (const auto& f : seen[0].filters) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"PDF documents", "Office documents", "Text files", "Images"}));
}

}  // namespace
}  // namespace ovisto::desktop::screens::text_translate
