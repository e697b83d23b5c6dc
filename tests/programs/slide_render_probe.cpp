// The slide renderer under Xvfb, beside LibreOffice. The probe builds two decks with the
// presentation API, 16:9 and 4:3, saves them in WORK (deck-wide.pptx, deck-narrow.pptx) and
// writes WORK/decks.json with what each slide holds: the fills by colour (the four outlines,
// the two halves of a picture, the table's cells), the table's line positions and the text
// boxes with their first words. Then it paints one slide at a time over the whole window from
// its top-left corner, the slide as wide as the window (or as tall, when it would not fit),
// until the run leaves a request file "next" in WORK for the next one. The state file names
// the slide shown, the window's size, the painted rectangle and whether its pictures are on
// the screen.
//
// Given decks, it paints those instead, as they are: decks.json then lists each deck that
// opened and holds a slide (its file, size and which slides are hidden), and each other with
// why it is left out.
//
//     slide_render_probe RESOURCES WORK [DECK...]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/fonts.hpp"
#include "app/editor/slide/art.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/host.hpp"
#include "core/pdf/image_encode.hpp"
#include "core/fonts/catalog.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace pres = ovisto::presentation;
namespace fs = std::filesystem;
namespace xml = ovisto::document::xml;

namespace {

constexpr std::int64_t kPt = 12700;

struct Fill {
    std::string what;
    std::uint32_t rgb = 0;
    pres::Frame frame;  // where the colour lies, EMU
};

struct Word {
    std::string word;
    std::string align, anchor;
    pres::Frame frame;
};

struct SlidePlan {
    std::vector<Fill> fills;
    std::vector<Word> words;
    std::vector<std::int64_t> table_xs, table_ys;  // line positions, EMU
    pres::Frame table;
};

pres::Color rgb_of(std::uint32_t rgb) {
    return pres::Color::rgb(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
}

std::string hex(std::uint32_t rgb) { return fmt::format("{:06X}", rgb); }

// The slide's tree held for editing; the probe's decks were read whole once, so it reads.
xml::Element& slide_root(pres::Presentation& deck, std::size_t slide) {
    auto tree = deck.tree(slide);
    if (!tree) {
        std::fprintf(stderr, "slide render probe: %s\n", tree.error().display().c_str());
        std::abort();
    }
    return **tree;
}

// The spTree child an item is, for changes the API has no call for.
xml::Element& item_element(pres::Presentation& deck, std::size_t slide, std::size_t item) {
    xml::Element* tree = pres::find_mut(slide_root(deck, slide), "spTree");
    return *tree->children[deck.views[slide].items[item].node].as_element();
}

bool fail(const std::string& what) {
    std::fprintf(stderr, "slide render probe: %s\n", what.c_str());
    return false;
}

template <class T>
bool ok(const Result<T>& r, const char* what) {
    return r ? true : fail(std::string(what) + ": " + r.error().display());
}

// A preset shape of one solid colour and no outline.
bool add_outline(pres::Presentation& d, std::size_t slide, pres::edit::Geometry g, std::uint32_t rgb,
                 const pres::Frame& frame, SlidePlan& plan, const char* what) {
    auto item = d.insert_shape(slide, g);
    if (!ok(item, "insert_shape")) return false;
    if (!ok(d.set_frame(slide, *item, frame), "set_frame")) return false;
    const std::string a = std::get<1>(d.prefixes(slide));
    xml::Element& sp = item_element(d, slide, *item);
    xml::Element* sp_pr = sp.child_mut("spPr");
    std::vector<xml::Node> kept;
    for (xml::Node& n : sp_pr->children)
        if (const xml::Element* e = n.as_element(); e && (e->is("xfrm") || e->is("prstGeom"))) kept.push_back(std::move(n));
    sp_pr->children = std::move(kept);
    sp_pr->push(rgb_of(rgb).solid_fill(a));
    sp_pr->push(xml::Element(pres::qualified(a, "ln")).with_child(xml::Element(pres::qualified(a, "noFill"))));
    d.touch(slide);
    plan.fills.push_back({what, rgb, frame});
    return true;
}

// A picture whose left half is one colour and right half another.
bool add_picture(pres::Presentation& d, std::size_t slide, const pres::Frame& frame, SlidePlan& plan) {
    constexpr std::uint32_t kLeft = 0x8E24AA, kRight = 0x00897B;
    pdf::RgbaImage img{200, 100, std::vector<std::uint8_t>(200 * 100 * 4)};
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint32_t c = x < img.width / 2 ? kLeft : kRight;
            std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
            p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c), p[3] = 255;
        }
    auto png = pdf::encode_png(img, 96);
    if (!png) return fail("encode_png: " + png.error());
    auto item = d.insert_image(slide, *png);
    if (!ok(item, "insert_image") || !ok(d.set_frame(slide, *item, frame), "set_frame")) return false;
    plan.fills.push_back({"picture left half", kLeft, {frame.x, frame.y, frame.cx / 2, frame.cy}});
    plan.fills.push_back({"picture right half", kRight, {frame.x + frame.cx / 2, frame.y, frame.cx - frame.cx / 2, frame.cy}});
    return true;
}

