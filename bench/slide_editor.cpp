// The slide editor on a 50-slide deck (each slide a title, bullets at two levels, a 3x3 table,
// a picture and notes; written as flat OpenDocument and converted to PPTX by LibreOffice once),
// drawn headless:
//   - a whole frame with the thumbnail list and the canvas: median and p95 (target 8 ms p95);
//   - a keystroke in a text box: set_text, the slide's new view and the relayout of its text
//     (target 2 ms median);
//   - a drag step: set_frame and the new view (target 1 ms median);
//   - Export PDF (our job body) against bare `soffice --convert-to pdf` of the same file, each
//     with a fresh profile (target 1.1x).
// Run pinned to one core, e.g. `taskset -c 3 slide_editor` (needs soffice); LibreOffice, a
// child, shares that core. Three runs of each, min and median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/editor/slide/slide_editor.hpp"
#include "app/context/context.hpp"
#include "app/ui/headless.hpp"
#include "bench/machine_context.hpp"
#include "bench/pptx_decks.hpp"
#include "core/convert/convert_office.hpp"
#include "core/fonts/catalog.hpp"

namespace {

namespace fs = std::filesystem;
namespace se = ovisto::desktop::slide_editor;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
    double min = 0, median = 0, p95 = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

int sh(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-slide-editor-{}", ::getpid());
    fs::create_directories(dir);
    std::printf("nproc %u, simd %s, threads used 1 (LibreOffice runs on the same cores)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    ovisto::fonts::set_builtin_dir(fs::path(OVISTO_SOURCE_DIR) / "resources" / "fonts");
    const fs::path source = dir / "deck50.fodp";
    std::ofstream(source) << ovisto::bench::fodp(50);
    sh(fmt::format("soffice -env:UserInstallation=file://{} --headless --norestore --convert-to pptx --outdir {} {} "
                   ">/dev/null 2>&1",
                   (dir / "profile0").string(), dir.string(), source.string()));
    const fs::path pptx = dir / "deck50.pptx";
    if (!fs::exists(pptx)) {
        std::fprintf(stderr, "LibreOffice made no PPTX\n");
        return 1;
    }

    ovisto::AppPaths paths = ovisto::AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    (void)ovisto::AppPaths::ensure(paths);
    ovisto::desktop::AppCtx ctx(paths, ovisto::config::Settings::defaults());
    auto runner = ovisto::JobRunner::create([] {});
    if (!runner) return 1;
    ctx.jobs.emplace(std::move(*runner));
    ovisto::desktop::ui::Headless ui(ImVec2(1240, 820));
    ui.host.textures = &ui.textures;
    auto editor = se::SlideEditor::with(ovisto::presentation::Presentation::open(pptx), ctx);
    if (!editor->deck || editor->deck->views.size() != 50) {
        std::fprintf(stderr, "the deck did not open with 50 slides\n");
        return 1;
    }
    auto frame = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1240, 820));
            ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoTitleBar);
            editor->show(ctx);
            ImGui::End();
        });
    };
    for (int i = 0; i < 30; ++i) frame();  // pictures decoded, layouts cached

    std::vector<double> frame_medians, frame_p95s;
    for (int run = 0; run < 3; ++run) {
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            editor->current = std::size_t(i / 30) % 50;  // a new slide now and then, as a user browses
            const auto t0 = Clock::now();
            frame();
            times.push_back(ms_since(t0));
        }
        const Stats s = stats(times);
        frame_medians.push_back(s.median);
        frame_p95s.push_back(s.p95);
    }
    const Stats fm = stats(frame_medians), fp = stats(frame_p95s);
    std::printf("frame (thumbnails and canvas): median of runs %.2f ms (min %.2f), p95 of runs %.2f ms (min %.2f); "
                "target p95 8 ms\n",
                fm.median, fm.min, fp.median, fp.min);

    // A keystroke: the title of slide 1 grows by one letter.
    editor->current = 0;
    const auto& slide = editor->deck->views[0];
    std::size_t title = 0;
    for (std::size_t i = 0; i < slide.shapes.size(); ++i)
        if (slide.shapes[i].role == ovisto::presentation::PlaceholderRole::Title) title = i;
    const auto target = se::TextTarget::shape(title);
    std::string text = slide.shapes[title].text();
    std::vector<double> key_medians;
    for (int run = 0; run < 3; ++run) {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            text += (i % 7 == 6) ? ' ' : char('a' + i % 26);
            ui.frame([&] {
                const auto t0 = Clock::now();
                editor->edit_text(target, text, ctx);
                const auto& shape = editor->deck->views[0].shapes[title];
                const auto st = se::art::Styler::make(shape.paragraphs, se::art::kText, se::art::default_size(shape),
                                                      944.0 / 12192000.0, 13.0f);
                (void)se::art::lay_out(st, se::art::paragraphs_text(shape.paragraphs), shape.align, 800);
                times.push_back(ms_since(t0));
            });
        }
        key_medians.push_back(stats(times).median);
        text = slide.shapes[title].text();
    }
    const Stats km = stats(key_medians);
    std::printf("keystroke (set_text, view, relayout): median %.3f ms (min of runs %.3f); target 2 ms\n", km.median,
                km.min);

    // A drag step: the picture follows the pointer.
    std::size_t picture = 0;
    for (std::size_t i = 0; i < editor->deck->views[0].items.size(); ++i)
        if (editor->deck->views[0].items[i].kind == ovisto::presentation::edit::ItemKind::Object) picture = i;
    const auto start = *editor->deck->views[0].items[picture].frame;
    std::vector<double> drag_medians;
    for (int run = 0; run < 3; ++run) {
        std::vector<double> times;
        for (int i = 1; i <= 300; ++i) {
            const auto moved = se::frame_edit::Handle::move().apply(start, 12700 * i, 6350 * i, false);
            const auto t0 = Clock::now();
            editor->edit_frame(picture, moved, ctx);
            times.push_back(ms_since(t0));
        }
        drag_medians.push_back(stats(times).median);
    }
    const Stats dm = stats(drag_medians);
    std::printf("drag step (set_frame, view): median %.3f ms (min of runs %.3f); target 1 ms\n", dm.median, dm.min);

    // Export: our job body against the bare conversion, each with a fresh profile.
    const auto soffice = ovisto::convert::find_soffice(std::nullopt);
    if (!soffice) {
        std::fprintf(stderr, "no office suite: the export is not measured\n");
        return 0;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < 3; ++run) {
        se::PdfRequest request{*soffice, dir / "print", "deck50", "pptx", dir / fmt::format("ours{}.pdf", run)};
        const ovisto::JobContext job = ovisto::JobContext::silent();
        const auto t0 = Clock::now();
        auto made = se::render_pdf(*editor->deck, request, job);
        ours.push_back(ms_since(t0));
        if (!made) std::fprintf(stderr, "export failed: %s\n", made.error().display().c_str());
        const auto t1 = Clock::now();
        sh(fmt::format("{} -env:UserInstallation=file://{} --headless --norestore --convert-to pdf --outdir {} {} "
                       ">/dev/null 2>&1",
                       soffice->string(), (dir / fmt::format("profile{}", run + 1)).string(),
                       (dir / "bare").string(), pptx.string()));
        theirs.push_back(ms_since(t1));
    }
    const Stats o = stats(ours), t = stats(theirs);
    std::printf("export PDF: ours min %.0f ms median %.0f ms; soffice --convert-to pdf min %.0f ms median %.0f ms; "
                "%.2fx by min, %.2fx by median (target 1.1x)\n",
                o.min, o.median, t.min, t.median, o.min / t.min, o.median / t.median);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
