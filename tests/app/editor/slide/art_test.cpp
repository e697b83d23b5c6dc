// The slide renderer: outline geometry, thumbnail sizes, the per-character formats of text
// bodies and their layout jobs, table grids, picture sniffing and decoding, and every deck
// of the corpus painted without a fault.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/editor/fonts.hpp"
#include "app/editor/slide/art.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/font_store.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/base/image_decode.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/image_encode.hpp"

namespace ovisto::desktop::slide_editor::art {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The built-in faces from the source tree, so text is laid out with real glyphs.
const bool kFonts = (fonts::set_builtin_dir(fs::path(OVISTO_SOURCE_DIR) / "resources" / "fonts"), true);

pres::TextRun run(std::string text, pres::TextRunStyle style = {}) { return {std::move(text), style}; }

pres::TextParagraph para(std::vector<pres::TextRun> runs, pres::TextRunStyle end = {}, std::uint8_t level = 0) {
    pres::TextParagraph p;
    p.runs = std::move(runs);
    p.end = end;
    p.level = level;
    return p;
}

TEST(Geometry, RoundRectRadiusIsASixthOfTheShortSideWithinAByte) {
    EXPECT_EQ(round_rect_radius(100, 40), 7);
    EXPECT_EQ(round_rect_radius(40, 100), 7);
    EXPECT_EQ(round_rect_radius(3000, 2000), 255);
    EXPECT_EQ(round_rect_radius(0, 50), 0);
    EXPECT_EQ(round_rect_radius(-30, 50), 0);
}

TEST(Geometry, RightArrowHeadIsHalfTheShorterSideAndTheShaftHalfAsTall) {
    const Arrow a = right_arrow(ImVec2(0, 0), ImVec2(200, 60));
    EXPECT_EQ(a.head_length, 30);
    EXPECT_EQ(a.shaft_max.y - a.shaft_min.y, 30);
    EXPECT_EQ(a.shaft_min.x, 0);
    EXPECT_EQ(a.shaft_max.x, 170);
    EXPECT_EQ(a.head[1].x, 200);
    EXPECT_EQ(a.head[1].y, 30);
    EXPECT_EQ(a.outline[3].x, 200);
    // A frame narrower than tall: the head is half the width, as LibreOffice draws
    // DrawingML's arrow, and the shaft keeps the other half.
    const Arrow thin = right_arrow(ImVec2(10, 0), ImVec2(30, 60));
    EXPECT_EQ(thin.head_length, 10);
    EXPECT_EQ(thin.shaft_min.x, 10);
    EXPECT_EQ(thin.shaft_max.x, 20);
    EXPECT_EQ(thin.shaft_max.y - thin.shaft_min.y, 30);
    EXPECT_EQ(thin.head[0].x, 20);
    EXPECT_EQ(thin.head[0].y, 0);
    EXPECT_EQ(thin.head[2].y, 60);
}

TEST(Geometry, ThumbnailsFollowTheDecksRatio) {
    const struct {
        std::pair<std::int64_t, std::int64_t> size;
        float height;
    } cases[] = {{{12192000, 6858000}, 90}, {{9144000, 6858000}, 120}, {{0, 0}, 90}, {{9144000, -1}, 90}};
    for (const auto& c : cases) {
        EXPECT_EQ(thumbnail_size(c.size).x, 160);
        EXPECT_FLOAT_EQ(thumbnail_size(c.size).y, c.height);
    }
    // Narrowed to the room the panel has beside its scroll bar, the ratio kept.
    const struct {
        float width;
        ImVec2 want;
    } fits[] = {{400, {160, 90}}, {150, {150, 84.375f}}, {80, {80, 45}}, {2, {16, 9}}};
    for (const auto& f : fits) {
        const ImVec2 got = thumbnail_size({12192000, 6858000}, f.width);
        EXPECT_FLOAT_EQ(got.x, f.want.x) << f.width;
        EXPECT_FLOAT_EQ(got.y, f.want.y) << f.width;
    }
}

TEST(Styler, OneFormatPerCharacterAndOneForEachParagraphBreak) {
    pres::TextRunStyle bold;
    bold.bold = true;
    bold.size = 20;
    bold.color = pres::Rgb{200, 0, 0};
    pres::TextRunStyle under;
    under.underline = true;
    under.italic = true;
    pres::TextRunStyle end;
    end.size = 30;
    const std::vector<pres::TextParagraph> ps = {para({run("Sa", bold), run("lom ")}, end),
                                                 para({run("дунё", under)}, {}, 2)};
    const double s = 640.0 / 9144000.0;  // 4:3 drawn 640 wide
    const Styler st = Styler::make(ps, kText, 18, s);
    const std::string text = paragraphs_text(ps);
    EXPECT_EQ(text, "Salom \nдунё");
    ASSERT_EQ(st.formats.size(), 11u);  // 6 + the break + 4 Cyrillic letters
    EXPECT_EQ(st.formats[0].family, text::kStrong);
    EXPECT_NEAR(st.formats[0].size, 20 * 12700 * s, 1e-4);
    EXPECT_EQ(st.formats[0].color, IM_COL32(200, 0, 0, 255));
    EXPECT_EQ(st.formats[2].family, text::kProportional);
    EXPECT_NEAR(st.formats[2].size, 16.0, 1e-4);  // 18 points on a 640-wide 4:3 slide
    EXPECT_EQ(st.formats[2].color, kText);
    EXPECT_NEAR(st.formats[6].size, 30 * 12700 * s, 1e-4);  // the break takes the end style
    EXPECT_TRUE(st.formats[7].italics);
    EXPECT_EQ(st.formats[7].underline, 1.0f);
    EXPECT_EQ(st.formats[7].underline_color, kText);
    EXPECT_EQ(st.trailing, st.formats.back());
    EXPECT_EQ(st.levels, (std::vector<std::uint8_t>{0, 2}));
    EXPECT_NEAR(st.indent, 457200 * s, 1e-4);

    // Without characters the trailing format is the last paragraph's end; without paragraphs
    // the plain default.
    const Styler empty = Styler::make({para({}, end)}, kText, 18, s);
    EXPECT_TRUE(empty.formats.empty());
    EXPECT_NEAR(empty.trailing.size, 30 * 12700 * s, 1e-4);
    const Styler none = Styler::make({}, IM_COL32(1, 2, 3, 255), 24, s);
    EXPECT_NEAR(none.trailing.size, 24 * 12700 * s, 1e-4);
    EXPECT_EQ(none.trailing.color, IM_COL32(1, 2, 3, 255));
    EXPECT_EQ(none.trailing.family, text::kProportional);
}

TEST(Styler, TheEditorsMinimumRaisesSmallText) {
    pres::TextRunStyle six;
    six.size = 6;
    const double s = 180.0 / 12192000.0;  // a thumbnail-sized slide
    const Styler shown = Styler::make({para({run("ab", six)})}, kText, 18, s);
    EXPECT_LT(shown.formats[0].size, kSmallestText);
    const Styler editing = Styler::make({para({run("ab", six)})}, kText, 18, s, 13.0f);
    EXPECT_EQ(editing.formats[0].size, 13.0f);
    EXPECT_EQ(editing.trailing.size, 13.0f);
}

TEST(Styler, JobCutsSectionsAtFormatChangesAndParagraphsAndIndentsFirstLines) {
    pres::TextRunStyle bold;
    bold.bold = true;
    const std::vector<pres::TextParagraph> ps = {para({run("ab"), run("c", bold)}), para({run("de")}, {}, 1),
                                                 para({run("f")}, {}, 3)};
    const double s = 1.0 / 12700.0;  // one screen point per point
    const Styler st = Styler::make(ps, kText, 18, s);
    // Two characters more than the body: typed text continues in the trailing format.
    const std::string typed = paragraphs_text(ps) + "gh";
    const text::LayoutJob job = st.job(typed, 0);
    EXPECT_EQ(job.wrap_width, 1.0f);
    ASSERT_EQ(job.sections.size(), 5u);
    auto piece = [&](std::size_t i) {
        return job.text.substr(job.sections[i].start, job.sections[i].end - job.sections[i].start);
    };
    EXPECT_EQ(piece(0), "ab");
    EXPECT_EQ(piece(1), "c");
    EXPECT_EQ(piece(2), "\n");   // the break takes the paragraph's end style, not the bold run's
    EXPECT_EQ(piece(3), "de\n");  // a new paragraph starts a section even with the same format
    EXPECT_EQ(piece(4), "fgh");
    EXPECT_EQ(job.sections[0].leading_space, 0);
    EXPECT_EQ(job.sections[1].leading_space, 0);  // not a paragraph's first section
    EXPECT_EQ(job.sections[2].leading_space, 0);
    EXPECT_FLOAT_EQ(job.sections[3].leading_space, float(457200 * s));
    EXPECT_FLOAT_EQ(job.sections[4].leading_space, float(3 * 457200 * s));
    EXPECT_EQ(job.sections[1].format.family, text::kStrong);
    EXPECT_EQ(job.sections[4].format, st.trailing);

    // An empty body keeps one empty section, so the caret has a row to stand in.
    const text::LayoutJob blank = Styler::make({}, kText, 18, s).job("", 100);
    ASSERT_EQ(blank.sections.size(), 1u);
    EXPECT_EQ(blank.sections[0].start, blank.sections[0].end);
}

class PaintTest : public ::testing::Test {
protected:
    void SetUp() override { ui.host.textures = &ui.textures; }
    ui::Headless ui{ImVec2(1280, 800)};
    // The vertices a body adds to a draw list.
    int drawn(const Styler& st, std::string_view body, ImVec2 min, ImVec2 max, pres::TextAnchor anchor, double s) {
        int count = 0;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 800));
            ImGui::Begin("paint");
            ImDrawList& d = *ImGui::GetWindowDrawList();
            const int before = d.VtxBuffer.Size;
            paint_text(d, min, max, st, body, pres::TextAlign::Left, s, anchor);
            count = d.VtxBuffer.Size - before;
            ImGui::End();
        });
        return count;
    }
};

