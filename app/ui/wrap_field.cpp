#include "app/ui/wrap_field.hpp"

#include <algorithm>
#include <optional>

#include <imgui_internal.h>
#include <utf8proc.h>

namespace ovisto::desktop::ui {
namespace {

// Length of the UTF-8 sequence at `i` (damaged bytes count one each).
std::size_t sequence_at(std::string_view text, std::size_t i) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    utf8proc_ssize_t(text.size() - i), &cp);
    return n > 0 ? std::size_t(n) : 1;
}

char32_t code_point_at(std::string_view text, std::size_t i) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    utf8proc_ssize_t(text.size() - i), &cp);
    return n > 0 ? char32_t(cp) : 0xFFFD;
}

bool is_break_space(char32_t cp) { return cp == ' ' || cp == '\t' || cp == 0x3000; }

// Start of the code point that ends at `i`.
std::size_t previous_start(std::string_view text, std::size_t i) {
    std::size_t j = i;
    while (j > 0) {
        --j;
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) break;
    }
    return j;
}

// Byte offset of the `index`-th code point as Dear ImGui counts them.
std::size_t byte_of_char(std::string_view text, int index) {
    std::size_t i = 0;
    for (int n = 0; n < index && i < text.size(); ++n) i += sequence_at(text, i);
    return std::min(i, text.size());
}


// `shown` without the soft breaks at `soft`.
std::string logical_of(std::string_view shown, const std::vector<std::size_t>& soft) {
    std::string out;
    out.reserve(shown.size());
    std::size_t at = 0;
    for (std::size_t s : soft) {
        if (s >= shown.size()) break;
        out.append(shown.substr(at, s - at));
        at = s + 1;
    }
    if (at < shown.size()) out.append(shown.substr(at));
    return out;
}

std::size_t to_logical(const std::vector<std::size_t>& soft, std::size_t pos) {
    const auto before = std::size_t(std::lower_bound(soft.begin(), soft.end(), pos) - soft.begin());
    return pos - before;
}

// A cursor at a wrap point goes to the start of the next line.
std::size_t to_display(const std::vector<std::size_t>& soft, std::size_t logical) {
    std::size_t pos = logical;
    for (std::size_t s : soft) {
        if (s <= pos)
            ++pos;
        else
            break;
    }
    return pos;
}

// The bytes of `display` between two offsets, soft breaks left out.
std::string logical_range(std::string_view display, const std::vector<std::size_t>& soft, std::size_t from,
                          std::size_t to) {
    if (from > to) std::swap(from, to);
    to = std::min(to, display.size());
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        if (!std::binary_search(soft.begin(), soft.end(), i)) out.push_back(display[i]);
    return out;
}

}  // namespace

std::vector<std::size_t> wrap_points(std::string_view text, float width, const Advance& advance) {
    std::vector<std::size_t> points;
    if (width <= 0) return points;
    float line = 0;        // width of the line up to the end of its last word
    bool line_empty = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = code_point_at(text, i);
        if (cp == '\n') {
            line = 0;
            line_empty = true;
            ++i;
            continue;
        }
        if (is_break_space(cp)) {  // spaces hang at the end of a line
            std::size_t j = i;
            float spaces = 0;
            while (j < text.size() && is_break_space(code_point_at(text, j))) {
                spaces += advance(code_point_at(text, j));
                j += sequence_at(text, j);
            }
            line += spaces;
            line_empty = false;
            i = j;
            continue;
        }
        // A word: up to the next space or hard break.
        std::size_t end = i;
        float word = 0;
        while (end < text.size()) {
            const char32_t c = code_point_at(text, end);
            if (c == '\n' || is_break_space(c)) break;
            word += advance(c);
            end += sequence_at(text, end);
        }
        // `line` counts the hanging spaces before the word; they do not count for the fit.
        if (!line_empty && line + word > width) {
            points.push_back(i);
            line = 0;
            line_empty = true;
        }
        if (line_empty && word > width) {
            // Alone wider than a line: split it where it runs out, one character at least per line.
            float run = 0;
            std::size_t k = i;
            while (k < end) {
                const float a = advance(code_point_at(text, k));
                if (run > 0 && run + a > width) {
                    points.push_back(k);
                    run = 0;
                }
                run += a;
                k += sequence_at(text, k);
            }
            line = run;
        } else {
            line += word;
        }
        line_empty = false;
        i = end;
    }
    return points;
}

std::string with_breaks(std::string_view text, const std::vector<std::size_t>& points) {
    std::string out;
    out.reserve(text.size() + points.size());
    std::size_t at = 0;
    for (std::size_t p : points) {
        out.append(text.substr(at, p - at));
        out.push_back('\n');
        at = p;
    }
    out.append(text.substr(at));
    return out;
}

WrapField::Wrapped WrapField::wrap(std::string_view logical, float width) const {
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const auto points = wrap_points(logical, width, [&](char32_t cp) {
        return font->GetCharAdvance(ImWchar(cp <= 0xFFFF ? cp : 0xFFFD)) * scale;
    });
    Wrapped out;
    out.display = with_breaks(logical, points);
    out.soft.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) out.soft.push_back(points[k] + k);
    out.logical = std::string(logical);
    out.width = width;
    return out;
}

void WrapField::take(Wrapped&& wrapped) {
    display_ = std::move(wrapped.display);
    soft_ = std::move(wrapped.soft);
    logical_ = std::move(wrapped.logical);
    width_ = wrapped.width;
}

