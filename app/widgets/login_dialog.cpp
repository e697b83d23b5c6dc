#include "app/widgets/login_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/form.hpp"

namespace ovisto::desktop::widgets::login_dialog {

namespace {

using login::LoginMode;
namespace form = widgets::form;

constexpr char32_t kCloseGlyph = 0xE4F6;
constexpr char32_t kGoogleGlyph = 0xE292;
constexpr char32_t kTelegramGlyph = 0xE5BC;

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void write(std::optional<LoginAction>& action, LoginAction::Kind kind, LoginMode mode = LoginMode::Password) {
    action = LoginAction{kind, mode};
}

// One labelled field; `focus` asks the keyboard focus for it in this frame.
form::FieldResponse field(std::string_view id, std::string_view label, form::FieldSpec spec, bool focus) {
    if (!label.empty()) form::field_label(label);
    if (focus) ImGui::SetKeyboardFocusHere();
    return form::text_field(id, spec);
}

// A right-aligned row holding one item `width` wide.
void right_aligned(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail - width));
}

float small_width(std::string_view text) {
    ImFont* f = ui::font(ui::Family::Proportional, 12.5f);
    const std::string s(text);
    return f->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, s.c_str()).x;
}

}  // namespace

std::int64_t countdown_seconds(std::chrono::milliseconds wait) {
    const std::int64_t ms = std::max<std::int64_t>(0, wait.count());
    return (ms + 999) / 1000;
}

void brand_header(const I18n& i18n, ImTextureID logo, bool compact) {
    const theme::Palette& p = theme::current();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    auto centre = [&](float width) { ImGui::SetCursorPosX(x0 + std::max(0.0f, (avail - width) * 0.5f)); };
    const float logo_size = compact ? kCompactLogoSize : kLogoSize;
    centre(logo_size);
    if (logo != ImTextureID{})
        ImGui::Image(logo, ImVec2(logo_size, logo_size));
    else
        ImGui::Dummy(ImVec2(logo_size, logo_size));
    space(compact ? 4.0f : 12.0f);
    {
        ui::FontScope strong(ui::Family::Strong, 24.0f);
        const std::string title(i18n.t("login.title"));
        centre(ImGui::CalcTextSize(title.c_str()).x);
        ui::text_colored(title, p.text);
    }
    if (compact) return;
    const std::string subtitle(i18n.t("login.subtitle"));
    centre(ImGui::CalcTextSize(subtitle.c_str()).x);
    ui::text_colored(subtitle, p.weak_text);
}

