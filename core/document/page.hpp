// Page geometry of a document, in points.
#pragma once

#include <cstdint>
#include <optional>

namespace ovisto::document::page {

enum class Paper : std::uint8_t { A4 = 0, Letter = 1, A5 = 2, Legal = 3 };
enum class Orientation : std::uint8_t { Portrait, Landscape };

// A4 portrait with one-inch margins unless a reader says otherwise.
struct PageSetup {
    float margin_top = 72.0f;
    float margin_right = 72.0f;
    float margin_bottom = 72.0f;
    float margin_left = 72.0f;
    float header_distance = 35.4f;  // from the top edge to the header
    float footer_distance = 35.4f;  // from the bottom edge to the footer
    float width = 595.27563f;       // 210 mm
    float height = 841.8898f;       // 297 mm

    // The standard paper within 2 points, either way round.
    std::optional<Paper> paper() const;
    // Not stored: landscape exactly when the page is wider than high.
    Orientation orientation() const {
        return width > height ? Orientation::Landscape : Orientation::Portrait;
    }
    // Swaps width and height as needed; margins stay.
    void set_orientation(Orientation orientation);

    bool operator==(const PageSetup&) const = default;
};

}  // namespace ovisto::document::page

namespace ovisto::document {
using page::PageSetup;
}
