// The typesetter of the PDF export: one paragraph into finished lines. Runs are split
// into words, spaces, breaks and inline images; every character is one glyph of the face
// that covers it, measured at its advance, so the widths measured here are exactly those the
// PDF declares; text whose letters join (Arabic) is measured as the shaper joins it, as it is
// drawn. Lines are filled greedily, aligned and justified, and a
// list item's marker hangs before its first line. No notion of pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/pdf_export/faces.hpp"

namespace ovisto::document::pdf_export {

enum class PageField : std::uint8_t { None, Number, Count };

struct Look {
    FaceIndex face = 0;
    float size = 11;       // drawn size (superscript and subscript already reduced)
    float line_size = 11;  // nominal size: drives the line height
    float shift = 0;       // baseline offset: negative raises
    Rgb color;
    std::optional<Rgb> highlight;
    std::optional<Symbol> link;
    bool bold = false;
    bool underline = false;
    bool strike = false;
    PageField field = PageField::None;

    bool operator==(const Look&) const = default;
};

struct Piece {
    std::string text;
    Look look;
    float x = 0;
    float width = 0;
    bool stretchable = false;  // holds inter-word space
    // Its text, in reading order, is drawn from right to left.
    bool right_to_left = false;
};

struct LineImage {
    std::size_t image = 0;
    float x = 0, width = 0, height = 0;
};

struct Line {
    std::vector<Piece> pieces;
    std::vector<LineImage> images;
    std::vector<std::size_t> notes;
    float x_offset = 0;
    float available = 0;
    float width = 0;
    float baseline = 0;
    float height = 0;
    Role role;
    bool page_after = false;  // a page break ends it
};

struct PageFields {
    std::uint32_t number = 1;
    std::uint32_t count = 1;
    std::string text(PageField kind) const;
};

struct TypesetContext {
    std::optional<PageFields> fields;
    std::optional<float> default_size;
    float image_limit = 1e9f;
};

// An endnote's mark: i, ii, iii...
std::string endnote_mark(std::size_t index);

class Typesetter {
public:
    Typesetter(FaceSet faces, const Document& doc) : faces_(std::move(faces)), doc_(&doc) {}

    Look look(Role role, const RunStyle& style);
    struct Part {
        std::string text;
        Look look;
    };
    // The text cut where the drawing face changes.
    std::vector<Part> parts(std::string_view text, const Look& look);
    float width(std::string_view text, const Look& look);

    std::vector<Line> paragraph_lines(const Paragraph& p, bool numbered, std::size_t number, const TypesetContext& ctx,
                                      float width);
    std::vector<Line> note_lines(std::size_t note, const TypesetContext& ctx, float width);
    // A note's lines with `label` as its mark.
    std::vector<Line> note_lines(const Note& note, const std::string& label, const TypesetContext& ctx, float width);

    FaceSet& faces() { return faces_; }
    FaceSet take_faces() { return std::move(faces_); }
    const Document& document() const { return *doc_; }

private:
    FaceSet faces_;
    const Document* doc_;
};

}  // namespace ovisto::document::pdf_export
