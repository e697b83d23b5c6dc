// Typing into a 20 MB plain text in the application's own frame: the shell's whole update (rail,
// header, the office editor screen with its toolbar, status line and recovery copies) in a
// headless Dear ImGui context, the text opened through the editor route as a user opens a
// file. One key a frame in the middle of the text; the processor time of the UI thread and the
// wall time of each keystroke's frame (target ≤ 4 ms). Three kinds of keystroke are timed
// apart: typing (a hundred characters), a character or Backspace that wraps or unwraps the
// edited line (sixty, at the width where one character makes the difference), and Enter and
// the Backspace that joins its lines again (thirty each). The peer is the toolkit's own
// multi-line text field over the same text, as the editor route's screen of the same shell,
// given the same keys at the same place (it does not wrap: its wrapping keys are the same
// characters and Backspaces). Each side runs three times, each run a fresh process of this
// program, on the cores this program was started on; the figures are the min and the median
// of the three runs' medians, and of their 99th percentiles.
//
//     taskset -c 6,7 editor_typing          (BYTES=N for another size, KEYSTROKES=N for another typing count)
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
#include "bench/commands.hpp"
#include "bench/imgui_field.hpp"
#include "bench/long_documents.hpp"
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
        ovisto::bench::growing_multiline("##peer", text, ImGui::GetContentRegionAvail());
        field = ImGui::GetItemID();
    }
    std::string text;
    bool focus = true;
    ImGuiID field = 0;
};

constexpr int kWrapKeys = 60, kEnters = 30;
enum Kind { Typing, Wrapping, Enter, Join, kKinds };
constexpr const char* kKindNames[kKinds] = {"typing", "wrap or unwrap", "Enter", "Backspace joining"};

struct Figures {
    double cpu = 0, wall = 0, cpu_p99 = 0, wall_max = 0;
};
struct Run {
    Figures kinds[kKinds];
    bool ok = false;
};

// A key: a character typed, or Backspace or Enter pressed.
struct Key {
    const char* typed = nullptr;
    int pressed = -1;  // an ImGuiKey
};
constexpr Key kBackspace{nullptr, ImGuiKey_Backspace};

// The shell's frames, and each keystroke's frame timed.
struct Frames {
    Frames(app::OvistoApp& a, ui::Headless& headless) : app(a), h(headless) {}
    app::OvistoApp& app;
    ui::Headless& h;
    std::vector<double> cpu[kKinds], wall[kKinds];
    void frame() {
        h.frame([&] { app.update(); });
    }
    void key(Key k) {
        ImGui::SetCurrentContext(h.context());
        if (k.typed)
            ImGui::GetIO().AddInputCharactersUTF8(k.typed);
        else
            h.press_key(ImGuiKey(k.pressed));
    }
    void timed(Kind kind, Key k) {
        key(k);
        const double c0 = cpu_ms();
        const auto t0 = Clock::now();
        frame();
        cpu[kind].push_back(cpu_ms() - c0);
        wall[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (std::getenv("SLOW") && cpu[kind].back() > 8)
            std::fprintf(stderr, "slow %s keystroke %zu: %.2f ms\n", kKindNames[kind], cpu[kind].size(),
                         cpu[kind].back());
    }
};

// One side in a fresh shell: `ready` says when the text is open and the caret is in its
// middle (it may set things up and be asked again next frame); then the keystrokes: typing,
// `to_wrap` brings the edited line to where one character wraps it (the peer does nothing),
// the wrapping keys, Enter and the Backspace after it; `typed` says whether every one reached
// the text.
template <class Ready, class ToWrap, class Typed>
Run measure(app::OvistoApp& app, ui::Headless& h, Ready&& ready, ToWrap&& to_wrap, Typed&& typed) {
    Run run;
    Frames f{app, h};
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (!ready() && Clock::now() < deadline) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ready()) return run;
    for (int i = 0; i < 5; ++i) f.frame();
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < kKeystrokes; ++i) f.timed(Typing, {i % 2 == 0 ? "ў" : "q"});
    to_wrap(f);
    for (int i = 0; i < kWrapKeys; ++i) f.timed(Wrapping, i % 2 == 0 ? Key{"q"} : kBackspace);
    for (int i = 0; i < kEnters; ++i) {
        f.timed(Enter, {nullptr, ImGuiKey_Enter});
        f.timed(Join, kBackspace);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    for (int k = 0; k < kKinds; ++k) {
        std::vector<double>& cpu = f.cpu[k];
        std::vector<double>& wall = f.wall[k];
        std::sort(cpu.begin(), cpu.end());
        std::sort(wall.begin(), wall.end());
        run.kinds[k] = {cpu[cpu.size() / 2], wall[wall.size() / 2], cpu[cpu.size() * 99 / 100], wall.back()};
    }
    run.ok = typed();
    return run;
}

