// The controls inside the ribbon's groups. The frame (tabs, groups, captions, wrapping)
// is ribbon_bar.cpp's; the tabs' controls are filled in here group by group.
#include "app/editor/ribbon_bar.hpp"

namespace ovisto::desktop::editor::ribbon {

void group_content(RibbonTab, std::string_view, GroupContext&) {}

}  // namespace ovisto::desktop::editor::ribbon