void form_body(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
               std::optional<LoginAction>& action) {
    login::LoginForm& f = dialog.form;
    const theme::Palette& p = theme::current();

    // 1. Mode tabs: a click on any of them, the current one included, switches.
    const std::array<std::string_view, 3> tabs = {i18n.t("login.mode_password"), i18n.t("login.mode_code"),
                                                  i18n.t("login.mode_signup")};
    if (auto clicked = form::segmented("login_modes", std::span<const std::string_view>(tabs), std::size_t(f.mode)))
        write(action, LoginAction::Kind::Switch, LoginMode(*clicked));
    space(16.0f);

    // 2. The fields. The focus goes to the first one, or in the code step to the code.
    const bool focus = dialog.focus_pending;
    dialog.focus_pending = false;
    bool submit = false;
    const std::string email_hint(i18n.t("login.email_hint"));
    const std::string password_hint(i18n.t("login.password_hint"));
    switch (f.mode) {
        case LoginMode::Password: {
            submit |= field("email", i18n.t("account.email"), {std::nullopt, f.email, email_hint}, focus).submitted;
            space(10.0f);
            submit |= field("password", i18n.t("account.password"),
                            {std::nullopt, f.password, password_hint, &dialog.show_password}, false)
                          .submitted;
            space(6.0f);
            const std::string_view forgot = i18n.t("login.forgot");
            right_aligned(small_width(forgot));
            if (form::small_link("forgot", forgot)) write(action, LoginAction::Kind::ForgotPassword);
            space(4.0f);
            break;
        }
        case LoginMode::Signup: {
            // Name and surname side by side, in two equal columns.
            const std::string name_hint(i18n.t("login.name_hint"));
            if (ImGui::BeginTable("signup_names", 2, ImGuiTableFlags_SizingStretchSame)) {
                ImGui::TableNextColumn();
                submit |= field("name", i18n.t("login.name"), {std::nullopt, f.signup.name, name_hint}, focus)
                              .submitted;
                space(10.0f);
                ImGui::TableNextColumn();
                submit |= field("surname", i18n.t("login.surname"), {std::nullopt, f.signup.surname, ""}, false)
                              .submitted;
                space(10.0f);
                ImGui::EndTable();
            }
            submit |= field("signup_email", i18n.t("account.email"), {std::nullopt, f.signup.email, email_hint}, false)
                          .submitted;
            space(10.0f);
            submit |= field("signup_password", i18n.t("account.password"),
                            {std::nullopt, f.signup.password, password_hint, &dialog.show_password}, false)
                          .submitted;
            space(10.0f);
            submit |= field("signup_confirm", i18n.t("login.confirm"),
                            {std::nullopt, f.signup.confirm, "", &dialog.show_password}, false)
                          .submitted;
            space(10.0f);
            break;
        }
        case LoginMode::Code: {
            submit |= field("email", i18n.t("account.email"), {std::nullopt, f.email, email_hint},
                            focus && !f.code_sent)
                          .submitted && !f.code_sent;
            space(10.0f);
            if (f.code_sent) {
                {
                    ui::FontScope small(ui::Family::Proportional, 12.5f);
                    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.weak_text));
                    ui::text_wrapped(i18n.t("login.code_sent"));
                    ImGui::PopStyleColor();
                }
                space(6.0f);
                submit |= field("code", i18n.t("login.code"), {std::size_t(6), f.code, "000000", nullptr, true}, focus)
                              .submitted;
                space(6.0f);
                if (auto wait = dialog.resend_wait(resend_delay)) {
                    const std::string text =
                        i18n.tf("login.resend_in", {{"seconds", std::to_string(countdown_seconds(*wait))}});
                    right_aligned(small_width(text));
                    ui::FontScope small(ui::Family::Proportional, 12.5f);
                    ui::text_colored(text, p.weak_text);
                    // The countdown moves on without input.
                    ui::host().repaint->request_after(std::chrono::milliseconds(500));
                } else {
                    const std::string_view resend = i18n.t("login.resend");
                    right_aligned(small_width(resend));
                    if (form::small_link("resend", resend)) write(action, LoginAction::Kind::Resend);
                }
                space(4.0f);
            }
            break;
        }
    }
    if (submit) write(action, LoginAction::Kind::Submit);
}

// The failure and the primary button: outside the scrolled fields, so Enter's outcome and
// the button that does the same stay in view however short the window is.
void submit_area(const I18n& i18n, const LoginDialog& dialog, std::optional<LoginAction>& action) {
    const login::LoginForm& f = dialog.form;
    // 3. The failure, by its key only, wrapped to the dialog's width.
    if (dialog.failure) {
        space(6.0f);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth);
        form::error_text(i18n.t(login::failure_key(*dialog.failure, f.mode)));
        ImGui::PopTextWrapPos();
        ui::remember_place("login_error");
    }
    space(6.0f);

    // 4. The primary button.
    std::string_view caption;
    switch (f.mode) {
        case LoginMode::Password:
            caption = i18n.t("login.sign_in");
            break;
        case LoginMode::Code:
            caption = i18n.t(f.code_sent ? "login.verify_code" : "login.send_code");
            break;
        case LoginMode::Signup:
            caption = i18n.t("login.create_account");
            break;
    }
    if (form::primary_wide("login_submit", caption, true, dialog.busy())) write(action, LoginAction::Kind::Submit);
    ui::remember_place("login_submit");
}

// 5. The other ways in, below the form's scrolling area so a short window never hides them.
void other_ways(const I18n& i18n, std::optional<LoginAction>& action, bool compact) {
    space(compact ? 10.0f : 16.0f);
    form::divider(i18n.t("login.or"));
    space(compact ? 10.0f : 16.0f);
    const float half = std::max(1.0f, (ImGui::GetContentRegionAvail().x - 10.0f) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, ImGui::GetStyle().ItemSpacing.y));
    if (form::outline_button("google", ui::icon_caption(kGoogleGlyph, i18n.t("login.google")), half))
        write(action, LoginAction::Kind::BrowserSignIn);
    ui::remember_place("login_google");
    ImGui::SameLine();
    if (form::outline_button("telegram", ui::icon_caption(kTelegramGlyph, i18n.t("login.telegram")), half))
        write(action, LoginAction::Kind::BrowserSignIn);
    ui::remember_place("login_telegram");
    ImGui::PopStyleVar();
}