Run one_run(bool peer) {
    const fs::path root = fs::temp_directory_path() / ("editor-typing-" + std::to_string(getpid()));
    fs::remove_all(root);
    AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    paths.resources = OVISTO_RESOURCES_DIR;
    if (!AppPaths::ensure(paths)) return {};
    const std::string text = ovisto::bench::long_plain_text(text_bytes());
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
            [](Frames&) {}, [&] { return p.text.size() == text.size() + 3 * kKeystrokes / 2; });
    } else {
        auto screen = std::make_unique<screens::editor::EditorScreen>();
        screens::editor::EditorScreen& e = *screen;
        app.screens[Route::Editor] = std::move(screen);
        app.ctx().navigate(Route::Editor, {file});
        bool placed = false;
        long typed_to_wrap = 0;
        std::size_t wrap_rows = 0;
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
            [&](Frames& f) {
                // Typed on until a character wraps the line, and that character taken back:
                // then "q" wraps it and Backspace unwraps it again.
                auto rows = [&] { return e.body.plain->edit_galley()->row_count(); };
                const std::size_t start = rows();
                for (int i = 0; i < 400 && rows() == start; ++i) {
                    f.key({"q"});
                    f.frame();
                }
                f.key(kBackspace);
                f.frame();
                f.frame();
                typed_to_wrap = long(e.body.plain->text.size()) - long(text.size() + 3 * kKeystrokes / 2);
                wrap_rows = rows();
            },
            [&] {
                if (!e.body.plain || e.body.plain->edit_galley()->row_count() != wrap_rows) return false;
                return long(e.body.plain->text.size()) == long(text.size() + 3 * kKeystrokes / 2) + typed_to_wrap;
            });
    }
    fs::remove_all(root);
    return r;
}

std::vector<Run> three_runs(const char* side) {
    std::vector<Run> runs;
    for (const std::string& line : ovisto::bench::fresh_run_lines(side)) {
        Run r;
        const char* at = line.c_str();
        int read = 0;
        for (Figures& k : r.kinds)
            for (double* v : {&k.cpu, &k.wall, &k.cpu_p99, &k.wall_max}) {
                char* end = nullptr;
                *v = std::strtod(at, &end);
                if (end != at) ++read;
                at = end;
            }
        if (read == 4 * kKinds) {
            r.ok = true;
            runs.push_back(r);
        }
    }
    return runs;
}

void report(const char* what, const std::vector<Run>& runs, Kind kind, double Figures::*field, const char* target) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.kinds[kind].*field);
    std::sort(v.begin(), v.end());
    std::printf("    %-36s min %9.3f ms, median %9.3f ms%s\n", what, v.front(), v[v.size() / 2], target);
}

void report_side(const std::vector<Run>& runs, bool target) {
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = Kind(k);
        std::printf("   %s\n", kKindNames[k]);
        report("keystroke frame, processor (median)", runs, kind, &Figures::cpu, target ? "  (target 4 ms)" : "");
        report("keystroke frame, wall (median)", runs, kind, &Figures::wall, "");
        report("keystroke frame, processor (p99)", runs, kind, &Figures::cpu_p99, "");
        report("keystroke frame, wall (max)", runs, kind, &Figures::wall_max, "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--one") {
        const Run r = one_run(std::string_view(argv[2]) == "peer");
        if (!r.ok) {
            std::fprintf(stderr, "editor_typing: the %s run did not type every key\n", argv[2]);
            return 1;
        }
        std::printf("run");
        for (const Figures& k : r.kinds) std::printf(" %.4f %.4f %.4f %.4f", k.cpu, k.wall, k.cpu_p99, k.wall_max);
        std::printf("\n");
        return 0;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, on %d cores of this process's affinity; 3 fresh runs a side, %d typed keys, "
                "%d wrapping keys, %d Enter and Backspace each\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(), CPU_COUNT(&cpus), kKeystrokes,
                kWrapKeys, kEnters);
    const std::vector<Run> ours = three_runs("editor"), peer = three_runs("peer");
    if (ours.size() != 3 || peer.size() != 3) {
        std::fprintf(stderr, "editor_typing: a run failed (%zu and %zu of 3)\n", ours.size(), peer.size());
        return 1;
    }
    std::printf("a %.1f MB text typed into in the middle, the shell's whole frame:\n", double(text_bytes()) / 1e6);
    std::printf(" the plain editor in the office editor screen\n");
    report_side(ours, true);
    std::printf(" peer: the toolkit's multi-line text field over the same text, the same keys\n");
    report_side(peer, false);
    return 0;
}
