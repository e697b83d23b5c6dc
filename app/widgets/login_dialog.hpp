// The window of the e-mail login dialog: a close button, the brand header, the scrolled
// fields of the current mode, and below them the failure, the primary button and the other
// ways in. It edits the form's texts in place and returns everything else the user did as
// one LoginAction; the shell draws it inside its modal.
#pragma once

#include <chrono>
#include <optional>

#include <imgui.h>

#include "app/centres/login.hpp"
#include "app/state/i18n.hpp"

namespace ovisto::desktop::widgets::login_dialog {

using login::LoginAction;
using login::LoginDialog;

inline constexpr float kContentWidth = 420.0f;
inline constexpr float kLogoSize = 44.0f;
inline constexpr float kCompactLogoSize = 28.0f;
// Below this height for the whole dialog the header is the compact one.
inline constexpr float kCompactBelow = 600.0f;
// A scrolled form's bar and the gap between it and the fields.
inline constexpr float kScrollbarWidth = 6.0f;
inline constexpr float kScrollGutter = kScrollbarWidth + 6.0f;

// "Resend in {seconds} s": the wait's whole seconds rounded up.
std::int64_t countdown_seconds(std::chrono::milliseconds wait);

// The whole window; `max_height` bounds it, the form scrolls below the header.
std::optional<LoginAction> login_dialog(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
                                        float max_height, ImTextureID logo);
// The logo, the title and (unless `compact`) the subtitle, centred.
void brand_header(const I18n& i18n, ImTextureID logo, bool compact = false);
// The mode tabs and the fields of the current mode (Enter in any field submits).
void form_body(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
               std::optional<LoginAction>& action);
// The failure and the primary button, kept out of the scrolled fields.
void submit_area(const I18n& i18n, const LoginDialog& dialog, std::optional<LoginAction>& action);

}  // namespace ovisto::desktop::widgets::login_dialog
