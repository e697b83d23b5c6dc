// The probes' stand-in for the toolkit's text drawing (see text_log.hpp). The application
// library calls ImDrawList::AddText through its symbol table, so the probe's exported
// definition comes first; it notes the words and hands on to the toolkit's, found with dlsym.
#include "tests/programs/text_log.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/text/text_system.hpp"
#include "core/base/utf8.hpp"
#include "tests/programs/frame_log.hpp"
#include "tests/programs/paint_seen.hpp"

namespace ovisto::test::text_log {
namespace {

struct Word {
    std::string text;
    ImRect box;
    float cap = 0;                  // the font's capital height at the size drawn, px
    ImGuiWindow* window = nullptr;  // the window whose list it went into; null for an overlay list
    bool foreground = false;        // drawn over every window
};

FrameLog<Word>& words() {
    static FrameLog<Word> l;
    return l;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The window whose draw list `list` is, or null for the foreground and background lists.
ImGuiWindow* owner_of(const ImDrawList* list, bool& foreground) {
    ImGuiContext& g = *GImGui;
    foreground = false;
    if (g.CurrentWindow != nullptr && g.CurrentWindow->DrawList == list) return g.CurrentWindow;
    for (ImGuiWindow* w : g.Windows)
        if (w->DrawList == list) return w;
    foreground = list == ImGui::GetForegroundDrawList();
    return nullptr;
}

void note(const ImDrawList* list, const ImFont* font, float size, ImVec2 pos, const char* begin, const char* end,
          float wrap_width, const ImVec4* fine_clip) {
    FrameLog<Word>& log = words();
    log.called();
    if (GImGui == nullptr || begin == nullptr) return;
    if (end == nullptr) end = begin + std::char_traits<char>::length(begin);
    if (font == nullptr) font = GImGui->Font;
    if (size == 0.0f) size = GImGui->FontSize;
    if (font == nullptr || begin == end) return;
    const ImVec4 clip = fine_clip != nullptr ? *fine_clip : list->_CmdHeader.ClipRect;
    const float scale = size / font->FontSize;
    float cap = 0;
    if (const ImFontGlyph* h = font->FindGlyphNoFallback('H')) cap = (h->Y1 - h->Y0) * scale;
    bool foreground = false;
    ImGuiWindow* window = owner_of(list, foreground);
    float y = pos.y;
    const char* line = begin;
    while (line < end) {
        const char* line_end = std::find(line, end, '\n');
        if (wrap_width > 0.0f) {
            const char* wrap = font->CalcWordWrapPositionA(scale, line, line_end, wrap_width);
            if (wrap > line && wrap < line_end) line_end = wrap;
        }
        const char* at = line;
        while (at < line_end) {
            while (at < line_end && is_space(*at)) ++at;
            const char* word_end = at;
            while (word_end < line_end && !is_space(*word_end)) ++word_end;
            if (word_end > at) {
                const float left = pos.x + font->CalcTextSizeA(size, FLT_MAX, 0, line, at).x;
                const float width = font->CalcTextSizeA(size, FLT_MAX, 0, at, word_end).x;
                const ImRect box(left, y, left + width, y + size);
                const ImVec2 c = box.GetCenter();
                if (c.x >= clip.x && c.x <= clip.z && c.y >= clip.y && c.y <= clip.w)
                    log.entries.push_back({std::string(at, word_end), box, cap, window, foreground});
            }
            at = word_end;
        }
        y += size;
        line = line_end;
        // A wrap skips the blanks that begin the next row, as the toolkit does.
        while (line < end && (is_space(*line) || *line == '\n')) {
            if (*line == '\n') {
                ++line;
                break;
            }
            ++line;
        }
    }
}

// The words of the rows the text engine painted inside `clip`, each with the box of its
// characters and its row's height.
void note_galley(const ImDrawList& list, desktop::ui::text::TextSystem& system, const desktop::ui::text::Galley& galley,
                 ImVec2 origin, const desktop::ui::text::Rect& clip) {
    using namespace desktop::ui::text;
    FrameLog<Word>& log = words();
    log.called();
    bool foreground = false;
    ImGuiWindow* window = owner_of(&list, foreground);
    const ImVec4 list_clip = list._CmdHeader.ClipRect;
    const auto [first_row, end_row] = galley.rows_between(clip.min.y - origin.y, clip.max.y - origin.y);
    for (std::size_t i = first_row; i < end_row; ++i) {
        const Row r = galley.row(i);
        const float top = origin.y + r.min.y, bottom = origin.y + r.max.y;
        const std::vector<Slot>& slots = r.slots();
        std::size_t k = 0;
        while (k < slots.size()) {
            while (k < slots.size() && (slots[k].chr == U' ' || slots[k].chr == U'\t')) ++k;
            const std::size_t first = k;
            Word w;
            while (k < slots.size() && slots[k].chr != U' ' && slots[k].chr != U'\t') {
                append_utf8(w.text, slots[k].chr);
                w.cap = std::max(w.cap, capital_top(system, galley, r, k));
                ++k;
            }
            if (k == first) continue;
            const float left = origin.x + r.x(first);
            const float right = origin.x + r.x(k - 1) + slots[k - 1].advance;
            w.box = ImRect(left, top, right, bottom);
            const ImVec2 c = w.box.GetCenter();
            if (c.x < clip.min.x || c.x > clip.max.x || c.y < clip.min.y || c.y > clip.max.y) continue;
            if (c.x < list_clip.x || c.x > list_clip.z || c.y < list_clip.y || c.y > list_clip.w) continue;
            w.window = window;
            w.foreground = foreground;
            log.entries.push_back(std::move(w));
        }
    }
}

PaintSeen& paint_seen() {
    static PaintSeen seen = nullptr;
    return seen;
}

// A word lies under another window when a window drawn after its own (in the toolkit's display
// order) with a background of its own covers its centre; an overlay window that draws no
// background hides nothing.
bool covered(const Word& w, const std::vector<ImGuiWindow*>& order) {
    if (w.foreground) return false;
    const ImVec2 c = w.box.GetCenter();
    const ImGuiWindow* own = w.window != nullptr ? w.window->RootWindow : nullptr;
    auto it = own != nullptr ? std::find(order.begin(), order.end(), own) : order.begin();
    if (it == order.end()) return false;
    for (auto above = own != nullptr ? it + 1 : it; above != order.end(); ++above) {
        const ImGuiWindow* a = *above;
        if ((a->Flags & ImGuiWindowFlags_NoBackground) == 0 && a->Rect().Contains(c)) return true;
    }
    return false;
}

}  // namespace

void on_paint(PaintSeen seen) { paint_seen() = seen; }

std::string frame_words() {
    const FrameLog<Word>& log = words();
    if (!log.current()) return {};
    std::vector<ImGuiWindow*> order;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || w->Hidden || w->RootWindow != w) continue;
        // The toolkit's fallback window, hidden at the frame's end unless something was drawn in it.
        if (w == GImGui->CurrentWindow && std::string_view(w->Name) == "Debug##Default" && !w->WriteAccessed)
            continue;
        order.push_back(w);
    }
    std::string out;
    char line[160];
    // The windows, front last, for a reader who asks why a word is left out.
    for (const ImGuiWindow* w : order) {
        const ImRect r = w->Rect();
        std::snprintf(line, sizeof line, "# window %.1f %.1f %.1f %.1f %d ", r.Min.x, r.Min.y, r.Max.x, r.Max.y,
                      (w->Flags & ImGuiWindowFlags_NoBackground) == 0 ? 1 : 0);
        out += line;
        out += w->Name;
        out += '\n';
    }
    for (const Word& w : log.entries) {
        if (w.window != nullptr &&
            std::find(order.begin(), order.end(), w.window->RootWindow) == order.end())
            continue;
        if (covered(w, order)) continue;
        std::snprintf(line, sizeof line, "%.1f %.1f %.1f %.1f ", w.box.Min.x, w.box.Min.y, w.box.GetWidth(),
                      w.box.GetHeight());
        out += line;
        out += w.text;
        std::snprintf(line, sizeof line, " %.1f\n", w.cap);
        out += line;
    }
    return out;
}

