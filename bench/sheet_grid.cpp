// The sheet editor's grid while scrolling: a workbook of ROWS × 10 numbers (1,000,000 by
// default) against its peer of 100 × 10, each scrolled from the top to the bottom in 200
// headless frames of the whole editor. Reports the processor time per frame (median, p95;
// targets: p95 ≤ 4 ms, big/small median ≤ 1.5) and the resident memory after 32 format
// steps on the big workbook (target: at most its load plus the history's cap). A timed
// command on one thread; run it pinned (taskset) three times and keep the min and median.
//   sheet_grid [ROWS]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/editor/sheet/sheet_editor.hpp"
#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"
#include "bench/machine_context.hpp"
#include "core/base/paths.hpp"
#include "core/fonts/catalog.hpp"
#include "bench/process_clock.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

using ovisto::bench::cpu_ms;
using ovisto::bench::resident_mb;

// Values of one width in both workbooks (seven digits and a fraction), so the peer lays out
// as much text per cell as the big one and only the sheet's size differs.
workbook::Workbook numbers(std::uint32_t rows, std::uint32_t columns) {
    Result<workbook::Workbook> made = workbook::Workbook::blank();
    if (!made) {
        std::fprintf(stderr, "blank workbook: %s\n", made.error().display().c_str());
        std::exit(1);
    }
    workbook::Sheet& sheet = made->sheets[0];
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) {
            workbook::Cell cell;
            cell.value = workbook::CellValue::of_number(1'000'000.0 + double(r % 100'000) * 10 + c + 0.5);
            sheet.cells.emplace_hint(sheet.cells.end(), workbook::CellRef{r, c}, std::move(cell));
        }
    return std::move(*made);
}

struct Figures {
    double median = 0, p95 = 0, max = 0;
};

Figures summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Figures f;
    if (v.empty()) return f;
    f.median = v[v.size() / 2];
    f.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    f.max = v.back();
    return f;
}

// 200 frames, each revealing the next row down, from the first row to the last.
std::vector<double> scroll(sheet_editor::SheetEditor& editor, ui::Headless& h, AppCtx& ctx, std::uint32_t rows) {
    auto frame = [&] {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1240, 820));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            editor.show(ctx);
            ImGui::End();
        });
    };
    for (int i = 0; i < 3; ++i) frame();  // the axes are laid out once, then cached
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        editor.active = editor.extent = workbook::CellRef{std::uint32_t(std::uint64_t(rows - 1) * i / 199), 0};
        editor.reveal = true;
        const double c0 = cpu_ms();
        frame();
        times.push_back(cpu_ms() - c0);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t big_rows = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1'000'000;
    std::printf("nproc %u, simd %s, threads used 1\n", std::thread::hardware_concurrency(),
                ovisto::bench::simd_flags().c_str());
    const std::filesystem::path resources = std::filesystem::path(OVISTO_SOURCE_DIR) / "resources";
    ovisto::fonts::set_builtin_dir(resources / "fonts");
    const ui::FontSources fonts = ui::FontSources::discover(resources);
    ui::Headless h(ImVec2(1240, 820), &fonts, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#.,-%");

    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("sheet-grid-bench-" + std::to_string(getpid()));
    AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    (void)AppPaths::ensure(paths);
    config::Settings settings = config::Settings::defaults();
    settings.ui_language = "en";
    AppCtx ctx(paths, settings);

    sheet_editor::SheetEditor small = sheet_editor::SheetEditor::with(numbers(100, 10));
    const Figures s = summary(scroll(small, h, ctx, 100));

    const double before_load = resident_mb();
    sheet_editor::SheetEditor big = sheet_editor::SheetEditor::with(numbers(big_rows, 10));
    const double loaded = resident_mb();
    const Figures b = summary(scroll(big, h, ctx, big_rows));

    std::printf("100 x 10: frame median %.3f ms, p95 %.3f ms, max %.3f ms\n", s.median, s.p95, s.max);
    std::printf("%u x 10: frame median %.3f ms, p95 %.3f ms (target 4 ms), max %.3f ms\n", big_rows, b.median, b.p95,
                b.max);
    std::printf("ratio big/small: median %.2f (target 1.5), p95 %.2f\n", b.median / s.median, b.p95 / s.p95);

    // 32 format steps on the big sheet: bold on and off over its first column.
    big.active = {0, 0};
    big.extent = {big_rows - 1, 0};
    for (int i = 0; i < 32; ++i) {
        workbook::FormatChange bold;
        bold.type = workbook::FormatChange::Type::Bold;
        bold.on = i % 2 == 0;
        big.format(bold, ctx);
    }
    const double after = resident_mb();
    const double cap = double(sheet_editor::history::kHistoryBytes) / 1e6;
    std::printf("resident: %.0f MB before the big load, %.0f MB loaded (%.0f MB for it), %.0f MB after 32 format steps; "
                "growth %.0f MB, cap %.0f MB; %zu copies kept\n",
                before_load, loaded, loaded - before_load, after, after - loaded, cap, big.history.snapshots());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
