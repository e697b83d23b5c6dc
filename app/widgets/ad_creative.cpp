/*
 * Draws one ad as a card and reports at most one user action per call. ad_card first submits the
 * body, a picture sized by image_size or the text from text_media, and takes its screen rectangle;
 * overlays then places the pills and buttons over that rectangle. A choice made in the overlays
 * wins over a click on the body, and a body click counts only while the pointer is off the
 * controls.
 */
#include "app/widgets/ad_creative.hpp"

#include <algorithm>
#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets::ad_creative {

namespace {

constexpr float kPillHeight = 16.0f;
constexpr float kInset = 4.0f;
constexpr float kPillText = 10.0f;
constexpr char32_t kOptionsGlyph = 0xE208;
const ImU32 kPillFill = IM_COL32(0, 0, 0, 153);
const ImU32 kWhite = IM_COL32(255, 255, 255, 255);

// Measures the text as one unwrapped line. Text wider than the rectangle gives a negative
// difference, so it starts left of the edge and spills equally on both sides.
void centred_text(ImDrawList* list, ImFont* font, float size, const ImRect& r, std::string_view text) {
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const ImVec2 at(r.Min.x + (r.GetWidth() - ts.x) * 0.5f, r.Min.y + (r.GetHeight() - ts.y) * 0.5f);
    list->AddText(font, size, at, kWhite, text.data(), text.data() + text.size());
    // Painted text reaches the toolkit's log as drawn labels do (tests and text capture).
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, text.data(), text.data() + text.size());
}

}  // namespace

bool image_creative(const AdInfo& ad) { return ad.type == "image" && !ad.image_url.empty(); }

// For a 300 by 250 creative in bounds of 600 by 400, the width allows a scale of 2 and the height
// 1.6, so the result is 480 by 400. Small pictures are enlarged as well.
ImVec2 image_size(const AdInfo& ad, const ImageView* image, float max_width, float max_height) {
    float w = 1.0f, h = 0.5f;
    if (ad.width > 0 && ad.height > 0) {
        w = float(ad.width);
        h = float(ad.height);
    } else if (image && image->width > 0 && image->height > 0) {
        w = float(image->width);
        h = float(image->height);
    }
    float scale = max_width / w;
    const float by_height = max_height / h;
    // A NaN height bound is skipped, which leaves the width to decide alone; an infinite bound
    // simply loses the minimum.
    if (!std::isnan(by_height)) scale = std::min(scale, by_height);
    return ImVec2(w * scale, h * scale);
}

// The extra 10 becomes a margin of 5 on each side once centred_text has centred the label.
float pill_width(std::string_view text) {
    ImFont* font = ui::font(ui::Family::Strong, kPillText);
    return font->CalcTextSizeA(kPillText, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x + 10.0f;
}

OverlayResult overlays(const I18n& i18n, const ImRect& card, const AdInfo& ad) {
    OverlayResult out;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* strong = ui::font(ui::Family::Strong, kPillText);
    // The "Ad" pill: painted only, so a click on it is a click on the creative.
    const std::string_view label = i18n.t("ads.label");
    const ImRect pill(ImVec2(card.Min.x + kInset, card.Min.y + kInset),
                      ImVec2(card.Min.x + kInset + pill_width(label), card.Min.y + kInset + kPillHeight));
    list->AddRectFilled(pill.Min, pill.Max, kPillFill, 4.0f);
    centred_text(list, strong, kPillText, pill, label);

    const auto entries = ad_attribution::menu_entries(ad);
    const std::string& attribution = ad.attribution.label;
    const float options_w = entries.empty() ? 0.0f : 16.0f;
    const float attribution_w = attribution.empty() ? 0.0f : std::max(16.0f, pill_width(attribution));
    // The inset counts only when both controls exist: 16 for the options and 50 for the
    // attribution make 70.
    const float width = options_w + attribution_w + (options_w > 0 && attribution_w > 0 ? kInset : 0.0f);
    if (width <= 0.0f) return out;
    const float right = card.Max.x - kInset;
    float top = card.Min.y + kInset;
    // On a card from x 0 to 100 with a pill ending at 24, controls 70 wide would start at 26. That
    // is less than one inset after the pill (28), so they move to the row below it.
    if (pill.Max.x + kInset > right - width) top = pill.Max.y + kInset;  // a second row
    const ImRect controls(ImVec2(right - width, top), ImVec2(right, top + kPillHeight));
    // The rectangle includes the gap between the two buttons, so a click there does not open the
    // creative either. The window test leaves out a pointer that is over a popup covering the
    // card.
    out.over_controls = controls.Contains(ImGui::GetIO().MousePos) && ImGui::IsWindowHovered();

    // The buttons are placed by moving the layout cursor, which is put back at the end so that the
    // overlays do not shift what the caller draws next.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    // Controls are laid out from right to left; x is the left edge of the latest one, and the
    // options button comes first, at the far right.
    float x = right;
    if (options_w > 0) {
        x -= options_w;
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        const bool clicked = ImGui::InvisibleButton("##ad_options", ImVec2(16.0f, kPillHeight));
        ui::remember_place("ad_options");
        ui::hover_text(i18n.t("ads.options"));
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        list->AddRectFilled(r.Min, r.Max, kPillFill, 4.0f);
        centred_text(list, ui::font(ui::Family::Strong, 12.0f), 12.0f, r, ui::utf8(kOptionsGlyph));
        if (clicked) ImGui::OpenPopup("##ad_menu");
        if (ImGui::BeginPopup("##ad_menu")) {
            out.action = ad_attribution::menu_contents(i18n, entries);
            ImGui::EndPopup();
        }
        x -= kInset;
    }
    if (attribution_w > 0) {
        x -= attribution_w;
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        const bool clicked = ImGui::InvisibleButton("##ad_attribution", ImVec2(attribution_w, kPillHeight));
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        list->AddRectFilled(r.Min, r.Max, kPillFill, 4.0f);
        centred_text(list, strong, kPillText, r, attribution);
        if (!ad.attribution.url.empty()) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ui::hover_text(ad.attribution.url);
            if (clicked) out.action = ad_attribution::OpenLink{ad.attribution.url};
        }
    }
    ImGui::SetCursorScreenPos(keep);
    return out;
}