// A 3 × 3 table, 1-point lines of the renderer's border colour, the first row's first two
// cells merged, and a fill in every cell but one.
bool add_table(pres::Presentation& d, std::size_t slide, std::int64_t x, std::int64_t y, SlidePlan& plan) {
    const std::vector<std::int64_t> cols = {220 * kPt, 160 * kPt, 200 * kPt};
    const std::vector<std::int64_t> rows = {80 * kPt, 70 * kPt, 90 * kPt};
    // Fills by row and column; 0 leaves the cell without one. (0, 1) is covered by (0, 0).
    const std::uint32_t fills[3][3] = {{0xFF66CC, 0, 0x00B8B8}, {0xB8B800, 0, 0x7B3F00}, {0x3366FF, 0xFF7F50, 0x2E8B57}};
    const auto prefixes = d.prefixes(slide);
    const std::string p = std::get<0>(prefixes), a = std::get<1>(prefixes);
    const auto q = [&](const char* n) { return pres::qualified(a, n); };
    std::string line;
    for (const char* side : {"lnL", "lnR", "lnT", "lnB"})
        line += fmt::format(R"(<{0} w="12700"><{1}><{2} val="B8BFC9"/></{1}></{0}>)", q(side), q("solidFill"), q("srgbClr"));
    std::string grid, body;
    for (std::int64_t w : cols) grid += fmt::format(R"(<{} w="{}"/>)", q("gridCol"), w);
    std::int64_t total_w = 0, total_h = 0;
    for (std::int64_t w : cols) total_w += w;
    for (std::int64_t h : rows) total_h += h;
    for (std::size_t rr = 0; rr < 3; ++rr) {
        body += fmt::format(R"(<{} h="{}">)", q("tr"), rows[rr]);
        for (std::size_t c = 0; c < 3; ++c) {
            std::string attrs = rr == 0 && c == 0 ? R"( gridSpan="2")" : rr == 0 && c == 1 ? R"( hMerge="1")" : "";
            std::string fill = fills[rr][c] ? fmt::format(R"(<{0}><{1} val="{2}"/></{0}>)", q("solidFill"), q("srgbClr"), hex(fills[rr][c]))
                                            : std::string();
            body += fmt::format(R"(<{0}{1}><{2}><{3}/><{4}/><{5}><{6} lang="en-US" sz="1800"/></{5}></{2}><{7}>{8}{9}</{7}></{0}>)",
                                q("tc"), attrs, q("txBody"), q("bodyPr"), q("lstStyle"), q("p"), q("endParaRPr"),
                                q("tcPr"), line, fill);
        }
        body += fmt::format("</{}>", q("tr"));
    }
    const std::uint32_t id = pres::next_shape_id(*pres::find_mut(slide_root(d, slide), "spTree"));
    const std::string frame_xml = fmt::format(
        R"(<{p}:graphicFrame><{p}:nvGraphicFramePr><{p}:cNvPr id="{id}" name="Table {id}"/><{p}:cNvGraphicFramePr><{a}:graphicFrameLocks noGrp="1"/></{p}:cNvGraphicFramePr><{p}:nvPr/></{p}:nvGraphicFramePr>)"
        R"(<{p}:xfrm><{a}:off x="{x}" y="{y}"/><{a}:ext cx="{cx}" cy="{cy}"/></{p}:xfrm>)"
        R"(<{a}:graphic><{a}:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><{a}:tbl><{a}:tblPr/><{a}:tblGrid>{grid}</{a}:tblGrid>{body}</{a}:tbl></{a}:graphicData></{a}:graphic></{p}:graphicFrame>)",
        fmt::arg("p", p), fmt::arg("a", a), fmt::arg("id", id), fmt::arg("x", x), fmt::arg("y", y),
        fmt::arg("cx", total_w), fmt::arg("cy", total_h), fmt::arg("grid", grid), fmt::arg("body", body));
    Result<xml::Element> element = xml::parse(frame_xml);
    if (!ok(element, "the table's XML")) return false;
    if (!ok(d.insert_element(slide, std::move(*element)), "insert_element")) return false;
    plan.table = {x, y, total_w, total_h};
    std::int64_t at = x;
    plan.table_xs.push_back(at);
    for (std::int64_t w : cols) plan.table_xs.push_back(at += w);
    at = y;
    plan.table_ys.push_back(at);
    for (std::int64_t h : rows) plan.table_ys.push_back(at += h);
    const auto& xs = plan.table_xs;
    const auto& ys = plan.table_ys;
    for (std::size_t rr = 0; rr < 3; ++rr)
        for (std::size_t c = 0; c < 3; ++c) {
            if (!fills[rr][c]) continue;
            const std::size_t c2 = rr == 0 && c == 0 ? 2 : c + 1;
            plan.fills.push_back({fmt::format("cell {},{}", rr, c), fills[rr][c], {xs[c], ys[rr], xs[c2] - xs[c], ys[rr + 1] - ys[rr]}});
        }
    return true;
}

