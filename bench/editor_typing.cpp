// Typing into a 20 MB plain text in the application's own frame: the shell's whole update (rail,
// header, the office editor screen with its toolbar, status line and recovery copies) in a
// headless Dear ImGui context, the text opened through the editor route as a user opens a
// file. One character a frame in the middle of the text; the processor time of the UI thread
// and the wall time of each keystroke's frame (target ≤ 4 ms). The peer is the toolkit's own
// multi-line text field over the same text, as the editor route's screen of the same shell,
// typed into at the same place as often. Each side runs three times, each run a fresh process
// of this program, on the cores this program was started on; the figures are the min and the
// median of the three runs' medians.
//
//     taskset -c 6,7 editor_typing          (BYTES=N for another size, KEYSTROKES=N for another count)
//
// Under callgrind, only the keystrokes' frames are instrumented:
//     valgrind --tool=callgrind --instr-atstart=no editor_typing --one editor
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "app/context/context.hpp"
#include "app/screens/editor/editor_screen.hpp"
#include "app/shell/app.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/text/text_area.hpp"
#include "bench/machine_context.hpp"
#include "bench/process_clock.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::cpu_ms;

const int kKeystrokes = std::getenv("KEYSTROKES") ? std::atoi(std::getenv("KEYSTROKES")) : 100;
const ImVec2 kWindow(1240, 820);

std::size_t text_bytes() {
    const char* bytes = std::getenv("BYTES");
    return bytes != nullptr ? std::stoull(bytes) : 20'000'000;
}

std::string text_of(std::size_t bytes) {
    std::string s;
    s.reserve(bytes + 200);
    for (std::size_t i = 0; s.size() < bytes; ++i)
        s += "Satr " + std::to_string(i) + ": Oʻzbekcha matn, русский текст, qaraqalpaq tili — plain words.\n";
    return s;
}

std::size_t chars_of(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Settings that reach nothing outside the machine and show no ads or notices.
config::Settings quiet_settings() {
    config::Settings s = config::Settings::defaults();
    const std::string nowhere = "http://127.0.0.1:9";
    s.ui_language = "en";
    s.account.api_base_url = nowhere;
    s.translate.base_url = nowhere;
    s.ai.base_url = nowhere;
    s.updates.manifest_url = nowhere + "/manifest.json";
    s.offline.models_url = nowhere + "/models";
    s.models.catalog_url.reset();
    s.ads.free_mode = "none";
    s.notifications.enabled = false;
    return s;
}

// The toolkit's multi-line field over the text, as the whole screen, growing its buffer as
// typed into.
class PeerScreen final : public screens::Screen {
public:
    explicit PeerScreen(std::string t) : text(std::move(t)) {}
    void show(AppCtx&) override {
        if (focus) ImGui::SetKeyboardFocusHere(), focus = false;
        auto grow = [](ImGuiInputTextCallbackData* data) {
            if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
                auto* s = static_cast<std::string*>(data->UserData);
                s->resize(static_cast<std::size_t>(data->BufTextLen));
                data->Buf = s->data();
            }
            return 0;
        };
        ImGui::InputTextMultiline("##peer", text.data(), text.capacity() + 1, ImGui::GetContentRegionAvail(),
                                  ImGuiInputTextFlags_CallbackResize, grow, &text);
        field = ImGui::GetItemID();
    }
    std::string text;
    bool focus = true;
    ImGuiID field = 0;
};

struct Run {
    double cpu = 0, wall = 0, cpu_p99 = 0, wall_max = 0;
    bool ok = false;
};

