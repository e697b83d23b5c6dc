// The account control at the right of the title bar: nothing while the stored session loads,
// the sign-in button when signed out, a waiting notice with a cancel button while a browser
// sign-in runs, and the avatar with its menu when signed in.
#pragma once

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::widgets {

inline constexpr float kMenuAvatarSize = 30.0f;
inline constexpr float kMenuPopupWidth = 260.0f;

void account_menu(AppCtx& ctx);
// The width the control takes in this frame (0 when it draws nothing), for right alignment.
float account_menu_width(const AppCtx& ctx);

}  // namespace ovisto::desktop::widgets
