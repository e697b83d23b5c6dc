/*
 * Draws the account control for one of four states, tested in a fixed order: still loading, signed
 * in, signed out, or waiting for a browser sign-in. account_menu_width() goes through the same
 * states and adds up the same pieces, so a change to the drawing needs the matching change there.
 * Choices leave through the context or the account centre, as a pending navigation, a sign-out,
 * the login dialog or a cancelled login.
 */
#include "app/widgets/account_menu.hpp"

#include <optional>
#include <string>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/avatar.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets {

namespace {

constexpr char32_t kSignInGlyph = 0xE428;
constexpr char32_t kCancelGlyph = 0xE4F6;
constexpr char32_t kProfileGlyph = 0xE4C4;
constexpr char32_t kSignOutGlyph = 0xE42A;
constexpr char32_t kDeleteGlyph = 0xE4A6;
constexpr char32_t kBrowserGlyph = 0xE0F4;

// The menu row clicked in this frame, remembered so that it can be acted on after the popup has
// ended.
enum class Entry { Profile, SignOut, Delete };

// A button that shows its frame only while hovered or pressed.
bool frameless_button(std::string_view caption, std::string_view id) {
    // Only the resting colour is made transparent; the hovered and pressed colours still come from
    // the style.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const bool clicked = ImGui::Button(ui::label_id(caption, id).c_str());
    ImGui::PopStyleColor();
    return clicked;
}

}  // namespace

// Returns 0 when account_menu() draws nothing. The fonts and sizes measured here must be those
// used for drawing.
float account_menu_width(const AppCtx& ctx) {
    if (!ctx.account || ctx.account->loading) return 0.0f;
    const I18n& t = ctx.i18n;
    const ImGuiStyle& style = ImGui::GetStyle();
    if (ctx.account->session) return kMenuAvatarSize;
    if (!ctx.account->login) {
        const std::string caption = ui::icon_caption(kSignInGlyph, t.t("account.sign_in"));
        // Caption plus the frame padding on both sides: a caption 60 wide with a padding of 8
        // gives 76.
        return ImGui::CalcTextSize(caption.c_str()).x + style.FramePadding.x * 2.0f;
    }
    // The cancel button's 34, the two gaps made by SameLine, and the browser glyph; the notice is
    // added below. With gaps of 8, a glyph of 16 and a notice of 120 the sum is 34 + 16 + 16 + 120
    // = 186.
    float w = 34.0f + style.ItemSpacing.x * 2.0f + ImGui::CalcTextSize(ui::utf8(kBrowserGlyph).c_str()).x;
    {
        // The notice is drawn in the small style, so it is measured in it; the glyph is drawn and
        // measured outside this scope.
        theme::StyleScope small(theme::TextStyle::Small);
        w += ImGui::CalcTextSize(std::string(t.t("account.waiting")).c_str()).x;
    }
    return w;
}

void account_menu(AppCtx& ctx) {
    if (!ctx.account) return;
    account::AccountCenter& centre = *ctx.account;
    const I18n& t = ctx.i18n;
    const theme::Palette& p = theme::current();

    // 1. Still reading the stored session: no control at all.
    if (centre.loading) return;

    // Each return below has to pop this ID first, or the ID stack stays unbalanced.
    ImGui::PushID("account_menu");
    if (centre.session) {
        // 2. Signed in: the avatar and its menu.
        const Session& s = *centre.session;
        const std::string name = s.display_name();
        // Stays empty when the host has no texture store; the avatar call still receives the name
        // and the user ID.
        ImTextureID texture{};
        if (ui::Textures* textures = ui::host().textures) texture = centre.avatar_texture(*textures);
        const bool clicked = avatar::avatar(texture, name, s.user_id, kMenuAvatarSize);
        if (ImGui::IsItemHovered()) ui::hover_text(name);
        if (clicked) ImGui::OpenPopup("account_popup");
        std::optional<Entry> chosen;
        // Sets only a minimum width, so a long name or address can widen the popup.
        ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuPopupWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        if (ImGui::BeginPopup("account_popup")) {
            {
                ui::FontScope strong(ui::Family::Strong, 16.0f);
                ui::text(name);
            }
            if (!s.email.empty()) ui::text_colored(s.email, p.weak_text);
            // The spacing is changed around the separator alone, so the menu rows keep their own.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
            ImGui::Separator();
            ImGui::PopStyleVar();
            if (ImGui::MenuItem(ui::label_id(ui::icon_caption(kProfileGlyph, t.t("account.profile")), "profile").c_str()))
                chosen = Entry::Profile;
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
            ImGui::Separator();
            ImGui::PopStyleVar();
            if (ImGui::MenuItem(ui::label_id(ui::icon_caption(kSignOutGlyph, t.t("account.sign_out")), "sign_out").c_str()))
                chosen = Entry::SignOut;
            if (ImGui::MenuItem(ui::label_id(ui::icon_caption(kDeleteGlyph, t.t("deletion.open")), "delete").c_str()))
                chosen = Entry::Delete;
            ImGui::EndPopup();
        }
        ImGui::PopID();
        if (!chosen) return;
        // Runs after the popup and the ID scope are closed. The reference s points into
        // centre.session, and nothing reads it from here on, so signing out may change the
        // session.
        switch (*chosen) {
            case Entry::Profile:
                ctx.pending = NavRequest{{}, std::nullopt, Route::Profile};
                break;
            case Entry::SignOut:
                ctx.sign_out();
                break;
            case Entry::Delete:
                // Goes to the same route as the profile entry but carries an intent; the deletion
                // itself is not started here.
                ctx.pending = NavRequest{{}, Intent::profile(), Route::Profile};
                break;
        }
        return;
    }

    if (!centre.login) {
        // 3. Signed out: the button opens the e-mail dialog.
        if (frameless_button(ui::icon_caption(kSignInGlyph, t.t("account.sign_in")), "sign_in")) ctx.login_dialog.show();
        // Hover is asked of the last item drawn, so this must directly follow the button.
        if (ImGui::IsItemHovered()) ui::hover_text(t.t("account.sign_in_hint"));
        ImGui::PopID();
        return;
    }

    // 4. A browser sign-in waits: cancel, or the notice and a browser glyph. Nothing moves: the
    // wait lasts minutes, and an animation would draw the window all that time.
    const bool cancel = sized_tool_button("cancel_login", ui::utf8(kCancelGlyph), t.t("account.cancel_login"),
                                          ImVec2(34.0f, 34.0f), 18.0f, false);
    ui::remember_place("cancel_login");
    // The rest of the row is skipped in the frame of the cancel, since the wait it describes has
    // just been ended.
    if (cancel) {
        centre.cancel_login();
        ImGui::PopID();
        return;
    }
    ImGui::SameLine();
    {
        theme::StyleScope small(theme::TextStyle::Small);
        ui::text_colored(t.t("account.waiting"), p.weak_text);
    }
    if (ImGui::IsItemHovered()) ui::hover_text(t.t("account.waiting_hint"));
    ImGui::SameLine();
    ui::text_colored(ui::utf8(kBrowserGlyph), p.weak_text);
    // The notice and the glyph are separate items, so each needs its own hover check for the same
    // hint.
    if (ImGui::IsItemHovered()) ui::hover_text(t.t("account.waiting_hint"));
    ImGui::PopID();
}

}  // namespace ovisto::desktop::widgets
