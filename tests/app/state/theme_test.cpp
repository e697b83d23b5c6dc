#include "app/state/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/state/i18n.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::theme {
namespace {

bool same_style(const ImGuiStyle& a, const ImGuiStyle& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Theme, ScalingThePremultipliedAccent) {
    // accent × 0.6 and × 0.25, the hovered outline and the pressed button fill.
    EXPECT_EQ(ui::scaled(ui::hex(0x609CFA), 0.6f), (ui::Rgba{0x3A, 0x5E, 0x96, 153}));
    EXPECT_EQ(ui::scaled(ui::hex(0x2563EB), 0.6f), (ui::Rgba{0x16, 0x3B, 0x8D, 153}));
    EXPECT_EQ(ui::scaled(ui::hex(0x609CFA), 0.25f), (ui::Rgba{0x18, 0x27, 0x3F, 64}));
    EXPECT_EQ(ui::scaled(ui::hex(0x2563EB), 0.25f), (ui::Rgba{0x09, 0x19, 0x3B, 64}));
    EXPECT_EQ(ui::scaled(ui::rgb(96, 156, 250), 0.14f).a, 36);
}

TEST(Theme, PremultipliedColoursBecomeStraightAlpha) {
    // The translucent accent keeps its hue once the alpha is divided out.
    const ImVec4 c = ui::to_vec4(ui::scaled(ui::hex(0x609CFA), 0.25f));
    EXPECT_NEAR(c.w, 64.0f / 255.0f, 1e-6);
    EXPECT_NEAR(c.x, 0x60 / 255.0f, 0.02f);
    EXPECT_NEAR(c.y, 0x9C / 255.0f, 0.02f);
    EXPECT_NEAR(c.z, 0xFA / 255.0f, 0.02f);
    EXPECT_EQ(ui::to_vec4(ui::Rgba{0, 0, 0, 0}).w, 0.0f);
    const ImVec4 shadow = ui::to_vec4(ui::with_alpha(ui::rgb(0, 0, 0), 90));
    EXPECT_NEAR(shadow.w, 90.0f / 255.0f, 1e-6);
}

TEST(Theme, ApplyIsIdempotentAndLightForgetsDark) {
    ui::Headless h;
    ImGuiStyle once, twice, light, light_after_dark;
    apply(once, true);
    apply(twice, true);
    apply(twice, true);
    EXPECT_TRUE(same_style(once, twice));
    apply(light, false);
    apply(light_after_dark, true);
    apply(light_after_dark, false);
    EXPECT_TRUE(same_style(light, light_after_dark));
    EXPECT_FALSE(current().dark);
    // Colours and spacing of the table.
    const ImVec4 window = light.Colors[ImGuiCol_WindowBg];
    EXPECT_FLOAT_EQ(window.x, 1.0f);
    EXPECT_NEAR(once.Colors[ImGuiCol_WindowBg].x, 0x18 / 255.0f, 1e-6);
    EXPECT_EQ(once.ItemSpacing.x, 8.0f);
    EXPECT_EQ(once.WindowRounding, 12.0f);
    EXPECT_EQ(once.FrameRounding, 6.0f);
    EXPECT_EQ(once.FrameBorderSize, 0.0f);
    EXPECT_FLOAT_EQ(text_style(TextStyle::Body).size + 2 * once.FramePadding.y, kWidgetHeight);
}

// The letters our four languages write, and the symbols the screens use.
const char* const kAlphabets[] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "Oʻoʻ Gʻgʻ ʼ ‘ ’ “ ” « » – — … • № ← → ↔ ↑ ↓",  // Uzbek Latin, punctuation
    "Áá Ǵǵ Íı Ńń Óó Úú",                            // Karakalpak Latin
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя",
    "Ўў Ққ Ғғ Ҳҳ Әә Өө Үү Ңң",  // Uzbek and Karakalpak Cyrillic
};

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += std::size_t(n);
    }
    return out;
}