// One side in a fresh shell: `ready` says when the text is open and the caret is in its
// middle (it may set things up and be asked again next frame); then the keystrokes, and
// `typed` says whether every one reached the text.
template <class Ready, class Typed>
Run measure(app::OvistoApp& app, ui::Headless& h, Ready&& ready, Typed&& typed) {
    Run run;
    auto frame = [&] { h.frame([&] { app.update(); }); };
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (!ready() && Clock::now() < deadline) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ready()) return run;
    for (int i = 0; i < 5; ++i) frame();
    std::vector<double> cpu, wall;
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < kKeystrokes; ++i) {
        ImGui::SetCurrentContext(h.context());
        ImGui::GetIO().AddInputCharactersUTF8(i % 2 == 0 ? "ў" : "q");
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        frame();
        cpu.push_back(cpu_ms() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (std::getenv("SLOW") && cpu.back() > 8) std::fprintf(stderr, "slow keystroke %d: %.2f ms\n", i, cpu.back());
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    run.cpu = cpu[cpu.size() / 2];
    run.wall = wall[wall.size() / 2];
    run.cpu_p99 = cpu[cpu.size() * 99 / 100];
    run.wall_max = wall.back();
    run.ok = typed();
    return run;
}

Run one_run(bool peer) {
    const fs::path root = fs::temp_directory_path() / ("editor-typing-" + std::to_string(getpid()));
    fs::remove_all(root);
    AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    paths.resources = OVISTO_RESOURCES_DIR;
    if (!AppPaths::ensure(paths)) return {};
    const std::string text = text_of(text_bytes());
    const std::size_t middle = chars_of(text) / 2;
    const fs::path file = root / "long.txt";
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));

    ui::Headless h(kWindow);
    auto ctx = std::make_unique<AppCtx>(paths, quiet_settings());
    Result<JobRunner> runner = JobRunner::create([] {});
    if (!runner) return {};
    ctx->jobs.emplace(std::move(*runner));
    app::OvistoApp app(std::move(ctx));
    Run r;
    if (peer) {
        auto screen = std::make_unique<PeerScreen>(text);
        PeerScreen& p = *screen;
        app.screens[Route::Editor] = std::move(screen);
        app.ctx().navigate(Route::Editor, {});
        bool placed = false;
        r = measure(
            app, h,
            [&] {
                ImGuiInputTextState* st = ImGui::GetInputTextState(p.field);
                if (p.field == 0 || GImGui->ActiveId != p.field || st == nullptr) return false;
                if (!placed) {
                    st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = int(middle);
                    placed = true;
                }
                return true;
            },
            [&] { return p.text.size() == text.size() + 3 * kKeystrokes / 2; });
    } else {
        auto screen = std::make_unique<screens::editor::EditorScreen>();
        screens::editor::EditorScreen& e = *screen;
        app.screens[Route::Editor] = std::move(screen);
        app.ctx().navigate(Route::Editor, {file});
        bool placed = false;
        r = measure(
            app, h,
            [&] {
                if (!e.body.plain || e.body.plain->read_only()) return false;
                if (!placed) {
                    ui::text::TextArea::select(e.body.plain->text_id(), {middle, middle});
                    placed = true;
                    return false;
                }
                return ui::text::TextArea::state(e.body.plain->text_id()).cursor.primary == middle;
            },
            [&] { return e.body.plain && e.body.plain->text.size() == text.size() + 3 * kKeystrokes / 2; });
    }
    fs::remove_all(root);
    return r;
}

std::vector<Run> three_runs(const char* side) {
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i) {
        const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --one " + side;
        FILE* out = popen(command.c_str(), "r");
        if (!out) break;
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            Run r;
            if (std::sscanf(line, "run %lf %lf %lf %lf", &r.cpu, &r.wall, &r.cpu_p99, &r.wall_max) == 4) {
                r.ok = true;
                runs.push_back(r);
            }
        }
        pclose(out);
    }
    return runs;
}

void report(const char* what, const std::vector<Run>& runs, double Run::*field, const char* target) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    std::printf("  %-38s min %9.3f ms, median %9.3f ms%s\n", what, v.front(), v[v.size() / 2], target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--one") {
        const Run r = one_run(std::string_view(argv[2]) == "peer");
        if (!r.ok) {
            std::fprintf(stderr, "editor_typing: the %s run did not type every key\n", argv[2]);
            return 1;
        }
        std::printf("run %.4f %.4f %.4f %.4f\n", r.cpu, r.wall, r.cpu_p99, r.wall_max);
        return 0;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("nproc %u, simd %s, on %d cores of this process's affinity; 3 fresh runs a side, %d keystrokes each\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(), CPU_COUNT(&cpus), kKeystrokes);
    const std::vector<Run> ours = three_runs("editor"), peer = three_runs("peer");
    if (ours.size() != 3 || peer.size() != 3) {
        std::fprintf(stderr, "editor_typing: a run failed (%zu and %zu of 3)\n", ours.size(), peer.size());
        return 1;
    }
    std::printf("a %.1f MB text typed into in the middle, the shell's whole frame:\n", double(text_bytes()) / 1e6);
    std::printf(" the plain editor in the office editor screen\n");
    report("keystroke frame, processor (median)", ours, &Run::cpu, "  (target 4 ms)");
    report("keystroke frame, wall (median)", ours, &Run::wall, "");
    report("keystroke frame, processor (p99)", ours, &Run::cpu_p99, "");
    report("keystroke frame, wall (max)", ours, &Run::wall_max, "");
    std::printf(" peer: the toolkit's multi-line text field over the same text\n");
    report("keystroke frame, processor (median)", peer, &Run::cpu, "");
    report("keystroke frame, wall (median)", peer, &Run::wall, "");
    report("keystroke frame, processor (p99)", peer, &Run::cpu_p99, "");
    report("keystroke frame, wall (max)", peer, &Run::wall_max, "");
    return 0;
}
