/*
 * Passes each call on to the shared widget layer. hover tests the item drawn last, so it has to
 * follow that item directly, and primary draws a button that is enabled at all times.
 */
#include "app/screens/editor/chrome_bits.hpp"

#include <imgui.h>

#include "app/ui/widgets.hpp"

namespace ovisto::desktop::screens::editor::bits {

void label(std::string_view text) { ui::text(text); }
void weak(std::string_view text) { ui::text_weak(text); }
void colored(std::string_view text, ui::Rgba colour) { ui::text_colored(text, colour); }
void wrapped(std::string_view text) { ui::text_wrapped(text); }
void hover(std::string_view text) {
    if (ImGui::IsItemHovered()) ui::hover_text(text);
}
bool primary(std::string_view text, std::string_view id) { return ui::primary_button(text, id, true); }
void spinner() { ui::spinner(); }

}  // namespace ovisto::desktop::screens::editor::bits
