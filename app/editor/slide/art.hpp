// The slide renderer: one slide view painted into a rectangle of the window (a white page,
// pictures, tables, then text shapes in five outlines), the screen layout of slide tables
// (also used to hit-test cells), and the per-character formats of a text body, which the
// canvas, the thumbnails and the in-place editor share so text looks the same everywhere.
//
// Index: units and small geometry; Styler and text; Grid; pictures; SlideArt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/ui/text/galley.hpp"
#include "core/jobs/jobs.hpp"
#include "core/presentation/chart.hpp"
#include "core/presentation/presentation.hpp"

namespace ovisto::desktop::ui {
class Textures;
}

namespace ovisto::desktop::slide_editor::art {

namespace pres = ovisto::presentation;
namespace text = ui::text;

// --- units and small geometry

inline constexpr double kEmuPerPoint = 12700.0;
// A single line of slide text, times its size: what office programs set whatever the face's
// own ascent and descent.
inline constexpr float kSingleLine = 1.2f;
inline constexpr ImU32 kPage = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kText = IM_COL32(0x1F, 0x23, 0x2B, 255);
inline constexpr ImU32 kCellBorder = IM_COL32(0xB8, 0xBF, 0xC9, 255);
inline constexpr ImU32 kPlaceholderBox = IM_COL32(0xEE, 0xF1, 0xF5, 255);
inline constexpr ImU32 kPlaceholderIcon = IM_COL32(0x8A, 0x93, 0xA1, 255);
inline constexpr ImU32 kHint = IM_COL32(0x9A, 0xA1, 0xAD, 255);
// A body drawn smaller than this (by its trailing format) is left out.
inline constexpr float kSmallestText = 1.5f;
inline constexpr float kTableTextSize = 18.0f;

ImU32 to_u32(const pres::Rgb& c);
// The size a text shape's runs fall back to: its own, else its role's (44, 24, 18).
float default_size(const pres::TextShape& shape);
float role_size(pres::PlaceholderRole role);
// Corner radius of a rounded rectangle drawn `width` × `height` points: a sixth of the
// shorter side, whole points, at most 255.
float round_rect_radius(float width, float height);

// A right arrow inside a frame: the shaft half as tall as the frame, the head as long as
// half the frame's shorter side.
struct Arrow {
    ImVec2 shaft_min, shaft_max;
    std::array<ImVec2, 3> head;
    std::array<ImVec2, 7> outline;
    float head_length = 0;
};
Arrow right_arrow(ImVec2 min, ImVec2 max);

// Thumbnail size for a deck of `size` EMU: 160 wide, the deck's ratio (90 high without one).
ImVec2 thumbnail_size(std::pair<std::int64_t, std::int64_t> size);
// The same, narrowed (ratio kept) so that it fits `width` points; never below 16 wide.
ImVec2 thumbnail_size(std::pair<std::int64_t, std::int64_t> size, float width);

// --- Styler and text

// One character's look; everything else keeps the text engine's defaults.
// A run that names a face (its own, else `face`, its paragraph's) is set in the font
// catalogue's face for it: the face itself when installed, else its metric twin or the
// built-in face of its kind (a serif for a serif); the UI's faces until the text engine has it.
text::TextFormat char_format(const pres::TextRunStyle& style, ImU32 default_color, float default_size, double scale,
                             std::optional<float> minimum, std::optional<document::Symbol> face = std::nullopt);

struct Styler {
    text::TextFormat trailing;  // for characters past the end of `formats`
    std::vector<text::TextFormat> formats;  // one per character of the body's text
    std::vector<std::uint8_t> levels;       // per paragraph
    // Per paragraph, its own alignment; none keeps the body's.
    std::vector<std::optional<pres::TextAlign>> aligns;
    // Per paragraph, where its lines start (screen points): the first, then the others. Those
    // without a margin of their own start their first line at their level's indent, the others
    // at the left edge; with any margin, each paragraph is laid out apart (lay_out).
    std::vector<std::pair<float, float>> starts;
    bool margins = false;
    // Per paragraph, the space before and after it (screen points); with any, each paragraph
    // is laid out apart, as with margins. The first paragraph's space before is not drawn, as
    // office programs leave it at the top of a frame.
    std::vector<std::pair<float, float>> gaps;
    bool spaced = false;
    // Per paragraph whose bullet or number hangs before its margin: the bytes of the label
    // its text starts with (its label and a space), and the room the label hangs in (screen
    // points); the text after it then starts at the margin, as office programs set it.
    std::vector<std::pair<std::size_t, float>> hangs;
    float indent = 0;                       // screen points per list level

