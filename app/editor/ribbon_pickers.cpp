/*
 * Draws the ribbon's font family, size and colour controls and turns a choice in them into an
 * action appended to the bar. Each picker reads the style it is given, draws its button or field,
 * and draws its popup in the same call while that is open. Font names come from a loader that
 * lists them once per process; until the list is ready the family popup shows a waiting row. The
 * search text, a half-typed size and the last picked colours live in the Ribbon between frames,
 * while the helpers at the top parse, label, filter and shorten text.
 */
#include "app/editor/ribbon_pickers.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/editor/ui_pieces.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/widgets/basic.hpp"
#include "core/document/metrics.hpp"
#include "core/fonts/catalog.hpp"

namespace ovisto::desktop::editor::ribbon {

using document::Rgb;
using document::RunStyle;
using document::edit::StyleChange;

// --- values

std::optional<float> parse_size(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::string number(text);
    // A comma counts as the decimal mark, so "10,5" reads as 10.5. The text was copied into
    // `number` because the swap edits it in place.
    std::replace(number.begin(), number.end(), ',', '.');
    // from_chars takes no explicit plus sign; the usual decimal syntax does.
    std::string_view digits = number;
    // "+12" loses its plus and reads as 12. Before a second sign the plus is kept, so that "+-5"
    // fails in from_chars instead of reaching it as "-5".
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    float value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole text: "12pt" stops at the p and is refused. A value too large
    // for a float is an error here, not a case for the clamp below.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // from_chars also accepts "inf" and "nan", which are refused here. Zero and negative sizes are
    // refused too rather than raised to 1, whereas 0.5 does become 1.
    if (!std::isfinite(value) || !(value > 0.0f)) return std::nullopt;
    return std::clamp(value, 1.0f, 1638.0f);
}

std::string size_label(float size) {
    if (std::fabs(size - std::round(size)) < 1.1920929e-7f) return fmt::format("{}", static_cast<long long>(std::round(size)));
    return fmt::format("{:.1f}", size);
}

namespace {

// ASCII and the two-byte Latin and Cyrillic capitals lowered; the rest left as it is.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xD0 && i + 1 < out.size()) {  // Cyrillic А-Я, Ѐ-Џ
            const auto d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0x90 && d <= 0x9F) {
                out[i + 1] = static_cast<char>(d + 0x20);
            } else if (d >= 0xA0 && d <= 0xAF) {
                // The small letters from р onwards have the lead byte D1, so both bytes change: Р,
                // D0 A0, becomes р, D1 80. The length stays the same, which lets the string be
                // edited in place.
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d - 0x20);
            } else if (d >= 0x80 && d <= 0x8F) {
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d + 0x10);
            }
            ++i;
        } else if (c == 0xC3 && i + 1 < out.size()) {  // Latin-1 capitals
            const auto d = static_cast<unsigned char>(out[i + 1]);
            // 0x97 is the multiplication sign, which has no small form. É, C3 89, becomes é, C3
            // A9.
            if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
            ++i;
        }
    }
    return out;
}

std::size_t next_char(std::string_view text, std::size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them puts the result on the start
    // of the next character or at the end. For an empty text it returns 1, past the end, so the
    // loop in fit_one_line does not run.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

bool family_matches(std::string_view family, std::string_view query) {
    if (query.empty()) return true;
    return lowered(family).find(lowered(query)) != std::string::npos;
}

namespace {

// The filter with the query lowered once for the whole list.
bool matches_lowered(std::string_view family, std::string_view lowered_query) {
    // The caller must have lowered the query already; a capital A to Z in it would find nothing.
    return lowered_query.empty() || lowered(family).find(lowered_query) != std::string::npos;
}

}  // namespace

std::string fit_one_line(ImFont* font, float size, std::string_view text, float max_width) {
    const auto width = [&](std::string_view s) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    };
    if (width(text) <= max_width) return std::string(text);
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    std::size_t kept = 0;
    for (std::size_t at = next_char(text, 0); at <= text.size(); at = next_char(text, at)) {
        // The ellipsis is measured together with each prefix, so the finished string fits as a
        // whole. `kept` stays 0 when not even one character fits, and the result is then the
        // ellipsis alone.
        if (width(std::string(text.substr(0, at)) + std::string(kEllipsis)) > max_width) break;
        kept = at;
        if (at == text.size()) break;
    }
    return std::string(text.substr(0, kept)) + std::string(kEllipsis);
}

