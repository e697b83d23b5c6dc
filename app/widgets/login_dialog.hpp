// The window of the e-mail login dialog: a close button, the brand header and the scrolled
// form of the current mode. It edits the form's texts in place and returns everything else
// the user did as one LoginAction; the shell draws it inside its modal.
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

// "Resend in {seconds} s": the wait's whole seconds rounded up.
std::int64_t countdown_seconds(std::chrono::milliseconds wait);

// The whole window; `max_height` bounds it, the form scrolls below the header.
std::optional<LoginAction> login_dialog(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
                                        float max_height, ImTextureID logo);
void brand_header(const I18n& i18n, ImTextureID logo);
void form_body(const I18n& i18n, LoginDialog& dialog, std::chrono::seconds resend_delay,
               std::optional<LoginAction>& action);

}  // namespace ovisto::desktop::widgets::login_dialog
