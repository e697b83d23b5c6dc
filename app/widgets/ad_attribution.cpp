/*
 * Decides which entries an ad's options menu has and draws them. menu_entries builds the list from
 * the ad alone, without ImGui; menu_contents turns such a list into menu items and hands the
 * choice back, leaving the action itself to its caller.
 */
#include "app/widgets/ad_attribution.hpp"

#include <imgui.h>

#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets::ad_attribution {

std::vector<AdMenuEntry> menu_entries(const AdInfo& ad) {
    std::vector<AdMenuEntry> out;
    if (!ad.attribution.info_url.empty()) out.push_back({OpenLink{ad.attribution.info_url}, "ads.about"});
    if (ovisto::ads::is_ad_key(ad.ad_key)) out.push_back({HideAd{}, "ads.hide"});
    if (!ad.impression_token.empty()) out.push_back({std::nullopt, "ads.report"});
    if (!ad.attribution.advertise_url.empty()) out.push_back({OpenLink{ad.attribution.advertise_url}, "ads.advertise"});
    return out;
}

// The entries come by value, so the chosen action can be moved out while the caller's list stays
// intact. The result is empty in a frame without a choice.
std::optional<AdMenuAction> menu_contents(const I18n& i18n, std::vector<AdMenuEntry> entries) {
    std::optional<AdMenuAction> result;
    for (AdMenuEntry& entry : entries) {
        if (entry.action) {
            if (ImGui::MenuItem(ui::label_id(i18n.t(entry.key), entry.key).c_str())) {
                result = std::move(*entry.action);  // a menu item closes the menus itself
            }
            continue;
        }
        // EndMenu may run only when BeginMenu returned true, so both the reasons and the closing
        // call sit inside the branch.
        if (ImGui::BeginMenu(ui::label_id(i18n.t("ads.report"), "ads.report").c_str())) {
            for (AdReportReason reason : ovisto::ads::kReportReasons) {
                const std::string_view key = ovisto::ads::reason_key(reason);
                if (ImGui::MenuItem(ui::label_id(i18n.t(key), key).c_str())) {
                    result = ReportAd{reason};
                }
            }
            ImGui::EndMenu();
        }
    }
    return result;
}

}  // namespace ovisto::desktop::widgets::ad_attribution