TEST_F(PaintTest, SmallTrailingTextIsLeftOutAndTheRestSitsAtItsAnchor) {
    const double s = 180.0 / 12192000.0;
    pres::TextRunStyle big, ten, six;
    big.size = 60, ten.size = 10, six.size = 6;
    // The limit is tested on the trailing format only: 10 points come out near 1.9 screen points.
    EXPECT_GT(drawn(Styler::make({para({run("Hello", big), run("x", ten)})}, kText, 18, s), "Hellox", {100, 100},
                    {280, 200}, pres::TextAnchor::Top, s),
              0);
    EXPECT_EQ(drawn(Styler::make({para({run("Hello", big), run("x", six)})}, kText, 18, s), "Hellox", {100, 100},
                    {280, 200}, pres::TextAnchor::Top, s),
              0);
    EXPECT_EQ(drawn(Styler::make({}, kText, 18, s), "", {0, 0}, {180, 100}, pres::TextAnchor::Top, s), 0);

    // Placement: insets of 0.1 and 0.05 inch, the anchors, text taller than its frame above T.
    const double one = 1.0 / 12700.0;
    const Styler st = Styler::make({para({run("Word")})}, kText, 18, one);
    const ImVec2 min{100, 100}, max{400, 300};
    std::optional<TextPlacement> top, middle, bottom;
    ui.frame([&] {
        top = place_text(min, max, st, "Word", pres::TextAlign::Left, one, pres::TextAnchor::Top);
        middle = place_text(min, max, st, "Word", pres::TextAlign::Left, one, pres::TextAnchor::Middle);
        bottom = place_text(min, max, st, "Word", pres::TextAlign::Left, one, pres::TextAnchor::Bottom);
    });
    ASSERT_TRUE(top && middle && bottom);
    EXPECT_FLOAT_EQ(top->inner_min.x, 107.2f);
    EXPECT_FLOAT_EQ(top->origin.y, 103.6f);
    const float h = top->galley->max.y;
    EXPECT_GT(h, 10);
    EXPECT_FLOAT_EQ(bottom->origin.y, 296.4f - h);
    EXPECT_FLOAT_EQ(middle->origin.y, 200.0f - h / 2);
}

