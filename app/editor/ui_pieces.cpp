/*
 * Thin forwarders from the pieces namespace to the ui widgets, with ModalScope owning one
 * ui::Modal for its own lifetime.
 */
#include "app/editor/ui_pieces.hpp"

#include "app/ui/widgets.hpp"

namespace ovisto::desktop::editor::pieces {

ModalScope::ModalScope(const char* id, bool open_now, ImGuiWindowFlags flags)
    : modal_(std::make_unique<ui::Modal>(id, "", open_now, flags)) {}
// Defaulted here because ui::Modal is only forward-declared in the header, and unique_ptr needs
// the complete type to delete it.
ModalScope::~ModalScope() = default;
bool ModalScope::visible() const { return modal_->visible(); }
bool ModalScope::closed_by_gesture() const { return modal_->closed_by_gesture(); }

bool primary_button(std::string_view label, std::string_view id, bool enabled) {
    return ui::primary_button(label, id, enabled);
}
// The result is an owned string, so it outlives both views.
std::string label_id(std::string_view label, std::string_view id) { return ui::label_id(label, id); }
void text(std::string_view s) { ui::text(s); }
void text_weak(std::string_view s) { ui::text_weak(s); }
void hover_text(std::string_view s) { ui::hover_text(s); }
bool input_string(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    return ui::input_string(label, hint, text, flags);
}

}  // namespace ovisto::desktop::editor::pieces
