/*
 * Passes the slide editor's small drawing calls on to the shared ui widgets, turning byte colours
 * into ui colours and taking Card's fill and stroke from the current theme.
 */
#include "app/editor/slide/chrome.hpp"

#include "app/state/theme.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::slide_editor::chrome {

void weak(std::string_view s) { ui::text_weak(s); }
void wrapped(std::string_view s) { ui::text_wrapped(s); }
void colored(std::string_view s, std::uint8_t r, std::uint8_t g, std::uint8_t b) { ui::text_colored(s, ui::rgb(r, g, b)); }
void hover(std::string_view s) { ui::hover_text(s); }
void spinner() { ui::spinner(); }
std::string label_id(std::string_view label, std::string_view id) { return ui::label_id(label, id); }
bool input_string(const char* label, const char* hint, std::string& text) { return ui::input_string(label, hint, text); }

void shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur, std::uint8_t alpha) {
    ui::soft_shadow(list, min, max, rounding, offset, blur, 0, ui::with_alpha(ui::rgb(0, 0, 0), alpha));
}

// Completes the type the header only names. It must stay above the defaulted destructor, since
// unique_ptr can delete only a complete Impl.
struct Card::Impl {
    ui::Card card;
};

Card::Card(float padding, float rounding)
    : impl_(new Impl{ui::Card(padding, rounding, theme::current().window_fill, theme::current().border)}) {}

Card::~Card() = default;

}  // namespace ovisto::desktop::slide_editor::chrome
