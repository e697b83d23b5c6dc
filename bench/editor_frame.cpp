// The rich editor's frame on a 300-page document with an image every ten pages: processor
// time of one frame while scrolling from the first page to the last (target ≤ 8 ms), of a
// frame with one keystroke (target ≤ 4 ms), and the resident memory added by scrolling every
// page (target ≤ 100 MB). A timed command on one thread, run once.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/rich.hpp"
#include "app/shell/i18n.hpp"
#include "app/ui/headless.hpp"
#include "bench/machine_context.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/image_encode.hpp"
#include "bench/process_clock.hpp"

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

struct Figures {
    double median = 0, p99 = 0, max = 0;
};
Figures summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

}  // namespace

int main() {
    ovisto::fonts::set_builtin_dir(std::filesystem::path(OVISTO_SOURCE_DIR) / "resources" / "fonts");
    std::printf("nproc %u, simd %s, threads used 1 (a shared machine: compare figures within one run)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    ui::Headless h(ImVec2(1200, 900));
    i18n::I18n en("en");
    editor::rich::RichEditor e(long_document(300), 0x77);
    auto frame = [&] {
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 900));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            e.ui(en);
            ImGui::End();
        });
    };
    const double before = resident_mb();
    const double c_first = cpu_ms();
    frame();
    std::printf("first frame %.1f ms of processor, %zu pages\n", cpu_ms() - c_first, e.frame.page_count);
    for (int i = 0; i < 3; ++i) frame();
    std::printf("pages %zu\n", e.frame.page_count);

    ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find("scroll") != std::string_view::npos) scroll = w;
    std::vector<double> scrolling;
    if (scroll) {
        const float step = 900 * 0.8f;
        while (scroll->Scroll.y < scroll->ScrollMax.y - 1) {
            ImGui::SetCurrentContext(h.context());
            ImGui::SetScrollY(scroll, std::min(scroll->Scroll.y + step, scroll->ScrollMax.y));
            const double c0 = cpu_ms();
            frame();
            scrolling.push_back(cpu_ms() - c0);
        }
    }
    const double after = resident_mb();
    if (!scrolling.empty()) {
        const Figures f = summary(scrolling);
        std::printf("scrolling first page to last, %zu frames: processor median %.3f ms, p99 %.3f ms, max %.3f ms "
                    "(target 8 ms)\n",
                    scrolling.size(), f.median, f.p99, f.max);
    }
    std::printf("resident memory: %.1f MB before, %.1f MB after every page, growth %.1f MB (target 100 MB); "
                "%zu image decodes\n",
                before, after, after - before, e.image_decodes);

    // Keystrokes in the last page's flow.
    e.focus_request = std::pair{editor::story::StoryId::body(e.document.blocks.size() - 1),
                                document::edit::Range{3, 3}};
    frame();
    frame();
    std::vector<double> typing;
    for (int i = 0; i < 100; ++i) {
        ImGui::SetCurrentContext(h.context());
        ImGui::GetIO().AddInputCharactersUTF8(i % 2 == 0 ? "ў" : "q");
        const double c0 = cpu_ms();
        frame();
        typing.push_back(cpu_ms() - c0);
    }
    const Figures t = summary(typing);
    std::printf("keystroke frame: processor median %.3f ms, p99 %.3f ms, max %.3f ms (target 4 ms)\n", t.median,
                t.p99, t.max);
    return 0;
}
