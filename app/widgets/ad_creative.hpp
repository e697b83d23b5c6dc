// One ad creative drawn as a card: a picture or a text body with its call to action, the
// "Ad" pill over its top-left corner and the attribution pill and options button over its
// top-right one. Immediate-mode: the caller acts on what the user did.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/i18n.hpp"
#include "app/widgets/ad_attribution.hpp"
#include "core/net/records.hpp"

namespace ovisto::desktop::widgets::ad_creative {

using ad_attribution::AdMenuAction;

struct OpenCreative {
    std::string url;  // the creative's "clickUrl", unchecked: the caller checks it
    bool operator==(const OpenCreative&) const = default;
};
struct MenuChoice {
    AdMenuAction action;
    bool operator==(const MenuChoice&) const = default;
};
using AdCardAction = std::variant<OpenCreative, MenuChoice>;

// What is known of an image creative's picture.
struct ImageView {
    ImTextureID texture{};
    int width = 0;  // 0 while unknown
    int height = 0;
};

// Whether the card shows a picture: "type" exactly "image" and an image address.
bool image_creative(const AdInfo& ad);
// The picture's size on screen: the creative's size when both sides are known, else the
// loaded picture's, else 2:1; scaled to fill the width unless the height bound comes first.
ImVec2 image_size(const AdInfo& ad, const ImageView* image, float max_width, float max_height);
// The width of a label pill: the text at 10 pt strong, plus 10.
float pill_width(std::string_view text);

// The result of overlays: the chosen action, and whether the pointer is over the controls
// (a click there is not a click on the creative).
struct OverlayResult {
    std::optional<AdMenuAction> action;
    bool over_controls = false;
};
OverlayResult overlays(const I18n& i18n, const ImRect& card, const AdInfo& ad);
bool text_media(const AdInfo& ad, float width);

std::optional<AdCardAction> ad_card(const I18n& i18n, const AdInfo& ad, float max_width, float max_height,
                                    const ImageView* image);

}  // namespace ovisto::desktop::widgets::ad_creative