TEST(Fonts, CoverTheAlphabetsTheCataloguesAndTheIcons) {
    const ui::FontSources sources = ui::FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
    ASSERT_TRUE(std::filesystem::exists(sources.icons)) << "run scripts/deps.sh: the icon font is missing";
    const I18n i18n("en");
    ui::Headless h;
    const ui::FontReport report = install_fonts(ImGui::GetIO(), sources, i18n);
    EXPECT_TRUE(report.missing.empty()) << report.missing.front();
    std::u32string wanted;
    for (const char* a : kAlphabets) wanted += decode(a);
    for (i18n::Locale l : i18n::kLocales) {
        for (const auto& [key, text] : i18n.catalog(l)) wanted += decode(text);
    }
    for (ui::Family family : {ui::Family::Proportional, ui::Family::Strong}) {
        for (float size : {12.0f, 15.0f, 22.0f}) {
            ImFont* font = ui::font(family, size);
            ASSERT_NE(font, nullptr);
            for (char32_t c : wanted) {
                if (c == U' ' || c == U'\n') continue;
                EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << "U+" << std::hex << unsigned(c) << " at " << size;
            }
            // Icons in proportional text, never in monospace.
            EXPECT_NE(font->FindGlyphNoFallback(0xE2C2), nullptr);
        }
    }
    ImFont* mono = ui::font(ui::Family::Monospace, 13.5f);
    EXPECT_EQ(mono->FindGlyphNoFallback(0xE2C2), nullptr);
    EXPECT_NE(mono->FindGlyphNoFallback(U'ж'), nullptr);
    // The strong family is a different face from the proportional one.
    EXPECT_NE(ui::font(ui::Family::Strong, 22.0f), ui::font(ui::Family::Proportional, 22.0f));
    EXPECT_EQ(ImGui::GetIO().FontDefault, ui::font(ui::Family::Proportional, 15.0f));
}

// Every size of a face reads the one copy of its file the font store holds: the atlas copies no
// font file per face, and owns none of them.
TEST(Fonts, EverySizeOfAFaceSharesOneCopyOfItsFile) {
    const ui::FontSources sources = ui::FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
    const I18n i18n("en");
    ui::Headless h;
    (void)install_fonts(ImGui::GetIO(), sources, i18n);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    std::set<const void*> files;
    for (const ImFontConfig& c : atlas.ConfigData) {
        EXPECT_FALSE(c.FontDataOwnedByAtlas);
        files.insert(c.FontData);
    }
    ASSERT_EQ(atlas.Fonts.Size, int(std::size(ui::kBakedFonts)));
    EXPECT_GT(atlas.ConfigData.Size, 3 * atlas.Fonts.Size);
    // One per file: the text faces, the icons, the symbol and fallback faces.
    EXPECT_LE(files.size(), 4 + sources.symbols.size() + sources.fallbacks.size());
}

// Only the icons of the table are baked: an icon literal elsewhere in app/ would draw as "?".
TEST(Fonts, EveryIconTheCodeNamesIsBaked) {
    static const std::regex literal(R"(0x[Ee][0-9A-Fa-f]{3}\b)");
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(OVISTO_SOURCE_DIR) + "/app")) {
        const auto ext = entry.path().extension();
        if ((ext != ".cpp" && ext != ".hpp") || entry.path().filename() == "icons.hpp") continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string source = buffer.str();
        for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
            const auto code = char32_t(std::stoul(it->str(), nullptr, 16));
            ++seen;
            EXPECT_NE(std::find(ui::icons::kUsed.begin(), ui::icons::kUsed.end(), code),
                      ui::icons::kUsed.end())
                << entry.path().filename() << ": " << it->str() << " is not in ui/icons.hpp";
        }
    }
    EXPECT_GT(seen, 20u);
}

}  // namespace
}  // namespace ovisto::desktop::theme

namespace ovisto::desktop::theme {
namespace {

// WCAG AA from the palettes themselves: 4.5:1 for text, in both themes, on every surface
// text is drawn on; the Translate button and the selected script option included.
TEST(Theme, TextReachesAaContrastInBothThemes) {
    EXPECT_NEAR(ui::contrast(ui::rgb(255, 255, 255), ui::rgb(0, 0, 0)), 21.0, 1e-9);
    EXPECT_NEAR(ui::contrast(ui::hex(0x609CFA), ui::rgb(255, 255, 255)), 2.75, 0.01);  // the old dark button
    for (bool dark : {true, false}) {
        const Palette p = palette(dark);
        const ui::Rgba surfaces[] = {p.window_fill, p.panel_fill, p.extreme_bg, p.faint_bg, p.inactive_button};
        for (const ui::Rgba& bg : surfaces) {
            EXPECT_GE(ui::contrast(p.text, bg), 4.5) << dark;
            EXPECT_GE(ui::contrast(p.weak_text, bg), 4.5) << dark;
            EXPECT_GE(ui::contrast(p.error_text, bg), 4.5) << dark;
        }
        EXPECT_GE(ui::contrast(ui::text_on(p.accent), p.accent), 4.5) << "primary button " << dark;
        EXPECT_GE(ui::contrast(p.text, p.selected_fill), 4.5) << "selected option " << dark;
        EXPECT_GE(ui::contrast(p.text, p.hovered_fill), 4.5) << "hovered row " << dark;
        // Icons and the focus accent against the window: 3:1.
        EXPECT_GE(ui::contrast(p.accent, p.window_fill), 3.0) << dark;
    }
    // What Dear ImGui is given is what was checked.
    ui::Headless h;
    ImGuiStyle s;
    apply(s, true);
    EXPECT_EQ(ui::from_vec4(s.Colors[ImGuiCol_TextDisabled]), palette(true).weak_text);
    EXPECT_EQ(ui::from_vec4(s.Colors[ImGuiCol_Header]), palette(true).selected_fill);
}

}  // namespace
}  // namespace ovisto::desktop::theme

