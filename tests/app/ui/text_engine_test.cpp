// The text engine: measuring against the PDF export's fonts, wrapping as its typesetter
// wraps, hit-testing both ways, the family fallback, the layout cache and the glyph atlas.
#include "app/ui/text/text_system.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/ui/headless.hpp"
#include "core/document/pdf_export/faces.hpp"
#include "core/document/pdf_export/typeset.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::ui::text {
namespace {

using document::pdf_export::FaceSet;

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t len = 1;
        out += document::chars::decode(s, at, &len);
        at += len;
    }
    return out;
}

std::string row_text(const Row& r) {
    std::string out;
    for (const Slot& s : r.slots()) out += ui::utf8(s.chr);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

fonts::Face file_face(const std::filesystem::path& p, std::string family) {
    fonts::Face f;
    f.family = std::move(family);
    f.data = std::make_shared<const std::vector<std::uint8_t>>(test::font_bytes(p));
    return f;
}

// A store with one family "doc" of one face followed by the built-in Mono.
FontDefinitions one_face(const fonts::Face& face) {
    FontDefinitions d;
    d.data["main"] = {face.data, face.index};
    const fonts::Face mono = fonts::bundled(fonts::Generic::Mono, false, false);
    d.data["mono"] = {mono.data, 0};
    d.families["doc"] = {"main", "mono"};
    d.families[kProportional] = {"main"};
    return d;
}

LayoutJob job_of(std::string text, float size, std::string family = "doc", float wrap = 1e9f) {
    LayoutJob job;
    job.wrap_width = wrap;
    TextFormat f;
    f.family = std::move(family);
    f.size = size;
    job.append(text, 0, f);
    return job;
}

class TextEngine : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
};

// Every character measures what the PDF export measures: the covering face's advance.
TEST_F(TextEngine, AdvancesMatchTheExport) {
    const char* strings[] = {
        "The quick brown fox, 1234!",                            // Latin
        "Съешь же ещё этих мягких булок",                        // Russian
        "Oʻzbekiston gʻalla ma’rifat taʼlim",                    // Uzbek with ʻ and ʼ
        "Qaraqalpaqstan Á Ǵ ı Ń Ә Қ Ң Ө ә қ ң ө ү ұ һ",          // Karakalpak, both scripts
    };
    const fonts::Face faces[] = {
        fonts::bundled(fonts::Generic::Sans, false, false),
        fonts::bundled(fonts::Generic::Serif, false, false),
        file_face(test::kDejaVu / "DejaVuSans.ttf", "DejaVu Sans"),
    };
    const fonts::FontCatalog catalog = fonts::FontCatalog::of({});
    for (const fonts::Face& face : faces) {
        SCOPED_TRACE(face.family);
        ASSERT_TRUE(face.data && !face.data->empty());
        FaceSet set(catalog);
        const auto main = set.insert(face, {set.insert(fonts::bundled(fonts::Generic::Mono, false, false), {})});
        const FontStore store(one_face(face));
        for (const char* s : strings) {
            for (float size : {10.0f, 14.666667f, 44.0f}) {
                SCOPED_TRACE(std::string(s) + " at " + std::to_string(size));
                const Galley g = layout(store, job_of(s, size));
                ASSERT_EQ(g.rows.size(), 1u);
                const std::u32string chars = decode(s);
                ASSERT_EQ(g.rows[0].slots().size(), chars.size());
                for (std::size_t i = 0; i < chars.size(); ++i) {
                    const auto cover = set.covering(main, chars[i]);
                    EXPECT_FLOAT_EQ(g.rows[0].slots()[i].advance, set.glyph(cover, chars[i]).advance * size)
                        << "character " << std::uint32_t(chars[i]);
                    EXPECT_EQ(g.rows[0].slots()[i].glyph, set.glyph(cover, chars[i]).id);
                }
            }
        }
    }
}

