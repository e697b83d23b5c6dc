// The drawing pieces around pages that the viewer, the recognition screen and the editor
// share: the card shown when nothing is open (with the recent files), the viewer's status
// row, and the painting of one page with its shadow, sheet and texture or spinner. All are
// stateless and redrawn every frame.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/i18n.hpp"
#include "app/ui/textures.hpp"

namespace ovisto::desktop::viewer {

// What the user picked on the empty card this frame.
struct EmptyPick {
    struct Browse {};
    struct Recent {
        std::filesystem::path path;
    };
    std::variant<Browse, Recent> value;
};

// The card's texts, already translated.
struct EmptyCardText {
    std::string_view icon;
    std::string_view title;
    std::string_view hint;
    std::string_view open;
    std::string_view recent;
};

struct ViewerStatus {
    std::optional<std::filesystem::path> path;
    std::size_t page = 0;  // 0-based
    std::size_t page_count = 0;
    float zoom = 1.0f;
    bool view_only = false;
};

// The status row's three texts: the file caption, the page text and the zoom text.
struct StatusTexts {
    std::string file;
    std::optional<std::string> view_only;
    std::string page;
    std::string zoom;
};
StatusTexts status_texts(const I18n& i18n, const ViewerStatus& status);
// "100%": zoom × 100 rounded, no decimals.
std::string zoom_text(float zoom);

// The space above the card: 12 % of the height, at least 24 points.
float card_top_space(float available_height);
// The glyph of a recent file's kind: PDF, image, everything else a text page.
std::string_view recent_glyph(const std::filesystem::path& path);
// The folder shown in a recent file's tooltip (empty without a parent).
std::string recent_folder(const std::filesystem::path& path);

// The card; `busy` draws the opening file's state inside it.
std::optional<EmptyPick> empty_card(const I18n& i18n, const EmptyCardText& text,
                                    std::span<const std::filesystem::path* const> recent,
                                    const std::function<void()>& busy);
// The list of recent files; the clicked path.
std::optional<std::filesystem::path> recent_list(std::string_view heading,
                                                 std::span<const std::filesystem::path* const> recent);
void status_bar(const I18n& i18n, const ViewerStatus& status);
// Paints one page rectangle (already rotated) without taking layout space. Without a texture
// it shows `failure` when the page could not be drawn, else a spinner; true when `failure`
// did not fit whole (the caller offers it whole on hover).
bool paint_page(const ui::Texture* texture, ImRect rect, std::uint8_t rotation, bool small,
                std::string_view failure = {});

// The texture's four corners for a page rectangle and a rotation: the unrotated image covers
// `rect` once turned, corners snapped to the pixel grid. Order: top-left, top-right,
// bottom-right, bottom-left of the image.
std::array<ImVec2, 4> page_quad(ImRect rect, std::uint8_t rotation, float pixels_per_point);

}  // namespace ovisto::desktop::viewer
