// The Text recognition card: the default recognition languages, model variant and resolution.
#include <imgui.h>

#include "app/screens/settings/settings.hpp"
#include "app/context/context.hpp"
#include "app/widgets/ocr_options.hpp"
#include "app/widgets/basic.hpp"
#include "core/ocr/recommend.hpp"

namespace ovisto::desktop::screens::settings {

// The choice goes from the most to the least specific source. An installed list that is known but
// empty still counts as known and goes to the preselection.
std::vector<std::string> ocr_working_list(const config::OcrSettings& ocr, const std::string& ui_language,
                                          const std::vector<std::string>* installed) {
    if (!ocr.languages.empty()) return ocr.languages;
    if (installed) return ovisto::ocr::preselected_ocr({ui_language}, *installed);
    return ovisto::ocr::recommended_ocr({ui_language});
}

void write_ocr(config::OcrSettings& ocr, const std::vector<std::string>& shown_before,
               const std::vector<std::string>& working, const std::string& variant, std::uint32_t dpi) {
    // With an empty setting and {"a"} shown, leaving the list alone keeps the setting empty, while
    // adding "b" stores {"a", "b"}. A list the user empties is stored as empty, which brings the
    // suggested languages back on the next frame.
    if (working != shown_before) ocr.languages = working;
    ocr.variant = variant;
    ocr.dpi = dpi;
}

void SettingsScreen::ocr(AppCtx& ctx) {
    card(ctx.i18n.t("settings.ocr"), [&] {
        widgets::section_title(ctx.i18n.t("settings.ocr_languages"));
        // The defaults shown are the ones a run uses, so a tick keeps them and adds to them.
        std::vector<std::string> working = ocr_working_list(ctx.settings.ocr, ctx.settings.ui_language,
                                                            ctx.installed_ocr ? &*ctx.installed_ocr : nullptr);
        // Must be copied before the picker runs, since the picker edits `working` in place and
        // write_ocr compares the two lists.
        const std::vector<std::string> before = working;
        std::string variant = ctx.settings.ocr.variant;
        std::uint32_t dpi = ctx.settings.ocr.dpi;
        language_picker.ui(ctx, working, variant);
        ocr_options::quality(ctx, variant, dpi);
        write_ocr(ctx.settings.ocr, before, working, variant, dpi);
    });
}

}  // namespace ovisto::desktop::screens::settings