TEST_F(PaintTest, AlignmentPlacesRowsAboutTheAnchorPoint) {
    const double one = 1.0 / 12700.0;
    const Styler st = Styler::make({para({run("Hi")})}, kText, 18, one);
    std::shared_ptr<const text::Galley> left, centre, right;
    ui.frame([&] {
        left = lay_out(st, "Hi", pres::TextAlign::Left, 300);
        centre = lay_out(st, "Hi", pres::TextAlign::Center, 300);
        right = lay_out(st, "Hi", pres::TextAlign::Right, 300);
    });
    const float w = left->rows[0].content_width;
    EXPECT_EQ(left->rows[0].min.x, 0);
    EXPECT_NEAR(centre->rows[0].min.x, (300 - w) / 2, 1.0);
    EXPECT_NEAR(right->rows[0].min.x, 300 - w, 1.0);
}

pres::SlideTable table_2x3() {
    pres::SlideTable t;
    t.frame = pres::Frame{12700 * 10, 12700 * 20, 0, 0};  // cx and cy are not used
    t.columns = {12700 * 100, 12700 * 50, 12700 * 30};
    for (int r = 0; r < 2; ++r) {
        pres::TableRow row;
        row.height = 12700 * 40;
        row.cells.resize(3);
        t.rows.push_back(row);
    }
    return t;
}

// A run in a face the deck names is drawn in the catalogue's face for it once the text engine
// has it (the UI's before): a serif face that is not installed in the built-in serif.
TEST_F(PaintTest, RunsAreSetInTheDecksFaces) {
    pres::TextRunStyle times;
    times.font = document::Symbol::intern("Times New Roman");
    text::TextFormat first, later;
    ui.frame([&] { first = char_format(times, kText, 18, 1.0 / 12700, std::nullopt); });
    EXPECT_EQ(first.family, text::kProportional);
    for (int i = 0; i < 3; ++i) {
        ui.frame([&] {
            editor::fonts::install_pending(text::TextSystem::current());
            later = char_format(times, kText, 18, 1.0 / 12700, std::nullopt);
        });
    }
    EXPECT_TRUE(later.family.starts_with("doc:")) << later.family;
    // Not installed here: the catalogue's serif stands for it.
    if (!fonts::FontCatalog::shared().system_face("Times New Roman", false, false)) {
        EXPECT_NE(later.family.find("Serif"), std::string::npos) << later.family;
    }
    // The paragraph's face for runs that name none.
    const text::TextFormat inherited =
        char_format({}, kText, 18, 1.0 / 12700, std::nullopt, document::Symbol::intern("Times New Roman"));
    EXPECT_EQ(inherited.family, later.family);
}

TEST(Grid, EdgesFollowColumnsAndRowsAndSpansClampToTheLastEdge) {
    pres::SlideTable t = table_2x3();
    t.rows[0].cells[0].grid_span = 2;
    t.rows[0].cells[1].merged = true;
    t.rows[0].cells[2].grid_span = 3;  // reaches past the last column
    t.rows[1].cells[2].row_span = 9;
    // One screen point per point: the slide is 1000 points wide.
    const auto grid = Grid::make(t, ImVec2(0, 0), ImVec2(1000, 500), 12700 * 1000);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->xs, (std::vector<float>{10, 110, 160, 190}));
    EXPECT_EQ(grid->ys, (std::vector<float>{20, 60, 100}));
    const auto merged = grid->cell(t, 0, 0);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->second.x, 160);
    EXPECT_EQ(grid->cell(t, 0, 2)->second.x, 190);
    EXPECT_EQ(grid->cell(t, 1, 2)->second.y, 100);
    EXPECT_FALSE(grid->cell(t, 2, 0));
    EXPECT_FALSE(grid->cell(t, 0, 3));

    struct Case {
        ImVec2 p;
        std::optional<std::pair<std::size_t, std::size_t>> want;
    };
    using Cell = std::pair<std::size_t, std::size_t>;
    const Case cases[] = {
        {{130, 30}, Cell{0, 0}},      // inside the merge: its first cell, never the continuation
        {{160, 60}, Cell{0, 0}},      // a shared corner: the upper, then the left cell
        {{10, 20}, Cell{0, 0}},       // the outer corner is inside
        {{170, 80}, Cell{1, 2}},      //
        {{190, 100}, Cell{1, 2}},     // the far corner
        {{9, 30}, std::nullopt},      // left of the table
        {{50, 101}, std::nullopt},    // below it
    };
    for (const Case& c : cases) EXPECT_EQ(grid->hit(t, c.p), c.want) << c.p.x << "," << c.p.y;

    pres::SlideTable no_frame = table_2x3();
    no_frame.frame.reset();
    EXPECT_FALSE(Grid::make(no_frame, ImVec2(0, 0), ImVec2(100, 100), 1000));
    pres::SlideTable no_columns = table_2x3();
    no_columns.columns.clear();
    EXPECT_FALSE(Grid::make(no_columns, ImVec2(0, 0), ImVec2(100, 100), 1000));
    pres::SlideTable no_rows = table_2x3();
    no_rows.rows.clear();
    EXPECT_FALSE(Grid::make(no_rows, ImVec2(0, 0), ImVec2(100, 100), 1000));
}

