// The page menus and the line-spacing menu.
#include "app/editor/ribbon_menus.hpp"

#include <fmt/format.h>

namespace ovisto::desktop::editor::ribbon {

std::string format_number(float value) {
    std::string text = fmt::format("{:.2f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

void spacing_menu(Bar&, const rich::RichEditor&) {}

}  // namespace ovisto::desktop::editor::ribbon