std::string hex_label(Rgb colour) { return fmt::format("#{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b); }

Rgb to_rgb(ui::Rgba colour) { return {colour.r, colour.g, colour.b}; }
ui::Rgba to_rgba(Rgb colour) { return ui::rgb(colour.r, colour.g, colour.b); }

// Shears the vertices added since index `first`. Screen y grows downwards, so points above the
// baseline move right and points below it move left: with the baseline at 20, a vertex at y 10
// moves 2 px to the right.
void slant_since(ImDrawList* draw, int first, float baseline) {
    constexpr float kSlant = 0.2f;
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImDrawVert& v = draw->VtxBuffer[i];
        v.pos.x += (baseline - v.pos.y) * kSlant;
    }
}

// --- families

FamilyLoader::FamilyLoader(Source source, Spawn spawn) : source_(std::move(source)), spawn_(std::move(spawn)) {}

// The thread is never joined, so whatever `body` refers to must live as long as it runs.
void FamilyLoader::detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// call_once lets one caller start the listing; later calls just report the state. Failures are
// caught inside the call, so it counts as done and is not tried again.
FamilyLoader::State FamilyLoader::start() {
    std::call_once(once_, [this] {
        // Set before spawn_, because a quick thread, or a spawn that runs the body at once, would
        // otherwise have its final state overwritten with Loading.
        state_.store(State::Loading, std::memory_order_release);
        try {
            spawn_([this] {
                // Nothing may leave a detached thread: a failed listing is a list that never comes.
                try {
                    names_ = source_();
                    // Stored after names_ is complete: the release order publishes the list to a
                    // thread that reads Ready with acquire order.
                    state_.store(State::Ready, std::memory_order_release);
                } catch (...) {
                    state_.store(State::Unavailable, std::memory_order_release);
                }
            });
        } catch (...) {
            // Starting a std::thread can itself throw; without this the state would stay at
            // Loading.
            state_.store(State::Unavailable, std::memory_order_release);
        }
    });
    return state();
}

const std::vector<std::string>* FamilyLoader::names() const {
    // Null until Ready. After that the list is not written again, so it can be read without a
    // lock.
    return state() == State::Ready ? &names_ : nullptr;
}

FamilyLoader& process_family_loader() {
    // Never destroyed: the loader thread may still be listing when the process exits.
    static FamilyLoader* loader = new FamilyLoader([] { return ::ovisto::fonts::FontCatalog::shared().families(); });
    return *loader;
}

Families font_families() {
    FamilyLoader& loader = process_family_loader();
    // The state is read before the names, so Ready comes with a list. A listing that finishes
    // between the two calls yields Loading together with a list, and the next call reports Ready.
    const FamilyLoader::State state = loader.start();
    return {state, loader.names()};
}

// --- pickers

bool family_missing(const RunStyle& shown, const Families& families) {
    // With no font set, or no list to compare with yet, nothing counts as missing. The comparison
    // below is exact, capitals included, unlike the search filter.
    if (!shown.font || !families.ready()) return false;
    const std::string_view name = shown.font->name();
    return std::find(families.names->begin(), families.names->end(), name) == families.names->end();
}

namespace {

constexpr char32_t kCaretDown = 0xE136;
constexpr float kPopupMaxHeight = 320.0f;

// A framed, outlined button with a label cut to fit and the caret-down glyph at its right edge,
// the label slanted when `italic`. Returns the click.
bool drop_button(const char* id, std::string_view label, ImVec2 size, bool italic) {
    // The invisible button handles the mouse and reserves the space; everything visible is painted
    // over its rectangle. It stays the last item, so callers can test hovering and place a popup
    // below it.
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    draw->AddRectFilled(min, max, fill, style.FrameRounding);
    // A drop-down list: outlined as the toolkit's are.
    draw->AddRect(min, max, ui::to_u32(ui::control_stroke()), style.FrameRounding);

    const std::string caret = ui::utf8(kCaretDown);
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const ImVec2 caret_size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, caret.c_str());
    const float caret_x = max.x - style.FramePadding.x - caret_size.x;
    const float text_y = min.y + (size.y - font_size) * 0.5f;
    draw->AddText(font, font_size, ImVec2(caret_x, min.y + (size.y - caret_size.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), caret.c_str());
    // The vertex count taken here, after the frame and caret are drawn, limits the slant to the
    // label.
    const int first = draw->VtxBuffer.Size;
    const float right = caret_x - 4.0f;
    ImGui::RenderTextEllipsis(draw, ImVec2(min.x + style.FramePadding.x, text_y), ImVec2(right, max.y), right, right,
                              label.data(), label.data() + label.size(), nullptr);
    if (italic) slant_since(draw, first, text_y + font_size * 0.8f);
    return clicked;
}

}  // namespace

// Reads the last item and applies to the next window begun, so it belongs after the button and
// right before BeginPopup. The position is set only when the popup appears.
void below_last_item() {
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
}

namespace {

// A turning arc as high as the text line.
void spinner() {
    const float radius = ImGui::GetFontSize() * 0.5f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2.0f, ImGui::GetTextLineHeight()));
    const ImVec2 centre(at.x + radius, at.y + ImGui::GetTextLineHeight() * 0.5f);
    // 6 radians a second is nearly one turn a second. The arc spans 4.2 radians, about 240
    // degrees, and the gap makes the turning visible.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius - 2.0f, start, start + 4.2f, 20);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_TextDisabled), 0, 2.5f);
}

