// The plain-text editor's frame costs: opening a 2 MB and a 20 MB text in the edit view (the
// first frame lays every line out), scrolling it, and a keystroke in the middle of it, each
// frame laying the edited line out again, keeping the hits and drawing (target ≤ 4 ms at
// 2 MB); scrolling the read-only line view of a 50 MB text (target ≤ 2 ms per frame). A timed
// command on one thread, run once; wall and processor time. SMALL=1: 200 KB in place of the
// 2 MB and 20 MB texts.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/plain.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/text/text_area.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "bench/process_clock.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::cpu_ms;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void frame(ui::Headless& h, editor::plain::PlainEditor& e) {
    h.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 800));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        e.ui();
        ImGui::End();
    });
}

struct Figures {
    double median = 0, p99 = 0, max = 0, cpu_median = 0;
};

Figures summary(std::vector<double> wall, std::vector<double> cpu) {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], wall[wall.size() * 99 / 100], wall.back(), cpu[cpu.size() / 2]};
}

ImGuiWindow* child(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

void edit_view(std::size_t bytes) {
    ui::Headless h(ImVec2(1200, 800));
    editor::plain::PlainEditor e(ovisto::bench::long_plain_text(bytes), {}, {}, false, 0x61);
    const double mb = double(e.text.size()) / 1e6;
    e.search("matn", {});
    auto t_first = Clock::now();
    frame(h, e);
    std::printf("%.1f MB, %zu lines: open (first frame) %.1f ms, ", mb, std::size_t(std::count(e.text.begin(), e.text.end(), '\n')) + 1,
                ms(Clock::now() - t_first));
    t_first = Clock::now();
    frame(h, e);
    std::printf("second frame %.1f ms\n", ms(Clock::now() - t_first));
    std::fflush(stdout);

    // Scrolling the edit view: a few rows to a page a frame, through the whole text.
    std::vector<double> wall, cpu;
    for (int i = 0; i < 300; ++i) {
        ImGui::SetCurrentContext(h.context());
        if (ImGuiWindow* w = child("scroll"))
            ImGui::SetScrollY(w, std::fmod(w->Scroll.y + 157.0f * float(i % 9 + 1), std::max(1.0f, w->ScrollMax.y)));
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        e.search("matn", {});  // the find bar asks every frame
        frame(h, e);
        wall.push_back(ms(Clock::now() - t0));
        cpu.push_back(cpu_ms() - c0);
    }
    Figures f = summary(wall, cpu);
    std::printf("edit view of %.1f MB, scrolling: median %.3f ms (%.3f ms of processor), p99 %.3f ms, max %.3f ms\n", mb,
                f.median, f.cpu_median, f.p99, f.max);

    const std::size_t middle = ui::text::char_count(e.text) / 2;
    ui::text::TextArea::select(e.text_id(), {middle, middle});
    frame(h, e);
    frame(h, e);
    wall.clear();
    cpu.clear();
    const std::size_t before = e.text.size();
    for (int i = 0; i < 200; ++i) {
        ImGui::SetCurrentContext(h.context());
        ImGui::GetIO().AddInputCharactersUTF8(i % 2 == 0 ? "ў" : "q");
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        e.search("matn", {});
        frame(h, e);
        wall.push_back(ms(Clock::now() - t0));
        cpu.push_back(cpu_ms() - c0);
        if (std::getenv("SLOW") && wall.back() > 2) std::printf("slow %d: %.2f\n", i, wall.back());
    }
    if (e.text.size() != before + 300) std::printf("(the keystrokes did not all reach the text)\n");
    f = summary(wall, cpu);
    std::printf("keystroke mid-file, %.1f MB, %zu hits: median %.3f ms (%.3f ms of processor), p99 %.3f ms, max %.3f ms%s\n",
                mb, e.hits.size(), f.median, f.cpu_median, f.p99, f.max,
                bytes > 1'000'000 && bytes <= 2'100'000 ? " (target 4 ms)" : "");
    std::fflush(stdout);
}

void line_view(std::size_t bytes) {
    ui::Headless h(ImVec2(1200, 800));
    editor::plain::PlainEditor e(ovisto::bench::long_plain_text(bytes), {}, {}, true, 0x62);
    frame(h, e);
    frame(h, e);
    std::vector<double> wall, cpu;
    for (int i = 0; i < 300; ++i) {
        ImGui::SetCurrentContext(h.context());
        ImGuiWindow* lines = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string_view(w->Name).find("lines") != std::string_view::npos) lines = w;
        if (lines != nullptr) ImGui::SetScrollY(lines, lines->Scroll.y + 173.0f * float(i % 7 + 1));
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        frame(h, e);
        wall.push_back(ms(Clock::now() - t0));
        cpu.push_back(cpu_ms() - c0);
    }
    const Figures f = summary(wall, cpu);
    std::printf("line view of %.1f MB (%zu lines), scrolling: median %.3f ms (%.3f ms of processor), p99 %.3f ms, "
                "max %.3f ms (target 2 ms)\n",
                double(e.text.size()) / 1e6, e.lines.size(), f.median, f.cpu_median, f.p99, f.max);
}

}  // namespace

int main() {
    std::printf("nproc %u, simd %s, threads used 1 (a shared machine: compare figures within one run)\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str());
    const bool small = std::getenv("SMALL") != nullptr;
    edit_view(small ? 200'000 : 2'000'000);
    if (!small) edit_view(20'000'000);
    if (!std::getenv("KEYS_ONLY")) line_view(50'000'000);
    return 0;
}
