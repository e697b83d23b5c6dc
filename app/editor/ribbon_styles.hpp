// The style gallery of the Home tab: one tile per paragraph role with a preview of its type,
// two rows of tiles in the normal ribbon, a drop-down of the same tiles when compact.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/editor/ribbon.hpp"
#include "app/state/i18n.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {

// A role as the gallery offers it; the level counts for headings only.
struct GalleryRole {
    document::Role::Tag kind = document::Role::Tag::Body;
    std::uint8_t level = 0;
};

// In display order: the first row holds the first four.
inline constexpr std::array<GalleryRole, 7> kGalleryRoles{{
    {document::Role::Tag::Body, 0},
    {document::Role::Tag::Title, 0},
    {document::Role::Tag::Heading, 1},
    {document::Role::Tag::Heading, 2},
    {document::Role::Tag::Heading, 3},
    {document::Role::Tag::Quote, 0},
    {document::Role::Tag::Code, 0},
}};
inline constexpr std::size_t kGalleryFirstRow = 4;

// "Normal text", "Title", "Heading 2"…
std::string role_label(const I18n& i18n, document::Role::Tag kind, std::uint8_t level);
// The preview's text size: the role's size brought towards the ribbon's, within 12.5..16 px.
float preview_size(document::Role::Tag kind, std::uint8_t level);
// A tile is selected for the caret paragraph of the same kind (and, for headings, level).
bool tile_selected(GalleryRole tile, document::Role::Tag kind, std::uint8_t level);

inline constexpr float kTileWidth = 100.0f;
inline constexpr float kTileHeight = 30.0f;
// The preview's text room: the tile less 6 px on each side.
inline constexpr float kTileTextWidth = kTileWidth - 12.0f;

// One 100 × 30 px tile; true when clicked in this frame.
bool style_tile(const I18n& i18n, document::Role::Tag kind, std::uint8_t level, bool selected);
// The gallery for the caret paragraph's role; a click appends SetRole to the bar.
void styles(Bar& bar, document::Role::Tag kind, std::uint8_t level);

}  // namespace ovisto::desktop::editor::ribbon
