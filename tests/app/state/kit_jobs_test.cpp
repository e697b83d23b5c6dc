// The kit's document jobs with real recognition data from a loopback server, the PDF
// library of the build and real output folders.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/state/kit.hpp"
#include "core/document/io.hpp"
#include "core/document/model.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "tests/app/state/kit_fixture.hpp"

namespace ovisto::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using convert::Format;

// Lists files and folders directly inside dir, without descending. The error code keeps a missing
// folder from throwing; it gives an empty set, the same as an empty folder does.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// A page with one line of real text, so the conversions below can read it without recognition.
test::HandPage page_of(const std::string& text) {
    test::HandPage page;
    page.lines = {{72, 700, 24, text}};
    return page;
}

// gtest builds a new fixture for each test, so the loopback server starts with no routes and an
// empty request log.
class KitJobs : public test::KitContext {};

TEST_F(KitJobs, OcrDownloadsEachLanguageInOrderThenRecognises) {
    serve("eng");
    serve("uzb");
    auto engine = kit().ocr({{"eng", "uzb"}, "best", 300}, JobContext::silent());
    ASSERT_TRUE(engine) << engine.error().display();
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.path);
    // One request per language, in the order they were chosen. The engine then holds the same
    // list, so the order of the choice reaches recognition unchanged.
    EXPECT_EQ(asked, (std::vector<std::string>{"/best/eng.traineddata", "/best/uzb.traineddata"}));
    EXPECT_EQ(engine->options().languages, (std::vector<std::string>{"eng", "uzb"}));
    EXPECT_EQ(engine->options().page_seg_mode, 3u);

    const fs::path png = test::text_png(dir.path(), "uzbek", test::kUzbek, "DejaVu-Serif", 14);
    const pdf::PdfEngine pdf = test::pdf_engine();
    auto page = engine->recognize_page(pdf, ocr::OcrInput::image(png), 0);
    ASSERT_TRUE(page) << page.error().display();
    // Recognition isn't exact and may differ between machines, so the check allows less than one
    // wrong character in ten, after both texts are folded the same way.
    EXPECT_LT(test::char_error_rate(test::folded(test::kUzbek, true), test::folded(page->text, true)), 0.1)
        << page->text;

    // Installed now: a second engine asks the server nothing.
    ASSERT_TRUE(kit().ocr({{"uzb"}, "best", 300}, JobContext::silent()));
    // Still the two requests from the first engine, since "uzb" is now found on disk.
    EXPECT_EQ(server.requests().size(), 2u);
}

// A language the server cannot deliver is left out of a choice that holds an installed one, so
// the run reads with what is installed; with nothing installed the failure is the result.
TEST_F(KitJobs, OcrLeavesOutALanguageTheNetworkCannotDeliverWhenAnotherIsInstalled) {
    serve("eng");
    // This run is here for its effect: it installs English, which the mixed choice below depends
    // on.
    ASSERT_TRUE(kit().ocr({{"eng"}, "best", 300}, JobContext::silent()));
    // Nothing serves Uzbek: the server answers 404.
    auto engine = kit().ocr({{"uzb", "eng"}, "best", 300}, JobContext::silent());
    ASSERT_TRUE(engine) << engine.error().display();
    // Uzbek is dropped although it was listed first, and the engine reports the languages it
    // really uses, not the ones asked for.
    EXPECT_EQ(engine->options().languages, (std::vector<std::string>{"eng"}));
    const fs::path png = test::text_png(dir.path(), "english", "The council met on Monday", "DejaVu-Serif", 14);
    auto page = engine->recognize_page(test::pdf_engine(), ocr::OcrInput::image(png), 0);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_NE(page->text.find("council"), std::string::npos) << page->text;

    // The earlier failed download left no Uzbek data behind, and there is no installed language to
    // fall back on, so the network error itself is returned.
    auto alone = kit().ocr({{"uzb"}, "best", 300}, JobContext::silent());
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().is(ErrorKind::Network)) << alone.error().display();
}

TEST_F(KitJobs, OcrWithoutLanguagesFailsBeforeAnyDownload) {
    auto engine = kit().ocr({{}, "best", 300}, JobContext::silent());
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().display(), "ocr error: no OCR language selected");
    // The empty choice is refused before the server is contacted, so the mistake costs no
    // download.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KitJobs, CancelDuringTheDownloadEndsTheConversionWithNothingWritten) {
    // Up to 200 pieces 20 ms apart stretch the download to about four seconds, which leaves plenty
    // of time to cancel in the middle.
    serve("uzb", 200, 20ms);
    const fs::path png = test::text_png(dir.path(), "photo", "Salom dunyo", "DejaVu-Serif", 14);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    JobContext job = JobContext::silent();
    // Filled by the worker and read after join(), so it needs no lock; an empty optional would
    // mean that convert never returned a result.
    std::optional<Result<fs::path>> got;
    std::thread worker([&] { got = kit().convert(png, Format::Txt, out, {{"uzb"}, "best", 300}, job); });
    // Waits for the download to begin, with a limit of 20 seconds so that a request that never
    // comes fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Lets a few of the pieces arrive, so the cancel hits a transfer under way and not its start.
    std::this_thread::sleep_for(100ms);
    job.token.cancel();
    worker.join();
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().display(), "operation cancelled");
    EXPECT_TRUE(names_in(out).empty());
    // The part already received must not count as an installed model, or later runs would try to
    // read with a broken file.
    EXPECT_FALSE(kit().models().locate("uzb", "best"));
}

