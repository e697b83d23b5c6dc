// One frame of the ribbon's Home tab (target: the body ≤ 0.5 ms of processor time) in a
// headless Dear ImGui context with the real font atlas, once the system's font family list
// is loaded (hundreds of names): the body alone, and the body with the family popup open,
// which filters the whole list every frame and draws the rows in view. The peer draws the same
// number of stock Dear ImGui buttons and the same list through a stock clipper, so the ratio
// says what the ribbon's own drawing adds. Run pinned, three repetitions (min and median).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_pickers.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"
#include "bench/machine_context.hpp"
#include "core/document/model.hpp"
#include "bench/process_clock.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
using namespace ovisto::desktop::editor;

namespace {

using ovisto::bench::cpu_ms;

const std::vector<std::string>& loaded_families() {
    ribbon::FamilyLoader& loader = ribbon::process_family_loader();
    loader.start();
    for (int i = 0; i < 6000 && loader.state() == ribbon::FamilyLoader::State::Loading; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    static const std::vector<std::string> none;
    return loader.names() ? *loader.names() : none;
}

document::Document small_document() {
    document::Document d;
    d.blocks.emplace_back(document::Paragraph::plain("Hello world, the ribbon's document."));
    return d;
}

struct Setup {
    ui::FontSources sources = ui::FontSources::discover(OVISTO_SOURCE_DIR "/resources");
    ui::Headless ui{ImVec2(1240, 820), &sources, "\u2026"};
    const I18n i18n{"en"};
    Setup() { theme::apply(false); }
};

void host(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1240, 400));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}

void report(benchmark::State& state, double body_ms, std::size_t families) {
    state.counters["body_cpu_ms"] = benchmark::Counter(body_ms, benchmark::Counter::kAvgIterations);
    state.counters["families"] = double(families);
}

void HomeBody(benchmark::State& state, bool popup) {
    const std::size_t families = loaded_families().size();
    Setup s;
    ribbon::Ribbon bar_state;
    rich::RichEditor editor(small_document(), 7);
    editor.caret_story = story::StoryId::body(0);
    const ribbon::SpellView spell;
    double body_ms = 0;
    auto frame = [&] {
        s.ui.frame([&] {
            host([&] {
                if (popup && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
                    ImGui::PushID("ribbon-body");
                    ImGui::PushID("font-family");
                    ImGui::OpenPopup("family-popup");
                    ImGui::PopID();
                    ImGui::PopID();
                }
                const double t0 = cpu_ms();
                benchmark::DoNotOptimize(bar_state.body(s.i18n, editor, spell));
                body_ms += cpu_ms() - t0;
            });
        });
    };
    for (int i = 0; i < 5; ++i) frame();
    s.ui.move_mouse(ImVec2(300, 20));  // over the Font group: a hover look and a tooltip timer
    body_ms = 0;
    for (auto _ : state) frame();
    report(state, body_ms, families);
}

// The peer: as many stock buttons in four groups, and the list of families in a stock popup
// with a stock clipper and the same filter.
void StockPeer(benchmark::State& state, bool popup) {
    const std::vector<std::string>& families = loaded_families();
    Setup s;
    double body_ms = 0;
    std::string query;
    auto frame = [&] {
        s.ui.frame([&] {
            host([&] {
                const double t0 = cpu_ms();
                for (int group = 0; group < 4; ++group) {
                    if (group) ImGui::SameLine();
                    ImGui::BeginGroup();
                    for (int row = 0; row < 2; ++row) {
                        for (int b = 0; b < 6; ++b) {
                            if (b) ImGui::SameLine();
                            ImGui::PushID(group * 100 + row * 10 + b);
                            ImGui::Button("B", ImVec2(30, 30));
                            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bold (Ctrl+B)");
                            ImGui::PopID();
                        }
                    }
                    ImGui::EndGroup();
                    ImGui::TextUnformatted("Group");
                }
                if (popup) {
                    if (!ImGui::IsPopupOpen("list")) ImGui::OpenPopup("list");
                    ImGui::SetNextWindowSize(ImVec2(240, 0));
                    if (ImGui::BeginPopup("list")) {
                        std::vector<const std::string*> shown;
                        for (const std::string& f : families)
                            if (ribbon::family_matches(f, query)) shown.push_back(&f);
                        ImGui::BeginChild("rows", ImVec2(0, 320));
                        ImGuiListClipper clipper;
                        clipper.Begin(int(shown.size()), 26.0f);
                        while (clipper.Step())
                            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                                ImGui::Selectable(shown[std::size_t(i)]->c_str(), false, 0, ImVec2(0, 24));
                        ImGui::EndChild();
                        ImGui::EndPopup();
                    }
                }
                body_ms += cpu_ms() - t0;
            });
        });
    };
    for (int i = 0; i < 5; ++i) frame();
    s.ui.move_mouse(ImVec2(300, 20));
    body_ms = 0;
    for (auto _ : state) frame();
    report(state, body_ms, families.size());
}

// The family popup alone over a list of 1000 names, with and without a query: the filter runs
// over the whole list every frame.
void FamilyPopup1000(benchmark::State& state, const char* query) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back((i % 3 == 0 ? "Noto Sans " : i % 3 == 1 ? "Serif Family " : "Mono Face ") + std::to_string(i));
    const ribbon::Families families{ribbon::FamilyLoader::State::Ready, &names};
    Setup s;
    ribbon::Ribbon bar_state;
    bar_state.font_search = query;
    const document::RunStyle shown;
    double body_ms = 0;
    auto frame = [&] {
        s.ui.frame([&] {
            host([&] {
                if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
                    ImGui::PushID("font-family");
                    ImGui::OpenPopup("family-popup");
                    ImGui::PopID();
                }
                ribbon::Bar bar{{}, s.i18n, false};
                const double t0 = cpu_ms();
                ribbon::family_picker(bar_state, bar, shown, families);
                body_ms += cpu_ms() - t0;
            });
        });
    };
    for (int i = 0; i < 5; ++i) frame();
    body_ms = 0;
    for (auto _ : state) frame();
    report(state, body_ms, names.size());
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK_CAPTURE(HomeBody, closed, false)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(HomeBody, family_popup, true)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(StockPeer, closed, false)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(StockPeer, family_popup, true)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);

BENCHMARK_CAPTURE(FamilyPopup1000, all, "")->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(FamilyPopup1000, query, "SANS")->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", minimum);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovisto::bench::add_machine_context();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
