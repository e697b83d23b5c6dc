// The rich editor's frame on a 300-page document with an image every ten pages: processor
// time of one frame while scrolling from the first page to the last (target <= 8 ms), of a
// frame with one keystroke (target <= 4 ms), and the resident memory added by scrolling every
// page (target <= 100 MB). The peer is the toolkit's own multi-line text box over the same
// text, scrolled by the same steps and typed into as often. Each side runs three times, each
// run a fresh process of this program (so the memory each adds is its own), on the cores
// this program was started on; the figures are the min and the median of the three runs.
// A second row types into 300 pages of paragraphs with no page break between them (one flow,
// as python-docx and most writers save a long text), the caret in its middle (target <= 4 ms a
// key); the peer's box holds that text and is typed into at its middle too.
//
//     taskset -c 2 editor_frame
//     valgrind --tool=callgrind --collect-atstart=no editor_frame --flow
//         (the instructions of the one flow's 100 keystroke frames alone)
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "bench/commands.hpp"
#include "bench/imgui_field.hpp"
#include "bench/machine_context.hpp"
#include "bench/process_clock.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/image_encode.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

using ovisto::bench::cpu_ms;
using ovisto::bench::resident_mb;

std::string picture(std::uint32_t w, std::uint32_t h) {
    pdf::RgbaImage im;
    im.width = w;
    im.height = h;
    im.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    auto png = pdf::encode_png(im, 96);
    return png ? *png : std::string();
}

document::Document long_document(std::size_t pages) {
    document::Document d;
    const std::string words =
        "Oʻzbekcha matn, русский текст, qaraqalpaq tili and plain English words that fill a line of the page. ";
    const std::string bytes = picture(800, 500);
    for (std::size_t p = 0; p < pages; ++p) {
        for (int i = 0; i < 6; ++i) {
            std::string text;
            for (int k = 0; k < 4; ++k) text += words;
            d.blocks.emplace_back(document::Paragraph::plain(text));
        }
        if (p % 10 == 0) {
            document::Image image = document::Image::from_data(document::SharedBytes(bytes), "png");
            image.width = 300;
            image.height = 187.5f;
            d.images.push_back(image);
            document::Paragraph with;
            document::Run r = document::Run::from_text("\xEF\xBF\xBC");
            r.image = d.images.size() - 1;
            with.runs.push_back(r);
            d.blocks.emplace_back(with);
        }
        d.blocks.emplace_back(document::PageBreak{});
    }
    d.blocks.emplace_back(document::Paragraph::plain("The end."));
    d.section.header_footer.header = {document::Paragraph::plain("Header of the long document")};
    d.section.header_footer.footer = {document::Paragraph::plain("Footer")};
    return d;
}

// About `pages` pages of paragraphs in one flow: no page break, no picture.
document::Document long_flow(std::size_t pages) {
    document::Document d;
    const std::string words =
        "Oʻzbekcha matn, русский текст, qaraqalpaq tili and plain English words that fill a line of the page. ";
    // About 8.5 of these paragraphs fill a page of the view.
    for (std::size_t p = 0; p < pages * 17 / 2; ++p) {
        std::string text;
        for (int k = 0; k < 4; ++k) text += words;
        d.blocks.emplace_back(document::Paragraph::plain(text));
    }
    d.section.header_footer.header = {document::Paragraph::plain("Header of the long document")};
    return d;
}

struct Figures {
    double median = 0, p99 = 0, max = 0;
};
Figures summary(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// What one run measures: the median processor time of a scrolling frame and of a keystroke
// frame, ms, and the resident memory added by the scroll, MB.
struct Run {
    double scroll = 0, keystroke = 0, growth = 0;
    double scroll_p99 = 0, keystroke_p99 = 0;
    std::size_t frames = 0;
    // Keystrokes in the middle of one long flow: median and p99, ms.
    double flow_keystroke = 0, flow_keystroke_p99 = 0;
    std::size_t flow_pages = 0;
};

void print_run(const Run& r) {
    std::printf("run %.4f %.4f %.2f %.4f %.4f %zu %.4f %.4f %zu\n", r.scroll, r.keystroke, r.growth, r.scroll_p99,
                r.keystroke_p99, r.frames, r.flow_keystroke, r.flow_keystroke_p99, r.flow_pages);
}

const ImVec2 kWindow(1200, 900);

// One frame of `body` in a full-window host.
template <class Body>
void host_frame(ui::Headless& h, Body& body) {
    h.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(kWindow);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
    });
}