TEST_F(KitJobs, PdfPagesGoIntoANewFolderEachRun) {
    const fs::path pdf = dir / "scan.pdf";
    test::write_file(pdf, test::hand_pdf({page_of("Page one"), page_of("Two")}));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The empty recognition choice is accepted because drawing PDF pages as images needs no
    // recognition.
    auto first = kit().convert(pdf, Format::Png, out, {}, JobContext::silent());
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, out / "scan");
    EXPECT_EQ(names_in(*first), (std::set<std::string>{"scan-1.png", "scan-2.png"}));
    auto second = kit().convert(pdf, Format::Jpeg, out, {}, JobContext::silent());
    ASSERT_TRUE(second) << second.error().display();
    // The folder name comes from the source and not the format, so the JPEG run finds "scan" taken
    // and gets "(2)"; the pages of the two runs are never mixed.
    EXPECT_EQ(*second, out / "scan (2)");
    EXPECT_EQ(names_in(*second), (std::set<std::string>{"scan-1.jpg", "scan-2.jpg"}));

    auto text = kit().convert(pdf, Format::Txt, out, {}, JobContext::silent());
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, out / "scan.txt");
    // A form feed stands between the pages and none follows the last one.
    EXPECT_EQ(test::read_all(*text), "Page one\fTwo");
    EXPECT_TRUE(server.requests().empty());  // text pages need no recognition

    // A failed conversion leaves no empty placeholder behind.
    auto refused = kit().convert(dir / "notes.odt", Format::Png, out, {}, JobContext::silent());
    ASSERT_FALSE(refused);
    // notes.odt was never created, yet the error is about the formats: the pair is refused by
    // extension before the file is opened.
    EXPECT_EQ(refused.error().display(), "conversion error: cannot convert odt to png");
    EXPECT_EQ(names_in(out), (std::set<std::string>{"scan", "scan (2)", "scan.txt"}));
}

TEST_F(KitJobs, TargetsAndNeedsOcrByExtension) {
    auto pdf = kit().targets("/x/Report.PDF");
    ASSERT_TRUE(pdf) << pdf.error().display();
    // The path doesn't exist and its extension is in capitals, so the targets come from the name
    // alone, whatever its case.
    EXPECT_EQ(*pdf, (std::vector<Format>{Format::Txt, Format::Docx, Format::Png, Format::Jpeg}));
    auto unknown = kit().targets("/x/book.djvu");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "conversion error: /x/book.djvu");
    auto photo = kit().needs_ocr("/x/photo.JPEG", Format::Docx);
    ASSERT_TRUE(photo);
    EXPECT_TRUE(*photo);
    // This tests the Result and not the bool inside it: an unknown extension is an error, which is
    // different from the answer "no recognition needed" that *photo would give as false.
    EXPECT_FALSE(kit().needs_ocr("/x/book.djvu", Format::Txt));
}

TEST_F(KitJobs, ExtractTextReadsTextDirectlyAndConvertsEverythingElse) {
    const fs::path txt = dir / "notes.txt";
    test::write_file(txt, "plain words");
    auto plain = kit().extract_text(txt, {}, JobContext::silent());
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(*plain, "plain words");
    // Plain text is read in place, so the folder for extracted copies isn't even made.
    EXPECT_FALSE(fs::exists(paths.cache / "extracted"));

    document::Document doc;
    doc.blocks.emplace_back(document::Paragraph::plain("Word text"));
    doc.blocks.emplace_back(document::Paragraph::plain("second paragraph"));
    const fs::path docx = dir / "letter.docx";
    ASSERT_TRUE(document::save(doc, docx, document::DocFormat::Docx));
    // Run twice to show that an earlier extraction is neither reused nor overwritten: the second
    // run writes "letter (2).txt" beside the first.
    for (int i = 0; i < 2; ++i) {
        auto text = kit().extract_text(docx, {}, JobContext::silent());
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(*text, "Word text\nsecond paragraph");
    }
    EXPECT_EQ(names_in(paths.cache / "extracted"), (std::set<std::string>{"letter.txt", "letter (2).txt"}));
}

TEST_F(KitJobs, RecognitionChoiceOfTheRunThenTheSettings) {
    // With no languages in the settings the context recommends some itself, while the variant
    // still comes from the settings made by the fixture.
    ctx->settings.ocr.languages.clear();
    const OcrChoice recommended = ctx->ocr_choice();
    EXPECT_FALSE(recommended.languages.empty());
    EXPECT_EQ(recommended.variant, "best");
    ctx->settings.ocr.languages = {"rus"};
    EXPECT_EQ(ctx->ocr_choice().languages, (std::vector<std::string>{"rus"}));

    // Confirming does two things: it fixes the choice for this run and copies it into the
    // settings, which are saved.
    ctx->confirm_ocr({{"uzb", "eng"}, "fast", 200});
    EXPECT_EQ(ctx->ocr_choice(), (OcrChoice{{"uzb", "eng"}, "fast", 200}));
    EXPECT_EQ(ctx->settings.ocr.languages, (std::vector<std::string>{"uzb", "eng"}));
    // Reads the settings back from disk, since checking ctx->settings alone wouldn't show that
    // they were written.
    auto saved = config::Settings::load(paths);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(saved->ocr.variant, "fast");
    EXPECT_EQ(saved->ocr.dpi, 200u);
    ctx->settings.ocr.languages = {"rus"};  // the run's choice still wins
    EXPECT_EQ(ctx->ocr_choice().languages, (std::vector<std::string>{"uzb", "eng"}));
}

}  // namespace
}  // namespace ovisto::desktop