// Rows stated lower than their text (pandoc writes every row 0 high) grow to it; a row stated
// taller keeps its height; the hit test finds a cell where it is drawn.
TEST(Grid, RowsAreAtLeastAsTallAsTheirText) {
    ui::Headless ui(ImVec2(800, 600));
    pres::SlideTable t = table_2x3();
    pres::TextRunStyle big;
    big.size = 30;
    t.rows[0].height = 0;
    t.rows[0].cells[0].paragraphs = {para({run("Region")}), para({run("East")})};
    t.rows[1].height = 0;
    t.rows[1].cells[1].paragraphs = {para({run("North", big)})};
    pres::SlideTable tall = t;
    tall.rows[0].height = 12700 * 200;
    std::optional<Grid> grid, kept;
    ui.frame([&] {
        grid = Grid::make(t, ImVec2(0, 0), ImVec2(1000, 500), 12700 * 1000);
        kept = Grid::make(tall, ImVec2(0, 0), ImVec2(1000, 500), 12700 * 1000);
    });
    ASSERT_TRUE(grid && kept);
    // Two lines of 18 points and the insets (0.05 inch above and below, 3.6 points each).
    const float first = grid->ys[1] - grid->ys[0], second = grid->ys[2] - grid->ys[1];
    EXPECT_GE(first, 2 * 18 + 7.2f);
    EXPECT_LT(first, 2 * 18 * 1.5f + 7.2f);
    EXPECT_GE(second, 30 + 7.2f);
    EXPECT_EQ(kept->ys[1] - kept->ys[0], 200);
    EXPECT_EQ(grid->hit(t, ImVec2(120, grid->ys[1] + second / 2)), (std::pair<std::size_t, std::size_t>{1, 1}));
    // An empty row holds one line of its cells' size.
    pres::SlideTable empty = table_2x3();
    empty.rows[0].height = 0;
    ui.frame([&] { grid = Grid::make(empty, ImVec2(0, 0), ImVec2(1000, 500), 12700 * 1000); });
    EXPECT_GE(grid->ys[1] - grid->ys[0], 18 + 7.2f);
}

std::string png_of(std::uint32_t w, std::uint32_t h) {
    pdf::RgbaImage img;
    img.width = w, img.height = h;
    img.pixels.assign(std::size_t(w) * h * 4, 200);
    auto png = pdf::encode_png(img, 72);
    EXPECT_TRUE(png) << png.error();
    return png ? *png : std::string();
}

TEST(Pictures, ShownFormatsAreKnownByTheirSignature) {
    const struct {
        std::string bytes;
        ImageFormat want;
    } cases[] = {
        {png_of(2, 2), ImageFormat::Png},
        {"\xFF\xD8\xFF\xE0rest"s, ImageFormat::Jpeg},
        {"GIF89a...."s, ImageFormat::Gif},
        {"GIF87a...."s, ImageFormat::Gif},
        {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::WebP},
        {"RIFF\x10\0\0\0WAVEfmt "s, ImageFormat::Other},
        {"BM\x36\0\0\0"s, ImageFormat::Bmp},
        {"II*\0tiff"s, ImageFormat::Other},
        {"\x01\0\0\0 EMF"s, ImageFormat::Other},
        {"<svg/>", ImageFormat::Other},
        {"", ImageFormat::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image(c.bytes), c.want) << c.bytes.size();
}

TEST(Pictures, TheDecoderChecksTheDeclaredSizeFirst) {
    const std::string small = png_of(3, 2);
    const Result<image::Rgba> ok = image::decode_rgba(small);
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->width, 3u);
    EXPECT_EQ(ok->pixels.size(), 3u * 2 * 4);
    // The same picture claiming 70000 × 70000 pixels is refused before any decoding.
    std::string huge = small;
    huge[16] = 0, huge[17] = 1, huge[18] = 0x11, huge[19] = 0x70;
    huge[20] = 0, huge[21] = 1, huge[22] = 0x11, huge[23] = 0x70;
    const Result<image::Rgba> refused = image::decode_rgba(huge);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("more than the limit"), std::string::npos);
    EXPECT_FALSE(image::decode_rgba("not a picture"));
}

// Every deck of the corpus, every slide, painted on the canvas and as a thumbnail.
TEST(SlideArtCorpus, EveryDeckPaintsWithoutAFault) {
    fs::path dir;
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx",
                              fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"})
        if (fs::is_directory(p)) dir = p;
    ASSERT_FALSE(dir.empty()) << "the corpus of presentations is missing";
    ui::Headless ui(ImVec2(1280, 800));
    ui.host.textures = &ui.textures;
    std::size_t decks = 0, slides = 0, opened = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".pptx") continue;
        ++decks;
        Result<pres::Presentation> deck = pres::Presentation::open(entry.path());
        if (!deck) continue;  // the reader's own tests hold its refusals
        ++opened;
        PictureCache cache;
        Overlay overlay;
        overlay.title_hint = "Title", overlay.body_hint = "Body", overlay.other_hint = "Text";
        for (const pres::Slide& slide : deck->views) {
            ++slides;
            ui.frame([&] {
                ImGui::Begin("corpus");
                ImDrawList& d = *ImGui::GetWindowDrawList();
                SlideArt{*deck, cache, 1}.paint(d, ImVec2(0, 0), ImVec2(1280, 720), slide, &overlay);
                SlideArt{*deck, cache, 1}.paint(d, ImVec2(0, 0), ImVec2(160, 90), slide, nullptr);
                ImGui::End();
            });
        }
    }
    EXPECT_EQ(decks, 66u);
    EXPECT_GT(opened, 60u);
    EXPECT_GT(slides, 60u);
}