// 100 keystrokes a frame each into `body` once `focus` has put the caret; median and p99, ms.
template <class Body, class Focus>
Figures keystrokes(ui::Headless& h, Body& body, Focus& focus) {
    focus();
    host_frame(h, body);
    host_frame(h, body);
    std::vector<double> typing;
    // Under callgrind with --collect-atstart=no, only the keystrokes' frames are counted.
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < 100; ++i) {
        ImGui::SetCurrentContext(h.context());
        ImGui::GetIO().AddInputCharactersUTF8(i % 2 == 0 ? "ў" : "q");
        const double c0 = cpu_ms();
        host_frame(h, body);
        typing.push_back(cpu_ms() - c0);
    }
    CALLGRIND_TOGGLE_COLLECT;
    return summary(typing);
}

// Frames of `body` in a full-window host until the scrolled window named `scroller` has
// passed from its top to its bottom in steps of 80 % of the window, then 100 keystrokes.
template <class Body, class Focus>
Run measure(ui::Headless& h, const char* scroller, Body&& body, Focus&& focus) {
    auto frame = [&] { host_frame(h, body); };
    Run run;
    const double before = resident_mb();
    for (int i = 0; i < 4; ++i) frame();
    ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find(scroller) != std::string_view::npos) scroll = w;
    std::vector<double> scrolling;
    if (scroll) {
        const float step = kWindow.y * 0.8f;
        while (scroll->Scroll.y < scroll->ScrollMax.y - 1) {
            ImGui::SetCurrentContext(h.context());
            ImGui::SetScrollY(scroll, std::min(scroll->Scroll.y + step, scroll->ScrollMax.y));
            const double c0 = cpu_ms();
            frame();
            scrolling.push_back(cpu_ms() - c0);
        }
    }
    run.growth = resident_mb() - before;
    const Figures f = summary(scrolling), t = keystrokes(h, body, focus);
    run.scroll = f.median;
    run.scroll_p99 = f.p99;
    run.keystroke = t.median;
    run.keystroke_p99 = t.p99;
    run.frames = scrolling.size();
    return run;
}

// Four frames to settle `body`, then 100 keystrokes.
template <class Body, class Focus>
Figures settled_keystrokes(ui::Headless& h, Body&& body, Focus&& focus) {
    for (int i = 0; i < 4; ++i) host_frame(h, body);
    return keystrokes(h, body, focus);
}

void flow_editor(Run& r) {
    ui::Headless h(kWindow);
    i18n::I18n en("en");
    editor::rich::RichEditor e(long_flow(300), 0x78);
    const std::size_t middle = e.document.blocks.size() / 2;
    std::size_t at = 0;
    for (std::size_t b = 0; b < middle; ++b) at += std::get<document::Paragraph>(e.document.blocks[b]).char_len() + 1;
    const Figures f = settled_keystrokes(h, [&] { e.ui(en); }, [&] {
        e.focus_request = std::pair{editor::story::StoryId::body(0), document::edit::Range{at + 3, at + 3}};
    });
    r.flow_keystroke = f.median;
    r.flow_keystroke_p99 = f.p99;
    r.flow_pages = e.frame.page_count;
}

void flow_peer(Run& r) {
    ui::Headless h(kWindow);
    std::string text = long_flow(300).plain_text();
    bool focus = false;
    const Figures f = settled_keystrokes(
        h,
        [&] {
            if (focus) ImGui::SetKeyboardFocusHere(), focus = false;
            ovisto::bench::growing_multiline("##peer", text, ImGui::GetContentRegionAvail());
            // The caret to the middle of the text once the box has it.
            if (ImGuiInputTextState* s = ImGui::GetInputTextState(ImGui::GetItemID()); s && s->Stb.cursor == 0)
                s->Stb.cursor = s->Stb.select_start = s->Stb.select_end = static_cast<int>(s->CurLenW / 2);
        },
        [&] { focus = true; });
    r.flow_keystroke = f.median;
    r.flow_keystroke_p99 = f.p99;
}

