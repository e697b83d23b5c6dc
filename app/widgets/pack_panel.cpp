/*
 * Draws the two import buttons and, on a click, runs the matching platform chooser within the same
 * frame. The dialog builders only describe what may be picked. The chooser's result then goes
 * through one shared translation step, which turns it into a path, an error report or nothing.
 */
#include "app/widgets/pack_panel.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/file_picker.hpp"
#include "platform/file_dialog.hpp"

namespace ovisto::desktop::widgets::pack_panel {

namespace {

constexpr char32_t kIconArchive = 0xE958;
constexpr char32_t kIconFolder = 0xE256;

std::optional<std::filesystem::path> answer(AppCtx& ctx, const platform::ChooserResult& chosen) {
    switch (chosen.outcome) {
        case platform::ChooserResult::Outcome::Chosen:
            return chosen.path;
        case platform::ChooserResult::Outcome::Failed:
            ctx.fail(chosen.detail);
            return std::nullopt;
        case platform::ChooserResult::Outcome::Cancelled:
            break;
    }
    // Cancelled arrives here by leaving the switch, so backing out of the chooser gives the same
    // empty result as a frame without a click.
    return std::nullopt;
}

}  // namespace

platform::FileDialog archive_dialog(const AppCtx& ctx) {
    platform::FileDialog d;
    // Both spellings are listed because a chooser may match patterns by case; a name such as
    // "pack.Zip" fits neither if it does.
    d.filters.push_back(platform::FileFilter{std::string(ctx.i18n.t("packs.archive")), {"*.zip", "*.ZIP"}});
    return d;
}

platform::FileDialog folder_dialog() {
    platform::FileDialog d;
    d.directory = true;
    return d;
}

std::optional<std::filesystem::path> import_buttons(AppCtx& ctx) {
    std::optional<std::filesystem::path> result;
    ui::WrapRow row("pack_buttons");
    row.next();
    const std::string zip = ui::icon_caption(kIconArchive, ctx.i18n.t("packs.import_zip"));
    if (ImGui::Button(ui::label_id(zip, "import_zip").c_str())) result = answer(ctx, choose(archive_dialog(ctx)));
    row.next();
    const std::string folder = ui::icon_caption(kIconFolder, ctx.i18n.t("packs.import_folder"));
    if (ImGui::Button(ui::label_id(folder, "import_folder").c_str())) result = answer(ctx, choose(folder_dialog()));
    return result;
}

}  // namespace ovisto::desktop::widgets::pack_panel
