// Keyboard input for a text field in a headless frame loop: typing one character per frame,
// keys with and without Ctrl, pasting through the clipboard. Every step runs whole frames of
// `body`, so the field sees each edit in its own frame as it would under a user's fingers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::ui::test {

class Typist {
public:
    Typist(Headless& ui, std::function<void()> body) : ui_(ui), body_(std::move(body)) {}

    void frame() { ui_.frame(body_); }

    // Clicks at `at` (press in one frame, release in the next) and lets the click settle.
    void click(ImVec2 at) {
        ui_.click(at);
        frame();
        frame();
        ui_.move_mouse(ImVec2(-1, -1));
        frame();
    }

    // One code point per frame.
    void type(std::string_view utf8) {
        std::size_t i = 0;
        while (i < utf8.size()) {
            std::size_t n = 1;
            const auto lead = static_cast<unsigned char>(utf8[i]);
            if (lead >= 0xF0)
                n = 4;
            else if (lead >= 0xE0)
                n = 3;
            else if (lead >= 0xC0)
                n = 2;
            ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8.substr(i, n)).c_str());
            frame();
            i += n;
        }
    }

    // Pressed in one frame, released in the next (so the same key again is a new press).
    void key(ImGuiKey key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        ui_.press_key(key);
        frame();
        io.KeyCtrl = false;
        frame();
    }

    void keys(ImGuiKey k, int times, bool ctrl = false) {
        for (int i = 0; i < times; ++i) key(k, ctrl);
    }

    void paste(const std::string& text) {
        ImGui::SetClipboardText(text.c_str());
        key(ImGuiKey_V, true);
    }

private:
    Headless& ui_;
    std::function<void()> body_;
};

// The middle of the multi-line field `label` ("##input") drawn in the last frame: Dear ImGui
// gives such a field a child window named after the label.
inline std::optional<ImVec2> field_center(std::string_view label) {
    const std::string mark = "/" + std::string(label) + "_";
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || std::string_view(w->Name).find(mark) == std::string_view::npos) continue;
        return ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2);
    }
    return std::nullopt;
}

// Whether a text field is active and holding `text` in its own buffer.
inline bool field_active() {
    const ImGuiID id = ImGui::GetActiveID();
    return id != 0 && ImGui::GetInputTextState(id) != nullptr;
}

// The number of code points in `text`.
inline int code_points(std::string_view text) {
    int n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// `text` less its last `n` code points.
inline std::string drop_back(std::string text, int n) {
    while (n-- > 0 && !text.empty()) {
        std::size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.erase(end);
    }
    return text;
}

// `text` less its first `n` code points.
inline std::string drop_front(std::string text, int n) {
    std::size_t at = 0;
    while (n-- > 0 && at < text.size()) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(at);
}

}  // namespace ovisto::desktop::ui::test