namespace ovisto::desktop::theme {
namespace {

// WCAG 2.1 non-text contrast: a control known only by its edge is seen before it is read.
// The outline of fields, check boxes, radio buttons and sliders stands out 3:1 from every
// surface they are drawn on and from their own fill (resting and hovered), in both themes; so
// do the tick and the slider's grab against the box, and a scroll bar's grab against its track
// (an unticked box and a text field used to be white on white in the light theme).
TEST(Theme, ControlBoundariesReachThreeToOneInBothThemes) {
    for (bool dark : {true, false}) {
        ui::Headless h;
        ImGuiStyle s;
        apply(s, dark);
        const Palette p = palette(dark);
        EXPECT_EQ(ui::control_stroke(), p.control_stroke) << dark;
        const ui::Rgba surfaces[] = {p.window_fill, p.panel_fill, p.faint_bg, p.inactive_button};
        for (const ui::Rgba& bg : surfaces) EXPECT_GE(ui::contrast(p.control_stroke, bg), 3.0) << dark;
        auto colour = [&](ImGuiCol c) { return ui::from_vec4(s.Colors[c]); };
        for (ImGuiCol bg : {ImGuiCol_WindowBg, ImGuiCol_PopupBg, ImGuiCol_MenuBarBg, ImGuiCol_FrameBg,
                            ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
            EXPECT_GE(ui::contrast(p.control_stroke, colour(bg)), 3.0) << dark << " surface " << bg;
        for (ImGuiCol mark : {ImGuiCol_CheckMark, ImGuiCol_SliderGrab})
            EXPECT_GE(ui::contrast(colour(mark), colour(ImGuiCol_FrameBg)), 3.0) << dark << " mark " << mark;
        for (ImGuiCol bg : {ImGuiCol_ScrollbarBg, ImGuiCol_WindowBg})
            EXPECT_GE(ui::contrast(colour(ImGuiCol_ScrollbarGrab), colour(bg)), 3.0)
                << dark << " scroll " << bg;
        // The global frame border stays off: buttons are known by their captions.
        EXPECT_EQ(s.FrameBorderSize, 0.0f);
    }
}

// The outline is drawn, not only chosen: each control leaves vertices in the stroke's colour
// in its window's draw list, in both themes; a button leaves none.
TEST(Theme, FieldsBoxesRadiosAndSlidersAreOutlinedButtonsAreNot) {
    for (bool dark : {true, false}) {
        ui::Headless h;
        apply(dark);
        const ImU32 stroke = ui::to_u32(palette(dark).control_stroke);
        std::map<std::string, int> strokes;
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 600));
            ImGui::Begin("controls");
            ImDrawList* list = ImGui::GetWindowDrawList();
            auto count = [&](const std::string& name, const std::function<void()>& draw) {
                const int from = list->VtxBuffer.Size;
                draw();
                for (int i = from; i < list->VtxBuffer.Size; ++i)
                    strokes[name] += list->VtxBuffer[i].col == stroke;
            };
            bool off = false;
            std::string empty;
            float value = 0.5f;
            count("checkbox", [&] { ui::checkbox("Unticked", &off); });
            count("radio", [&] { ui::radio_button("Unselected", false); });
            count("field", [&] { ui::input_string("##field", "", empty); });
            count("slider",
                  [&] { ui::outlined([&] { return ImGui::SliderFloat("##slider", &value, 0, 1); }); });
            count("button", [&] { ImGui::Button("Button"); });
            count("plain checkbox", [&] { ImGui::Checkbox("Plain", &off); });
            ImGui::End();
        });
        for (const char* name : {"checkbox", "radio", "field", "slider"})
            EXPECT_GT(strokes[name], 0) << name << dark;
        EXPECT_EQ(strokes["button"], 0) << dark;
        // What the wrappers add: Dear ImGui's own check box draws no outline under this theme.
        EXPECT_EQ(strokes["plain checkbox"], 0) << dark;
    }
}

}  // namespace
}  // namespace ovisto::desktop::theme

