/*
 * Builds the light and dark palettes, turns one into an ImGui style, and sets up the fonts.
 * apply() is the switch point: it fills the style, hands the control outline colour to the widgets
 * and stores the palette that current() then returns, so ImGui's own widgets and custom drawing
 * use the same colours. Sizes come from text_style, which also feeds the frame padding and the
 * default font. The stored palette is shared by the process and has no lock, so apply() and its
 * readers belong on one thread.
 */
#include "app/state/theme.hpp"

#include <memory>
#include <string>

#include "app/state/i18n.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/start_marks.hpp"
#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::theme {

using ui::hex;
using ui::Rgba;

namespace {

// The one palette in use. It starts out dark, so current() has usable colours even before the
// first apply().
Palette& current_palette() {
    static Palette p = palette(true);
    return p;
}

constexpr Rgba black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }

void set(ImGuiStyle& s, ImGuiCol col, Rgba c) { s.Colors[col] = ui::to_vec4(c); }

}  // namespace

// Computes a palette without touching the one in use, so a caller can ask for the colours of the
// other theme without switching to it.
Palette palette(bool dark) {
    Palette p;
    p.dark = dark;
    if (dark) {
        p.accent = hex(0x609CFA);
        p.faint_bg = hex(0x1F232C);
        p.extreme_bg = hex(0x0E1014);
        p.window_fill = hex(0x181B22);
        p.panel_fill = hex(0x121419);
        p.border = hex(0x2A2F39);
        p.control_stroke = hex(0x737C8E);
        p.inactive_fill = hex(0x4A5262);
        p.inactive_button = hex(0x222630);
        p.hovered_fill = hex(0x2C323E);
        p.text = hex(0xF1F3F6);
        p.weak_text = hex(0x9CA5B4);
        p.error_text = hex(0xF87171);
        p.selected_fill = hex(0x2F5FB3);
        // The dark theme needs denser shadows to show on its dark fills: alpha 90 of 255 here,
        // about 35 %, against 28, about 11 %, in the light theme.
        p.window_shadow = {{0, 8}, 28, 0, black_alpha(90)};
        p.popup_shadow = {{0, 4}, 16, 0, black_alpha(80)};
    } else {
        p.accent = hex(0x2563EB);
        p.faint_bg = hex(0xEEF1F5);
        p.extreme_bg = hex(0xFFFFFF);
        p.window_fill = hex(0xFFFFFF);
        p.panel_fill = hex(0xF5F6F8);
        p.border = hex(0xE1E5EB);
        p.control_stroke = hex(0x7A8494);
        p.inactive_fill = hex(0xC4CBD5);
        p.inactive_button = hex(0xEEF1F5);
        p.hovered_fill = hex(0xE3E8F0);
        p.text = hex(0x14171C);
        p.weak_text = hex(0x5F6B7A);
        p.error_text = hex(0xC81E1E);
        p.selected_fill = hex(0xCFDDFB);
        p.window_shadow = {{0, 8}, 28, 0, black_alpha(28)};
        p.popup_shadow = {{0, 4}, 16, 0, black_alpha(24)};
    }
    p.selection_stroke = hex(0xFFFFFF);
    // Derived from the accent, so these lines must follow the branch that sets it. Changing an
    // accent carries over to the hover stroke and the pressed button.
    p.hovered_stroke = ui::scaled(p.accent, 0.6f);
    p.active_button = ui::scaled(p.accent, 0.25f);
    return p;
}

// Refers to the stored object, which apply() overwrites in place: a kept reference shows the new
// theme after a switch, a copy keeps the old one.
const Palette& current() { return current_palette(); }

// The size given for Body is used in three places: the text itself, the frame padding in apply()
// and the default font. Changing it shifts all of them.
ui::FontSpec text_style(TextStyle style) {
    switch (style) {
        case TextStyle::Heading:
            return {ui::Family::Strong, 22.0f};
        case TextStyle::Body:
            return {ui::Family::Proportional, 15.0f};
        case TextStyle::Button:
            return {ui::Family::Proportional, 14.5f};
        case TextStyle::Small:
            return {ui::Family::Proportional, 12.5f};
        case TextStyle::Monospace:
            return {ui::Family::Monospace, 13.5f};
    }
    // Reached only for a value outside the enum; it repeats the Body style so that the function
    // returns something usable.
    return {ui::Family::Proportional, 15.0f};
}