std::optional<LoginAction> login_dialog(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
                                        float max_height, ImTextureID logo) {
    std::optional<LoginAction> action;
    const float top = ImGui::GetCursorPosY();
    ImGui::Dummy(ImVec2(kContentWidth, 0.0f));
    ImGui::SetCursorPosY(top);

    // 1. The close button at the top right.
    const float x0 = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(x0 + std::max(0.0f, ImGui::GetContentRegionAvail().x - 34.0f));
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("login_close", ImVec2(34.0f, 34.0f));
        ui::remember_place("login_close");
        ImFont* font = ui::font(ui::Family::Proportional, 18.0f);
        const std::string glyph = ui::utf8(kCloseGlyph);
        const ImVec2 extent = font->CalcTextSizeA(18.0f, FLT_MAX, 0.0f, glyph.c_str());
        ImGui::GetWindowDrawList()->AddText(font, 18.0f,
                                            ImVec2(at.x + (34.0f - extent.x) * 0.5f, at.y + (34.0f - extent.y) * 0.5f),
                                            ui::to_u32(theme::current().weak_text), glyph.c_str());
        if (ImGui::IsItemHovered()) ui::hover_text(i18n.t("common.close"));
        if (clicked) write(action, LoginAction::Kind::Close);
    }
    ImGui::SetCursorPos(ImVec2(x0, top));

    // 2. The header, then 16 points; a short window gets the small logo and no subtitle, so
    // the fields keep their room.
    const bool compact = max_height < kCompactBelow;
    brand_header(i18n, logo, compact);
    space(compact ? 8.0f : 16.0f);
    const float used = ImGui::GetCursorPosY() - top;

    // 3. The fields scroll in what is left: as tall as their content was in the last frame,
    // at most what the window leaves under the header and above the failure, the button and
    // the other ways, never under 10 points.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("login_form_height");
    const ImGuiID tail_key = ImGui::GetID("login_tail_height");
    const float limit = std::max(10.0f, max_height - used - storage->GetFloat(tail_key, 0.0f));
    const float wanted = storage->GetFloat(key, limit);
    const float height = std::clamp(wanted, 10.0f, limit);
    // A scrolled form gets a gutter of its own, so the bar runs beside the fields' borders
    // rather than through them.
    const bool scrolls = wanted > limit + 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kScrollbarWidth);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 12.0f);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, ImVec4(0, 0, 0, 0));
    float content = height;
    // A window in its first frame is measured, not shown, and drops a focus request: the
    // focus waits for the next frame.
    const bool appearing = ImGui::IsWindowAppearing();
    const bool focus_pending = dialog.focus_pending;
    if (appearing) dialog.focus_pending = false;
    const float width = kContentWidth + (scrolls ? kScrollGutter : 0.0f);
    if (ImGui::BeginChild("login_form", ImVec2(width, height), false,
                          ImGuiWindowFlags_NoBackground | (scrolls ? 0 : ImGuiWindowFlags_NoScrollbar))) {
        std::optional<LoginAction> inner;
        if (scrolls) {
            // The fields end where the gutter begins.
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            const float right = window->Pos.x + kContentWidth;
            window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, right);
            window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, right);
        }
        form_body(i18n, dialog, resend_delay, inner);
        if (appearing) dialog.focus_pending = focus_pending;
        if (inner) action = inner;
        content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    const float tail_top = ImGui::GetCursorPosY();
    submit_area(i18n, dialog, action);
    other_ways(i18n, action, compact);
    const float tail = ImGui::GetCursorPosY() - tail_top;
    // The heights this frame measured size the next one (and the window fits what it drew): while
    // they still change (a failure appeared, a step changed) another frame is drawn at once, so the
    // dialog settles without waiting for input and never rests with its button cut off.
    if (std::abs(storage->GetFloat(key, -1.0f) - content) > 0.5f || std::abs(storage->GetFloat(tail_key, -1.0f) - tail) > 0.5f)
        ui::host().repaint->request();
    storage->SetFloat(key, content);
    storage->SetFloat(tail_key, tail);
    return action;
}

}  // namespace ovisto::desktop::widgets::login_dialog