namespace ovisto::desktop::theme {
namespace {

// Drop-down lists (the translation languages, the resolution, the assistant's language) and the
// editors' drag fields (font size, column width, row height) are white frames too: outlined as
// fields are, in both themes, against the list's arrow square as well; a button drawn after them
// is not, and the list they open has the same edge. Clicked open the next frame.
TEST(Theme, DropDownListsAndDragFieldsAreOutlined) {
    for (bool dark : {true, false}) {
        ui::Headless h;
        ImGuiStyle s;
        apply(s, dark);
        apply(dark);
        const Palette p = palette(dark);
        for (ImGuiCol arrow : {ImGuiCol_Button, ImGuiCol_ButtonHovered})
            EXPECT_GE(ui::contrast(p.control_stroke, ui::from_vec4(s.Colors[arrow])), 3.0)
                << dark << " " << arrow;
        const ImU32 stroke = ui::to_u32(p.control_stroke);
        std::map<std::string, int> strokes;
        ImVec2 combo_centre{};
        int list_edge = 0;
        bool list_open = false;
        float border_after = -1.0f;
        auto body = [&] {
            strokes.clear();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 600));
            ImGui::Begin("controls");
            ImDrawList* list = ImGui::GetWindowDrawList();
            auto count = [&](const std::string& name, const std::function<void()>& draw) {
                const int from = list->VtxBuffer.Size;
                draw();
                for (int i = from; i < list->VtxBuffer.Size; ++i)
                    strokes[name] += list->VtxBuffer[i].col == stroke;
            };
            float size = 11.0f, width = 8.43f;
            int pages = 3;
            char buffer[8] = "11";
            count("combo", [&] {
                ImGui::SetNextItemWidth(160);
                list_open = ui::begin_combo("##languages", "English");
                const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                combo_centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
                if (list_open) {
                    const ImDrawList* own = ImGui::GetWindowDrawList();
                    list_edge = 0;
                    for (int i = 0; i < own->VtxBuffer.Size; ++i)
                        list_edge += own->VtxBuffer[i].col == stroke;
                    ImGui::Selectable("English", true);
                    ImGui::Selectable("Русский", false);
                    ImGui::EndCombo();
                }
            });
            border_after = ImGui::GetStyle().FrameBorderSize;
            count("drag", [&] {
                ui::outlined(
                    [&] { return ImGui::DragFloat("##font-size", &size, 0.25f, 1.0f, 400.0f, "%g pt"); });
            });
            count("drag width", [&] { ui::outlined([&] { return ImGui::DragFloat("##width", &width); }); });
            count("slider int",
                  [&] { ui::outlined([&] { return ImGui::SliderInt("##pages", &pages, 1, 9); }); });
            count("size field",
                  [&] { ui::outlined([&] { return ImGui::InputText("##size", buffer, sizeof buffer); }); });
            count("button after", [&] { ImGui::Button("Button"); });
            count("plain combo", [&] {
                if (ImGui::BeginCombo("##plain", "Plain")) ImGui::EndCombo();
            });
            ImGui::End();
        };
        h.frames(2, body);
        for (const char* name : {"combo", "drag", "drag width", "slider int", "size field"})
            EXPECT_GT(strokes[name], 0) << name << dark;
        EXPECT_EQ(strokes["button after"], 0) << dark;
        EXPECT_EQ(strokes["plain combo"], 0) << dark;
        EXPECT_EQ(border_after, 0.0f) << dark;
        EXPECT_FALSE(list_open);
        // Opened: the list's window is outlined, and the style is back once it is drawn.
        h.click(combo_centre);
        h.frames(3, body);
        EXPECT_TRUE(list_open) << dark;
        EXPECT_GT(list_edge, 0) << dark;
        EXPECT_GT(strokes["combo"], 0) << dark;
        EXPECT_EQ(border_after, 0.0f) << dark;
        EXPECT_EQ(strokes["button after"], 0) << dark;
    }
}

// Every framed control the screens draw goes through an outline: Dear ImGui's drop-down lists,
// drag fields, sliders and text fields are called inside ui::outlined (or ui::begin_combo,
// ui::input_string, ui::ControlOutline) in app/. The form's field and the wrapping field draw
// their edge themselves or are outlined by their callers.
TEST(Theme, EveryFramedControlOfTheScreensIsOutlined) {
    static const std::regex call(R"(ImGui::(BeginCombo|Combo|Drag\w*|VSlider\w*|Slider\w*|Input\w*)\()");
    const std::set<std::string> own_edge = {"controls.cpp", "form.cpp", "wrap_field.cpp"};
    std::size_t seen = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(OVISTO_SOURCE_DIR) + "/app")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string source = buffer.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
            ++seen;
            if (own_edge.contains(entry.path().filename().string())) continue;
            const std::size_t at = std::size_t(it->position());
            const std::string before =
                source.substr(at - std::min<std::size_t>(at, 200), std::min<std::size_t>(at, 200));
            const bool outlined = before.find("outlined(") != std::string::npos ||
                                  before.find("ControlOutline") != std::string::npos;
            EXPECT_TRUE(outlined) << entry.path().filename() << " line "
                                  << std::count(source.begin(), source.begin() + std::ptrdiff_t(at), '\n') + 1
                                  << ": " << it->str() << " is drawn without an outline";
        }
    }
    EXPECT_GT(seen, 20u);
}

}  // namespace
}  // namespace ovisto::desktop::theme