bool text_media(const AdInfo& ad, float width) {
    const float x = ImGui::GetCursorPosX();
    ImGui::BeginGroup();
    // The wrap position is local to the window, so the cursor's x has to be added to the width.
    ImGui::PushTextWrapPos(x + width);
    if (!ad.title.empty()) {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(ad.title);
    }
    if (!ad.text.empty()) ui::text(ad.text);
    ImGui::PopTextWrapPos();
    // An item of full width and no height stretches the group, so a click beside a short text
    // still hits it.
    ImGui::Dummy(ImVec2(width, 0.0f));
    ImGui::EndGroup();
    if (ImGui::IsItemClicked()) return true;
    if (!ad.cta.empty() && ImGui::Button(ui::label_id(ad.cta, "ad_cta").c_str())) return true;
    return false;
}

std::optional<AdCardAction> ad_card(const I18n& i18n, const AdInfo& ad, float max_width, float max_height,
                                    const ImageView* image) {
    // The id is the same for each card, so a caller that draws several in one window needs an id
    // scope of its own around each.
    ImGui::PushID("ad_card");
    bool clicked = false;
    ImRect card;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    if (image_creative(ad)) {
        const ImVec2 size = image_size(ad, image, max_width, max_height);
        // ImGui does not accept an invisible button with a zero side, hence the minimum of 1.
        clicked = ImGui::InvisibleButton("##creative", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
        // Lets the overlay buttons, submitted later on top of the picture, take the hover and the
        // click from it.
        ImGui::SetItemAllowOverlap();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        card = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImDrawList* list = ImGui::GetWindowDrawList();
        if (image && image->texture != ImTextureID{})
            list->AddImageRounded(image->texture, card.Min, card.Max, ImVec2(0, 0), ImVec2(1, 1), kWhite, 4.0f);
        else
            list->AddRectFilled(card.Min, card.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    } else {
        ImGui::BeginGroup();
        // Keeps the text below the pill, which ends 20 points under the card's top (inset 4 plus
        // height 16).
        ImGui::Dummy(ImVec2(max_width, 24.0f));
        clicked = text_media(ad, max_width);
        ImGui::EndGroup();
        // The height of a text card is known only after layout, so the bottom comes from the group
        // just closed.
        card = ImRect(start, ImVec2(start.x + max_width, ImGui::GetItemRectMax().y));
    }
    const OverlayResult over = overlays(i18n, card, ad);
    ImGui::PopID();
    if (over.action) return MenuChoice{*over.action};
    if (clicked && !over.over_controls && !ad.click_url.empty()) return OpenCreative{ad.click_url};
    return std::nullopt;
}

}  // namespace ovisto::desktop::widgets::ad_creative
