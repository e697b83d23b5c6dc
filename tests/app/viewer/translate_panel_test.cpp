// The side-by-side panel over real jobs: the PDF library of the build reads the pages, the
// translation service and the recognition data are played on loopback, and the settle
// delay runs on a clock the test moves by hand.
#include "app/viewer/translate_panel.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "core/ocr/ocr_fixtures.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/shell/kit_fixture.hpp"

namespace ovisto::desktop::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = TranslatePanel::Clock;

const std::string kPath = "/api/v1/translate";

class PanelTest : public test::KitContext {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KitContext::SetUp());
        ASSERT_NO_FATAL_FAILURE(test::give_jobs(*ctx));
        ctx->settings.translate.base_url = test::base_of(server);
        ctx->settings.translate.translate_path = kPath;
        ctx->settings.translate.timeout_secs = 10;
        ctx->settings.translate.default_target = "kaa";
        // "<target>: <text>", or a server error for the targets listed in `failing`.
        server.handle("POST", kPath, [this](const test::Captured& c) {
            const auto body = nlohmann::json::parse(c.body)["body"];
            const std::string target = body["lang_to"].get<std::string>();
            {
                std::lock_guard lock(mutex);
                if (failing.contains(target)) {
                    test::Reply down;
                    down.status = 500;
                    down.body = R"({"error":"down"})";
                    return down;
                }
            }
            nlohmann::json reply;
            reply["result"] = target + ": " + body["text"].get<std::string>();
            test::Reply ok;
            ok.body = reply.dump();
            ok.content_type = "application/json";
            return ok;
        });
        panel.now = [this] { return clock; };
    }

    fs::path write_pdf(const std::string& name, const std::vector<test::HandPage>& pages) {
        const fs::path p = dir / name;
        test::write_file(p, test::hand_pdf(pages));
        return p;
    }
    pdf::PdfDocument open(const fs::path& p) {
        auto doc = test::pdf_engine().open(p);
        EXPECT_TRUE(doc) << doc.error().display();
        return doc ? *doc : pdf::PdfDocument{};
    }
    // The panel on `page`, its rectangle kept in `last`; whether it stays open.
    bool show(std::uint64_t page) {
        const bool open = panel.ui(*ctx, doc, page, doc.path);
        last = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        return open;
    }
    // One frame of the panel in a 420 × 800 side window without a title bar.
    bool frame(std::uint64_t page) {
        bool open = true;
        host.frame([&] { open = show(page); });
        return open;
    }
    // Frames on `page` until `done` holds (at most 60 s), then one more.
    void until(std::uint64_t page, const std::function<bool()>& done) {
        host.settle([&] { show(page); }, [&] { return !done(); }, 60s, 10ms, 0);
        EXPECT_TRUE(done());
        frame(page);
    }
    // Frames on `page` until its text job is done.
    void read(std::uint64_t page) {
        until(page, [&] {
            return !panel.text_job && (panel.texts.contains(page) || (panel.error && panel.error->first == page));
        });
    }
    // The page settles and its translation job runs to its end.
    void translate_now(std::uint64_t page) {
        frame(page);
        clock += kSettleDelay;
        frame(page);
        ASSERT_TRUE(panel.translate_job);
        until(page, [&] { return !panel.translate_job; });
    }
    std::size_t requests() const { return server.requests(kPath).size(); }
    void fail_target(const std::string& code, bool on) {
        std::lock_guard lock(mutex);
        if (on)
            failing.insert(code);
        else
            failing.erase(code);
    }
    void click_last() {
        const ImVec2 at((last.Min.x + last.Max.x) * 0.5f, (last.Min.y + last.Max.y) * 0.5f);
        host.ui.click(at);
    }

    test::HostFrames host{"side", ImVec2(420, 800), ImGuiWindowFlags_NoTitleBar};
    TranslatePanel panel;
    pdf::PdfDocument doc;
    Clock::time_point clock = Clock::now();
    ImRect last;
    std::mutex mutex;
    std::set<std::string> failing;
};

std::vector<test::HandPage> text_pages(std::initializer_list<const char*> texts) {
    std::vector<test::HandPage> pages;
    for (const char* t : texts) {
        test::HandPage p;
        if (*t) p.lines = {{72, 700, 18, t}};
        pages.push_back(p);
    }
    return pages;
}

