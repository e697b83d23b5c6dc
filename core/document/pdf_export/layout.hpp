// Pagination of a whole document for the PDF export: lines stacked down the page body,
// tables row by row with cell borders, notes at the foot of the page that refers to them,
// header and footer bands on every page. The result is, per page, a flat list of drawing
// items in page coordinates (origin top-left, y downwards).
#pragma once

#include <chrono>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/pdf_export/typeset.hpp"

namespace ovisto::document::pdf_export {

struct TextItem {
    std::string text;  // in reading order
    Look look;
    float x = 0, y = 0;  // baseline start
    bool right_to_left = false;
};
struct FillRect {
    float x0, y0, x1, y1;
    Rgb color;
};
struct StrokeRect {
    float x0, y0, x1, y1, width;
    Rgb color;
};
struct LineItem {
    float x0, y0, x1, y1, width;
    Rgb color;
};
struct ImageItem {
    float x0, y0, x1, y1;
    std::size_t image;
};
struct LinkItem {
    float x0, y0, x1, y1;
    Symbol target;
};
using Item = std::variant<TextItem, FillRect, StrokeRect, LineItem, ImageItem, LinkItem>;
using Page = std::vector<Item>;

// The page (from 1) each bookmark's paragraph begins on.
using BookmarkPages = std::unordered_map<std::string, std::size_t>;

class Layout {
public:
    // Page references show the pages of `pages` where it has their bookmark (their source's
    // number otherwise).
    Layout(Typesetter typesetter, const PageSetup& setup, BookmarkPages pages = {});

    // Consumes the layout: the pages and the faces they use.
    std::pair<std::vector<Page>, FaceSet> run() &&;

    void paragraph(const Paragraph& p, std::vector<std::size_t>& counters);
    void table(const Table& t);
    std::pair<std::size_t, float> place(const std::vector<std::size_t>& notes, float height);
    void attach(std::vector<Line> lines);
    struct Stacked {
        std::vector<std::pair<float, Line>> lines;
        // Lines set in from the left edge (a table's cells): where each starts, from the top left.
        struct Shifted {
            float x, y;
            Line line;
        };
        std::vector<Shifted> shifted;
        float height = 0;
    };
    // A header's or footer's paragraphs with its `tables`, which set out the kept objects that
    // hold them.
    Stacked stack(const std::vector<Paragraph>& paragraphs, const TypesetContext& ctx, float width,
                  const std::vector<StoryTable>* tables = nullptr);

    float body_height() const { return body_height_; }
    float content_width() const;
    // The page settings of each page `run` made, by the section it belongs to.
    const std::vector<PageSetup>& page_setups() const { return page_setups_; }
    // After `run`: where the bookmarks landed, and whether a page reference showed another
    // number than that (laying out again with these pages mends it).
    const BookmarkPages& bookmark_pages() const { return landed_; }
    bool page_refs_stale() const;
    // The time date fields show (the time of laying out unless set).
    void set_now(std::chrono::system_clock::time_point now) { now_ = now; }

private:
    Page& page_items(std::size_t page);
    void new_page();
    // The section of this index in the document's list (the last is the document's own).
    const Section& section(std::size_t index) const;
    // Moves on to the section after a paragraph that ends one.
    void next_section(std::size_t ended);

    Typesetter ts_;
    PageSetup setup_;
    std::vector<Page> pages_;
    std::vector<std::vector<Line>> page_notes_;
    std::vector<Line> pending_;
    std::size_t page_ = 0;
    float body_height_;
    float y_ = 0;
    float notes_height_ = 0;
    const Paragraph* previous_ = nullptr;  // the paragraph just placed, while nothing else came after it
    std::size_t section_ = 0;                // in effect for pages begun from now on
    std::vector<std::size_t> page_section_;  // by page
    std::vector<PageSetup> page_setups_;
    BookmarkPages pages_of_;  // given
    BookmarkPages landed_;
    std::vector<std::pair<std::string, std::string>> shown_refs_;  // bookmark, the number shown
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// The paragraph with its date fields showing `now`; none when it has none.
std::optional<Paragraph> with_dates(const Paragraph& p, std::chrono::system_clock::time_point now);

// The paragraph with its page references showing the pages of `pages` (only those whose
// source number still stands where it stood, in one run of text).
Paragraph with_pages(const Paragraph& p, const BookmarkPages& pages);

// The items of one typeset line whose top-left corner is at (x, y).
void emit(const FaceSet& faces, Page& items, const Line& line, float x, float y);

// List numbering of one sequence of paragraphs: (numbered, number) of this paragraph.
std::pair<bool, std::size_t> count_list(const Paragraph& p, std::vector<std::size_t>& counters);

}  // namespace ovisto::document::pdf_export
