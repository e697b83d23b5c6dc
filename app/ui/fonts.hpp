// The font atlas: Noto Sans regular and bold with the icon font merged in, Noto
// Sans Mono, and fallback faces limited to the glyphs the interface writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/atlas_glyphs.hpp"
#include "core/base/error.hpp"

namespace ovisto::desktop::ui {

enum class Family : std::uint8_t { Proportional, Strong, Monospace };

struct FontSources {
    std::filesystem::path sans;       // Noto Sans regular
    std::filesystem::path sans_bold;  // Noto Sans bold: the "strong" family
    std::filesystem::path mono;       // Noto Sans Mono
    std::filesystem::path icons;      // Phosphor regular
    // Faces for the symbol blocks Noto Sans lacks (arrows, shapes).
    std::vector<std::filesystem::path> symbols;
    // Faces consulted, in this order, for glyphs the first ones lack (Devanagari,
    // Arabic, CJK…); only the glyphs of the interface's own texts are baked from them.
    std::vector<std::filesystem::path> fallbacks;

    // Debian's Noto fonts and the icon font in `resources`/fonts.
    static FontSources discover(const std::filesystem::path& resources);
};

struct FontSpec {
    Family family;
    float size;
};

// Every (family, size) the interface draws with; `font` picks the nearest of these.
inline constexpr FontSpec kBakedFonts[] = {
    {Family::Proportional, 15.0f}, {Family::Proportional, 12.0f}, {Family::Proportional, 12.5f},
    {Family::Proportional, 14.5f}, {Family::Proportional, 18.0f}, {Family::Proportional, 22.0f},
    {Family::Strong, 12.0f},       {Family::Strong, 16.0f},       {Family::Strong, 17.0f},
    {Family::Strong, 22.0f},       {Family::Strong, 24.0f},       {Family::Monospace, 13.5f},
};

// Ranges of the text fonts: Latin-1, Latin Extended-A/B, the modifier letters (U+02BB,
// U+02BC), Cyrillic with its Supplement, the punctuation, arrows and symbols the
// screens write. Zero-terminated pairs.
std::span<const ImWchar> text_ranges();
// The icon font's code points the interface uses (ui/icons.hpp).
std::span<const ImWchar> icon_ranges();

struct FontReport {
    std::vector<std::string> missing;  // files that could not be read
    bool from_cache = false;           // the atlas came from the cache file, nothing was rasterised
    // A fresh bake's cache file, for the caller to keep with keep_atlas (off the loop's thread:
    // it is a synced write), when a cache file was named and could not serve.
    std::string bake;
    // Instead of `bake`, where the atlas could be laid out apart: its glyphs are drawn as frames
    // sample them (atlas_rows_to_upload) until a job's draw of them all (AtlasGlyphs::draw_all)
    // comes in (finish_glyphs), which gives the bake. Rasterising ~14,000 glyphs is most of a
    // start that finds no cache.
    std::shared_ptr<AtlasGlyphs> glyphs;
};

// Replaces the atlas' fonts. `interface_text` is every text the interface may show
// (the catalogues); fallback faces contribute only its glyphs. The first baked font
// (proportional, body size) becomes the default. Builds the atlas' texture data, or, when
// `cache_file` holds the bake of the same fonts, files and ranges, takes it from there.
FontReport install_fonts(ImFontAtlas& atlas, const FontSources& sources, std::string_view interface_text,
                         const std::filesystem::path& cache_file = {});

// Writes a bake (FontReport::bake) to the cache file, whole or not at all.
Status keep_atlas(const std::filesystem::path& cache_file, std::string_view bake);

// Before a frame is rendered: draws the glyphs its draw data samples that the atlas the last
// install_fonts laid out (FontReport::glyphs) lacks. The texture rows the renderer must upload
// again: those, or all of them once finish_glyphs took in every glyph. Empty for any other atlas.
AtlasRows atlas_rows_to_upload(ImFontAtlas& atlas, const ImDrawData& draw);
// Draws every glyph the laid-out atlas lacks, here and now: for a renderer that uploads the
// texture once.
void draw_all_glyphs(ImFontAtlas& atlas);
// Takes a job's draw of every glyph of `glyphs` into the atlas, and lets it go before it makes the
// bake for keep_atlas. Empty, with nothing done, when the atlas was installed again since.
std::string finish_glyphs(ImFontAtlas& atlas, const AtlasGlyphs& glyphs, std::vector<unsigned char> all);

// The baked font of `family` nearest to `size`; the default font when none is installed.
ImFont* font(Family family, float size);

// Pushes a font for a scope.
class FontScope {
public:
    FontScope(Family family, float size) { ImGui::PushFont(font(family, size)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// UTF-8 of one code point (icon glyphs in captions).
std::string utf8(char32_t code_point);
// The icon, two spaces and the text: the caption form of buttons with icons.
std::string icon_caption(char32_t icon, std::string_view text);

}  // namespace ovisto::desktop::ui