TEST(TranslationKey, AllThreeFieldsCountAndTheCacheReplaces) {
    const TranslationKey base = TranslationKey::make(2, "auto", "kaa");
    const TranslationKey others[] = {TranslationKey::make(3, "auto", "kaa"), TranslationKey::make(2, "eng_Latn", "kaa"),
                                     TranslationKey::make(2, "auto", "rus_Cyrl")};
    TranslationCache cache;
    cache.insert(base, "first");
    for (const auto& k : others) {
        EXPECT_FALSE(k == base);
        EXPECT_FALSE(cache.get(k)) << k.page << k.source << k.target;
    }
    EXPECT_EQ(TranslationKeyHash{}(TranslationKey::make(2, "auto", "kaa")), TranslationKeyHash{}(base));
    cache.insert(TranslationKey::make(2, "auto", "kaa"), "second");
    EXPECT_EQ(cache.get(base), "second");
    EXPECT_EQ(cache.entries.size(), 1u);
}

TEST(TranslatePanelView, FirstMatchingCaseOfThePage) {
    TranslatePanel panel;
    auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
    panel.texts[0] = text("A page with words to translate.");
    panel.texts[1] = text(" \n\t ");
    panel.texts[2] = text("");
    // Private-use and Latin-1 look-alikes of a broken font encoding.
    panel.texts[3] = text("\xEE\x80\x81\xEE\x80\x82\xC3\x90\xC3\x91\xEE\x80\x83 \xC3\x9E\xC3\x90");
    panel.error.emplace(4, JobError::failed("bad page"));
    panel.texts[4] = text("Text read earlier.");
    const struct {
        std::uint64_t page;
        PageView want;
    } cases[] = {
        {0, PageView::Translation}, {1, PageView::NoTextLayer}, {2, PageView::NoTextLayer},
        {3, PageView::Garbled},     {4, PageView::Error},       {5, PageView::Loading},
    };
    for (const auto& c : cases) EXPECT_EQ(page_view(panel, c.page), c.want) << c.page;
}

TEST_F(PanelTest, TranslatesOnceThePageSettledAndKeepsEveryPage) {
    doc = open(write_pdf("three.pdf", text_pages({"Alpha page words", "Bravo page words", "Charlie page words"})));
    frame(0);
    EXPECT_TRUE(panel.text_job);
    read(0);
    ASSERT_TRUE(panel.texts.contains(0));
    EXPECT_NE(panel.texts[0]->find("Alpha"), std::string::npos);
    until(0, [&] { return !panel.languages.languages.empty(); });
    EXPECT_EQ(panel.source, "auto");
    EXPECT_EQ(panel.target, "kaa");

    // Just short of the delay nothing goes out.
    clock += kSettleDelay - 1ms;
    for (int i = 0; i < 5; ++i) frame(0);
    EXPECT_FALSE(panel.translate_job);
    EXPECT_EQ(requests(), 0u);
    clock += 1ms;
    frame(0);
    ASSERT_TRUE(panel.translate_job);
    until(0, [&] { return !panel.translate_job; });
    const auto key0 = TranslationKey::make(0, "auto", "kaa");
    ASSERT_TRUE(panel.cache.get(key0));
    EXPECT_EQ(panel.cache.get(key0)->substr(0, 5), "kaa: ");
    EXPECT_NE(panel.cache.get(key0)->find("Alpha"), std::string::npos);
    EXPECT_EQ(requests(), 1u);

    // Page 2 read, then left before it settled: it never asks.
    read(1);
    clock += 250ms;
    frame(1);
    clock += 250ms;
    frame(1);
    frame(0);
    clock += 10s;
    for (int i = 0; i < 5; ++i) frame(0);
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(panel.cache.get(TranslationKey::make(1, "auto", "kaa")));

    // Back on the first page: shown from the cache, no job of either kind.
    for (int i = 0; i < 3; ++i) frame(0);
    EXPECT_FALSE(panel.text_job);
    EXPECT_FALSE(panel.translate_job);
    EXPECT_EQ(requests(), 1u);

    // An equal pair starts nothing.
    panel.source = "kaa";
    clock += 10s;
    for (int i = 0; i < 3; ++i) frame(1);
    EXPECT_FALSE(panel.translate_job);
    EXPECT_EQ(requests(), 1u);
}

