// Flow layout: the paragraphs of one story laid out as one text the story's text area
// can show and hit-test, plus what is drawn beside it (list markers, quote bars). Each
// paragraph is its own layout job (so unchanged paragraphs come from the engine's cache);
// the results are joined and their rows moved into place: indents, alignment, spacing and,
// with a pager, pagination across pages with room kept for footnotes.
//
//   --- data     FlowStyle, Pager, Decoration, Placement, FlowLayout, FontCache
//   --- layout   layout_flow, paragraph_job, push_run, display_atom, position_rows
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/editor/fonts.hpp"
#include "app/editor/geometry.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/document/edit.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::layout {

// --- data

struct FlowStyle {
    std::vector<std::pair<document::edit::Range, ImU32>> marks;  // story offsets, later ones win
    // Height in px of every note by note index; past the end counts 0.
    std::shared_ptr<const std::vector<float>> note_heights;
    float zoom = 1.0f;
};

struct Pager {
    std::vector<std::pair<std::size_t, std::size_t>> note_pages;  // (page, note) per placed reference
    ViewGeometry geometry;
    std::size_t page = 0;
    float body_height = 0;   // px of a page's text area
    float used = 0;          // px used of the current page's text area
    float notes_height = 0;  // px kept on the current page for its footnotes
    ImVec2 origin{0, 0};     // the story's text area in page-grid coordinates
    // By the body's section index: whether that section begins on a new page. A paragraph that
    // ends a section before one that does ends its page, as the export's pages do.
    std::shared_ptr<const std::vector<bool>> section_new_page;
    // (page, section) for each section after the first, from the page on which its pages begin:
    // its new page, or the page after the one a continuous section shares with the one before.
    std::vector<std::pair<std::size_t, std::size_t>> section_pages;
};

// What the end of section `ended` does to the pages (see Pager::section_new_page).
void end_section(Pager& pager, std::size_t ended);

struct FontRef {
    std::string family;
    float size = 0;  // px
    bool operator==(const FontRef&) const = default;
};

struct Marker {
    FontRef font;
    std::string text;
    std::size_t row = 0;  // the paragraph's first row
    float x = 0;          // right edge of the marker
};
struct QuoteBar {
    std::size_t first = 0, end = 0;  // rows of the paragraph
    float x = 0;
};
using Decoration = std::variant<Marker, QuoteBar>;

struct Placement {
    std::vector<std::pair<std::size_t, std::size_t>> notes;  // (offset in the paragraph, note index)
    std::size_t first_row = 0;
    std::size_t row_count = 0;
    float x = 0;  // left indent, px
    float before = 0;
    float after = 0;
};

struct FlowLayout {
    std::vector<Decoration> decorations;
    std::optional<Pager> pager;
    std::shared_ptr<const ui::text::Galley> laid_out;
};

// Font answers of one layout call.
class FontCache {
public:
    explicit FontCache(ui::text::TextSystem& ui) : ui_(ui) {}
    fonts::Resolved resolve(document::Role role, const document::RunStyle& style);
    ui::text::TextFormat format(const document::ParagraphStyle& paragraph, const document::Run& run, ImU32 background,
                                float zoom);

private:
    ui::text::TextSystem& ui_;
    std::map<fonts::FaceRequest, fonts::Resolved> answers_;
};

// --- layout

// A flow laid out once and kept between edits: after a change inside one paragraph (its
// length may change, the paragraph count not), only that paragraph is laid out again and
// every row moved into place, without building the other paragraphs' jobs again.
class KeptFlow {
public:
    KeptFlow();
    ~KeptFlow();
    KeptFlow(KeptFlow&&) noexcept;
    KeptFlow& operator=(KeptFlow&&) noexcept;

    FlowLayout layout;
    std::vector<std::shared_ptr<const ui::text::Galley>> parts;  // one per paragraph

private:
    struct Plans;
    std::unique_ptr<Plans> plans_;
    std::shared_ptr<ui::text::Galley> galley_;  // what layout.laid_out shows
    void decorate();
    void assemble(std::span<const document::Paragraph> paragraphs, const FlowStyle& style, std::optional<Pager> pager,
                  float width);
    friend KeptFlow keep_flow(ui::text::TextSystem&, std::span<const document::Paragraph>, const FlowStyle&,
                              std::optional<Pager>, float);
    friend void relayout_paragraph(KeptFlow&, ui::text::TextSystem&, std::span<const document::Paragraph>, std::size_t,
                                   const FlowStyle&, std::optional<Pager>, float);
};

KeptFlow keep_flow(ui::text::TextSystem& ui, std::span<const document::Paragraph> paragraphs, const FlowStyle& style,
                   std::optional<Pager> pager, float width);
// Paragraph `index` changed; with another paragraph count the whole flow is laid out again.
void relayout_paragraph(KeptFlow& kept, ui::text::TextSystem& ui, std::span<const document::Paragraph> paragraphs,
                        std::size_t index, const FlowStyle& style, std::optional<Pager> pager, float width);

FlowLayout layout_flow(ui::text::TextSystem& ui, std::span<const document::Paragraph> paragraphs, const FlowStyle& style,
                       std::optional<Pager> pager, float width);

// A flow's layout kept by its story from one frame to the next, with what it was made of: the
// same paragraphs, style, pager and width give it back as it is, one paragraph changed lays
// out that one alone; anything else lays the flow out anew. Search marks (story offsets that
// move with every edit before them) always lay it out anew.
// A flow's joined text with its characters counted, as a story's buffer keeps it.
struct CountedText {
    std::string text;
    std::optional<std::size_t> length;
    std::vector<std::size_t> marks;
    bool marks_done = false;
};
struct FlowMemo {
    KeptFlow kept;
    std::vector<document::Paragraph> paragraphs;
    // The joined text of `paragraphs`, left by the frame that laid them out when it changed
    // nothing after: the next frame's buffer starts from it instead of joining them again.
    std::optional<CountedText> text;
    FlowStyle style;
    std::optional<Pager> pager;
    float width = 0;
    bool valid = false;
    std::size_t partial = 0;  // layouts of one paragraph since the memo was made (for tests)
    std::size_t whole = 0;    // layouts of the whole flow
};
// What the caller knows of `paragraphs` against the memo's: nothing (they are compared), or
// that they are the same but for paragraph `changed` when one is given.
struct MemoHint {
    bool known = false;
    std::optional<std::size_t> changed;
};
FlowLayout layout_flow(ui::text::TextSystem& ui, std::span<const document::Paragraph> paragraphs, const FlowStyle& style,
                       std::optional<Pager> pager, float width, FlowMemo& memo, MemoHint hint = {});
ui::text::LayoutJob paragraph_job(FontCache& cache, const document::Paragraph& paragraph, std::size_t offset,
                                  const FlowStyle& style, float width);
// Appends the display text of characters [from, to) of a run with one format.
void push_run(ui::text::LayoutJob& job, const document::Run& run, std::optional<char32_t> atom, std::size_t from,
              std::size_t to, const ui::text::TextFormat& format);
// The one character that shows an object run.
std::optional<char32_t> display_atom(const document::Run& run);
// Moves the joined rows into place; advances the pager when one is given.
void position_rows(ui::text::Galley& galley, std::span<const document::Paragraph> paragraphs,
                   std::span<const Placement> placements, const FlowStyle& style, std::optional<Pager>& pager,
                   float width);

}  // namespace ovisto::desktop::editor::layout