// A text box of one word at an alignment and an anchor, its frame fixed (no growing to fit).
bool add_word(pres::Presentation& d, std::size_t slide, const pres::Frame& frame, const std::string& word,
              const char* align, const char* anchor, SlidePlan& plan) {
    auto item = d.insert_text_box(slide);
    if (!ok(item, "insert_text_box") || !ok(d.set_frame(slide, *item, frame), "set_frame")) return false;
    const std::size_t shape = d.views[slide].items[*item].index;
    const pres::edit::TextTarget target = pres::edit::TextTarget::shape(shape);
    if (!ok(d.set_text(slide, target, word), "set_text")) return false;
    pres::RunFormat size;
    size.size = 28;
    if (!ok(d.format_text(slide, target, std::nullopt, size), "format_text")) return false;
    const std::string a = std::get<1>(d.prefixes(slide));
    xml::Element& sp = item_element(d, slide, *item);
    xml::Element* body_pr = sp.find_mut("bodyPr");
    body_pr->set_attr("anchor", anchor);
    body_pr->children.clear();
    xml::Element* para = sp.find_mut("txBody")->child_mut("p");
    xml::Element& p_pr = pres::edit::child_or_insert(*para, a, "pPr", 0);
    p_pr.set_attr("algn", align);
    d.touch(slide);
    plan.words.push_back({word, align, anchor, frame});
    return true;
}

