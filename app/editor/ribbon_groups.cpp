// The controls inside the ribbon's groups. The frame (tabs, groups, captions, wrapping)
// is ribbon_bar.cpp's; each tab's controls live with their tab (ribbon_content.hpp).
#include "app/editor/ribbon_content.hpp"

namespace ovisto::desktop::editor::ribbon {

void group_content(RibbonTab tab, std::string_view key, GroupContext& context) {
    if (tab == RibbonTab::Home) {
        home_content(key, context);
    } else {
        tab_content(tab, key, context);
    }
}

}  // namespace ovisto::desktop::editor::ribbon