void WrapField::on_input(ImGuiInputTextCallbackData* data) {
    // Dear ImGui's own copy of the text, as edited in this frame. display_ is the text before
    // the edit, and it is also the buffer Dear ImGui copies the result into once this returns:
    // it is only read here.
    const std::string_view shown(data->Buf, std::size_t(data->BufTextLen));
    const std::string_view before(display_);
    const bool edited = shown != before;
    if (!edited && width_ == wanted_width_) {
        cursor_ = data->CursorPos;
        return;
    }
    std::vector<std::size_t> soft;  // the soft breaks of `shown`
    std::string logical;
    std::size_t cursor = 0;
    if (edited) {
        // The edited span: what lies between the common head and the common tail.
        std::size_t head = 0;
        const std::size_t shortest = std::min(shown.size(), before.size());
        while (head < shortest && shown[head] == before[head]) ++head;
        std::size_t tail = 0;
        while (tail < shortest - head && shown[shown.size() - 1 - tail] == before[before.size() - 1 - tail])
            ++tail;
        const std::size_t old_end = before.size() - tail;
        const std::ptrdiff_t delta = std::ptrdiff_t(shown.size()) - std::ptrdiff_t(before.size());
        const bool only_soft_break_removed = shown.size() + 1 == before.size() && old_end == head + 1 &&
                                             std::binary_search(soft_.begin(), soft_.end(), head);
        for (std::size_t s : soft_) {
            if (s < head)
                soft.push_back(s);
            else if (s >= old_end)
                soft.push_back(std::size_t(std::ptrdiff_t(s) + delta));
        }
        logical = logical_of(shown, soft);
        cursor = to_logical(soft, std::size_t(std::max(0, data->CursorPos)));
        if (only_soft_break_removed) {
            // Backspace at the start of a wrapped line, or Delete at its end, removed only the
            // soft break: remove the character the user meant instead.
            const std::size_t at = to_logical(soft, head);
            if (cursor_ == int(head) + 1 && at > 0) {
                const std::size_t start = previous_start(logical, at);
                logical.erase(start, at - start);
                cursor = start;
            } else if (at < logical.size()) {
                logical.erase(at, sequence_at(logical, at));
                cursor = at;
            }
        }
    } else {
        soft = soft_;
        logical = logical_of(shown, soft);
        cursor = to_logical(soft, std::size_t(std::max(0, data->CursorPos)));
    }
    const std::size_t sel_a = to_logical(soft, std::size_t(std::max(0, data->SelectionStart)));
    const std::size_t sel_b = to_logical(soft, std::size_t(std::max(0, data->SelectionEnd)));
    const bool selection = data->SelectionStart != data->SelectionEnd;
    Wrapped next = wrap(logical, wanted_width_);
    if (std::string_view(next.display) != shown) {
        // Dear ImGui's buffer, grown by it as needed; display_ is left as it is.
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, next.display.data(), next.display.data() + next.display.size());
    }
    data->CursorPos = int(to_display(next.soft, std::min(cursor, next.logical.size())));
    if (selection && !edited) {
        data->SelectionStart = int(to_display(next.soft, sel_a));
        data->SelectionEnd = int(to_display(next.soft, sel_b));
    } else {
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
    }
    cursor_ = data->CursorPos;
    pending_ = std::move(next);
}

int WrapField::callback(ImGuiInputTextCallbackData* data) {
    auto* self = static_cast<WrapField*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        // Dear ImGui's own step for a longer text: it copies the text in after this returns.
        self->display_.resize(std::size_t(data->BufTextLen));
        data->Buf = self->display_.data();
        data->BufSize = int(self->display_.capacity()) + 1;
        return 0;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) self->on_input(data);
    return 0;
}

bool WrapField::show(const char* id, std::string& text, ImVec2 size, bool read_only) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float full = size.x > 0 ? size.x : ImGui::GetContentRegionAvail().x + size.x;
    wanted_width_ = std::max(1.0f, full - 2 * style.FramePadding.x - style.ScrollbarSize - 2.0f);
    const ImGuiID gid = ImGui::GetID(id);
    const bool active = ImGui::GetActiveID() == gid;
    // An editable field that is active owns its text; otherwise the bound text is the truth.
    if ((!active || read_only) && (text != logical_ || width_ != wanted_width_)) take(wrap(text, wanted_width_));

    // Copy and cut take the text without the soft breaks.
    std::optional<std::string> copied;
    const ImGuiIO& io = ImGui::GetIO();
    if (active && io.KeyCtrl &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false) ||
         (!read_only && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_X), false)))) {
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(gid); state && state->HasSelection())
            copied = logical_range(display_, soft_, byte_of_char(display_, state->Stb.select_start),
                                   byte_of_char(display_, state->Stb.select_end));
    }

    bool changed = false;
    if (read_only) {
        ImGui::InputTextMultiline(id, display_.data(), display_.size() + 1, size, ImGuiInputTextFlags_ReadOnly);
    } else {
        pending_.reset();
        const bool replaced = ImGui::InputTextMultiline(
            id, display_.data(), display_.capacity() + 1, size,
            ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, &WrapField::callback, this);
        if (!active && ImGui::GetActiveID() == gid) activation_text_ = logical_;
        if (pending_) {
            // What the field shows now, as rewrapped in the call (Dear ImGui copied the same text).
            take(std::move(*pending_));
            pending_.reset();
        } else if (replaced) {
            // Dear ImGui changed the text without an edit step: Escape put back the text the
            // field had when it was activated.
            take(wrap(activation_text_, wanted_width_));
        }
        if (logical_ != text) {
            text = logical_;
            changed = true;
        }
    }
    if (copied) ImGui::SetClipboardText(copied->c_str());
    return changed;
}

}  // namespace ovisto::desktop::ui
