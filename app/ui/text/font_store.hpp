// The text engine's fonts: named font data (shared bytes and a face index) and named
// families (ordered lists of data names), replaced whole between frames. Measuring is
// the PDF export's: one glyph per character, from the first face of the family that has
// it, at that face's advance, read with the core's face reader. No shaping, no kerning,
// left to right only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fonts/catalog.hpp"
#include "core/fonts/face_reader.hpp"

namespace ovisto::desktop::ui {
struct FontSources;
}

namespace ovisto::desktop::ui::text {

// The families every store holds: the UI's regular and bold faces with their fallbacks.
inline constexpr const char* kProportional = "proportional";
inline constexpr const char* kStrong = "strong";
inline constexpr const char* kMonospace = "monospace";

struct FontData {
    fonts::FontBytes bytes;
    std::uint32_t index = 0;
    bool operator==(const FontData& o) const { return bytes == o.bytes && index == o.index; }
};

struct FontDefinitions {
    std::map<std::string, FontData> data;
    std::map<std::string, std::vector<std::string>> families;
    bool operator==(const FontDefinitions&) const = default;
};

// One face of the store as measuring and the atlas see it. Lives as long as the store
// holds its data name (and longer through shared pointers).
struct LoadedFace {
    std::string name;
    FontData data;
    std::optional<fonts::FaceReader> reader;  // none: the bytes hold no usable face
    float ascent = 0.8f;                      // em above the baseline
    float descent = 0.2f;                     // em below it, positive
    std::uint32_t serial = 0;                 // unique per loaded face, the atlas' key

    struct Glyph {
        bool found = false;
        std::uint32_t id = 0;
        float advance = 0;  // em
    };
    const Glyph& glyph(char32_t c) const;

private:
    mutable std::unordered_map<char32_t, Glyph> glyphs_;
};

struct Pick {
    const LoadedFace* face = nullptr;  // null only for a family without usable faces
    LoadedFace::Glyph glyph;
};

class FontStore {
public:
    FontStore() = default;
    explicit FontStore(FontDefinitions definitions);

    const FontDefinitions& definitions() const { return definitions_; }
    // Changes whenever the definitions in use change; layouts cached under an older
    // version are stale.
    std::uint64_t version() const { return version_; }
    bool has_family(const std::string& family) const { return definitions_.families.contains(family); }

    // Definitions to take into use at the next `begin_frame`; equal ones change nothing.
    void set_definitions(FontDefinitions definitions);
    bool has_pending() const { return pending_.has_value(); }
    // The definitions the next frame will use: the handed-over ones, else those in use.
    const FontDefinitions& latest() const { return pending_ ? *pending_ : definitions_; }
    // Applies handed-over definitions; true when the fonts in use changed.
    bool begin_frame();

    // The faces of a family that parse, in order; an unknown family gives the
    // proportional family's.
    const std::vector<std::shared_ptr<const LoadedFace>>& faces(const std::string& family) const;
    // The face that draws `c`: the first face of the family for white space or when it
    // has the glyph, else the first later face that has it, else the first face.
    Pick pick(const std::string& family, char32_t c) const;
    // The loaded face of a data name; null when the store does not hold it.
    std::shared_ptr<const LoadedFace> shared(const std::string& data_name) const;

private:
    void rebuild();

    FontDefinitions definitions_;
    std::optional<FontDefinitions> pending_;
    std::uint64_t version_ = 1;
    std::map<std::string, std::shared_ptr<const LoadedFace>> loaded_;
    std::map<std::string, std::vector<std::shared_ptr<const LoadedFace>>> families_;
};

// White space as the PDF export's typesetter reads it.
bool is_white_space(char32_t c);

// Reads a font file whole; none when it cannot be read.
fonts::FontBytes read_font_file(const std::string& path);

// "proportional" and "strong": the built-in Sans regular and bold, each followed by the
// UI's fallback faces (`symbols` then `fallbacks` of the UI's font sources); "monospace":
// the built-in Mono, then the same fallbacks. Files that cannot be read are left out.
FontDefinitions default_definitions(const std::vector<std::string>& fallback_files);
// The same with the UI's font sources: their symbol faces, fallbacks and the icon font.
FontDefinitions default_definitions(const FontSources& sources);

}  // namespace ovisto::desktop::ui::text