TEST_F(PaintTest, FittedTextShrinksAndOverflowIsNotCutThroughALine) {
    const double one = 1.0 / 12700.0;
    pres::TextShape shape;
    pres::TextRunStyle big;
    big.size = 40;
    shape.paragraphs = {para({run("Shrunk", big)})};
    const Styler full = fitted(shape, kText, 18, one);
    shape.font_scale = 0.5f;
    shape.spacing_reduction = 0.2f;
    const Styler half = fitted(shape, kText, 18, one);
    ASSERT_FALSE(full.formats.empty());
    ASSERT_EQ(half.formats.size(), full.formats.size());
    EXPECT_FLOAT_EQ(half.formats[0].size, full.formats[0].size * 0.5f);
    ASSERT_TRUE(full.formats[0].line_height && half.formats[0].line_height);
    EXPECT_FLOAT_EQ(*full.formats[0].line_height, full.formats[0].size * 1.2f);
    EXPECT_FLOAT_EQ(*half.formats[0].line_height, half.formats[0].size * 1.2f * 0.8f);
    EXPECT_FLOAT_EQ(half.indent, full.indent);

    // Three lines in a frame one line tall: the frame clip drops what passes its bottom, the
    // shape's text is drawn whole.
    const Styler st = Styler::make({para({run("one")}), para({run("two")}), para({run("three")})}, kText, 18, one);
    int clipped = 0, whole = 0;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("overflow");
        ImDrawList& d = *ImGui::GetWindowDrawList();
        int before = d.VtxBuffer.Size;
        paint_text(d, {100, 100}, {400, 120}, st, "one\ntwo\nthree", pres::TextAlign::Left, one, pres::TextAnchor::Top);
        clipped = d.VtxBuffer.Size - before;
        before = d.VtxBuffer.Size;
        paint_text(d, {100, 100}, {400, 120}, st, "one\ntwo\nthree", pres::TextAlign::Left, one, pres::TextAnchor::Top, false);
        whole = d.VtxBuffer.Size - before;
        ImGui::End();
    });
    EXPECT_GT(whole, clipped);
    EXPECT_GT(clipped, 0);
}

// Space before and after paragraphs lies between them (never above the first), in points or
// as a share of the size; line spacing by share stretches a paragraph's own lines; runs
// without a size take their level's.
TEST_F(PaintTest, ParagraphSpacingLiesBetweenParagraphsAndLinesStretchByTheirShare) {
    const double one = 1.0 / 12700.0;
    using Spacing = pres::TextParagraph::Spacing;
    auto rows = [&](const std::vector<pres::TextParagraph>& ps) {
        const Styler st = Styler::make(ps, kText, 20, one);
        std::shared_ptr<const text::Galley> g;
        ui.frame([&] { g = lay_out(st, paragraphs_text(ps), pres::TextAlign::Left, 2000); });
        std::vector<float> tops;
        for (const text::Row& r : g->rows) tops.push_back(r.min.y);
        return tops;
    };
    const std::vector<float> plain = rows({para({run("one")}), para({run("two")}), para({run("three")})});
    ASSERT_EQ(plain.size(), 3u);
    // A single line is 1.2 times the 20-point size, as LibreOffice and PowerPoint set it,
    // whatever the face's own ascent and descent.
    const float line = plain[1] - plain[0];
    EXPECT_NEAR(line, 24, 0.01);

    pres::TextParagraph first = para({run("one")}), second = para({run("two")}), third = para({run("three")});
    first.before = Spacing{30, false};   // above the first: not drawn
    first.after = Spacing{6, false};
    second.before = Spacing{0.5f, true};  // half of its 20-point size
    const std::vector<float> spaced = rows({first, second, third});
    ASSERT_EQ(spaced.size(), 3u);
    EXPECT_NEAR(spaced[0], plain[0], 0.01);
    EXPECT_NEAR(spaced[1] - spaced[0], line + 6 + 10, 0.01);
    EXPECT_NEAR(spaced[2] - spaced[1], line, 0.01);

    pres::TextParagraph wide = para({run("word word word")});
    wide.line = Spacing{1.5f, true};
    const Styler narrow_styler = Styler::make({wide}, kText, 20, one);
    std::shared_ptr<const text::Galley> wrapped;
    ui.frame([&] { wrapped = lay_out(narrow_styler, "word word word", pres::TextAlign::Left, 40); });
    ASSERT_GE(wrapped->rows.size(), 2u);
    EXPECT_NEAR(wrapped->rows[1].min.y - wrapped->rows[0].min.y, line * 1.5f, 0.5);

    pres::TextParagraph sized = para({run("level")});
    sized.size = 40;
    const Styler by_level = Styler::make({sized, para({run("body")})}, kText, 20, one);
    ASSERT_EQ(by_level.formats.size(), std::string("level\nbody").size());
    EXPECT_FLOAT_EQ(by_level.formats.front().size, 40);
    EXPECT_FLOAT_EQ(by_level.formats.back().size, 20);
}

