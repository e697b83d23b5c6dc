/*
 * Draws a wrapping strip with the provider's icon, its name, a note for the local provider and a
 * link to the settings. banner reads the setting anew on each call and lets flow decide before
 * each text whether it stays on the line, so a narrow window breaks the strip between parts.
 */
#include "app/widgets/ai_status.hpp"

#include <string>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::ai_status {
namespace {

// Puts the next item on this line when `width` still fits, else on the next one.
void flow(float width, bool first, float right_edge) {
    if (first) return;
    // The room left can be measured only once the cursor stands behind the previous item. With the
    // cursor at 300 and the edge at 400, a width of 120 would end at 420 and goes to the next
    // line.
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + width > right_edge) ImGui::NewLine();
}

}  // namespace

// An empty or unlisted value gets the unknown key, so the strip still has a name to show.
std::string_view provider_key(std::string_view provider) {
    if (provider == "local") return "ai.provider_local";
    if (provider == "anthropic") return "ai.provider_anthropic";
    if (provider == "openai_compatible") return "ai.provider_openai";
    return "ai.provider_unknown";
}

char32_t provider_icon(std::string_view provider) { return provider == "local" ? 0xE562 : 0xE6A2; }

void banner(AppCtx& ctx) {
    const std::string provider = ctx.settings.ai.provider;
    const auto& p = theme::current();
    {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        // Taken before the first item, while the cursor is still at the left edge of the content.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        {
            ui::FontScope icon(ui::Family::Proportional, 20.0f);
            ui::text_colored(ui::utf8(provider_icon(provider)), accent(dark_style()));
        }
        const std::string name(ctx.i18n.t(provider_key(provider)));
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            flow(ImGui::CalcTextSize(name.c_str()).x, false, right);
            ui::text(name);
        }
        if (provider == "local") {
            const std::string note(ctx.i18n.t("ai.local_note"));
            flow(ImGui::CalcTextSize(note.c_str()).x, false, right);
            ui::text_weak(note);
        }
        const std::string change(ctx.i18n.t("ai.change_provider"));
        flow(ImGui::CalcTextSize(change.c_str()).x, false, right);
        if (link(change, "ai-change-provider")) ctx.navigate(Route::Settings, {});
    }
    ImGui::Dummy(ImVec2(0, 12.0f - ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace ovisto::desktop::widgets::ai_status
