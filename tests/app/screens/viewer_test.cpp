#include "app/screens/viewer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::viewer::Surface;

struct Frame {
    test::TempDir dir;
    std::unique_ptr<AppCtx> ctx = test::app_context(test::app_paths(dir, test::build_resources()));
    test::HostFrames host{"central", ImVec2(1240, 820)};

    void frame(ViewerScreen& s) { host.frame([&] { s.show(*ctx); }); }
    // Frames until the screen's jobs are done (at most 60 s), then a few more.
    void settle(ViewerScreen& s) {
        host.settle([&] { s.show(*ctx); }, [&] {
            return (s.opening && !s.opening->completed) || s.search.job || s.copy_job || s.actions_job ||
                   (s.textures && !s.textures->renderer.pending.empty());
        }, 60s);
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        test::write_file(p, bytes);
        return p;
    }
    // Five pages; "zebra" twice on the second and once on the fifth.
    fs::path zebra_pdf() const {
        std::vector<test::HandPage> pages(5);
        pages[0].lines = {{72, 700, 14, "First page of the sample"}};
        pages[1].lines = {{72, 700, 14, "A zebra walks"}, {72, 600, 14, "another zebra runs"}};
        pages[2].lines = {{72, 700, 14, "Nothing here"}};
        pages[3].lines = {{72, 700, 14, "Still nothing"}};
        pages[4].lines = {{72, 700, 14, "The last zebra"}};
        return write("zebra.pdf", test::hand_pdf(pages));
    }
};

std::string docx_bytes() {
    auto z = zip::build(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
          "<w:t>Hello</w:t></w:r></w:p></w:body></w:document>"}});
    EXPECT_TRUE(z.has_value());
    return *z;
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

TEST(ViewerScreen, OnlyTheFirstFileCountsAndWordProcessorFilesGoToTheEditor) {
    Frame f;
    ViewerScreen screen;
    const fs::path a = f.zebra_pdf(), b = f.write("b.pdf", "%PDF-1.4"), c = f.write("c.pdf", "%PDF-1.4");
    screen.open_files({a, b, c}, *f.ctx);
    EXPECT_EQ(screen.path, a);
    EXPECT_TRUE(screen.opening);
    EXPECT_EQ(f.ctx->ui.recent.front(), a);
    EXPECT_FALSE(f.ctx->pending);

    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"notes.md", "# Title\n\ntext\n"},
                                      {"letter.docx", docx_bytes()}}) {
        ViewerScreen fresh;
        const fs::path file = f.write(name, bytes);
        fresh.open_files({file}, *f.ctx);
        EXPECT_FALSE(fresh.path) << name;
        EXPECT_FALSE(fresh.opening) << name;
        ASSERT_TRUE(f.ctx->pending) << name;
        EXPECT_EQ(f.ctx->pending->route, Route::Editor) << name;
        EXPECT_EQ(f.ctx->pending->files, std::vector<fs::path>{file});
        f.ctx->pending.reset();
    }
    ViewerScreen idle;
    idle.open_files({}, *f.ctx);
    EXPECT_FALSE(idle.path);
}

