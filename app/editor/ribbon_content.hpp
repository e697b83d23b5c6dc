// The controls of each tab's groups, one file per family of tabs: the Home tab with its
// pickers and style gallery (ribbon_home.cpp), the other tabs with the page menus
// (ribbon_tabs.cpp). `group_content` (ribbon_groups.cpp) hands each group to its tab.
#pragma once

#include <string_view>

#include "app/editor/ribbon_bar.hpp"

namespace ovisto::desktop::editor::ribbon {

// The Home tab's group `key`.
void home_content(std::string_view key, GroupContext& context);
// The group `key` of Insert, Layout, Review, View or Table.
void tab_content(RibbonTab tab, std::string_view key, GroupContext& context);

}  // namespace ovisto::desktop::editor::ribbon