TEST_F(PaintTest, AHintIsMadeSmallerUntilItFitsItsFrame) {
    const double one = 1.0 / 12700.0;
    const std::string hint = "Нажмите, чтобы добавить заголовок";
    struct Case {
        const char* name;
        ImVec2 min, max;
        bool shrinks;
    };
    const Case cases[] = {
        {"roomy", {100, 100}, {1200, 300}, false},
        {"one line tall, two lines of text", {100, 100}, {600, 160}, true},
        {"narrower than its longest word", {100, 100}, {180, 400}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TextPlacement> placed;
        std::optional<Styler> st;
        ui.frame([&] {
            st = hint_styler(c.min, c.max, hint, 44, pres::TextAlign::Left, one);
            if (st) placed = place_text(c.min, c.max, *st, hint, pres::TextAlign::Left, one, pres::TextAnchor::Middle);
        });
        ASSERT_TRUE(st && placed);
        EXPECT_EQ(st->trailing.size < 44, c.shrinks) << st->trailing.size;
        EXPECT_EQ(st->trailing.color, kHint);
        // Every row inside the frame's inner rectangle.
        EXPECT_GE(placed->origin.y + 0.5f, placed->inner_min.y);
        EXPECT_LE(placed->origin.y + placed->galley->max.y, placed->inner_max.y + 0.5f);
        EXPECT_LE(placed->galley->max.x - placed->galley->min.x, placed->inner_max.x - placed->inner_min.x + 0.5f);
    }
    // No room for any hint: none is drawn rather than a cut one.
    std::optional<Styler> none = Styler{};
    ui.frame([&] { none = hint_styler({100, 100}, {116, 108}, hint, 44, pres::TextAlign::Left, one); });
    EXPECT_FALSE(none);
}

// What painting a slide 640 points wide adds to a draw list.
struct Painted {
    int vertices = 0;
    ImU32 first_colour = 0;
};

Painted painted(ui::Headless& ui, pres::Presentation& deck, PictureCache& cache, const pres::Slide& slide) {
    Painted out;
    ui.frame([&] {
        ImGui::Begin("painted");
        ImDrawList& d = *ImGui::GetWindowDrawList();
        const int before = d.VtxBuffer.Size;
        SlideArt{deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), slide, nullptr);
        out.vertices = d.VtxBuffer.Size - before;
        if (out.vertices > 0) out.first_colour = d.VtxBuffer[before].col;
        ImGui::End();
    });
    return out;
}

TEST(SlideArt, TheBackgroundIsThePage) {
    ui::Headless ui(ImVec2(800, 600));
    Result<pres::Presentation> deck = pres::Presentation::blank();
    ASSERT_TRUE(deck) << deck.error().display();
    PictureCache cache;
    pres::Slide slide;
    EXPECT_EQ(painted(ui, *deck, cache, slide).first_colour, IM_COL32(255, 255, 255, 255));
    slide.background = pres::Rgb{0x10, 0x20, 0x30};
    EXPECT_EQ(painted(ui, *deck, cache, slide).first_colour, IM_COL32(0x10, 0x20, 0x30, 255));
}

// Painted in the shape tree's order: a shape placed before a picture lies under it, one placed
// after lies over it; a freeform's outline, never its box; a preset drawn by its figure.
TEST(SlideArt, ShapesArePaintedInTheShapeTreesOrderAndByTheirOutlines) {
    ui::Headless ui(ImVec2(800, 600));
    Result<pres::Presentation> deck = pres::Presentation::blank();
    ASSERT_TRUE(deck) << deck.error().display();
    PictureCache cache;
    pres::Slide slide;
    pres::TextShape panel;
    panel.frame = pres::Frame{0, 0, deck->size.first / 2, deck->size.second / 2};
    panel.fill = pres::Rgb{0x20, 0x40, 0x60};
    pres::SlideObject picture;
    picture.frame = panel.frame;
    picture.kind = pres::ObjectKind::Picture;
    slide.shapes = {panel};
    slide.objects = {picture};
    const ImU32 panel_colour = IM_COL32(0x20, 0x40, 0x60, 255);
    auto last_colour = [&](const pres::Slide& s) {
        ImU32 colour = 0;
        ui.frame([&] {
            ImGui::Begin("order");
            ImDrawList& d = *ImGui::GetWindowDrawList();
            SlideArt{*deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), s, nullptr);
            // The last filled rectangle's colour: what lies on top at the frame's corner.
            for (int i = d.VtxBuffer.Size; i-- > 0;) {
                const ImDrawVert& v = d.VtxBuffer[i];
                if (v.pos.x <= 1 && v.pos.y <= 1 && (v.col == panel_colour || v.col == kPlaceholderBox)) {
                    colour = v.col;
                    break;
                }
            }
            ImGui::End();
        });
        return colour;
    };
    slide.shapes[0].order = 0, slide.objects[0].order = 1;
    EXPECT_EQ(last_colour(slide), kPlaceholderBox);
    slide.shapes[0].order = 1, slide.objects[0].order = 0;
    EXPECT_EQ(last_colour(slide), panel_colour);

    // A thin wedge along the bottom: its pixels, not its frame's.
    pres::Slide wedge;
    pres::TextShape w;
    w.frame = pres::Frame{0, 0, deck->size.first, deck->size.second};
    w.fill = pres::Rgb{0, 0, 0};
    w.geometry = pres::edit::Geometry::Other;
    pres::Figure f;
    f.closed = true;
    f.points = {{0.0f, 0.9f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    w.outline = {f};
    wedge.shapes = {w};
    float area = 0;
    int none = -1;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("wedge");
        ImDrawList& d = *ImGui::GetWindowDrawList();
        const int before = d.VtxBuffer.Size;
        SlideArt{*deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), wedge, nullptr);
        for (int i = before + 4; i + 3 < d.VtxBuffer.Size; i += 4) {
            const ImVec2 a = d.VtxBuffer[i].pos, c = d.VtxBuffer[i + 2].pos;
            area += std::abs((c.x - a.x) * (c.y - a.y));
        }
        wedge.shapes[0].outline.clear();
        const int mid = d.VtxBuffer.Size;
        SlideArt{*deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), wedge, nullptr);
        none = d.VtxBuffer.Size - mid;
        ImGui::End();
    });
    // Half of a tenth of the slide: 640 × 36 / 2.
    EXPECT_NEAR(area, 640 * 36 / 2, 640 * 2);
    EXPECT_EQ(none, 4);  // the page alone: no outline, no box
}

