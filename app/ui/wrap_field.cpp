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

void WrapField::rewrap(std::string_view logical, float width) {
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const auto points = wrap_points(logical, width, [&](char32_t cp) {
        return font->GetCharAdvance(ImWchar(cp <= 0xFFFF ? cp : 0xFFFD)) * scale;
    });
    display_ = with_breaks(logical, points);
    soft_.clear();
    for (std::size_t k = 0; k < points.size(); ++k) soft_.push_back(points[k] + k);
    logical_ = std::string(logical);
    width_ = width;
}

std::string WrapField::logical_of(std::string_view shown, const std::vector<std::size_t>& soft) const {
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

std::size_t WrapField::to_logical(std::size_t pos) const {
    const auto before = std::size_t(std::lower_bound(soft_.begin(), soft_.end(), pos) - soft_.begin());
    return pos - before;
}

std::size_t WrapField::to_display(std::size_t logical) const {
    // A cursor at a wrap point goes to the start of the next line.
    std::size_t pos = logical;
    for (std::size_t s : soft_) {
        if (s <= pos)
            ++pos;
        else
            break;
    }
    return pos;
}

std::string WrapField::logical_range(std::size_t from, std::size_t to) const {
    if (from > to) std::swap(from, to);
    to = std::min(to, display_.size());
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        if (!std::binary_search(soft_.begin(), soft_.end(), i)) out.push_back(display_[i]);
    return out;
}

int wrap_field_callback(ImGuiInputTextCallbackData* data) {
    auto* self = static_cast<WrapField*>(data->UserData);
    if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways) return 0;

    const std::string_view shown(data->Buf, std::size_t(data->BufTextLen));
    const std::string_view before(self->display_);
    const bool edited = shown != before;
    if (!edited && self->width_ == self->wanted_width_) {
        self->cursor_ = data->CursorPos;
        return 0;
    }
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
        const bool only_soft_break_removed =
            shown.size() + 1 == before.size() && old_end == head + 1 &&
            std::binary_search(self->soft_.begin(), self->soft_.end(), head);
        std::vector<std::size_t> soft;
        for (std::size_t s : self->soft_) {
            if (s < head)
                soft.push_back(s);
            else if (s >= old_end)
                soft.push_back(std::size_t(std::ptrdiff_t(s) + delta));
        }
        self->soft_ = std::move(soft);
        logical = self->logical_of(shown, self->soft_);
        cursor = self->to_logical(std::size_t(std::max(0, data->CursorPos)));
        if (only_soft_break_removed) {
            // Backspace at the start of a wrapped line, or Delete at its end, removed only the
            // soft break: remove the character the user meant instead.
            const std::size_t at = self->to_logical(head);
            if (self->cursor_ == int(head) + 1 && at > 0) {
                const std::size_t start = previous_start(logical, at);
                logical.erase(start, at - start);
                cursor = start;
            } else if (at < logical.size()) {
                logical.erase(at, sequence_at(logical, at));
                cursor = at;
            }
        }
    } else {
        logical = self->logical_of(shown, self->soft_);
        cursor = self->to_logical(std::size_t(std::max(0, data->CursorPos)));
    }
    const std::size_t sel_a = self->to_logical(std::size_t(std::max(0, data->SelectionStart)));
    const std::size_t sel_b = self->to_logical(std::size_t(std::max(0, data->SelectionEnd)));
    const bool selection = data->SelectionStart != data->SelectionEnd;
    self->rewrap(logical, self->wanted_width_);
    if (std::string_view(self->display_) != shown) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, self->display_.data(), self->display_.data() + self->display_.size());
    }
    data->CursorPos = int(self->to_display(std::min(cursor, logical.size())));
    if (selection && !edited) {
        data->SelectionStart = int(self->to_display(sel_a));
        data->SelectionEnd = int(self->to_display(sel_b));
    } else {
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
    }
    // display_ now holds the new text; Dear ImGui copies the same into it after this call.
    self->cursor_ = data->CursorPos;
    return 0;
}

bool WrapField::show(const char* id, std::string& text, ImVec2 size, bool read_only) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float full = size.x > 0 ? size.x : ImGui::GetContentRegionAvail().x + size.x;
    wanted_width_ = std::max(1.0f, full - 2 * style.FramePadding.x - style.ScrollbarSize - 2.0f);
    const ImGuiID gid = ImGui::GetID(id);
    const bool active = ImGui::GetActiveID() == gid;
    // An editable field that is active owns its text; otherwise the bound text is the truth.
    if ((!active || read_only) && (text != logical_ || width_ != wanted_width_)) rewrap(text, wanted_width_);

    // Copy and cut take the text without the soft breaks.
    std::optional<std::string> copied;
    const ImGuiIO& io = ImGui::GetIO();
    if (active && io.KeyCtrl &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false) ||
         (!read_only && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_X), false)))) {
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(gid); state && state->HasSelection())
            copied = logical_range(byte_of_char(display_, state->Stb.select_start),
                                   byte_of_char(display_, state->Stb.select_end));
    }

    bool changed = false;
    if (read_only) {
        ImGui::InputTextMultiline(id, display_.data(), display_.size() + 1, size, ImGuiInputTextFlags_ReadOnly);
    } else {
        auto callback = [](ImGuiInputTextCallbackData* data) -> int {
            auto* self = static_cast<WrapField*>(data->UserData);
            if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
                self->display_.resize(std::size_t(data->BufTextLen));
                data->Buf = self->display_.data();
                return 0;
            }
            return wrap_field_callback(data);
        };
        ImGui::InputTextMultiline(id, display_.data(), display_.capacity() + 1, size,
                                  ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways,
                                  callback, this);
        const std::string now = logical_of(display_, soft_);
        if (now != text) {
            text = now;
            changed = true;
        }
        logical_ = text;
    }
    if (copied) ImGui::SetClipboardText(copied->c_str());
    return changed;
}

}  // namespace ovisto::desktop::ui
