// core/fonts: the font catalogue and the face reader shared by the PDF export and the editors.
// The catalogue turns a family name taken from a document into the bytes of one concrete
// TrueType face: a system face through fontconfig's list of installed fonts, else one of
// the nine built-in Noto faces, so every request ends in a usable face.
//
//   --- values      Generic, Face
//   --- catalogue   FontCatalog, bundled
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::fonts {

// --- values

enum class Generic : std::uint8_t {
    Sans,
    Serif,
    Mono,
};

// "Noto Sans", "Noto Serif", "Noto Sans Mono".
std::string_view builtin_family(Generic generic);
// The generic family a name suggests: monospace keywords first, then "sans", then the
// serif keywords, else Sans.
Generic guess(std::string_view family);

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One resolved face; cheap to copy apart from the shared bytes.
struct Face {
    std::string family;  // as the caller asked for it (a built-in face: its built-in name)
    FontBytes data;      // the whole file: one font, or the whole collection
    std::uint32_t index = 0;
    bool bold = false;              // the face itself is bold
    bool italic = false;            // italic was asked for
    bool synthetic_italic = false;  // asked for italic, the face is upright: slant it
    bool built_in = false;

    // "family|bold|italic|index", bold and italic as 0 or 1.
    std::string key() const;
    std::span<const std::uint8_t> bytes() const;
};

// --- catalogue

// One installed face as the catalogue keeps it, copied out of fontconfig once.
struct SystemFace {
    std::filesystem::path file;
    std::uint32_t index = 0;
    std::vector<std::string> families;  // the first is the face's own
    int weight = 400;                   // CSS weight
    int width = 100;                    // percent of normal
    enum class Style : std::uint8_t { Normal, Italic, Oblique } style = Style::Normal;
};

// Immutable after construction: read by the UI thread and job threads without locks.
class FontCatalog {
public:
    // The process-wide catalogue, built on first use (concurrent first callers wait).
    static const FontCatalog& shared();
    // A new catalogue of the system's installed fonts.
    static FontCatalog system();
    // A catalogue of exactly these faces (tests, and machines without fontconfig).
    static FontCatalog of(std::vector<SystemFace> faces);

    // Never fails: an installed face of the family, else of its metric twin, else a built-in
    // face of the generic family the name suggests.
    Face face(std::optional<std::string_view> family, bool bold, bool italic) const;
    // The names for font pickers: the three built-in names, then the system's, sorted.
    std::vector<std::string> families() const;
    // The best face of exactly this family (CSS matching within it), or none.
    std::optional<Face> system_face(std::string_view family, bool bold, bool italic) const;
    // The best face of an installed family metric-compatible with this one (Liberation Serif
    // for Times New Roman, Carlito for Calibri), named as that family; none when no twin is.
    std::optional<Face> metric_twin(std::string_view family, bool bold, bool italic) const;
    // A system face of this catalogue that has `c`, for text no chosen face can draw: of the
    // Noto Sans families first, then other Noto ones, then any; none when no installed face has it.
    std::optional<Face> covering(char32_t c, bool bold, bool italic) const;

    const std::vector<SystemFace>& faces() const { return faces_; }

private:
    std::vector<SystemFace> faces_;
};

// The families whose faces have the same metrics as this one's, this one among them, in the
// order a stand-in is preferred; empty when it has no known twin.
std::span<const std::string_view> metric_twins(std::string_view family);

// The built-in face of a generic family in a style; every call reads a fresh copy of the
// bytes. The data is empty when the program's fonts are missing (a broken installation).
Face bundled(Generic generic, bool bold, bool italic);

// Where the built-in faces are read from: the resources' "fonts" folder unless set here
// (the shell sets it from its paths; tests from the build tree).
void set_builtin_dir(std::filesystem::path dir);
std::filesystem::path builtin_dir();
// The file name of the built-in face of a generic family in a style.
std::string_view builtin_file(Generic generic, bool bold, bool italic);

}  // namespace ovisto::fonts