TEST_F(PanelTest, LeavingWhileTranslatingCachesUnderTheOldPageAndTheNextWaits) {
    doc = open(write_pdf("two.pdf", text_pages({"Delta page words", "Echo page words"})));
    read(1);
    read(0);
    until(0, [&] { return !panel.languages.languages.empty(); });
    frame(0);
    clock += kSettleDelay;
    frame(0);
    ASSERT_TRUE(panel.translate_job);
    // On page 2 while page 1's job runs: page 2 waits, whatever the clock says.
    frame(1);
    clock += 10s;
    frame(1);
    until(1, [&] { return panel.cache.get(TranslationKey::make(0, "auto", "kaa")).has_value(); });
    // The job for page 1 ended; page 2 settles anew and starts.
    EXPECT_FALSE(panel.cache.get(TranslationKey::make(1, "auto", "kaa")));
    clock += kSettleDelay;
    frame(1);
    ASSERT_TRUE(panel.translate_job);
    EXPECT_EQ(panel.translate_job->first, TranslationKey::make(1, "auto", "kaa"));
    until(1, [&] { return !panel.translate_job; });
    EXPECT_EQ(requests(), 2u);
}

TEST_F(PanelTest, FailedPairOffersRetryOtherPairsStartByThemselves) {
    doc = open(write_pdf("one.pdf", text_pages({"Foxtrot page words"})));
    read(0);
    until(0, [&] { return !panel.languages.languages.empty(); });
    fail_target("kaa", true);
    translate_now(0);
    const auto kaa = TranslationKey::make(0, "auto", "kaa");
    EXPECT_TRUE(panel.failed.contains(kaa));
    EXPECT_FALSE(ctx->toasts.empty());
    const std::size_t after_failure = requests();
    clock += 10s;
    for (int i = 0; i < 5; ++i) frame(0);
    EXPECT_FALSE(panel.translate_job);
    EXPECT_EQ(requests(), after_failure);

    // Another target on the same page starts by itself once settled.
    panel.target = "eng_Latn";
    translate_now(0);
    EXPECT_EQ(panel.cache.get(TranslationKey::make(0, "auto", "eng_Latn"))->substr(0, 10), "eng_Latn: ");

    // Back to the failed pair: the button, and its click starts the pair at once.
    panel.target = "kaa";
    fail_target("kaa", false);
    frame(0);
    EXPECT_FALSE(panel.translate_job);
    click_last();
    frame(0);
    frame(0);
    ASSERT_TRUE(panel.translate_job);
    EXPECT_FALSE(panel.failed.contains(kaa));
    until(0, [&] { return !panel.translate_job; });
    ASSERT_TRUE(panel.cache.get(kaa));
    EXPECT_EQ(panel.cache.get(kaa)->substr(0, 5), "kaa: ");
}

TEST_F(PanelTest, AnotherDocumentForgetsEverythingAndLateOutcomesNeverLand) {
    doc = open(write_pdf("first.pdf", text_pages({"Golf page words"})));
    read(0);
    until(0, [&] { return !panel.languages.languages.empty(); });
    fail_target("eng_Latn", true);
    panel.target = "eng_Latn";
    translate_now(0);
    ASSERT_TRUE(panel.failed.contains(TranslationKey::make(0, "auto", "eng_Latn")));
    panel.target = "kaa";
    frame(0);
    clock += kSettleDelay;
    frame(0);
    ASSERT_TRUE(panel.translate_job);

    panel.forget_document();
    EXPECT_TRUE(panel.texts.empty());
    EXPECT_TRUE(panel.cache.entries.empty());
    EXPECT_TRUE(panel.recognized.empty());
    // A failure of the old document does not hold back the same page and pair of the new one.
    EXPECT_TRUE(panel.failed.empty());
    EXPECT_EQ(panel.target, "kaa");

    doc = open(write_pdf("second.pdf", text_pages({"Hotel page words"})));
    fail_target("eng_Latn", false);
    frame(0);
    EXPECT_EQ(page_view(panel, 0), PageView::Loading);
    read(0);
    EXPECT_NE(panel.texts[0]->find("Hotel"), std::string::npos);
    // The old job's answer (Golf) is dropped. The settle instant is the panel's, not the
    // document's: the same page index counts as settled already.
    until(0, [&] { return !panel.translate_job; });
    ASSERT_TRUE(panel.cache.get(TranslationKey::make(0, "auto", "kaa")));
    EXPECT_NE(panel.cache.get(TranslationKey::make(0, "auto", "kaa"))->find("Hotel"), std::string::npos);
    panel.target = "eng_Latn";
    translate_now(0);
    ASSERT_TRUE(panel.cache.get(TranslationKey::make(0, "auto", "eng_Latn")));
    EXPECT_NE(panel.cache.get(TranslationKey::make(0, "auto", "eng_Latn"))->find("Hotel"), std::string::npos);
    for (const auto& [key, text] : panel.cache.entries) EXPECT_EQ(text.find("Golf"), std::string::npos) << text;
}

