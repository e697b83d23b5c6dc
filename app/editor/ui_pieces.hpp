// The shared UI pieces (modal, primary button, plain and weak text, tooltips, text fields)
// for the editor files that also see the text engine's `ui::text` namespace, which hides
// the function of that name in app/ui/widgets.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ovisto::desktop::ui {
class Modal;
}

namespace ovisto::desktop::editor::pieces {

// ui::Modal: Escape or a click outside closes only the topmost modal.
class ModalScope {
public:
    ModalScope(const char* id, bool open_now, ImGuiWindowFlags flags);
    ~ModalScope();
    bool visible() const;
    bool closed_by_gesture() const;
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    std::unique_ptr<ui::Modal> modal_;
};

bool primary_button(std::string_view label, std::string_view id, bool enabled = true);
std::string label_id(std::string_view label, std::string_view id);
void text(std::string_view s);
void text_weak(std::string_view s);
void hover_text(std::string_view s);
bool input_string(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

}  // namespace ovisto::desktop::editor::pieces