// Asked for, neighbours of one face take the face's pair kerning: a kerned pair sits closer,
// each character keeps its own slot and its nominal glyph (ligatures are not formed), and
// a text without kerning asked for measures as before.
TEST_F(TextEngine, KerningSetsPairsCloserAndKeepsOneSlotPerCharacter) {
    struct Case {
        const char* text;
        bool closer;  // the face kerns a pair in it
    };
    const Case cases[] = {{"AV", true}, {"To", true}, {"WAVE Tyre", true}, {"fi fl", false}, {"a\u2502V", false}};
    for (const fonts::Face& face : {fonts::bundled(fonts::Generic::Sans, false, false), fonts::bundled(fonts::Generic::Serif, false, false)}) {
        const FontStore store(one_face(face));
        for (const Case& c : cases) {
            SCOPED_TRACE(face.family + ": " + c.text);
            LayoutJob kerned = job_of(c.text, 40);
            kerned.sections[0].format.kerning = true;
            const Galley plain = layout(store, job_of(c.text, 40)), set = layout(store, kerned);
            ASSERT_EQ(plain.rows.size(), 1u);
            ASSERT_EQ(set.rows.size(), 1u);
            const auto& a = plain.rows[0].slots();
            const auto& b = set.rows[0].slots();
            ASSERT_EQ(b.size(), decode(c.text).size());
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].glyph, b[i].glyph) << i;
                EXPECT_EQ(a[i].face, b[i].face) << i;
                EXPECT_GT(b[i].advance, 0.0f) << i;
            }
            if (c.closer) {
                EXPECT_LT(set.rows[0].content_width, plain.rows[0].content_width - 0.5f);
            } else {
                EXPECT_NEAR(set.rows[0].content_width, plain.rows[0].content_width, 0.5f);
            }
        }
    }
    // The same job with and without kerning is cached apart.
    LayoutJob job = job_of("AV", 40), kerned = job;
    kerned.sections[0].format.kerning = true;
    EXPECT_NE(job.hash(), kerned.hash());
}

// A character the first face lacks comes from the next face of the family that has it.
TEST_F(TextEngine, MissingCharactersComeFromTheNextFace) {
    const FontStore store(one_face(fonts::bundled(fonts::Generic::Sans, false, false)));
    const Galley g = layout(store, job_of("a\u2502b", 20));  // box drawing: Mono has it, Sans not
    ASSERT_EQ(g.rows[0].slots().size(), 3u);
    EXPECT_EQ(g.rows[0].slots()[0].face->name, "main");
    EXPECT_EQ(g.rows[0].slots()[1].face->name, "mono");
    EXPECT_TRUE(g.rows[0].slots()[1].face->glyph(0x2502).found);
    EXPECT_EQ(g.rows[0].slots()[2].face->name, "main");
    // Nobody has it: the first face's missing glyph.
    const Galley none = layout(store, job_of("\U0001F600", 20));
    EXPECT_EQ(none.rows[0].slots()[0].face->name, "main");
    EXPECT_EQ(none.rows[0].slots()[0].glyph, 0u);
}