    // `minimum` raises every screen size to at least that (the in-place editor's 13).
    // A single line is 1.2 times its size, as office programs count it for any face; a
    // shape's `line_reduction` comes off each line's share of it and off points as a share.
    static Styler make(const std::vector<pres::TextParagraph>& paragraphs, ImU32 default_color, float default_size,
                       double scale, std::optional<float> minimum = std::nullopt, float line_reduction = 0.0f);
    // The text cut into sections of one format, each paragraph's first section indented by
    // its level; wraps at `width` (at least 1).
    text::LayoutJob job(std::string_view text, float width) const;
};

// Paragraph texts joined with "\n", the text a Styler's formats count.
std::string paragraphs_text(const std::vector<pres::TextParagraph>& paragraphs);

// A laid-out text with its rows placed for the alignment within `width`: each paragraph's
// own from `paragraphs` where it has one, else `align`.
std::shared_ptr<const text::Galley> aligned(std::shared_ptr<const text::Galley> galley, pres::TextAlign align,
                                            float width,
                                            const std::vector<std::optional<pres::TextAlign>>& paragraphs = {});
// The paragraphs as the slide shows them: numbering labels before their text, runs in capitals
// where they are shown so. What the renderer lays out; the editor edits the paragraphs as they are.
std::vector<pres::TextParagraph> shown_paragraphs(const std::vector<pres::TextParagraph>& paragraphs);
// Lays `text` out with the styler and the current text engine, aligned within `width`.
std::shared_ptr<const text::Galley> lay_out(const Styler& styler, std::string_view text, pres::TextAlign align,
                                            float width);

// Horizontal and vertical text insets of DrawingML, 0.1 and 0.05 inch.
inline constexpr double kInsetX = 91440.0;
inline constexpr double kInsetY = 45720.0;

// Where text sits in a frame: the inner rectangle and the laid-out text's top-left corner.
struct TextPlacement {
    ImVec2 inner_min, inner_max;
    ImVec2 origin;
    std::shared_ptr<const text::Galley> galley;
};
std::optional<TextPlacement> place_text(ImVec2 min, ImVec2 max, const Styler& styler, std::string_view text,
                                        pres::TextAlign align, double scale, pres::TextAnchor anchor);
// Lays the text out in the frame and draws it clipped to the current clip and, unless told
// otherwise, to the frame.
void paint_text(ImDrawList& draw, ImVec2 min, ImVec2 max, const Styler& styler, std::string_view text,
                pres::TextAlign align, double scale, pres::TextAnchor anchor, bool frame_clip = true);
// A shape's text as the file fits it: sizes times its font scale, lines its spacing reduction
// closer (a line is 1.2 times its size, as office programs count single spacing).
Styler fitted(const pres::TextShape& shape, ImU32 color, float default_size, double scale);
// An empty placeholder's hint in the frame, at `size` screen points or smaller, so that every
// line and word of it lies inside: a prompt is made smaller rather than cut at the frame. None
// when it would not fit even at the smallest size drawn.
std::optional<Styler> hint_styler(ImVec2 min, ImVec2 max, std::string_view hint, float size, pres::TextAlign align,
                                  double scale);

// --- Grid

struct Grid {
    std::vector<float> xs;  // column edges
    std::vector<float> ys;  // row edges

    static std::optional<Grid> make(const pres::SlideTable& table, ImVec2 slide_min, ImVec2 slide_max,
                                    std::int64_t cx);
    // The first cell holding the point, edges included: (row, column).
    std::optional<std::pair<std::size_t, std::size_t>> hit(const pres::SlideTable& table, ImVec2 point) const;
    std::optional<std::pair<ImVec2, ImVec2>> cell(const pres::SlideTable& table, std::size_t row,
                                                  std::size_t column) const;
};

// The colour of a gradient at `t` along it, [0, 1], between its stops.
pres::Rgb gradient_colour(const pres::Slide::Gradient& gradient, float t);
// Fills [min, max] with a linear gradient along its angle.
void paint_gradient(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::Slide::Gradient& gradient);

// Fills a polygon of any shape (even-odd), a row of pixels at a time within the current clip.
void fill_polygon(ImDrawList& draw, const std::vector<ImVec2>& points, ImU32 colour);

// --- pictures

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, WebP, Bmp, Other };
ImageFormat sniff_image(std::string_view bytes);

// The pictures of one editor: part bytes as read (none: missing or not displayable), and
// their textures, decoded in jobs so no frame waits on a large picture.
struct PictureCache {
    struct Decoded {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
    };
    struct Entry;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bytes;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> textures;
    // Set by the editor each frame; without them pictures stay placeholders.
    JobRunner* runner = nullptr;
    ui::Textures* uploads = nullptr;
    std::size_t decodes_started = 0;

    // The bytes of a displayable picture part, read once.
    std::shared_ptr<const std::string> lookup(pres::Presentation& deck, const std::string& part);
    // The picture's texture once decoded; starts the decode on first use.
    ImTextureID texture(const std::string& part, const std::shared_ptr<const std::string>& bytes);
    // Whether the picture is as it will stay: looked up and not displayable, or its decode ended.
    bool settled(const std::string& part) const;

    // Charts read from their parts with their slide's palette, once; none for a part that is
    // missing or no chart.
    std::map<std::string, std::shared_ptr<const pres::chart::Chart>, std::less<>> charts;
    const pres::chart::Chart* chart(pres::Presentation& deck, const std::string& part, const pres::Slide& slide);
};

// A chart drawn from the values its part caches, into [min, max]; `scale` is screen points
// per EMU. Draws nothing for a chart without plots it knows.
void paint_chart(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::chart::Chart& chart, double scale);

// --- SlideArt

// What only the canvas adds: the text being edited (left out, the editor draws it) and the
// hints of empty placeholders.
struct Overlay {
    std::optional<pres::edit::TextTarget> editing;
    std::string title_hint;
    std::string body_hint;
    std::string other_hint;
};

struct SlideArt {
    pres::Presentation& deck;
    PictureCache& images;
    std::uint64_t editor_id = 0;

    // Draws the slide into [min, max]; the caller has clipped `draw` to it.
    void paint(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::Slide& slide, const Overlay* overlay) const;

private:
    void paint_object(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::SlideObject& object,
                      const pres::Slide* slide = nullptr, double scale = 0) const;
    void paint_table(ImDrawList& draw, ImVec2 min, ImVec2 max, std::size_t index, const pres::SlideTable& table,
                     double scale, const Overlay* overlay) const;
    void paint_shape(ImDrawList& draw, ImVec2 min, ImVec2 max, std::size_t index, const pres::TextShape& shape,
                     double scale, const Overlay* overlay) const;
};

// The icon of an object kind's placeholder.
char32_t object_icon(pres::ObjectKind kind);

}  // namespace ovisto::desktop::slide_editor::art
