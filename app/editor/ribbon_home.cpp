// The Home tab: clipboard, font, paragraph and styles.
#include "app/editor/ribbon_content.hpp"

namespace ovisto::desktop::editor::ribbon {

void home_content(std::string_view, GroupContext&) {}

}  // namespace ovisto::desktop::editor::ribbon