void popup_spinner_row(const Bar& bar, const Families& families) {
    if (families.state == FamilyLoader::State::Unavailable) {
        pieces::text_weak(bar.t("editor.fonts_unavailable"));
        return;
    }
    spinner();
    ImGui::SameLine();
    pieces::text_weak(bar.t("editor.fonts_loading"));
    // Asks for another frame in 150 ms, which turns the arc and shows a list that has arrived
    // meanwhile. An unavailable list has returned above and asks for none.
    ui::host().repaint->request_after(std::chrono::milliseconds(150));
}

}  // namespace

void family_picker(Ribbon& ribbon, Bar& bar, const RunStyle& shown, const Families& families) {
    std::optional<std::string_view> current;
    if (shown.font) current = shown.font->name();
    // True only when a font is set, so *current may be read in the tooltip below.
    const bool missing = family_missing(shown, families);
    const std::string label = current ? std::string(*current) : bar.t("editor.font_default");

    ImGui::PushID("font-family");
    const bool clicked = drop_button("button", label, ImVec2(bar.compact ? 112.0f : 150.0f, 30.0f), missing);
    if (ImGui::IsItemHovered())
        pieces::hover_text(missing ? bar.i18n.tf("editor.font_missing", {{"font", std::string(*current)}})
                                   : bar.t("editor.font"));
    if (clicked) ImGui::OpenPopup("family-popup");
    below_last_item();
    ImGui::SetNextWindowSize(ImVec2(240.0f, 0.0f));
    if (ImGui::BeginPopup("family-popup")) {
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Focus goes to the search box only in the frame of the click; asking for it in every
        // frame would hold it there.
        if (clicked) ImGui::SetKeyboardFocusHere();
        pieces::input_string("##search", bar.t("common.search").c_str(), ribbon.font_search);
        const std::string default_label = pieces::label_id(bar.t("editor.font_default"), "default-font");
        if (ImGui::Selectable(default_label.c_str(), !current)) {
            bar.actions.push_back(RibbonAction::of(rich::Command::style(StyleChange::font(std::nullopt))));
            ImGui::CloseCurrentPopup();
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        if (families.ready()) {
            std::vector<const std::string*> shown_names;
            const std::string query = lowered(ribbon.font_search);
            shown_names.reserve(families.names->size());
            for (const std::string& name : *families.names)
                if (matches_lowered(name, query)) shown_names.push_back(&name);
            // The clipper computes row positions from this height, so it must match the 24 px
            // entries below plus the spacing between them.
            const float row = 24.0f + ImGui::GetStyle().ItemSpacing.y;
            const float height = std::min(kPopupMaxHeight, row * static_cast<float>(shown_names.size()));
            // With a spacing of 4, 5 names take 5 × 28 = 140 px, while 12 would take 336 and
            // scroll within 320. A search without a match gives 0, which ImGui would take as all
            // the remaining height, hence the minimum of 1.
            if (ImGui::BeginChild("families", ImVec2(0.0f, std::max(height, 1.0f)))) {
                ImGuiListClipper clipper;
                clipper.Begin(static_cast<int>(shown_names.size()), row);
                while (clipper.Step()) {
                    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                        const std::string& name = *shown_names[static_cast<std::size_t>(i)];
                        ImGui::PushID(i);
                        if (ImGui::Selectable(name.c_str(), current && *current == name, 0, ImVec2(0.0f, 24.0f))) {
                            bar.actions.push_back(RibbonAction::of(
                                rich::Command::style(StyleChange::font(document::Symbol::intern(name)))));
                            // The entry sits in a child window, where Selectable does not close
                            // the surrounding popup by itself.
                            ImGui::CloseCurrentPopup();
                        }
                        ImGui::PopID();
                    }
                }
            }
            ImGui::EndChild();
        } else {
            popup_spinner_row(bar, families);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

void size_picker(Ribbon& ribbon, Bar& bar, const RunStyle& shown, const rich::ParagraphFormat& paragraph) {
    const float size = shown.size.value_or(document::metrics::role_size(paragraph.role.tag, paragraph.role.level));
    const std::string tooltip = bar.t("editor.font_size");
    ImGui::PushID("font-size");

    // The field: a one-line box exactly 38 × 30 px.
    std::array<char, 64> buffer{};
    const std::string text = ribbon.size_text.value_or(size_label(size));
    // At most 63 characters are copied; the zero-filled buffer supplies the terminator.
    std::copy_n(text.data(), std::min(text.size(), buffer.size() - 1), buffer.data());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font_size = ImGui::GetFontSize();
    // The padding fills the box up to 30 px: a 14 px font gets 8 px above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, std::max(0.0f, (30.0f - font_size) * 0.5f)));
    ImGui::SetNextItemWidth(38.0f);
    // A click selects the whole size, so typing replaces it.
    ui::outlined([&] {
        return ImGui::InputText("##size", buffer.data(), buffer.size(), ImGuiInputTextFlags_AutoSelectAll);
    });
    ImGui::PopStyleVar();
    pieces::hover_text(tooltip);
    if (ImGui::IsItemActive()) ribbon.size_text = std::string(buffer.data());
    if (ImGui::IsItemDeactivated()) {
        // Leaving the field drops the typed text, so the next frame shows the size of the given
        // style again. Only Enter applies what was typed, and text that parse_size refuses changes
        // nothing.
        ribbon.size_text.reset();
        const bool enter = ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter);
        if (enter) {
            if (const std::optional<float> typed = parse_size(buffer.data()))
                bar.actions.push_back(RibbonAction::of(rich::Command::style(StyleChange::set_size(*typed))));
        }
    }

    ImGui::SameLine(0.0f, 2.0f);
    if (widgets::sized_tool_button("sizes", ui::utf8(kCaretDown), tooltip, ImVec2(14.0f, 30.0f), 11.0f, false))
        ImGui::OpenPopup("size-popup");
    below_last_item();
    if (ImGui::BeginPopup("size-popup")) {
        const float row = ImGui::GetTextLineHeightWithSpacing();
        if (ImGui::BeginChild("sizes", ImVec2(60.0f, std::min(kPopupMaxHeight, row * kFontSizes.size())))) {
            for (float each : kFontSizes) {
                // Ten times the size keeps half sizes apart as IDs: 10 gives 100 and 10.5 gives
                // 105.
                ImGui::PushID(static_cast<int>(each * 10.0f));
                if (ImGui::Selectable(size_label(each).c_str(), std::fabs(each - size) < 1.1920929e-7f)) {
                    bar.actions.push_back(RibbonAction::of(rich::Command::style(StyleChange::set_size(each))));
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

std::optional<Rgb> palette(std::span<const Rgb> colours, std::optional<Rgb> current) {
    std::optional<Rgb> clicked;
    ImGui::PushID("palette");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
    const theme::Palette& theme_palette = theme::current();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Five swatches make a row: indices 0, 5, 10 and so on skip SameLine and start a new one.
        if (i % 5 != 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("swatch", ImVec2(20.0f, 20.0f))) clicked = colours[i];
        const bool hovered = ImGui::IsItemHovered();
        const bool selected = current && *current == colours[i];
        const ImVec2 min(ImGui::GetItemRectMin().x + 1.0f, ImGui::GetItemRectMin().y + 1.0f);
        const ImVec2 max(ImGui::GetItemRectMax().x - 1.0f, ImGui::GetItemRectMax().y - 1.0f);
        draw->AddRectFilled(min, max, ui::to_u32(to_rgba(colours[i])), 3.0f);
        if (selected || hovered)
            draw->AddRect(min, max, ui::to_u32(accent()), 3.0f, 0, 2.0f);
        else
            draw->AddRect(min, max, ui::to_u32(theme_palette.border), 3.0f);
        if (hovered) pieces::hover_text(hex_label(colours[i]));
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return clicked;
}

void color_split(Ribbon& ribbon, Bar& bar, bool highlight, std::optional<Rgb> current) {
    const std::size_t kind = highlight ? 1 : 0;
    const std::string tooltip = bar.t(highlight ? "editor.highlight" : "editor.text_color");
    const char32_t icon = highlight ? char32_t{0xEC76} : char32_t{0xED34};  // highlighter, text-a-underline
    const auto change = [highlight](std::optional<Rgb> colour) {
        return RibbonAction::of(
            rich::Command::style(highlight ? StyleChange::highlight(colour) : StyleChange::color(colour)));
    };
    // The text and highlight controls need ID scopes of their own, since "main", "menu" and
    // "colors" are the same in both.
    ImGui::PushID(highlight ? "highlight" : "text-color");
    const bool main = widgets::sized_tool_button("main", ui::utf8(icon), tooltip, ImVec2(30.0f, 30.0f), 17.0f, false);
    {
        // The remembered colour as a strip under the glyph, centred 4 px above the bottom.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const float centre = (min.x + max.x) * 0.5f;
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(centre - 8.0f, max.y - 5.75f), ImVec2(centre + 8.0f, max.y - 2.25f),
                                                  ui::to_u32(ui::rgb(ribbon.colors[kind].r, ribbon.colors[kind].g,
                                                                     ribbon.colors[kind].b)),
                                                  1.0f);
    }
    if (main) bar.actions.push_back(change(to_rgb(ribbon.colors[kind])));
    ImGui::SameLine(0.0f, 0.0f);
    if (widgets::sized_tool_button("menu", ui::utf8(kCaretDown), tooltip, ImVec2(14.0f, 30.0f), 11.0f, false))
        ImGui::OpenPopup("colors");
    below_last_item();
    if (ImGui::BeginPopup("colors")) {
        const std::string none = ui::icon_caption(0xE3DE, bar.t(highlight ? "editor.no_color" : "editor.color_automatic"));
        if (ImGui::Button(pieces::label_id(none, "none").c_str())) {
            // The remembered colour is left alone here, so the main button goes on applying the
            // last one picked.
            bar.actions.push_back(change(std::nullopt));
            ImGui::CloseCurrentPopup();
        }
        const std::span<const Rgb> colours =
            highlight ? std::span<const Rgb>(kHighlightColors) : std::span<const Rgb>(kTextColors);
        if (const std::optional<Rgb> picked = palette(colours, current)) {
            // Remembered as well as applied, so the strip and the main button use it from the next
            // frame on.
            ribbon.colors[kind] = to_rgba(*picked);
            bar.actions.push_back(change(*picked));
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

}  // namespace ovisto::desktop::editor::ribbon