// At zoom 1 (4/3 px per pt) a paragraph breaks into the lines the export's typesetter makes.
TEST_F(TextEngine, WrapsAsTheTypesetterWraps) {
    const std::string texts[] = {
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip.",
        "Oʻzbekiston Respublikasi — mustaqil, demokratik respublika. Davlat tili oʻzbek tilidir; gʻalla va paxta "
        "yetishtirish qishloq xoʻjaligining asosidir.",
        "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! Съешь же ещё этих мягких французских булок, да "
        "выпей чаю.",
        "Qaraqalpaqstan Respublikası Ámiwdárya boyında jaylasqan. Nókis qalası — paytaxt. Ǵárezsizlik, Ńeshshe.",
        "Supercalifragilisticexpialidociousnessandmore words after a very long one, then a tab\tand more.",
    };
    const fonts::FontCatalog catalog = fonts::FontCatalog::of({});
    const FontStore store(one_face(fonts::bundled(fonts::Generic::Sans, false, false)));
    document::Document doc;
    document::pdf_export::Typesetter ts(FaceSet(catalog), doc);
    for (const std::string& text : texts) {
        for (float width_pt : {90.0f, 151.0f, 237.5f, 300.0f, 451.0f}) {
            SCOPED_TRACE(text.substr(0, 20) + " at " + std::to_string(width_pt));
            const auto lines = ts.paragraph_lines(test::paragraph({test::text_run(text)}), false, 0, {}, width_pt);
            const Galley g = layout(store, job_of(text, 11 * 1.3333334f, "doc", width_pt * 1.3333334f));
            std::vector<std::string> expected, got;
            for (const auto& l : lines) {
                std::string s;
                for (const auto& p : l.pieces) s += p.text;
                while (!s.empty() && s.back() == ' ') s.pop_back();
                expected.push_back(s);
            }
            for (const Row& r : g.rows) got.push_back(row_text(r));
            // The export shows a tab as four spaces; the editor keeps one character.
            for (std::string& s : expected)
                for (std::size_t at; (at = s.find("    ")) != std::string::npos;) s.replace(at, 4, "\t");
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(TextEngine, RowsAndNewlines) {
    const FontStore store(one_face(fonts::bundled(fonts::Generic::Sans, false, false)));
    struct Case {
        std::string text;
        std::vector<std::size_t> slots;
        std::vector<bool> newline;
    } cases[] = {
        {"", {0}, {false}},
        {"a\nb", {1, 1}, {true, false}},
        {"a\n", {1, 0}, {true, false}},
        {"\n\n", {0, 0, 0}, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Galley g = layout(store, job_of(c.text, 14));
        ASSERT_EQ(g.rows.size(), c.slots.size());
        for (std::size_t i = 0; i < g.rows.size(); ++i) {
            EXPECT_EQ(g.rows[i].slots().size(), c.slots[i]);
            EXPECT_EQ(g.rows[i].ends_with_newline, c.newline[i]);
            EXPECT_GT(g.rows[i].height(), 0.0f);
        }
        EXPECT_EQ(g.char_count(), decode(c.text).size());
    }
    // Sizes mixed in a row share its baseline; raised text hangs from the row's top.
    {
        LayoutJob mixed;
        TextFormat small, big, raised;
        small.family = big.family = raised.family = "doc";
        small.size = 14, small.line_height = 19;
        big.size = 30, big.line_height = 41;
        raised.size = 9, raised.valign = VAlign::Top;
        mixed.append("ab", 0, small);
        mixed.append("CD", 0, big);
        mixed.append("2", 0, raised);
        const Galley m = layout(store, mixed);
        ASSERT_EQ(m.rows.size(), 1u);
        const Row& r = m.rows[0];
        EXPECT_FLOAT_EQ(r.baseline(0), r.baseline(2));
        EXPECT_LT(r.baseline(4), r.baseline(0));
        EXPECT_FLOAT_EQ(r.min.y + r.slots()[4].top, r.min.y);
        EXPECT_GE(r.height(), 41.0f);
    }
    // A decomposed letter is its base glyph and the mark, one slot each; the mark takes no room.
    const Galley mark = layout(store, job_of("o\u0301k", 14));
    ASSERT_EQ(mark.rows[0].slots().size(), 3u);
    EXPECT_GT(mark.rows[0].slots()[1].glyph, 0u);
    EXPECT_FLOAT_EQ(mark.rows[0].slots()[1].advance, 0.0f);
    EXPECT_FLOAT_EQ(mark.rows[0].x(2), mark.rows[0].x(0) + mark.rows[0].slots()[0].advance);
    // Spaces at a wrap hang past the row's end and count in neither width nor alignment.
    const float a = layout(store, job_of("aaaa", 14)).rows[0].content_width;
    const Galley g = layout(store, job_of("aaaa   aaaa", 14, "doc", a + 1));
    ASSERT_EQ(g.rows.size(), 2u);
    EXPECT_EQ(g.rows[0].slots().size(), 7u);
    EXPECT_FLOAT_EQ(g.rows[0].content_width, a);
    // A justified row that wrapped fills the width; its last row does not.
    LayoutJob j = job_of("aa bb cc dd ee ff gg hh", 14, "doc", 100);
    j.justify = true;
    const Galley jg = layout(store, j);
    ASSERT_GE(jg.rows.size(), 2u);
    EXPECT_FLOAT_EQ(jg.rows[0].content_width, 100);
    EXPECT_LT(jg.rows.back().content_width, 100);
}

// offset -> caret rectangle -> offset round trips over a paragraph of several faces and
// sizes, wrapped rows and newlines; points far outside land on the ends.
TEST_F(TextEngine, HitTestingRoundTrips) {
    FontDefinitions d = one_face(fonts::bundled(fonts::Generic::Sans, false, false));
    const fonts::Face serif = fonts::bundled(fonts::Generic::Serif, true, false);
    d.data["serif"] = {serif.data, 0};
    d.families["serif"] = {"serif"};
    const FontStore store(d);
    LayoutJob job;
    job.wrap_width = 160;
    TextFormat a;
    a.family = "doc";
    a.size = 15;
    TextFormat b = a;
    b.family = "serif";
    b.size = 22;
    b.valign = VAlign::Top;
    job.append("Hello мир ", 0, a);
    job.append("oʻzbek Ǵ ı ", 6, b);
    job.append("box\u2502 line\nnext row and more words", 0, a);
    const Galley g = layout(store, job);
    ASSERT_GE(g.rows.size(), 3u);
    const std::size_t n = g.char_count();
    EXPECT_EQ(n, decode(job.text).size());
    for (std::size_t off = 0; off <= n; ++off) {
        const Rect r = g.caret_rect(off);
        EXPECT_EQ(g.offset_at(r.center()), off) << "offset " << off;
    }
    EXPECT_EQ(g.offset_at({-100, -100}), 0u);
    EXPECT_EQ(g.offset_at({1e6f, 1e6f}), n);
    // Rows move with everything in them.
    Galley moved = g;
    moved.rows[1].translate({30, 40});
    EXPECT_EQ(moved.offset_at(moved.caret_rect(g.rows[0].char_count() + 1).center()), g.rows[0].char_count() + 1);
}

TEST_F(TextEngine, JoinedTextsCountTheirNewlines) {
    const FontStore store(one_face(fonts::bundled(fonts::Generic::Sans, false, false)));
    auto p1 = std::make_shared<const Galley>(layout(store, job_of("one two three four", 14, "doc", 60)));
    auto p2 = std::make_shared<const Galley>(layout(store, job_of("", 14)));
    auto p3 = std::make_shared<const Galley>(layout(store, job_of("five", 14)));
    const Galley g = Galley::concat({p1, p2, p3});
    EXPECT_EQ(g.rows.size(), p1->rows.size() + 2);
    EXPECT_EQ(g.char_count(), std::string("one two three four\n\nfive").size());
    EXPECT_TRUE(g.rows[p1->rows.size() - 1].ends_with_newline);
    EXPECT_TRUE(g.rows[p1->rows.size()].ends_with_newline);
    EXPECT_FALSE(g.rows.back().ends_with_newline);
    EXPECT_EQ(g.rows.back().job, p3->job);  // rows keep their own formats
}

// An indexed join answers as the walk over every row does: offsets to rows and carets,
// points to offsets (above, between, beside and below the rows), and the rows in a band.
TEST_F(TextEngine, IndexedTextAnswersAsTheWalk) {
    const FontStore store(one_face(fonts::bundled(fonts::Generic::Sans, false, false)));
    std::vector<std::shared_ptr<const Galley>> parts;
    for (const char* line : {"one two three four five six", "", "Ўзбек oʻzbek тили", "seven", "", "eight nine ten eleven"})
        parts.push_back(std::make_shared<const Galley>(layout(store, job_of(line, 14, "doc", 70))));
    const Galley walk = Galley::concat(parts);
    Galley indexed = walk;
    indexed.index();
    ASSERT_TRUE(indexed.indexed());
    ASSERT_GT(walk.rows.size(), parts.size());  // some lines wrapped
    EXPECT_EQ(indexed.char_count(), walk.char_count());
    for (std::size_t o = 0; o <= walk.char_count() + 2; ++o) {
        EXPECT_EQ(indexed.locate(o), walk.locate(o)) << o;
        EXPECT_EQ(indexed.caret_rect(o).min.x, walk.caret_rect(o).min.x) << o;
    }
    for (float y = -20; y <= walk.max.y + 20; y += 3.5f)
        for (float x = -10; x <= walk.max.x + 10; x += 7.0f)
            EXPECT_EQ(indexed.offset_at({x, y}), walk.offset_at({x, y})) << x << "," << y;
    const auto [first, end] = indexed.rows_between(walk.rows[2].min.y + 1, walk.rows[4].min.y + 1);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(end, 5u);
    EXPECT_EQ(walk.rows_between(0, 1), (std::pair<std::size_t, std::size_t>{0, walk.rows.size()}));
}

TEST_F(TextEngine, DefinitionsChangeBetweenFrames) {
    TextSystem sys(default_definitions(std::vector<std::string>{}));
    ASSERT_TRUE(sys.store().has_family(kProportional));
    ASSERT_TRUE(sys.store().has_family(kStrong));
    const auto first = sys.layout(job_of("cached", 14, kProportional));
    EXPECT_EQ(sys.layout(job_of("cached", 14, kProportional)), first);
    const std::uint64_t version = sys.store().version();
    FontDefinitions same = sys.store().definitions();
    sys.store().set_definitions(same);
    sys.begin_frame();
    EXPECT_EQ(sys.store().version(), version);  // equal definitions change nothing
    EXPECT_EQ(sys.layout(job_of("cached", 14, kProportional)), first);
    FontDefinitions more = same;
    more.families["extra"] = more.families[kProportional];
    sys.store().set_definitions(more);
    EXPECT_FALSE(sys.store().has_family("extra"));  // not before the next frame
    sys.begin_frame();
    EXPECT_TRUE(sys.store().has_family("extra"));
    EXPECT_NE(sys.store().version(), version);
    EXPECT_NE(sys.layout(job_of("cached", 14, kProportional)), first);
    // Unused layouts are dropped after a while.
    for (std::uint64_t i = 0; i <= kLayoutCacheFrames + 1; ++i) sys.begin_frame();
    EXPECT_EQ(sys.cached_layouts(), 0u);
}

// Painting rasterises into the engine's own pages; zooming through every size stays under
// the cap, evicting the least recently used pages.
TEST_F(TextEngine, AtlasStaysWithinItsCap) {
    Headless h;
    TextSystem sys(default_definitions(std::vector<std::string>{}));
    const std::string text = "Oʻzbekiston gʻalla ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 "
                             "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя Á Ǵ ı Ń Ә Қ Ң Ө";
    std::size_t max_pages = 0;
    auto draw_at = [&](float zoom) {
        h.frame([&] {
            sys.begin_frame();
            ImGui::Begin("text");
            for (const char* family : {kProportional, kStrong}) {
                TextFormat f;
                f.family = family;
                f.size = 11 * 1.3333334f * zoom;
                LayoutJob job;
                job.wrap_width = 1200;
                job.append(text, 0, f);
                f.italics = true;
                job.append(text, 0, f);
                const auto g = sys.layout(job);
                sys.paint(*ImGui::GetWindowDrawList(), *g, {0, 0}, {{0, 0}, {1240, 820}}, &h.textures);
            }
            ImGui::End();
        });
        max_pages = std::max(max_pages, sys.atlas().stats().pages);
        EXPECT_LE(sys.atlas().stats().bytes, kAtlasByteCap);
        EXPECT_LE(h.backend.alive, kAtlasMaxPages + 0);
    };
    int step = 5;
    for (; step <= 30; ++step) draw_at(float(step) / 10.0f);
    for (; step >= 5; --step) draw_at(float(step) / 10.0f);
    EXPECT_GT(sys.atlas().stats().glyphs, 100u);
    EXPECT_GT(h.backend.updates, 0);
    // Far larger sizes fill every page: the oldest pages are emptied, the cap holds.
    for (int zoom = 4; zoom <= 12; ++zoom) draw_at(float(zoom));
    EXPECT_EQ(max_pages, std::size_t(kAtlasMaxPages));
    EXPECT_GT(sys.atlas().stats().evictions, 0u);
}

// Glyphs are textured quads of the engine's pages, only for rows inside the clip; white space
// draws nothing.
TEST_F(TextEngine, PaintsQuadsOfVisibleRows) {
    Headless h;
    TextSystem sys(default_definitions(std::vector<std::string>{}));
    const auto g = sys.layout(job_of("ab c\nde f\ngh i", 20, kProportional));
    ASSERT_EQ(g->rows.size(), 3u);
    auto textured_vertices = [&](const Rect& clip) {
        std::size_t n = 0;
        h.frame([&] {
            ImGui::Begin("t");
            ImDrawList& draw = *ImGui::GetWindowDrawList();
            const int before = draw.CmdBuffer.Size;
            sys.paint(draw, *g, {0, 0}, clip, &h.textures);
            for (int i = before > 0 ? before - 1 : 0; i < draw.CmdBuffer.Size; ++i) {
                const ImDrawCmd& c = draw.CmdBuffer[i];
                for (int page = 0; page < kAtlasMaxPages; ++page)
                    if (c.TextureId == sys.atlas().texture(page) && c.TextureId != ImTextureID{}) n += c.ElemCount / 6 * 4;
            }
            ImGui::End();
        });
        return n;
    };
    EXPECT_EQ(textured_vertices({{0, 0}, {1000, 1000}}), 9u * 4);
    EXPECT_EQ(textured_vertices({{0, 0}, {1000, g->rows[0].max.y - 1}}), 3u * 4);
    EXPECT_EQ(h.backend.alive, 1);
}

}  // namespace
}  // namespace ovisto::desktop::ui::text
