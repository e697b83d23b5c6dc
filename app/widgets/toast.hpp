// The short notices in the bottom-right corner of the window: confirmations, information
// and errors. The application context owns the list (app/context/toasts.hpp); the shell
// draws it with `show` as the last thing of every frame, above every other window and dialog.
#pragma once

#include "app/context/toasts.hpp"
#include "app/ui/color.hpp"

namespace ovisto::desktop::widgets::toast {

using desktop::toast::expired;
using desktop::toast::Toast;
using desktop::toast::ToastKind;
using desktop::toast::Toasts;

// The accent for information, #16A34A for success, #DC2626 for errors (in both styles).
ui::Rgba kind_colour(ToastKind kind, bool dark);
// info, check-circle, warning-circle.
char32_t kind_glyph(ToastKind kind);

inline constexpr float kMaxWidth = 420.0f;
inline constexpr float kCornerOffset = 16.0f;
inline constexpr auto kRepaintWithin = std::chrono::milliseconds(500);

// Drops the expired notices, draws the rest (the newest nearest the corner), handles their
// close buttons, records where each went and asks for a repaint within 500 ms; with none,
// does nothing.
void show(Toasts& toasts);

}  // namespace ovisto::desktop::widgets::toast