Run editor_run() {
    ui::Headless h(kWindow);
    i18n::I18n en("en");
    editor::rich::RichEditor e(long_document(300), 0x77);
    Run r = measure(
        h, "scroll", [&] { e.ui(en); },
        [&] {
            // Keystrokes in the last page's flow.
            e.focus_request = std::pair{editor::story::StoryId::body(e.document.blocks.size() - 1),
                                        document::edit::Range{3, 3}};
        });
    if (e.frame.page_count < 300) std::fprintf(stderr, "editor_frame: only %zu pages\n", e.frame.page_count);
    flow_editor(r);
    return r;
}

// The toolkit's multi-line text box over the document's text, growing its buffer as typed into.
Run peer_run() {
    ui::Headless h(kWindow);
    std::string text = long_document(300).plain_text();
    bool focus = false;
    Run r = measure(
        h, "peer",
        [&] {
            if (focus) ImGui::SetKeyboardFocusHere(), focus = false;
            ovisto::bench::growing_multiline("##peer", text, ImGui::GetContentRegionAvail());
        },
        [&] { focus = true; });
    flow_peer(r);
    return r;
}

// Three fresh runs of one side, through this program's own file.
std::vector<Run> three_runs(const char* side) {
    std::vector<Run> runs;
    for (const std::string& line : ovisto::bench::fresh_run_lines(side)) {
        Run r;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %zu %lf %lf %zu", &r.scroll, &r.keystroke, &r.growth,
                        &r.scroll_p99, &r.keystroke_p99, &r.frames, &r.flow_keystroke, &r.flow_keystroke_p99,
                        &r.flow_pages) == 9)
            runs.push_back(r);
    }
    return runs;
}

std::pair<double, double> min_median(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

void report(const char* what, const std::vector<Run>& runs, double Run::*field, const char* unit, const char* target) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    const auto [lo, med] = min_median(v);
    std::printf("  %-34s min %8.3f %s, median %8.3f %s%s\n", what, lo, unit, med, unit, target);
}

}  // namespace

int main(int argc, char** argv) {
    ovisto::fonts::set_builtin_dir(std::filesystem::path(OVISTO_SOURCE_DIR) / "resources" / "fonts");
    if (argc == 2 && std::string_view(argv[1]) == "--flow") {
        // The one flow's keystrokes alone, for a profiler.
        Run r;
        flow_editor(r);
        print_run(r);
        return 0;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--one") {
        print_run(std::string_view(argv[2]) == "peer" ? peer_run() : editor_run());
        return 0;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, one thread, on %d cores of this process's affinity; 3 fresh runs a side\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(), CPU_COUNT(&cpus));
    const std::vector<Run> ours = three_runs("editor"), peer = three_runs("peer");
    if (ours.size() != 3 || peer.size() != 3) {
        std::fprintf(stderr, "editor_frame: a run failed (%zu and %zu of 3)\n", ours.size(), peer.size());
        return 1;
    }
    std::printf("rich editor, 300 pages, %zu scrolling frames a run:\n", ours[0].frames);
    report("scrolling frame (median of a run)", ours, &Run::scroll, "ms", "  (target 8 ms)");
    report("scrolling frame (p99 of a run)", ours, &Run::scroll_p99, "ms", "");
    report("keystroke frame (median of a run)", ours, &Run::keystroke, "ms", "  (target 4 ms)");
    report("keystroke frame (p99 of a run)", ours, &Run::keystroke_p99, "ms", "");
    report("resident memory after every page", ours, &Run::growth, "MB", "  (target 100 MB)");
    std::printf("rich editor, one flow of %zu pages, the caret in its middle:\n", ours[0].flow_pages);
    report("keystroke frame (median of a run)", ours, &Run::flow_keystroke, "ms", "  (target 4 ms)");
    report("keystroke frame (p99 of a run)", ours, &Run::flow_keystroke_p99, "ms", "");
    std::printf("peer: the toolkit's multi-line text box over the same text, %zu scrolling frames a run:\n",
                peer[0].frames);
    report("scrolling frame (median of a run)", peer, &Run::scroll, "ms", "");
    report("keystroke frame (median of a run)", peer, &Run::keystroke, "ms", "");
    report("resident memory after every page", peer, &Run::growth, "MB", "");
    std::printf("peer: the same box over the one flow's text, the caret in its middle:\n");
    report("keystroke frame (median of a run)", peer, &Run::flow_keystroke, "ms", "");
    return 0;
}