// A concave outline fills its own pixels (even-odd): an L of 100 × 100 less a 60 × 60 corner,
// and a ring made of one figure whose inner square crosses back.
TEST(SlideArt, ConcaveOutlinesFillTheirOwnArea) {
    ui::Headless ui(ImVec2(800, 600));
    auto area_of = [&](const std::vector<ImVec2>& points) {
        float area = 0;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::Begin("fill");
            ImDrawList& d = *ImGui::GetWindowDrawList();
            const int before = d.VtxBuffer.Size;
            fill_polygon(d, points, IM_COL32(0, 0, 0, 255));
            for (int i = before; i + 3 < d.VtxBuffer.Size; i += 4) {
                const ImVec2 a = d.VtxBuffer[i].pos, c = d.VtxBuffer[i + 2].pos;
                area += std::abs((c.x - a.x) * (c.y - a.y));
            }
            ImGui::End();
        });
        return area;
    };
    EXPECT_NEAR(area_of({{100, 100}, {200, 100}, {200, 140}, {140, 140}, {140, 200}, {100, 200}}), 100 * 100 - 60 * 60, 1);
    EXPECT_NEAR(area_of({{100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 100}, {120, 120}, {120, 180}, {180, 180},
                         {180, 120}, {120, 120}}),
                100 * 100 - 60 * 60, 1);
    EXPECT_EQ(area_of({{1, 1}, {5, 5}}), 0);
}

// Each paragraph at its own alignment; numbers before numbered paragraphs; capitals shown.
TEST_F(PaintTest, ParagraphsKeepTheirAlignmentAndShowTheirNumbers) {
    const double one = 1.0 / 12700.0;
    std::vector<pres::TextParagraph> ps = {para({run("Heading")}), para({run("left")}), para({run("right")})};
    ps[0].align = pres::TextAlign::Center;
    ps[2].align = pres::TextAlign::Right;
    const Styler st = Styler::make(ps, kText, 18, one);
    std::shared_ptr<const text::Galley> g;
    ui.frame([&] { g = lay_out(st, paragraphs_text(ps), pres::TextAlign::Left, 300); });
    ASSERT_EQ(g->rows.size(), 3u);
    EXPECT_NEAR(g->rows[0].min.x, (300 - g->rows[0].content_width) / 2, 1.0);
    EXPECT_EQ(g->rows[1].min.x, 0);
    EXPECT_NEAR(g->rows[2].min.x, 300 - g->rows[2].content_width, 1.0);

    // A hanging bullet: the first line at the margin less the indent, the lines it wraps to at
    // the margin, within what the margin leaves; a paragraph without one as before.
    std::vector<pres::TextParagraph> hung = {para({run("one two three four five six seven eight nine ten")}), para({run("plain")})};
    hung[0].margin = 12700 * 40;
    hung[0].indent = -12700 * 30;
    hung[0].label = "•";
    const Styler hs = Styler::make(shown_paragraphs(hung), kText, 18, one);
    std::shared_ptr<const text::Galley> hg;
    ui.frame([&] { hg = lay_out(hs, paragraphs_text(shown_paragraphs(hung)), pres::TextAlign::Left, 200); });
    ASSERT_GE(hg->rows.size(), 3u);
    EXPECT_FLOAT_EQ(hg->rows[0].min.x, 10);
    EXPECT_FLOAT_EQ(hg->rows[1].min.x, 40);
    for (const text::Row& r : hg->rows) EXPECT_LE(r.min.x + r.content_width, 200.5f);
    EXPECT_EQ(hg->rows.back().min.x, 0);
    EXPECT_GT(hg->rows.back().min.y, hg->rows[hg->rows.size() - 2].min.y);
    EXPECT_EQ(hg->char_count(), pres::runs::char_count(paragraphs_text(shown_paragraphs(hung))));

    ps[1].label = "2.";
    ps[2].caps = true;
    const std::vector<pres::TextParagraph> shown = shown_paragraphs(ps);
    EXPECT_EQ(paragraphs_text(shown), "Heading\n2. left\nRIGHT");
    EXPECT_EQ(paragraphs_text(ps), "Heading\nleft\nright");
}

// A hanging first line has the room from where it starts to the far edge, as office programs
// give it, not only what the margin leaves: it holds what a line starting there would hold,
// and set to the right it ends at the edge.
TEST_F(PaintTest, AHangingFirstLineHasTheRoomFromItsStart) {
    const double one = 1.0 / 12700.0;
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    auto first_row = [&](std::int64_t margin, std::int64_t indent, pres::TextAlign align) {
        std::vector<pres::TextParagraph> ps = {para({run(words)})};
        ps[0].margin = 12700 * margin;
        ps[0].indent = 12700 * indent;
        ps[0].align = align;
        const Styler st = Styler::make(ps, kText, 18, one);
        std::shared_ptr<const text::Galley> g;
        ui.frame([&] { g = lay_out(st, paragraphs_text(ps), pres::TextAlign::Left, 200); });
        EXPECT_GE(g->rows.size(), 2u);
        return g->rows.empty() ? text::Row{} : g->rows[0];
    };
    struct Case {
        std::int64_t margin, indent;
    };
    for (const Case c : {Case{40, -30}, Case{60, -60}, Case{0, 30}}) {
        SCOPED_TRACE(std::to_string(c.margin) + " " + std::to_string(c.indent));
        const text::Row hung = first_row(c.margin, c.indent, pres::TextAlign::Left);
        const text::Row flat = first_row(c.margin + c.indent, 0, pres::TextAlign::Left);
        EXPECT_FLOAT_EQ(hung.min.x, float(c.margin + c.indent));
        EXPECT_EQ(hung.slots().size(), flat.slots().size());
        EXPECT_NEAR(hung.content_width, flat.content_width, 0.01);
        EXPECT_LE(hung.min.x + hung.content_width, 200.5f);
        const text::Row right = first_row(c.margin, c.indent, pres::TextAlign::Right);
        EXPECT_NEAR(right.min.x + right.content_width, 200, 1.0);
    }
}

