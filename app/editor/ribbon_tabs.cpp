// The Insert, Layout, Review, View and Table tabs.
#include "app/editor/ribbon_content.hpp"

namespace ovisto::desktop::editor::ribbon {

void tab_content(RibbonTab, std::string_view, GroupContext&) {}

}  // namespace ovisto::desktop::editor::ribbon