void publish(const std::filesystem::path& file) {
    static std::string last;
    static bool written = false;
    std::string now = frame_words();
    if (written && now == last) return;
    const std::filesystem::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
        out << now;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    last = std::move(now);
    written = true;
}

}  // namespace ovisto::test::text_log

// The toolkit's function, in front of its own definition.
void ImDrawList::AddText(const ImFont* font, float font_size, const ImVec2& pos, ImU32 col, const char* text_begin,
                         const char* text_end, float wrap_width, const ImVec4* cpu_fine_clip_rect) {
    using Real = void (*)(ImDrawList*, const ImFont*, float, const ImVec2&, ImU32, const char*, const char*, float,
                          const ImVec4*);
    static const Real real = [] {
        void* found = ::dlsym(RTLD_NEXT, "_ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4");
        if (found == nullptr) {
            std::fprintf(stderr, "text log: the toolkit's ImDrawList::AddText is not found\n");
            std::abort();
        }
        return reinterpret_cast<Real>(found);
    }();
    // Invisible text (a zero alpha) is not on the screen.
    if ((col & IM_COL32_A_MASK) != 0)
        ovisto::test::text_log::note(this, font, font_size, pos, text_begin, text_end, wrap_width, cpu_fine_clip_rect);
    real(this, font, font_size, pos, col, text_begin, text_end, wrap_width, cpu_fine_clip_rect);
}

namespace ovisto::desktop::ui::text {

// The engine's function, in front of its own definition.
void TextSystem::paint(ImDrawList& draw, const Galley& galley, ImVec2 origin, const Rect& clip,
                       Textures* textures) {
    using Real = void (*)(TextSystem*, ImDrawList&, const Galley&, ImVec2, const Rect&, Textures*);
    static const Real real = [] {
        void* found =
            ::dlsym(RTLD_NEXT,
                    "_ZN6ovisto7desktop2ui4text10TextSystem5paintER10ImDrawListRKNS2_6GalleyE6ImVec2RKNS2_"
                    "4RectEPNS1_8TexturesE");
        if (found == nullptr) {
            std::fprintf(stderr, "text log: the text engine's paint is not found\n");
            std::abort();
        }
        return reinterpret_cast<Real>(found);
    }();
    real(this, draw, galley, origin, clip, textures);
    test::text_log::note_galley(draw, *this, galley, origin, clip);
    if (test::text_log::PaintSeen seen = test::text_log::paint_seen()) seen(*this, galley, origin, clip);
}

}  // namespace ovisto::desktop::ui::text