// One deck: the outlines and the picture, the table, the nine text boxes.
bool build(pres::Presentation& d, std::int64_t cx, std::int64_t cy, std::vector<SlidePlan>& plans) {
    xml::Element* sz = d.main.child_mut("sldSz");
    if (!sz) return fail("no slide size");
    sz->set_attr("cx", std::to_string(cx));
    sz->set_attr("cy", std::to_string(cy));
    sz->attrs.erase(std::remove_if(sz->attrs.begin(), sz->attrs.end(), [](const auto& at) { return at.first == "type"; }),
                    sz->attrs.end());
    d.main_changed = true;
    d.size = {cx, cy};
    // The first slide's empty placeholders go; two more slides of the same layout, emptied too.
    for (int i = 0; i < 2; ++i)
        if (!ok(d.add_slide(d.slides.size() - 1, 0), "add_slide")) return false;
    for (std::size_t s = 0; s < d.slides.size(); ++s)
        while (!d.views[s].items.empty())
            if (!ok(d.delete_item(s, 0), "delete_item")) return false;
    plans.assign(3, {});
    const std::int64_t w = cx, h = cy;
    auto frac = [](std::int64_t v, double f) { return std::int64_t(double(v) * f); };
    // Slide 1: four outlines in a row on top, the picture below.
    using G = pres::edit::Geometry;
    const std::int64_t gap = frac(w, 0.04), bw = (w - 5 * gap) / 4, bh = frac(h, 0.3);
    const struct {
        G g;
        std::uint32_t rgb;
        const char* what;
    } outlines[] = {{G::Rect, 0xE0301E, "rectangle"},
                    {G::RoundRect, 0x1E9E3A, "rounded rectangle"},
                    {G::Ellipse, 0x1E50E0, "ellipse"},
                    {G::RightArrow, 0xF0A000, "right arrow"}};
    for (int i = 0; i < 4; ++i)
        if (!add_outline(d, 0, outlines[i].g, outlines[i].rgb, {gap + i * (bw + gap), frac(h, 0.08), bw, bh},
                         plans[0], outlines[i].what))
            return false;
    if (!add_picture(d, 0, {frac(w, 0.3), frac(h, 0.5), frac(w, 0.4), frac(h, 0.4)}, plans[0])) return false;
    // Slide 2: the table.
    if (!add_table(d, 1, frac(w, 0.08), frac(h, 0.12), plans[1])) return false;
    // Slide 3: a word at each alignment and anchor.
    const char* words[3][3] = {{"Alpha", "Bravo", "Charlie"}, {"Delta", "Echo", "Foxtrot"}, {"Golf", "Hotel", "India"}};
    const char* anchors[3] = {"t", "ctr", "b"};
    const char* aligns[3] = {"l", "ctr", "r"};
    const std::int64_t tw = frac(w, 0.3), th = frac(h, 0.28), tgx = frac(w, 0.025), tgy = frac(h, 0.04);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!add_word(d, 2, {tgx + c * (tw + tgx), tgy + r * (th + tgy), tw, th}, words[r][c], aligns[c], anchors[r],
                          plans[2]))
                return false;
    return true;
}

nlohmann::json frame_json(const pres::Frame& f) { return {f.x, f.y, f.cx, f.cy}; }

nlohmann::json plan_json(const std::vector<SlidePlan>& plans, std::pair<std::int64_t, std::int64_t> size) {
    nlohmann::json slides = nlohmann::json::array();
    for (const SlidePlan& p : plans) {
        nlohmann::json s;
        s["fills"] = nlohmann::json::array();
        for (const Fill& f : p.fills) s["fills"].push_back({{"what", f.what}, {"rgb", hex(f.rgb)}, {"frame", frame_json(f.frame)}});
        s["words"] = nlohmann::json::array();
        for (const Word& w : p.words)
            s["words"].push_back({{"word", w.word}, {"align", w.align}, {"anchor", w.anchor}, {"frame", frame_json(w.frame)}});
        if (!p.table_xs.empty()) {
            s["table"] = frame_json(p.table);
            s["table_xs"] = p.table_xs;
            s["table_ys"] = p.table_ys;
        }
        slides.push_back(s);
    }
    return {{"size", {size.first, size.second}}, {"slides", slides}};
}

// The run's own two decks, built, saved and read back as LibreOffice will read them.
bool build_decks(const fs::path& work, std::vector<pres::Presentation>& decks, nlohmann::json& all) {
    const struct {
        const char* name;
        std::int64_t cx, cy;
    } kinds[] = {{"deck-wide.pptx", 12192000, 6858000}, {"deck-narrow.pptx", 9144000, 6858000}};
    for (const auto& k : kinds) {
        Result<pres::Presentation> d = pres::Presentation::blank();
        if (!ok(d, "blank")) return false;
        std::vector<SlidePlan> plans;
        if (!build(*d, k.cx, k.cy, plans)) return false;
        const fs::path file = work / k.name;
        if (!ok(d->save(file), "save")) return false;
        Result<pres::Presentation> back = pres::Presentation::open(file);
        if (!ok(back, "open")) return false;
        nlohmann::json j = plan_json(plans, back->size);
        j["file"] = file.string();
        all.push_back(j);
        decks.push_back(std::move(*back));
    }
    return true;
}