// Besides filling the given style, this changes the process-wide palette and control outline.
// Calling it on a style that is not the live one therefore still switches the colours of custom
// drawing.
void apply(ImGuiStyle& s, bool dark) {
    // Starts from defaults so that nothing of the previous theme survives. It also discards any
    // scaling applied to the sizes, so a caller that scales the style has to do so again after
    // each apply().
    s = ImGuiStyle();
    // ImGui's stock colours fill the entries not set below, which keeps those suited to the light
    // or dark background.
    if (dark)
        ImGui::StyleColorsDark(&s);
    else
        ImGui::StyleColorsLight(&s);
    const Palette p = palette(dark);

    set(s, ImGuiCol_WindowBg, p.window_fill);
    set(s, ImGuiCol_PopupBg, p.window_fill);
    // Transparent, so a child region shows the fill of the window or panel it lies in instead of
    // painting a box of its own.
    s.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    set(s, ImGuiCol_Border, p.border);
    set(s, ImGuiCol_Separator, p.border);
    set(s, ImGuiCol_SeparatorHovered, p.hovered_stroke);
    set(s, ImGuiCol_SeparatorActive, p.accent);
    set(s, ImGuiCol_FrameBg, p.extreme_bg);
    set(s, ImGuiCol_FrameBgHovered, p.hovered_fill);
    set(s, ImGuiCol_FrameBgActive, p.hovered_fill);
    set(s, ImGuiCol_ScrollbarBg, p.extreme_bg);
    // The grab is all a scroll bar shows of itself (its track is the field's colour).
    set(s, ImGuiCol_ScrollbarGrab, p.control_stroke);
    set(s, ImGuiCol_ScrollbarGrabHovered, p.hovered_stroke);
    set(s, ImGuiCol_ScrollbarGrabActive, p.accent);
    set(s, ImGuiCol_Button, p.inactive_button);
    set(s, ImGuiCol_ButtonHovered, p.hovered_fill);
    set(s, ImGuiCol_ButtonActive, p.active_button);
    set(s, ImGuiCol_Text, p.text);
    set(s, ImGuiCol_TextDisabled, p.weak_text);
    set(s, ImGuiCol_Header, p.selected_fill);
    set(s, ImGuiCol_HeaderHovered, p.hovered_fill);
    set(s, ImGuiCol_HeaderActive, p.selected_fill);
    set(s, ImGuiCol_CheckMark, p.accent);
    set(s, ImGuiCol_SliderGrab, p.accent);
    set(s, ImGuiCol_SliderGrabActive, p.accent);
    set(s, ImGuiCol_Tab, p.inactive_button);
    set(s, ImGuiCol_TabHovered, p.hovered_fill);
    set(s, ImGuiCol_TabActive, p.accent);
    set(s, ImGuiCol_TitleBg, p.window_fill);
    set(s, ImGuiCol_TitleBgActive, p.window_fill);
    set(s, ImGuiCol_TitleBgCollapsed, p.window_fill);
    set(s, ImGuiCol_MenuBarBg, p.panel_fill);
    set(s, ImGuiCol_TableRowBgAlt, p.faint_bg);
    set(s, ImGuiCol_TableBorderLight, p.border);
    set(s, ImGuiCol_TableBorderStrong, p.border);
    set(s, ImGuiCol_PlotHistogram, p.accent);
    set(s, ImGuiCol_NavHighlight, p.accent);
    // Goes through ImVec4 rather than set() because the alpha has to be lowered: an opaque accent
    // would hide the text beneath the highlight.
    ImVec4 selection = ui::to_vec4(p.accent);
    selection.w = 0.40f;  // selected text stays readable over it
    s.Colors[ImGuiCol_TextSelectedBg] = selection;

    s.ItemSpacing = ImVec2(8, 8);
    // Interactive widgets are 32 high at the body size: 15 + 2 × 8.5.
    s.FramePadding = ImVec2(12, (kWidgetHeight - text_style(TextStyle::Body).size) * 0.5f);
    s.WindowPadding = ImVec2(20, 20);
    // Windows and popups have radii of their own; the remaining parts share the widget radius so
    // that fields, tabs, grabs and child regions match.
    s.WindowRounding = kWindowRounding;
    s.PopupRounding = kMenuRounding;
    s.ChildRounding = kWidgetRounding;
    s.FrameRounding = kWidgetRounding;
    s.GrabRounding = kWidgetRounding;
    s.TabRounding = kWidgetRounding;
    s.ScrollbarRounding = kWidgetRounding;
    s.FrameBorderSize = 0.0f;
    s.WindowBorderSize = 1.0f;
    s.PopupBorderSize = 1.0f;
    // A white field on a white window has no edge: fields, check boxes, radio buttons and
    // sliders are outlined where they are drawn (ui::ControlOutline), buttons are not.
    ui::set_control_stroke(p.control_stroke);
    // Stored at the end, from the same p that coloured the style, so current() and the ImGui
    // colours agree once apply() returns.
    current_palette() = p;
}

// Works on the style of the current ImGui context, which must exist before this call.
void apply(bool dark) { apply(ImGui::GetStyle(), dark); }

// Call with an ImGui context current, and with the io of that same context: the atlas and default
// font go into io, while the text system is installed for the current context.
ui::FontReport install_fonts(ImGuiIO& io, const ui::FontSources& sources, const i18n::I18n& catalogues,
                             const std::filesystem::path& cache_file) {
    // The catalogues' text goes into the atlas call, so the catalogues must be loaded beforehand.
    ui::FontReport report = ui::install_fonts(*io.Fonts, sources, catalogues.glyph_text(), cache_file);
    ui::mark_start("font atlas");
    // Document text has an engine of its own, with the interface's faces as its fallbacks.
    ui::text::TextSystem::install(ImGui::GetCurrentContext(),
                                  std::make_unique<ui::text::TextSystem>(ui::text::default_definitions(sources)));
    // Has to follow the atlas installation above, since the font looked up here is one that it
    // provides. Text drawn without an explicit font then gets the Body size.
    io.FontDefault = ui::font(ui::Family::Proportional, text_style(TextStyle::Body).size);
    ui::mark_start("text engine");
    return report;
}

}  // namespace ovisto::desktop::theme
