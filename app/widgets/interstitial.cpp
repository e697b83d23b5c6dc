/*
 * Draws the body of an ad window from a view struct and returns what the user clicked, if
 * anything. countdown_text decides the header row: while it yields a text the close button is not
 * drawn, so the window cannot be closed from here before the time is up. Below the header comes
 * the ad card, the hidden notice or a spinner, tested in that order. Nothing is kept between
 * calls: the time comes in as now, and the caller carries out the returned action.
 */
#include "app/widgets/interstitial.hpp"

#include <cmath>

#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::interstitial {

std::optional<std::string> countdown_text(const I18n& i18n, const ads::InterstitialView& view,
                                          ads::Clock::time_point now) {
    // A now at or before opened_at counts as zero elapsed, so the time left is at most
    // view.countdown.
    const ads::Clock::duration elapsed = now > view.opened_at ? now - view.opened_at : ads::Clock::duration::zero();
    if (view.countdown <= elapsed) return std::nullopt;
    const auto remaining = view.countdown - elapsed;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(remaining);
    // The cast cuts the fraction off, so a remainder adds one second: 4.2 s left shows 5, exactly
    // 4 s shows 4, and 0.3 s shows 1 instead of 0.
    if (remaining > secs) ++secs;
    return i18n.tf("ads.closes_in", {{"seconds", std::to_string(secs.count())}});
}

std::optional<InterstitialAction> interstitial(const I18n& i18n, const ads::InterstitialView& view, float slot_height,
                                               ads::Clock::time_point now, const ad_creative::ImageView* image) {
    std::optional<InterstitialAction> result;
    const float width = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    // The header row, right-aligned.
    if (auto text = countdown_text(i18n, view, now)) {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        // The max keeps a text wider than the row at its left edge.
        ImGui::SetCursorPosX(x0 + std::max(0.0f, width - ImGui::CalcTextSize(text->c_str()).x));
        ui::text(*text);
    } else {
        const std::string label = ui::label_id(i18n.t("common.close"), "interstitial_close");
        const float w = ImGui::CalcTextSize(i18n.t("common.close").data(),
                                            i18n.t("common.close").data() + i18n.t("common.close").size()).x +
                        ImGui::GetStyle().FramePadding.x * 2.0f;
        ImGui::SetCursorPosX(x0 + std::max(0.0f, width - w));
        if (ImGui::Button(label.c_str())) result = CloseWindow{};
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    // Half the slot height, rounded to steps of 1/32: 250 gives 125, and 100.1 gives 50.0625.
    const float space = std::round(slot_height * 0.5f * 32.0f) / 32.0f;
    if (view.ad) {
        if (auto action = ad_creative::ad_card(i18n, *view.ad, width, slot_height, image)) {
            // The card has its own action types, so they are rebuilt as this namespace's. std::get
            // throws if the card ever returns a third kind, so a new kind needs a branch here.
            if (auto* open = std::get_if<ad_creative::OpenCreative>(&*action))
                result = OpenCreative{open->url};
            else
                result = MenuChoice{std::get<ad_creative::MenuChoice>(*action).action};
        }
    } else if (view.ad_hidden) {
        ImGui::Dummy(ImVec2(0.0f, space));
        const std::string_view text = i18n.t("ads.hidden");
        ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - ImGui::CalcTextSize(text.data(), text.data() + text.size()).x) * 0.5f));
        hint(text);
        ImGui::Dummy(ImVec2(0.0f, space));
    } else if (view.fetch) {
        ImGui::Dummy(ImVec2(0.0f, space));
        ImGui::SetCursorPosX(x0 + std::max(0.0f, width * 0.5f - ImGui::GetFontSize()));
        ui::spinner();
        ImGui::Dummy(ImVec2(0.0f, space));
    }
    return result;
}

}  // namespace ovisto::desktop::widgets::interstitial