// A gradient's colour between its stops, and its fill running along its angle.
TEST_F(PaintTest, GradientsBlendBetweenTheirStops) {
    pres::Slide::Gradient g;
    g.stops = {{0.0f, {0, 0, 0}}, {0.5f, {200, 100, 0}}, {1.0f, {200, 100, 250}}};
    const std::pair<float, pres::Rgb> cases[] = {
        {-1.0f, {0, 0, 0}}, {0.0f, {0, 0, 0}}, {0.25f, {100, 50, 0}}, {0.5f, {200, 100, 0}}, {0.75f, {200, 100, 125}}, {2.0f, {200, 100, 250}}};
    for (const auto& [t, want] : cases) EXPECT_EQ(gradient_colour(g, t), want) << t;
    // Top to bottom: the first row drawn is the first stop's, the last the last's.
    g.angle = 90;
    ImU32 top = 0, bottom = 0;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("gradient");
        ImDrawList& d = *ImGui::GetWindowDrawList();
        const int before = d.VtxBuffer.Size;
        paint_gradient(d, ImVec2(0, 0), ImVec2(100, 320), g);
        ASSERT_GT(d.VtxBuffer.Size, before);
        top = d.VtxBuffer[before].col;
        bottom = d.VtxBuffer[d.VtxBuffer.Size - 1].col;
        ImGui::End();
    });
    EXPECT_EQ(top, to_u32({0, 0, 0}));
    EXPECT_EQ(bottom, to_u32({200, 100, 250}));
}

TEST(SlideArt, HiddenShapesAreNotDrawn) {
    ui::Headless ui(ImVec2(800, 600));
    Result<pres::Presentation> deck = pres::Presentation::blank();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_TRUE(deck->insert_text_box(0));
    ASSERT_TRUE(deck->set_text(0, pres::edit::TextTarget::shape(0), "visible title"));
    ASSERT_TRUE(deck->insert_shape(0, pres::edit::Geometry::Ellipse));
    PictureCache cache;
    pres::Slide slide = deck->views[0];
    ASSERT_GE(slide.shapes.size(), 2u);
    EXPECT_GT(painted(ui, *deck, cache, slide).vertices, 4);
    for (pres::TextShape& shape : slide.shapes) shape.hidden = true;
    EXPECT_EQ(painted(ui, *deck, cache, slide).vertices, 4);  // the page alone
}

TEST(SlideArt, ABlankSlideIsAWhitePageAndPicturesDecodeOffTheFrame) {
    ui::Headless ui(ImVec2(800, 600));
    ui.host.textures = &ui.textures;
    Result<JobRunner> runner = JobRunner::create([] {});
    ASSERT_TRUE(runner);
    Result<pres::Presentation> deck = pres::Presentation::blank();
    ASSERT_TRUE(deck) << deck.error().display();
    pres::Slide empty;
    PictureCache cache;
    int vertices = 0;
    ui.frame([&] {
        ImGui::Begin("blank");
        ImDrawList& d = *ImGui::GetWindowDrawList();
        const int before = d.VtxBuffer.Size;
        SlideArt{*deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), empty, nullptr);
        vertices = d.VtxBuffer.Size - before;
        ImGui::End();
    });
    EXPECT_EQ(vertices, 4);  // one filled rectangle

    // A picture: the placeholder until its decode job ends, then the texture, decoded once.
    Result<std::size_t> item = deck->insert_image(0, png_of(40, 30));
    ASSERT_TRUE(item) << item.error().display();
    const pres::Slide slide = deck->views[0];
    ASSERT_FALSE(slide.objects.empty());
    cache.runner = &*runner;
    cache.uploads = &ui.textures;
    const std::string part = *slide.objects[0].image;
    const auto frame_has_image = [&] {
        bool textured = false;
        ui.frame([&] {
            ImGui::Begin("picture");
            ImDrawList& d = *ImGui::GetWindowDrawList();
            SlideArt{*deck, cache, 7}.paint(d, ImVec2(0, 0), ImVec2(640, 360), slide, nullptr);
            const ImTextureID tex = cache.texture(part, cache.bytes[part]);
            for (const ImDrawCmd& cmd : d.CmdBuffer)
                if (tex != ImTextureID{} && cmd.TextureId == tex && cmd.ElemCount > 0) textured = true;
            ImGui::End();
        });
        return textured;
    };
    bool shown = false;
    for (int i = 0; i < 400 && !shown; ++i) {
        shown = frame_has_image() && ui.backend.alive > 0;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown) << ui.backend.created << " made, " << cache.textures.size() << " textures, "
                       << slide.objects[0].image.value_or("no image part");
    EXPECT_EQ(cache.decodes_started, 1u);
    frame_has_image();
    EXPECT_EQ(cache.decodes_started, 1u);
    EXPECT_GE(ui.backend.created, 1);
}

}  // namespace
}  // namespace ovisto::desktop::slide_editor::art