TEST_F(PanelTest, ReadErrorStaysOnItsPageAndRetryReadsAgain) {
    doc = open(write_pdf("one.pdf", text_pages({"India page words"})));
    // A document that claims a page it does not have.
    doc.pages = 2;
    read(1);
    ASSERT_TRUE(panel.error);
    EXPECT_EQ(panel.error->first, 1u);
    EXPECT_EQ(page_view(panel, 1), PageView::Error);
    // Other pages read as usual; the error is not reported as a toast.
    read(0);
    EXPECT_TRUE(panel.texts.contains(0));
    EXPECT_TRUE(ctx->toasts.empty());
    // Back on the bad page: its error, with the retry button as the last item.
    frame(1);
    EXPECT_FALSE(panel.text_job);
    click_last();
    frame(1);
    frame(1);
    EXPECT_FALSE(panel.error);
    frame(1);
    EXPECT_TRUE(panel.text_job);
    read(1);
    EXPECT_EQ(page_view(panel, 1), PageView::Error);
}

TEST_F(PanelTest, CloseButtonReturnsFalseOnceAndChangesNothing) {
    doc = open(write_pdf("one.pdf", text_pages({"Juliett page words"})));
    read(0);
    // The close button sits at the top right of the 420-point window.
    const float pad = ImGui::GetStyle().WindowPadding.x;
    host.ui.click(ImVec2(420 - pad - 17, pad + 17));
    bool closed = false;
    for (int i = 0; i < 3; ++i) closed = !frame(0) || closed;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(frame(0));
    EXPECT_TRUE(panel.texts.contains(0));
}

TEST_F(PanelTest, StepConfirmsTheChoiceThenTheRecognisedPageIsTranslated) {
    serve("eng");
    const fs::path png = test::text_png(dir.path(), "scan", test::kEnglish, "DejaVu-Serif", 14);
    const fs::path scan = dir / "scan.pdf";
    ASSERT_EQ(test::run({"img2pdf", png.string(), "-o", scan.string()}).status, 0);
    doc = open(scan);
    read(0);
    EXPECT_EQ(page_view(panel, 0), PageView::NoTextLayer);
    EXPECT_FALSE(panel.text_job);
    EXPECT_TRUE(panel.recognized.empty());

    // No choice confirmed yet: the language step, whose start button is the last item.
    ctx->settings.ocr.languages = {"eng"};
    frame(0);
    ASSERT_TRUE(panel.step.choice);
    EXPECT_EQ(panel.step.choice->languages, std::vector<std::string>{"eng"});
    EXPECT_FALSE(panel.text_job);
    click_last();
    frame(0);
    frame(0);
    ASSERT_TRUE(ctx->session_ocr);
    EXPECT_EQ(ctx->session_ocr->languages, std::vector<std::string>{"eng"});
    EXPECT_TRUE(panel.recognized.contains(0));
    ASSERT_TRUE(panel.text_job);
    read(0);
    ASSERT_TRUE(panel.texts.contains(0)) << (panel.error ? panel.error->second.text : "");
    EXPECT_LT(test::char_error_rate(test::folded(test::kEnglish, true), test::folded(*panel.texts[0], true)), 0.05)
        << *panel.texts[0];
    until(0, [&] { return !panel.languages.languages.empty(); });
    translate_now(0);
    const auto got = panel.cache.get(TranslationKey::make(0, "auto", "kaa"));
    ASSERT_TRUE(got);
    EXPECT_NE(got->find("quick brown fox"), std::string::npos) << *got;
}

TEST_F(PanelTest, RecognisedPageWithoutTextOffersTheOcrScreen) {
    serve("eng");
    // A blank page: recognition finds nothing either.
    doc = open(write_pdf("blank.pdf", text_pages({""})));
    ctx->session_ocr = OcrChoice{{"eng"}, "best", 300};
    read(0);
    ASSERT_TRUE(panel.recognized.contains(0));
    read(0);
    EXPECT_EQ(page_view(panel, 0), PageView::NoTextLayer);
    // No second recognition: the last item is "Run OCR", which opens the file there.
    for (int i = 0; i < 3; ++i) frame(0);
    EXPECT_FALSE(panel.text_job);
    click_last();
    frame(0);
    frame(0);
    ASSERT_TRUE(ctx->pending);
    EXPECT_EQ(ctx->pending->route, Route::Ocr);
    EXPECT_EQ(ctx->pending->files, std::vector<fs::path>{doc.path});
    EXPECT_FALSE(panel.text_job);
}

}  // namespace
}  // namespace ovisto::desktop::viewer
