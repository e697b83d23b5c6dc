// The built-in parts new slides, notes slides, notes masters and blank decks are made of.
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace ovisto::presentation::templates {

// An empty slide: the group header of the shape tree and the master's colour mapping.
extern const std::string_view kSlide;
// A notes slide with a slide image and a notes body placeholder.
extern const std::string_view kNotesSlide;
// The notes master and the theme every built-in master uses.
extern const std::string_view kNotesMaster;
extern const std::string_view kTheme;
// The parts of a blank deck, in the order they are stored.
std::span<const std::pair<std::string_view, std::string_view>> blank_parts();

}  // namespace ovisto::presentation::templates
