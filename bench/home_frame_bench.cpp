// One frame of the home screen with twelve recent files (target ≤ 1 ms), in a headless
// Dear ImGui context with the real font atlas, at the window's first size. The files are
// real, so the details are read as the screen reads them: once a second per file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/screens/home.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::desktop;

namespace {

void HomeFrame(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("home_frame_bench." + std::to_string(::getpid()));
    fs::create_directories(root / "docs");
    const AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    (void)AppPaths::ensure(paths);
    AppCtx ctx(paths, config::Settings::defaults());
    const char* names[] = {"report.pdf", "scan.png", "letter.docx", "notes.txt", "deck.pptx", "sheet.xlsx",
                           "book.pdf", "photo.jpg", "draft.odt", "readme.md", "uzb.traineddata", "gone.pdf"};
    for (const char* name : names) {
        const fs::path p = root / "docs" / name;
        if (std::string(name) != "gone.pdf") std::ofstream(p) << std::string(4096, 'x');
        ctx.ui.remember(p);
    }
    const ui::FontSources sources = ui::FontSources::discover(OVISTO_SOURCE_DIR "/resources");
    ui::Headless ui(ImVec2(1240, 820), &sources, "\u2026");
    theme::apply(false);
    screens::home::HomeScreen screen;
    auto frame = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1140, 760));
            ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
            screen.show(ctx);
            ImGui::End();
        });
    };
    frame();
    ui.move_mouse(ImVec2(400, 500));  // over a tile: the hover look is drawn too
    for (auto _ : state) frame();
    state.counters["recent"] = double(ctx.ui.recent.size());
    fs::remove_all(root);
}
BENCHMARK(HomeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
