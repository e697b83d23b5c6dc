// The editor's flow layout over a document of some 300 pages: the cold layout and
// pagination of every paragraph; the frame's layout when nothing changed; 1,000 keystrokes
// in a paragraph in the middle, each laying that paragraph out again and moving every row
// into place (target ≤ 2 ms each); painting the glyphs of one visible page from the atlas
// (target ≤ 1 ms). Prints the atlas' memory. A timed command on one thread, run once.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/editor/fonts.hpp"
#include "app/editor/layout.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/text/text_system.hpp"
#include "bench/machine_context.hpp"
#include "core/fonts/catalog.hpp"
#include "bench/process_clock.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::cpu_ms;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The thread's processor time in ms: on a loaded machine it shows what waiting for a core hides.
document::Run run(std::string text, document::RunStyle style = {}) { return document::Run::from_text(std::move(text), style); }

// Body paragraphs of about 60 words in four styles, a heading every 20, a numbered list item
// every 30 and a footnote reference every 50.
std::vector<document::Paragraph> long_story(std::size_t count) {
    document::RunStyle bold, italic;
    bold.bold = true;
    italic.italic = true;
    std::vector<document::Paragraph> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 20 == 0) {
            document::Paragraph h;
            h.style.role = document::Role::heading(1);
            h.runs.push_back(run("Chapter " + std::to_string(i / 20 + 1)));
            out.push_back(std::move(h));
        }
        document::Paragraph p;
        p.runs.push_back(run("Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, "));
        p.runs.push_back(run("bold words in the middle, ", bold));
        p.runs.push_back(run("italic ones after them, ", italic));
        p.runs.push_back(run("Oʻzbekcha matn, русский текст и qaraqalpaq tili, and plain English words that fill the "
                             "line to its end, again and again until the paragraph runs over several lines."));
        if (i % 50 == 0) p.runs.push_back(document::Run::note_run(i / 50));
        if (i % 30 == 7) p.style.list = document::ListItem{document::ListKind::Numbered, 0};
        out.push_back(std::move(p));
    }
    return out;
}

editor::layout::Pager fresh_pager() {
    editor::layout::Pager p;
    const document::PageSetup& page = p.geometry.page;
    p.body_height = (page.height - page.margin_top - page.margin_bottom) * editor::kPxPerPt;
    return p;
}

}  // namespace

int main() {
    fonts::set_builtin_dir(std::filesystem::path(OVISTO_SOURCE_DIR) / "resources" / "fonts");
    std::printf("nproc %u, simd %s, threads used 1 (a shared machine: compare figures within one run)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    ui::Headless h;
    ui::text::TextSystem sys(ui::text::default_definitions(std::vector<std::string>{}));
    const fonts::FontCatalog catalog = fonts::FontCatalog::of({});
    editor::fonts::registry(sys)->catalog = &catalog;

    std::vector<document::Paragraph> story = long_story(3000);
    const document::PageSetup page;
    const float width = (page.width - page.margin_left - page.margin_right) * editor::kPxPerPt;
    editor::layout::FlowStyle style;
    style.note_heights = std::make_shared<const std::vector<float>>(std::vector<float>(64, 30.0f));

    // The document faces installed first, as after the editor's first frame.
    {
        std::vector<document::Paragraph> few(story.begin(), story.begin() + 40);
        editor::layout::layout_flow(sys, few, style, fresh_pager(), width);
        editor::fonts::install_pending(sys);
        sys.begin_frame();
        for (std::uint64_t i = 0; i <= ui::text::kLayoutCacheFrames + 1; ++i) sys.begin_frame();
    }

    auto t0 = Clock::now();
    double c0 = cpu_ms();
    editor::layout::KeptFlow kept = editor::layout::keep_flow(sys, story, style, fresh_pager(), width);
    const double cold = ms(Clock::now() - t0), cold_cpu = cpu_ms() - c0;
    const std::size_t pages = kept.layout.pager->page + 1;
    std::printf("cold layout and pagination: %zu paragraphs, %zu rows, %zu pages in %.1f ms (%.1f ms of processor)\n",
                story.size(), kept.layout.laid_out->rows.size(), pages, cold, cold_cpu);

    t0 = Clock::now();
    const auto warm = editor::layout::layout_flow(sys, story, style, fresh_pager(), width);
    std::printf("the whole flow again from the layout cache: %.1f ms\n", ms(Clock::now() - t0));

    // Keystrokes in the middle paragraph's last run, each a frame.
    const std::size_t mid = story.size() / 2;
    std::vector<double> keys;
    double frame_start = 0, keys_cpu = 0;
    for (int k = 0; k < 1000; ++k) {
        document::Run& r = story[mid].runs.back();
        std::string text = r.text.str();
        text.insert(text.size() / 2, k % 7 == 6 ? " " : "x");
        r.text = text;
        const auto f0 = Clock::now();
        sys.begin_frame();
        frame_start += ms(Clock::now() - f0);
        const auto k0 = Clock::now();
        const double kc = cpu_ms();
        editor::layout::relayout_paragraph(kept, sys, story, mid, style, fresh_pager(), width);
        keys.push_back(ms(Clock::now() - k0));
        keys_cpu += cpu_ms() - kc;
    }
    std::sort(keys.begin(), keys.end());
    std::printf("keystroke (paragraph laid out again, every row placed): median %.3f ms, p99 %.3f ms, max %.3f ms "
                "(target 2 ms), %.3f ms of processor on average; the engine's frame start %.3f ms on average\n",
                keys[keys.size() / 2], keys[keys.size() * 99 / 100], keys.back(), keys_cpu / 1000.0, frame_start / 1000.0);

    // One page in view, away from the edited paragraph: its rows painted from the atlas.
    const auto& g = *kept.layout.laid_out;
    const std::size_t view_page = pages / 3;
    const float pitch = page.height * editor::kPxPerPt + 24;
    const ImVec2 origin{0, -pitch * float(view_page)};
    const ui::text::Rect clip{{0, 0}, {page.width * editor::kPxPerPt, page.height * editor::kPxPerPt}};
    std::vector<double> paints;
    for (int f = 0; f < 60; ++f) {
        h.frame([&] {
            sys.begin_frame();
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1240, 820});
            ImGui::Begin("page");
            const auto p0 = Clock::now();
            sys.paint(*ImGui::GetWindowDrawList(), g, origin, clip, &h.textures);
            paints.push_back(ms(Clock::now() - p0));
            ImGui::End();
        });
    }
    const double first = paints.front();
    std::sort(paints.begin() + 1, paints.end());
    const auto stats = sys.atlas().stats();
    std::printf("one page painted: first %.3f ms (rasterising), then median %.3f ms, max %.3f ms (target 1 ms)\n", first,
                paints[paints.size() / 2], paints.back());
    std::printf("atlas: %zu pages, %.1f MiB (cap %.1f MiB), %zu glyphs; %zu layouts cached\n", stats.pages,
                double(stats.bytes) / (1024.0 * 1024.0), double(ui::text::kAtlasByteCap) / (1024.0 * 1024.0), stats.glyphs,
                sys.cached_layouts());
    (void)warm;
    return 0;
}
