// The interface's look over Dear ImGui: a dark and a light palette with one accent,
// roomier widgets, the five text styles, and the font set.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "app/ui/color.hpp"
#include "app/ui/fonts.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::theme {

struct Shadow {
    ImVec2 offset;
    float blur;
    float spread;
    ui::Rgba colour;  // premultiplied
};

// Colours as given (premultiplied); `ui::to_vec4` turns them into Dear ImGui's straight alpha.
struct Palette {
    bool dark = true;
    ui::Rgba accent;
    ui::Rgba selection_stroke;
    ui::Rgba faint_bg;
    ui::Rgba extreme_bg;  // text fields, scroll bars
    ui::Rgba window_fill;
    ui::Rgba panel_fill;
    ui::Rgba border;          // window outline, separators
    ui::Rgba control_stroke;  // outlines of fields, check boxes, radio buttons, sliders; scroll grabs: 3:1
    ui::Rgba inactive_fill;  // checkboxes, sliders
    ui::Rgba inactive_button;
    ui::Rgba hovered_fill;
    ui::Rgba hovered_stroke;  // accent × 0.6
    ui::Rgba active_button;   // accent × 0.25
    ui::Rgba text;
    ui::Rgba weak_text;       // hints, counters, secondary labels
    ui::Rgba error_text;
    ui::Rgba selected_fill;   // selected rows and options, under white text
    Shadow window_shadow;
    Shadow popup_shadow;
};

Palette palette(bool dark);
// The palette last applied (dark before the first `apply`).
const Palette& current();

// Status text colours. The red of errors is lighter in the dark palette, where 220, 38, 38
// would not reach 4.5:1.
inline const ui::Rgba& error_text() { return current().error_text; }
inline constexpr ui::Rgba kSuccessText = ui::rgb(22, 163, 74);

inline constexpr float kWindowRounding = 12.0f;
inline constexpr float kMenuRounding = 8.0f;
inline constexpr float kWidgetRounding = 6.0f;
inline constexpr float kWidgetHeight = 32.0f;
inline constexpr float kMenuMargin = 10.0f;
inline constexpr float kComboWidth = 220.0f;
inline constexpr float kTextFieldWidth = 320.0f;

enum class TextStyle : std::uint8_t { Heading, Body, Button, Small, Monospace };
ui::FontSpec text_style(TextStyle style);
// Pushes the font of a text style for a scope.
class StyleScope : public ui::FontScope {
public:
    explicit StyleScope(TextStyle style) : ui::FontScope(text_style(style).family, text_style(style).size) {}
};

// Rebuilds the style from Dear ImGui's standard dark or light set, then overrides
// the palette and spacing; applying twice is the same as once.
void apply(ImGuiStyle& style, bool dark);
void apply(bool dark);

// Builds the font atlas (the texture is made by the renderer on its next frame), or takes it
// from `cache_file` when that holds the same bake (see ui::install_fonts); the fallback faces
// bake the glyphs of the catalogues' texts.
ui::FontReport install_fonts(ImGuiIO& io, const ui::FontSources& sources, const i18n::I18n& catalogues,
                             const std::filesystem::path& cache_file = {});

}  // namespace ovisto::desktop::theme