// Decks from elsewhere, as they are; those that do not open or hold no slide are listed with
// the reason and not painted.
void open_decks(const std::vector<std::string>& files, std::vector<pres::Presentation>& decks, nlohmann::json& all) {
    for (const std::string& file : files) {
        Result<pres::Presentation> d = pres::Presentation::open(file);
        if (!d || d->views.empty() || d->size.first <= 0 || d->size.second <= 0) {
            all.push_back({{"file", file}, {"left_out", !d ? d.error().display() : d->views.empty() ? "no slides" : "no slide size"}});
            continue;
        }
        nlohmann::json hidden = nlohmann::json::array();
        for (const pres::Slide& s : d->views) hidden.push_back(s.hidden);
        all.push_back({{"file", file}, {"size", {d->size.first, d->size.second}}, {"hidden", hidden},
                       {"unreadable", d->unreadable}});
        decks.push_back(std::move(*d));
    }
}

struct Shown {
    std::size_t deck = 0, slide = 0;
};

class RenderHost final : public screens::Screen {
public:
    std::vector<pres::Presentation>* decks = nullptr;
    Shown shown;
    slide_editor::art::PictureCache images;
    ImVec2 min{0, 0}, max{0, 0};
    bool pictures_ready = false;

    void show(AppCtx& ctx) override {
        images.runner = ctx.jobs ? &*ctx.jobs : nullptr;
        images.uploads = ui::host().textures;
        pres::Presentation& deck = (*decks)[shown.deck];
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        min = ImVec2(0, 0);
        const double ratio = double(deck.size.second) / double(deck.size.first);
        const float width = std::min(display.x, float(double(display.y) / ratio));
        max = ImVec2(width, float(double(width) * ratio));
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        draw->PushClipRect(min, max, false);
        const pres::Slide& slide = deck.views[shown.slide];
        slide_editor::art::SlideArt{deck, images, 1}.paint(*draw, min, max, slide, nullptr);
        draw->PopClipRect();
        // Every picture the slide shows, its background's and those under it too, decoded or
        // known not to be.
        std::vector<std::string> parts;
        if (slide.background_image) parts.push_back(*slide.background_image);
        if (const pres::ViewLists* under = deck.backdrop(slide))
            for (const pres::SlideObject& o : under->objects)
                if (o.image && !o.hidden) parts.push_back(*o.image);
        for (const pres::SlideObject& o : slide.objects)
            if (o.image && !o.hidden) parts.push_back(*o.image);
        pictures_ready = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
            auto bytes = images.lookup(deck, part);
            if (bytes) images.texture(part, bytes);
            return images.settled(part);
        });
        // And the deck's faces: none this frame was drawn in a stand-in while the text engine takes it.
        const std::shared_ptr<desktop::editor::fonts::Registry> faces = desktop::editor::fonts::registry(ui::text::TextSystem::current());
        std::lock_guard lock(faces->mutex);
        pictures_ready = pictures_ready && !faces->pending;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "[DECK...]");
    if (!start) return 2;
    // The faces the app ships (its slides are drawn with them), not the fallbacks found when the
    // program's folder has no resources beside it.
    fonts::set_builtin_dir(start->paths.resources / "fonts");
    std::vector<pres::Presentation> decks;
    nlohmann::json all = nlohmann::json::array();
    if (start->args.empty()) {
        if (!build_decks(start->work, decks, all)) return 1;
    } else {
        open_decks(start->args, decks, all);
    }
    std::ofstream(start->work / "decks.json") << all.dump(1);
    if (decks.empty()) {
        fail("no deck to paint");
        return 1;
    }

    RenderHost* host = nullptr;
    return test::run_probe(
        *start, test::probe_settings(), "slide render probe",
        [&](app::OvistoApp& application) {
            auto h = std::make_unique<RenderHost>();
            h->decks = &decks;
            host = h.get();
            application.screens[Route::Editor] = std::move(h);
            application.ctx().navigate(Route::Editor, {});
        },
        [&](app::OvistoApp&) {
            if (test::take_request(*start, "next")) {
                Shown& s = host->shown;
                if (s.slide + 1 < decks[s.deck].views.size()) {
                    ++s.slide;
                } else if (s.deck + 1 < decks.size()) {
                    ++s.deck, s.slide = 0;
                    // Pictures are cached by part name, which another deck may use for another picture.
                    host->images = slide_editor::art::PictureCache{};
                }
                host->pictures_ready = false;
            }
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            nlohmann::json j;
            j["deck"] = host->shown.deck;
            j["slide"] = host->shown.slide;
            j["display"] = {display.x, display.y};
            j["painted"] = {host->min.x, host->min.y, host->max.x, host->max.y};
            j["pictures_ready"] = host->pictures_ready;
            return j;
        });
}
