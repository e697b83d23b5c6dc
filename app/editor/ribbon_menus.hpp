// The page menus of the Layout tab and the line-spacing menu of the Home tab, with the
// number and label formatting they share.
#pragma once

#include <string>

#include "app/editor/ribbon.hpp"
#include "app/editor/rich.hpp"

namespace ovisto::desktop::editor::ribbon {

// Two decimals, then trailing zeros and a trailing point removed: 2.50 gives "2.5", 21.00 "21".
std::string format_number(float value);

// The body of the line-spacing popup, drawn inside a popup the caller has opened: the
// spacings offered, the add or remove space entries and the paragraph settings entry.
void spacing_menu(Bar& bar, const rich::RichEditor& editor);

}  // namespace ovisto::desktop::editor::ribbon
