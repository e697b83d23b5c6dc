// A stable text dump of a deck, so that reader tests compare structure at a glance and a
// deck made by another program can be set beside what that program reads from it.
#pragma once

#include <string>

#include "core/presentation/presentation.hpp"

namespace ovisto::presentation {

// "deck <cx>x<cy> slides=<n>", then per slide "slide <n> id=... layout=..." with its items
// (kind and frame), shapes (role, size, align, anchor, paragraphs with runs), objects,
// tables (columns, rows, cells) and notes. Frames are "x,y cx×cy" in EMU; texts are quoted
// with '"', '\\' and control characters escaped.
std::string dump(const Presentation& deck);
std::string dump(const Slide& slide);

}  // namespace ovisto::presentation