TEST(ViewerScreen, APreparedPdfShowsItsPagesAndASecondOpenStartsOver) {
    Frame f;
    ViewerScreen screen;
    screen.open(f.zebra_pdf(), *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    EXPECT_FALSE(screen.opening);
    EXPECT_EQ(screen.page_count(), 5u);
    EXPECT_EQ(screen.actions_path, screen.path);
    EXPECT_FALSE(screen.view_only);
    EXPECT_TRUE(screen.fit_width);
    EXPECT_GT(screen.zoom, 0.25f);
    ASSERT_TRUE(screen.textures);
    // Pages and thumbnails were rendered and uploaded in `receive`.
    EXPECT_NE(screen.textures->get(Surface::Page, 0), nullptr);
    EXPECT_NE(screen.textures->get(Surface::Thumbnail, 0), nullptr);
    EXPECT_GT(f.host.ui.backend.alive, 1);

    // The header names the open document instead of offering to open one.
    EXPECT_EQ(screen.header_title(), std::optional<std::string>("zebra.pdf"));

    // Navigation rules through the screen.
    screen.go_to(99);
    EXPECT_EQ(screen.page, 4u);
    screen.apply_keys({.turn = 1});
    EXPECT_EQ(screen.page, 4u);
    EXPECT_EQ(screen.go_to_request, 4u);
    screen.zoom_by(true);
    EXPECT_FALSE(screen.fit_width);
    screen.commit_page_field("2");
    EXPECT_EQ(screen.page, 1u);
    screen.rotate();
    EXPECT_EQ(screen.rotation, 1);
    EXPECT_EQ(screen.textures->get(Surface::Page, 0), nullptr);
    f.settle(screen);
    EXPECT_EQ(screen.page, 1u);

    // Another file: back to opening at once, keeping the thumbnails choice only.
    screen.thumbnails = false;
    const fs::path other = f.write("other.pdf", test::hand_pdf({test::HandPage{}}));
    screen.open(other, *f.ctx);
    EXPECT_FALSE(screen.document);
    EXPECT_FALSE(screen.header_title());
    EXPECT_FALSE(screen.textures);
    EXPECT_EQ(screen.path, other);
    EXPECT_FALSE(screen.thumbnails);
    EXPECT_FLOAT_EQ(screen.zoom, 1.0f);
    EXPECT_EQ(screen.rotation, 0);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    EXPECT_EQ(screen.page, 0u);
    EXPECT_TRUE(screen.fit_width);
}

// Everything one frame of the screen writes as text.
std::string frame_text(Frame& f, ViewerScreen& s) {
    std::string out;
    f.host.frame([&] {
        ImGui::LogToBuffer();
        s.show(*f.ctx);
        out = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
    });
    return out;
}

TEST(ViewerScreen, AFileThatFailsToPrepareKeepsItsErrorForTheCard) {
    Frame f;
    f.ctx->i18n.locale = i18n::Locale::Ru;
    ViewerScreen screen;
    screen.open(f.write("damaged.pdf", "%PDF-1.7\nnot really"), *f.ctx);
    f.settle(screen);
    EXPECT_FALSE(screen.document);
    ASSERT_TRUE(screen.opening);
    ASSERT_TRUE(screen.opening->completed);
    ASSERT_TRUE(screen.opening->result);
    EXPECT_FALSE(screen.opening->result->has_value());
    EXPECT_EQ(screen.opening->result->error().key, "job.pdf_damaged");
    // The card says it in the interface language, not in the engine's English.
    const std::string shown = frame_text(f, screen);
    EXPECT_NE(shown.find(f.ctx->i18n.catalog(i18n::Locale::Ru).at("job.pdf_damaged")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("damaged PDF"), std::string::npos) << shown;
    // The next open replaces both.
    screen.open(f.zebra_pdf(), *f.ctx);
    f.settle(screen);
    EXPECT_TRUE(screen.document);
    EXPECT_FALSE(screen.opening);
}

// A document that fails to open does not stay among the recent files, on screen or on disk;
// the documents that opened keep their places.
TEST(ViewerScreen, ADocumentThatFailsToOpenLeavesTheRecentList) {
    Frame f;
    ViewerScreen screen;
    const fs::path good = f.zebra_pdf();
    screen.open(good, *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    const fs::path damaged = f.write("damaged.pdf", "%PDF-1.7\nnot really");
    screen.open(damaged, *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.opening && screen.opening->completed);
    EXPECT_EQ(f.ctx->ui.recent, std::vector<fs::path>{good});
    const std::string stored = read_file(f.ctx->paths.config / "ui_state.toml").value_or("");
    EXPECT_EQ(stored.find("damaged.pdf"), std::string::npos) << stored;
    EXPECT_NE(stored.find(good.filename().string()), std::string::npos) << stored;
    // The card still names it with its error until the next open.
    EXPECT_EQ(screen.path, damaged);
}

TEST(ViewerScreen, SearchStepsThroughHitsAndWrapsAround) {
    Frame f;
    ViewerScreen screen;
    screen.open(f.zebra_pdf(), *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    screen.open_search();
    screen.search.query = "ZEBRA";
    screen.start_search(*f.ctx);
    f.settle(screen);
    ASSERT_EQ(screen.search.hits.size(), 3u);
    EXPECT_EQ(screen.search.current, 0u);
    EXPECT_EQ(screen.page, 1u);  // page 2
    EXPECT_EQ(f.ctx->i18n.tf("viewer.match_of", {{"current", std::to_string(screen.search.current + 1)},
                                                {"total", std::to_string(screen.search.hits.size())}}),
              "1 of 3");
    // The count shows at once, while the field keeps the focus for the next Enter; typing
    // another query takes it away until that one is searched.
    screen.search.focus = true;
    f.frame(screen);
    EXPECT_NE(frame_text(f, screen).find("1 of 3"), std::string::npos);
    screen.search.query = "zebr";
    screen.search.hits.clear();
    screen.search.done = false;
    EXPECT_EQ(frame_text(f, screen).find("No matches"), std::string::npos);
    screen.start_search(*f.ctx);
    f.settle(screen);
    EXPECT_NE(frame_text(f, screen).find("1 of 3"), std::string::npos);
    screen.step_hit(true);
    screen.step_hit(true);
    EXPECT_EQ(screen.search.current, 2u);
    EXPECT_EQ(screen.page, 4u);  // page 5
    screen.step_hit(true);
    EXPECT_EQ(screen.search.current, 0u);
    EXPECT_EQ(screen.page, 1u);
    screen.step_hit(false);
    EXPECT_EQ(screen.search.current, 2u);
    f.settle(screen);  // highlights drawn on the pages in view

    // Escape closes the bar and forgets the hits; the query stays.
    screen.apply_keys({.close_search = true});
    EXPECT_FALSE(screen.search.open);
    EXPECT_TRUE(screen.search.hits.empty());
    EXPECT_EQ(screen.search.query, "ZEBRA");

    // A search that fails says why instead of spinning for ever.
    fs::remove(*screen.path);
    screen.search.query = "zebra";
    screen.start_search(*f.ctx);
    f.settle(screen);
    EXPECT_FALSE(screen.search.job);
    EXPECT_TRUE(screen.search.error);
}

// At a narrow width with search open, the arrow one sees is the arrow one clicks: the
// click steps to the next match and opens nothing of the right group; the left group never
// reaches into the right group's room.
TEST(ViewerScreen, ANarrowToolbarClicksWhatItShows) {
    test::TempDir dir;
    std::unique_ptr<AppCtx> ctx = test::app_context(test::app_paths(dir, test::build_resources()));
    // The screen's share of a 960-point window beside the navigation rail.
    test::HostFrames host{"central", ImVec2(860, 600), ImGuiWindowFlags_NoTitleBar};
    Frame f;
    ViewerScreen screen;
    auto body = [&] { screen.show(*ctx); };
    auto settle = [&] {
        host.settle(body, [&] {
            return (screen.opening && !screen.opening->completed) || screen.search.job || screen.actions_job;
        }, 60s);
    };
    screen.open(f.zebra_pdf(), *ctx);
    settle();
    ASSERT_TRUE(screen.document);
    screen.open_search();
    screen.search.query = "zebra";
    screen.start_search(*ctx);
    settle();
    ASSERT_EQ(screen.search.hits.size(), 3u);
    host.frames(4, body);

    ImGuiWindow* toolbar = nullptr;
    for (ImGuiWindow* w : host.ui.context()->Windows)
        if (std::string_view(w->Name).find("viewer_toolbar") != std::string_view::npos) toolbar = w;
    ASSERT_NE(toolbar, nullptr);
    // Some of the left group went to "more"; what is shown fits the left group's room.
    EXPECT_TRUE(screen.segment_hidden[std::size_t(desktop::viewer::ToolSegment::Zoom)] ||
                screen.segment_hidden[std::size_t(desktop::viewer::ToolSegment::Turn)]);
    EXPECT_FALSE(screen.segment_hidden[std::size_t(desktop::viewer::ToolSegment::Search)]);

    const ImGuiID next = toolbar->GetID("###viewer_search_next");
    const ImVec2 row(toolbar->Pos.x + toolbar->Size.x, toolbar->Pos.y + 30);
    const auto at = host.locate(body, next, row, ImVec2(3, 8), ImVec2(toolbar->Pos.x + 2, toolbar->Pos.y + 14));
    ASSERT_TRUE(at) << "the next-match arrow is nowhere to be clicked";
    const std::size_t before = screen.search.current;
    // The field has the focus: the click takes it away and still lands on the arrow.
    EXPECT_EQ(host.ui.context()->ActiveId, toolbar->GetID("##viewer_search_field"));
    host.click(body, *at, 3);
    EXPECT_EQ(screen.search.current, (before + 1) % 3);
    EXPECT_FALSE(screen.side_by_side);
    EXPECT_FALSE(ctx->pending);

    // Every point of the row over the right group belongs to it: the "more" button and the
    // search bar stay left of it.
    const ImGuiID more = toolbar->GetID("###viewer_more");
    const auto more_at = host.locate(body, more, row, ImVec2(3, 8), ImVec2(toolbar->Pos.x + 2, toolbar->Pos.y + 14));
    ASSERT_TRUE(more_at) << "no more button although segments are hidden";
    EXPECT_LT(more_at->x, at->x + 200);
}

// Fit width fits the view as it is, scroll bar included: no horizontal scrolling.
TEST(ViewerScreen, FitWidthNeedsNoHorizontalScrollBar) {
    Frame f;
    ViewerScreen screen;
    screen.open(f.zebra_pdf(), *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    ASSERT_TRUE(screen.fit_width);
    f.host.frames(3, [&] { screen.show(*f.ctx); });
    ImGuiWindow* pages = nullptr;
    for (ImGuiWindow* w : f.host.ui.context()->Windows)
        if (std::string_view(w->Name).find("viewer_pages") != std::string_view::npos) pages = w;
    ASSERT_NE(pages, nullptr);
    EXPECT_GT(pages->ScrollMax.y, 0.0f);  // five pages: scrolls down
    EXPECT_EQ(pages->ScrollMax.x, 0.0f);
    EXPECT_FALSE(pages->ScrollbarX);
}

TEST(ViewerScreen, CopyPageTextPutsThePagesWordsOnTheClipboard) {
    Frame f;
    ViewerScreen screen;
    const fs::path pdf = f.zebra_pdf();
    screen.open(pdf, *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    screen.go_to(1);
    screen.copy_page_text(*f.ctx);
    f.settle(screen);
    const test::Ran expected = test::run({"pdftotext", "-f", "2", "-l", "2", pdf.string(), "-"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const char* clip = ImGui::GetClipboardText();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(words(clip), words(expected.out));
    ASSERT_FALSE(f.ctx->toasts.empty());
    EXPECT_EQ(f.ctx->toasts.back().text, "Page text copied to the clipboard");

    // A page without text leaves the clipboard alone and says so.
    std::vector<test::HandPage> blank(1);
    blank[0].lines = {{72, 700, 14, "   "}};
    screen.open(f.write("blank.pdf", test::hand_pdf(blank)), *f.ctx);
    f.settle(screen);
    screen.copy_page_text(*f.ctx);
    f.settle(screen);
    EXPECT_EQ(words(ImGui::GetClipboardText()), words(expected.out));
    EXPECT_EQ(f.ctx->toasts.back().text, "This page has no text layer. Use text recognition first.");
}

TEST(ViewerScreen, AnImageIsOnePageOfItsSizeInPoints) {
    Frame f;
    const fs::path png = f.dir / "photo.png";
    std::vector<std::uint8_t> pixels(1200 * 900 * 4, 120);
    ASSERT_NE(stbi_write_png(png.c_str(), 1200, 900, 4, pixels.data(), 1200 * 4), 0);
    ViewerScreen screen;
    screen.open_files({png}, *f.ctx);
    f.settle(screen);
    ASSERT_TRUE(screen.document);
    EXPECT_EQ(screen.document->sizes, (std::vector<PageSize>{{900, 675}}));
    EXPECT_EQ(screen.actions_path, png);
    screen.commit_page_field("7");
    EXPECT_EQ(screen.page, 0u);
    EXPECT_NE(screen.textures->get(Surface::Page, 0), nullptr);
}

TEST(ViewerScreen, TheEmptyCardListsTheFirstSixRecentDocuments) {
    std::vector<fs::path> recent;
    for (int i = 0; i < 12; ++i) recent.push_back(i % 3 == 2 ? "/d/file" + std::to_string(i) + ".xyz"
                                                             : "/d/file" + std::to_string(i) + ".pdf");
    const auto shown = recent_documents(recent);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(*shown[0], "/d/file0.pdf");
    EXPECT_EQ(*shown[5], "/d/file7.pdf");
    EXPECT_TRUE(recent_documents({}).empty());
    // The empty state draws with and without recent files.
    Frame f;
    ViewerScreen screen;
    f.frame(screen);
    f.ctx->ui.recent = recent;
    f.frame(screen);
    EXPECT_FALSE(f.ctx->pending);
}

}  // namespace
}  // namespace ovisto::desktop::screens::viewer
