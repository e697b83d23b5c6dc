// The editor screen's constructor behind a light header: the screen's own header brings the
// editors' text layout along, which the other screens' headers must not meet.
#pragma once

#include <memory>

#include "app/screens/screen.hpp"

namespace ovisto::desktop::screens::editor {

std::unique_ptr<Screen> make_editor_screen();

}  // namespace ovisto::desktop::screens::editor
