// Where the rich editor's pages are: the section's page setup and how the frame shows it.
// Built by the editor frame once per frame and passed by value to the page view, the
// ruler and the pagination of the body.
#pragma once

#include <cstddef>

#include "core/document/page.hpp"

namespace ovisto::desktop::editor {

struct ViewGeometry {
    document::PageSetup page;  // margins, header and footer distances, width, height (pt)
    std::size_t columns = 1;   // pages per row in the print layout, at least 1
    float zoom = 1.0f;
    float web_width = 1.0f;  // px: max(available width - 48, 1)
    bool web = false;        // the web layout is in use
    bool operator==(const ViewGeometry&) const = default;
};

// Pixels per point at zoom 1.
inline constexpr float kPxPerPt = 1.3333334f;

}  // namespace ovisto::desktop::editor
