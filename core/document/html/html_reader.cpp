/*
 * Builds a Document from HTML in one pass over the tokens. Start tags push an Element holding the
 * formatting in force, text goes into the open paragraph with the style on top of the stack, and
 * pop_to undoes elements and finishes what they opened. A finished paragraph goes to the open
 * table cell, to the footnote being defined, or to the document's blocks. Note references hold
 * label ids during the pass, and NoteLabels::resolve must run once at the end to turn them into
 * note indexes. The data URI, Base64 and run-joining helpers at the end don't depend on the
 * reader's state.
 */
#include <algorithm>
#include <charconv>
#include <span>

#include "core/base/ascii.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::document::html {

namespace {

// U+2028 LINE SEPARATOR in UTF-8. A break inside a paragraph is stored as this character in the
// run's text.
constexpr std::string_view kLineBreak = "\xE2\x80\xA8";

// Starting or ending one of these ends the paragraph in progress. Other names, such as "span", "a"
// or "dl", leave it open.
constexpr std::string_view kBlockNames[] = {
    "html", "body",  "p",     "div",     "h1",      "h2",     "h3",         "h4",   "h5",
    "h6",   "ul",    "ol",    "li",      "table",   "thead",  "tbody",      "tfoot", "tr",
    "td",   "th",    "blockquote", "pre", "section", "article", "header",   "footer", "main",
    "nav",  "aside", "figure", "figcaption", "address", "dt", "dd",
};

bool is_block(std::string_view name) {
    return std::find(std::begin(kBlockNames), std::end(kBlockNames), name) != std::end(kBlockNames);
}

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Compares whole words, with case: class="title big" has the word "title", class="subtitle" does
// not.
bool has_class(const Tag& tag, std::string_view word) {
    auto cls = tag.attr("class");
    if (!cls) return false;
    std::string_view rest = *cls;
    while (!rest.empty()) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !is_space(rest[n])) ++n;
        if (n > 0 && rest.substr(0, n) == word) return true;
        rest.remove_prefix(n);
    }
    return false;
}

// An unsigned count with an optional "+"; absent, invalid and 0 give 1.
std::size_t read_count(std::optional<std::string_view> text) {
    if (!text) return 1;
    std::string_view t = trim(*text);
    if (t.starts_with("+")) t.remove_prefix(1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n == 0) return 1;
    return n;
}

// The "width" or "height" of an element: its last declaration, else its attribute, above 0.
std::optional<float> dimension(const Declarations& d, const Tag& tag, std::string_view name) {
    if (auto v = last_value(d, name)) {
        // A declaration that is unreadable or not above 0 falls through to the attribute instead
        // of ending the search.
        if (auto len = parse_signed_length(*v); len && *len > 0) return len;
    }
    if (auto v = tag.attr(name)) {
        if (auto len = parse_signed_length(*v); len && *len > 0) return len;
    }
    return std::nullopt;
}

// One open tag. The style and revision are complete, with the parent's values already copied in,
// so popping the entry restores the parent's formatting. The optional paragraph properties hold
// only what this element sets itself; new_paragraph searches the stack for the rest.
struct Element {
    std::string name;
    RunStyle style;
    std::optional<float> space_before, space_after, line_height;
    std::optional<float> indent_left, indent_right, indent_first;
    std::optional<Revision> revision;
    std::optional<Role> role;
    bool page_break_after = false;
    // Set for links to and from footnotes, whose text is dropped while they are open.
    bool note_link = false;
    std::optional<Align> align;
};

// A paragraph being filled. An explicit one was opened by a tag, and owner is that element's index
// in the stack; it is kept even when empty if it is still open when its owner closes. An implicit
// one was opened by loose content, and its owner has no meaning.
struct OpenParagraph {
    Paragraph paragraph;
    bool is_explicit = false;
    std::size_t owner = 0;
};

struct TableState {
    Table table;
    // The paragraphs and column span of the open cell; empty between cells.
    std::optional<std::pair<std::vector<Paragraph>, std::size_t>> cell;
    // Grid columns the current row's cells cover, and the grid cells all spans of the table
    // cover: a span clamps to the columns left in its row and to the table's cell cap.
    std::uint64_t column = 0;
    // Counts over the whole table, whereas column starts again with each row.
    std::uint64_t span_cells = 0;
};

// Collapsed white space not yet written, with the formatting in force where it stood.
struct Pending {
    RunStyle style;
    std::optional<Revision> revision;
};

// Serves a single read: the results are moved out of the members at the end. The stack, the open
// paragraph and the open tables move together, so elements should be popped only through pop_to,
// which keeps them in step.
class Reader {
public:
    Document read(std::string_view text);

private:
    const RunStyle& style() const { return stack_.empty() ? default_style_ : stack_.back().style; }
    const std::optional<Revision>& revision() const { return stack_.empty() ? no_revision_ : stack_.back().revision; }

    // Loose content, such as text directly in a "div", opens an implicit paragraph here.
    Paragraph& paragraph() {
        if (!open_) open_ = OpenParagraph{new_paragraph(), false, 0};
        return open_->paragraph;
    }
    // The space is written only once something follows it, so a paragraph gets no trailing space.
    // finish_paragraph clears the pending space, so it can't leak into the next paragraph.
    void write_pending_space() {
        if (!pending_) return;
        Pending p = std::move(*pending_);
        pending_.reset();
        push_revised(paragraph().runs, " ", p.style, p.revision);
    }
    void literal(std::string_view text) {
        write_pending_space();
        push_revised(paragraph().runs, text, style(), revision());
    }
    void line_break() {
        // White space in front of a line break is dropped; text() drops what follows the break.
        pending_.reset();
        push_revised(paragraph().runs, kLineBreak, style(), revision());
    }

    void text(std::string_view t);
    void start(const Tag& tag);
    void pop_to(std::size_t depth);
    void finish_paragraph(bool force);
    Paragraph new_paragraph() const;
    void image(const Tag& tag);
    void column(const Tag& tag);
    void implied_closes(std::string_view name);
    void start_row();
    void start_cell(const Tag& tag);
    void end_cell();
    void end_table();

    std::vector<Element> stack_;
    std::optional<OpenParagraph> open_;
    std::vector<Block> blocks_;
    std::vector<Image> images_;
    std::vector<TableState> tables_;
    NoteLabels labels_;
    // A count, not a flag, because "pre" elements can nest.
    std::size_t pre_depth_ = 0;
    std::optional<Pending> pending_;
    // Stack index of the element that opened the footnotes section; pop_to clears it when that
    // element goes.
    std::optional<std::size_t> footnotes_depth_;
    std::size_t note_links_ = 0;  // entries of the stack with the note-link flag
    RunStyle default_style_;
    std::optional<Revision> no_revision_;
};

Document Reader::read(std::string_view input) {
    Tokenizer tokens(input);
    bool head = false;
    while (auto token = tokens.next()) {
        if (auto* tag = std::get_if<Tag>(&*token)) {
            if (tag->name == "head") {
                head = true;
                continue;
            }
            // The end tag of "head" may be left out, so "body" ends the head as well.
            if (tag->name == "body") head = false;
            if (head) continue;
            start(*tag);
        } else if (auto* end = std::get_if<EndTag>(&*token)) {
            if (end->name == "head") {
                head = false;
                continue;
            }
            if (head) continue;
            // Looks for the innermost open element of that name and closes everything inside it
            // too: with "p", "b", "i" open, an end tag for "b" also closes "i". An end tag that
            // matches nothing is ignored.
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].name == end->name) {
                    pop_to(i);
                    break;
                }
            }
        } else if (!head && note_links_ == 0) {
            text(std::get<TextToken>(*token).text);
        }
    }
    pop_to(0);
    finish_paragraph(false);
    while (!tables_.empty()) end_table();
    Document document;
    // Must come before the blocks are moved out, because resolve rewrites the references inside
    // them.
    document.notes = std::move(labels_).resolve(blocks_);
    document.blocks = std::move(blocks_);
    document.images = std::move(images_);
    return document;
}

void Reader::text(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '&') {
            // A decoded character goes through literal and so is not collapsed, even if it is a
            // space. An ampersand that starts no reference is kept as an ampersand.
            if (auto ref = decode_entity(t.substr(i))) {
                literal(ref->text);
                i += ref->length;
            } else {
                literal("&");
                ++i;
            }
            continue;
        }
        if (pre_depth_ > 0) {
            if (c == '\n') {
                line_break();
                ++i;
                continue;
            }
            // Carriage returns are skipped, so "\r\n" makes one break and not two.
            if (c == '\r') {
                ++i;
                continue;
            }
        } else if (is_space(c)) {
            // White space counts only after content: none is kept at the start of a paragraph or
            // just after a line break. In a row of spaces each one overwrites the pending entry,
            // so "a \n b" gets a single space.
            if (open_ && !open_->paragraph.runs.empty() &&
                !open_->paragraph.runs.back().text.str().ends_with(kLineBreak)) {
                pending_ = Pending{style(), revision()};
            }
            ++i;
            continue;
        }
        // A stretch of ordinary characters goes in at once.
        std::size_t j = i + 1;
        while (j < t.size() && t[j] != '&' && (pre_depth_ > 0 ? (t[j] != '\n' && t[j] != '\r') : !is_space(t[j]))) {
            ++j;
        }
        literal(t.substr(i, j - i));
        i = j;
    }
}

Paragraph Reader::new_paragraph() const {
    Paragraph p;
    auto& s = p.style;
    bool role = false, align = false, lh = false, sb = false, sa = false, il = false, ir = false, fi = false;
    // Walks from the innermost element outwards, and the first element that sets a property
    // decides it. Indents therefore don't add up: margin-left 40px inside margin-left 20px gives
    // 30 points, not 45.
    for (std::size_t k = stack_.size(); k-- > 0;) {
        const Element& e = stack_[k];
        if (!role && e.role) s.role = *e.role, role = true;
        if (!align && e.align) s.align = *e.align, align = true;
        if (!lh && e.line_height) s.line_height = e.line_height, lh = true;
        if (!sb && e.space_before) s.space_before = e.space_before, sb = true;
        if (!sa && e.space_after) s.space_after = e.space_after, sa = true;
        if (!il && e.indent_left) s.indent_left = *e.indent_left, il = true;
        if (!ir && e.indent_right) s.indent_right = *e.indent_right, ir = true;
        if (!fi && e.indent_first) s.indent_first = *e.indent_first, fi = true;
    }
    // Inside the footnotes section "li" marks a note rather than a list item, so no list
    // formatting is given there.
    if (!footnotes_depth_) {
        for (std::size_t k = stack_.size(); k-- > 0;) {
            if (stack_[k].name != "li") continue;
            std::size_t lists = 0;
            std::optional<bool> numbered;
            // Counts the lists around the innermost "li"; the nearest one decides the kind. For
            // ul, li, ol, li the count is 2, which makes a numbered item at level 1. An "li"
            // outside any list is a bullet at level 0.
            for (std::size_t j = k; j-- > 0;) {
                if (stack_[j].name == "ul" || stack_[j].name == "ol") {
                    ++lists;
                    if (!numbered) numbered = stack_[j].name == "ol";
                }
            }
            auto level = static_cast<std::uint8_t>(std::min<std::size_t>(lists == 0 ? 0 : lists - 1, 255));
            s.list = ListItem{numbered.value_or(false) ? ListKind::Numbered : ListKind::Bullet, level};
            break;
        }
    }
    return p;
}

void Reader::finish_paragraph(bool force) {
    pending_.reset();
    if (!open_) return;
    Paragraph p = std::move(open_->paragraph);
    open_.reset();
    // Empty paragraphs survive only when forced. For an "li" that holds just a "p", the item's own
    // paragraph is dropped when the "p" starts, leaving one paragraph and not two.
    if (!force && p.runs.empty()) return;
    // The open cell comes first, then the note. With a table open but no cell, text outside the
    // notes goes to the blocks, ahead of the table, which is added only when it ends.
    if (!tables_.empty() && tables_.back().cell) {
        tables_.back().cell->first.push_back(std::move(p));
    } else if (footnotes_depth_) {
        // Paragraphs in the footnotes section before its first "li" have no note to go to and are
        // dropped.
        if (auto* paragraphs = labels_.current()) paragraphs->push_back(std::move(p));
    } else {
        blocks_.emplace_back(std::move(p));
    }
}

// Closes elements from the top until depth entries are left. For each one the paragraph is
// finished first, while the cell or footnotes section it belongs to is still open; the other order
// would send the last paragraph of a cell or note elsewhere.
void Reader::pop_to(std::size_t depth) {
    while (stack_.size() > depth) {
        Element e = std::move(stack_.back());
        stack_.pop_back();
        // After the pop the size equals the index the element had, which is what owner and
        // footnotes_depth_ hold.
        std::size_t index = stack_.size();
        if (e.note_link) --note_links_;
        if (open_ && open_->is_explicit && open_->owner == index) {
            finish_paragraph(true);
        } else if (is_block(e.name)) {
            finish_paragraph(false);
        }
        if (footnotes_depth_ == index) footnotes_depth_.reset();
        if (e.name == "pre") {
            if (pre_depth_ > 0) --pre_depth_;
        } else if (e.name == "table") {
            end_table();
        } else if (e.name == "td" || e.name == "th") {
            end_cell();
        }
        if (e.page_break_after) {
            finish_paragraph(false);
            // Runs after end_table, so a break asked for by an outermost table follows it. Inside
            // a table the break is left out.
            if (tables_.empty()) blocks_.emplace_back(PageBreak{});
        }
    }
}

// Closes elements whose end tag was left out. The search goes outwards to the nearest stop and
// pops from the outermost target found on the way, along with everything inside it. The stops
// protect outer structures: for table, tr, td, table, tr, td a new "tr" closes the inner row only,
// because the inner "table" ends the search.
void Reader::implied_closes(std::string_view name) {
    using Names = std::span<const std::string_view>;
    static constexpr std::string_view kLi[] = {"li"}, kLists[] = {"ul", "ol"}, kCells[] = {"td", "th"},
                                      kRowStops[] = {"tr", "table"}, kRowParts[] = {"tr", "td", "th"},
                                      kTable[] = {"table"}, kTerms[] = {"dt", "dd"}, kDl[] = {"dl"}, kP[] = {"p"},
                                      kListStops[] = {"li", "td", "th", "body"},
                                      kBlockStops[] = {"td", "th", "li", "div", "table", "blockquote", "body"};
    Names targets, stops;
    if (name == "li") {
        targets = kLi, stops = kLists;
    } else if (name == "td" || name == "th") {
        targets = kCells, stops = kRowStops;
    } else if (name == "tr") {
        targets = kRowParts, stops = kTable;
    } else if (name == "dt" || name == "dd") {
        targets = kTerms, stops = kDl;
    } else if (name == "ul" || name == "ol") {
        targets = kP, stops = kListStops;
    } else if (is_block(name)) {
        targets = kP, stops = kBlockStops;
    } else {
        return;
    }
    auto in = [](Names list, std::string_view n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    std::optional<std::size_t> outermost;
    for (std::size_t k = stack_.size(); k-- > 0;) {
        // The stop is tested before the target, so nothing at or beyond it can be chosen.
        if (in(stops, stack_[k].name)) break;
        if (in(targets, stack_[k].name)) outermost = k;
    }
    if (outermost) pop_to(*outermost);
}

void Reader::image(const Tag& tag) {
    write_pending_space();
    Declarations d;
    if (auto s = tag.attr("style")) d = parse_css(*s);
    Run run;
    run.text = chars::kObject;
    bool embedded = false;
    if (auto uri = parse_data_uri(tag.attr("src").value_or(""))) {
        // Measured before the bytes are moved into the image. An image whose size can't be read is
        // still embedded; the product is taken in 64 bits to keep large dimensions from wrapping.
        auto size = image_pixel_size(uri->first);
        // An image that claims more pixels than we would ever decode stays markup.
        if (!size || std::uint64_t{size->width} * size->height <= limits::kImageMaxDeclaredPixels) {
            Image img = Image::from_data(SharedBytes(std::move(uri->first)), std::move(uri->second));
            if (auto w = dimension(d, tag, "width")) img.width = *w;
            if (auto h = dimension(d, tag, "height")) img.height = *h;
            images_.push_back(std::move(img));
            // The run refers to the image by its position in images_, so that list may only be
            // appended to during the pass.
            run.image = images_.size() - 1;
            embedded = true;
        }
    }
    if (!embedded) {
        // Kept as written; nothing is fetched.
        run.native = Native{DocFormat::Html, std::string(tag.source), std::string(tag.attr("alt").value_or(""))};
    }
    paragraph().runs.push_back(std::move(run));
}

void Reader::column(const Tag& tag) {
    if (tables_.empty()) return;
    Declarations d;
    if (auto s = tag.attr("style")) d = parse_css(*s);
    auto w = dimension(d, tag, "width");
    // A "col" without a usable width adds no entry. The widths then usually don't match the grid,
    // and end_table discards them all.
    if (!w) return;
    std::size_t n = read_count(tag.attr("span"));
    auto& widths = tables_.back().table.widths;
    // Widths past any grid a table may have only make them mismatch; cap the copies.
    const std::size_t room =
        limits::kTableMaxColumns + 1 - std::min<std::size_t>(widths.size(), limits::kTableMaxColumns + 1);
    widths.insert(widths.end(), std::min(n, room), *w);
}

void Reader::start_row() {
    if (tables_.empty()) return;
    tables_.back().table.rows.emplace_back();
    tables_.back().column = 0;
}

void Reader::start_cell(const Tag& tag) {
    if (tables_.empty()) return;
    auto& t = tables_.back();
    // A cell may come without a "tr", so the table's first row is made here when needed.
    if (t.table.rows.empty()) t.table.rows.emplace_back();
    constexpr std::uint64_t grid = limits::kTableMaxColumns;
    // A span is cut to the columns left in the row: with three left, colspan="5" becomes 3. Once
    // the row is full, each further cell still counts as one column.
    std::uint64_t span =
        std::min<std::uint64_t>(read_count(tag.attr("colspan")), t.column < grid ? grid - t.column : 1);
    // When the table's total would pass the cap, the cell keeps a span of 1 and its content is
    // still read.
    if (span > 1 && t.span_cells + span > limits::kTableMaxSpanCells) span = 1;
    t.span_cells += span;
    t.column += span;
    // Replaces any cell still held, so the previous one must have ended by now; implied_closes
    // sees to that in start.
    t.cell.emplace(std::vector<Paragraph>{}, static_cast<std::size_t>(span));
}

void Reader::end_cell() {
    if (tables_.empty()) return;
    auto& t = tables_.back();
    if (!t.cell) return;
    auto cell = std::move(*t.cell);
    t.cell.reset();
    if (t.table.rows.empty()) return;
    Cell c;
    c.paragraphs = std::move(cell.first);
    c.span = cell.second;
    t.table.rows.back().cells.push_back(std::move(c));
}

// Needs an open table. start adds one state for each "table" it pushes, and pop_to calls this once
// for each one it removes.
void Reader::end_table() {
    end_cell();
    TableState state = std::move(tables_.back());
    // Popped before the result is placed, so that back() below means the enclosing table.
    tables_.pop_back();
    Table& table = state.table;
    // Rows without cells are removed first, and a table left with no rows disappears altogether.
    std::erase_if(table.rows, [](const Row& r) { return r.cells.empty(); });
    if (table.rows.empty()) return;
    std::size_t grid = 0;
    for (const auto& row : table.rows) {
        std::size_t sum = 0;
        for (const auto& cell : row.cells) sum += cell.effective_span();
        grid = std::max(grid, sum);
    }
    // Widths are kept only when there is exactly one for each column of the widest row.
    if (table.widths.size() != grid) table.widths.clear();
    if (tables_.empty() || !tables_.back().cell) {
        blocks_.emplace_back(std::move(table));
        return;
    }
    // A table inside a cell is flattened: its paragraphs join the enclosing cell row by row, and
    // its grid is lost.
    auto& into = tables_.back().cell->first;
    for (auto& row : table.rows) {
        for (auto& cell : row.cells) {
            for (auto& p : cell.paragraphs) into.push_back(std::move(p));
        }
    }
}

// Handles tags that stay off the stack first, then closes implied elements, computes the new
// element's formatting from parent, tag and CSS in that order, pushes it, and last opens the row,
// cell, table, note or paragraph it stands for.
void Reader::start(const Tag& tag) {
    const std::string& name = tag.name;
    static constexpr std::string_view kIgnored[] = {"style", "script", "textarea", "template", "meta", "link",
                                                    "input", "wbr",    "area",     "base",     "source", "embed"};
    if (std::find(std::begin(kIgnored), std::end(kIgnored), name) != std::end(kIgnored)) return;
    if (name == "br") {
        line_break();
        return;
    }
    if (name == "hr") {
        finish_paragraph(false);
        // Rules are added only at document level; in a note or a table "hr" just ends the
        // paragraph.
        if (!footnotes_depth_ && tables_.empty()) blocks_.emplace_back(Rule{});
        return;
    }
    if (name == "img") {
        image(tag);
        return;
    }
    if (name == "col") {
        column(tag);
        return;
    }
    // Done before the depth test, so closing implied elements can make room for the new one.
    implied_closes(name);
    // Past the depth cap a start tag opens nothing; its content reads as its parent's.
    if (stack_.size() >= limits::kHtmlMaxDepth) return;
    Declarations d;
    if (auto s = tag.attr("style")) d = parse_css(*s);
    bool block = is_block(name);
    if (block) finish_paragraph(false);
    if (has_page_break(d, "before")) {
        finish_paragraph(false);
        if (tables_.empty()) blocks_.emplace_back(PageBreak{});
    }
    Element e;
    e.name = name;
    std::optional<std::string_view> href;
    if (name == "a") {
        href = tag.attr("href");
        // For href="#fn1" the label is "fn1", which matches the id of the "li" that defines the
        // note. "#fnref1" is the way back: it adds no reference, but its text is dropped as well.
        if (href && href->size() >= 3 && href->starts_with("#fn")) {
            e.note_link = true;
            if (!href->starts_with("#fnref")) {
                write_pending_space();
                paragraph().runs.push_back(Run::note_run(labels_.id(href->substr(1))));
            }
        }
    }
    e.style = style();
    if (name == "a") {
        if (href && !href->empty() && !(href->size() >= 3 && href->starts_with("#fn"))) {
            e.style.link = Symbol::intern(*href);
        }
    } else if (name == "b" || name == "strong") {
        e.style.bold = true;
    } else if (name == "i" || name == "em" || name == "var" || name == "dfn" || name == "cite") {
        e.style.italic = true;
    } else if (name == "u") {
        e.style.underline = true;
    } else if (name == "s" || name == "strike") {
        e.style.strike = true;
    } else if (name == "sup") {
        e.style.vertical = VerticalAlign::Superscript;
    } else if (name == "sub") {
        e.style.vertical = VerticalAlign::Subscript;
    } else if (name == "mark") {
        e.style.highlight = Rgb{0xFF, 0xFF, 0x00};
    } else if (name == "font") {
        if (auto c = tag.attr("color")) {
            if (auto rgb = parse_color(*c)) e.style.color = rgb;
        }
        if (auto f = tag.attr("face")) {
            if (auto family = font_family(*f)) e.style.font = family;
        }
    }
    // Runs after the tag's own formatting so that CSS wins: a "b" with "font-weight: normal" is
    // not bold.
    apply_run_css(e.style, d);
    if (name == "ins" || name == "del") {
        Revision r;
        r.kind = name == "ins" ? RevisionKind::Insert : RevisionKind::Delete;
        if (auto author = tag.attr("data-author"); author && !author->empty()) r.author = Symbol::intern(*author);
        e.revision = r;
    } else {
        // Content inside "ins" or "del" inherits the revision, and a nested "ins" or "del"
        // replaces it.
        e.revision = revision();
    }
    if (auto v = last_value(d, "text-align")) {
        // A text-align that can't be read leaves the alignment unset without trying the attribute;
        // new_paragraph then takes it from an ancestor.
        e.align = parse_align(*v);
    } else if (auto a = tag.attr("align")) {
        e.align = parse_align(*a);
    } else if (name == "center") {
        e.align = Align::Center;
    }
    bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    // Tested before the heading level, so an "h1" with the class "title" becomes the title.
    if (has_class(tag, "title") && (name == "p" || heading)) {
        e.role = Role::title();
    } else if (heading) {
        e.role = Role::heading(static_cast<std::uint8_t>(name[1] - '0'));
    } else if (name == "pre") {
        e.role = Role::code();
    } else if (name == "blockquote") {
        e.role = Role::quote();
    }
    auto length = [&](std::string_view property) -> std::optional<float> {
        if (auto v = last_value(d, property)) return parse_signed_length(*v);
        return std::nullopt;
    };
    e.space_before = length("margin-top");
    e.space_after = length("margin-bottom");
    e.indent_left = length("margin-left");
    e.indent_right = length("margin-right");
    e.indent_first = length("text-indent");
    if (auto v = last_value(d, "line-height")) e.line_height = parse_line_height(*v);
    e.page_break_after = has_page_break(d, "after");
    if (e.note_link) ++note_links_;
    // The element must be on the stack before the steps below, since new_paragraph reads its
    // properties from there.
    stack_.push_back(std::move(e));
    std::size_t index = stack_.size() - 1;
    if (name == "tr") {
        start_row();
    } else if (name == "td" || name == "th") {
        start_cell(tag);
    } else if (name == "li" && footnotes_depth_) {
        labels_.define(tag.attr("id").value_or(""));
        // Returns before an explicit paragraph is opened, so a note gets only paragraphs with
        // content or with their own tag.
        return;
    } else if (name == "pre") {
        ++pre_depth_;
    } else if (name == "table") {
        tables_.emplace_back();
    }
    // Only the outermost such element counts; a nested one must not move the index, or the section
    // would end too early.
    if (!footnotes_depth_ && has_class(tag, "footnotes")) footnotes_depth_ = index;
    if (name == "p" || heading || name == "li" || name == "dt" || name == "dd" || name == "figcaption") {
        // Each of these names is also a block name, so the previous paragraph was finished above
        // and nothing is overwritten.
        open_ = OpenParagraph{new_paragraph(), true, index};
    }
}

// Maps label ids to note indexes. Both are plain numbers, so a second pass over the same runs
// would map them wrongly.
void renumber(std::vector<Paragraph>& paragraphs, const std::vector<std::optional<std::size_t>>& slots) {
    for (auto& p : paragraphs) {
        for (auto& run : p.runs) {
            if (!run.note) continue;
            run.note = *run.note < slots.size() ? slots[*run.note] : std::nullopt;
        }
    }
}

}  // namespace

// The id is the label's position in the list. Labels are only appended until resolve, so ids
// already stored in runs stay valid.
std::size_t NoteLabels::id(std::string_view label) {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (labels_[i] == label) return i;
    }
    labels_.emplace_back(label);
    return labels_.size() - 1;
}

// Defining a label again adds another entry with the same id; resolve joins the two.
void NoteLabels::define(std::string_view label) { definitions_.emplace_back(id(label), std::vector<Paragraph>{}); }

// The pointer is good only until the next define, which may move the entries.
std::vector<Paragraph>* NoteLabels::current() {
    return definitions_.empty() ? nullptr : &definitions_.back().second;
}

std::vector<Note> NoteLabels::resolve(std::vector<Block>& blocks) && {
    // slots[id] is the index of the note for that label. If "fn2" is referenced before "fn1",
    // their ids are 0 and 1; with "fn1" defined first, slots becomes {1, 0}.
    std::vector<std::optional<std::size_t>> slots(labels_.size());
    std::vector<Note> notes;
    for (auto& [label, paragraphs] : definitions_) {
        if (slots[label]) {
            auto& into = notes[*slots[label]].paragraphs;
            // A repeated definition adds its paragraphs to the first one's note, keeping one note
            // per label.
            for (auto& p : paragraphs) into.push_back(std::move(p));
        } else {
            slots[label] = notes.size();
            notes.push_back(Note{std::move(paragraphs), std::nullopt});
        }
    }
    for (auto& slot : slots) {
        if (!slot) {
            slot = notes.size();
            notes.emplace_back();
        }
    }
    for (auto& block : blocks) {
        if (auto* p = as_paragraph(block)) {
            // renumber takes a list, so the single paragraph is moved into one and back out
            // without copying.
            std::vector<Paragraph> one;
            one.push_back(std::move(*p));
            renumber(one, slots);
            *p = std::move(one.front());
        } else if (auto* t = as_table(block)) {
            for (auto& row : t->rows) {
                for (auto& cell : row.cells) renumber(cell.paragraphs, slots);
            }
        }
    }
    for (auto& note : notes) renumber(note.paragraphs, slots);
    labels_.clear();
    definitions_.clear();
    return notes;
}

void push_revised(std::vector<Run>& runs, std::string_view text, const RunStyle& style,
                  const std::optional<Revision>& revision) {
    if (text.empty()) return;
    if (!runs.empty()) {
        Run& last = runs.back();
        // The revision must match as well, otherwise inserted and deleted text would merge into
        // one run.
        if (last.is_text_run() && !last.wrapper && last.style == style && last.revision == revision) {
            last.text += text;
            return;
        }
    }
    Run run = Run::from_text(std::string(text), style);
    run.revision = revision;
    runs.push_back(std::move(run));
}

std::optional<std::pair<std::string, std::string>> parse_data_uri(std::string_view raw) {
    std::string_view text = trim(raw);
    if (!text.starts_with("data:")) return std::nullopt;
    // In "data:image/png;base64,..." the marker is at 14, so the media type is the 9 characters
    // from 5, "image/png", and the data starts at 22.
    std::size_t marker = text.find(";base64,", 5);
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view media = text.substr(5, marker - 5);
    if (media.size() < 6 || !media.starts_with("image/")) return std::nullopt;
    std::string format(media.substr(6));
    if (format == "jpg" || format == "jpeg") format = "jpeg";
    std::string_view data = text.substr(marker + 8);
    // Checked before decoding: no image may be larger than a package entry.
    if (data.size() / 4 * 3 > limits::kZipMaxEntryBytes) return std::nullopt;
    std::string compact;
    compact.reserve(data.size());
    std::size_t at = 0;
    while (at < data.size()) {
        auto b = static_cast<unsigned char>(data[at]);
        if (b < 0x80) {
            // White space is removed because base64_decode accepts none. The bytes 0x09 to 0x0D
            // are tab, line feed, vertical tab, form feed and carriage return.
            if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) compact.push_back(data[at]);
            ++at;
            continue;
        }
        std::size_t len = 1;
        char32_t c = chars::decode(data, at, &len);
        // Other non-ASCII characters are kept, so that decoding fails on them instead of skipping
        // them.
        if (!chars::is_white_space(c)) compact.append(data.substr(at, len));
        at += len;
    }
    auto bytes = base64_decode(compact);
    if (!bytes) return std::nullopt;
    return std::pair{std::move(*bytes), std::move(format)};
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // others.
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                          std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        // One byte left gives two characters and "==", two bytes give three and "=": "M" encodes
        // as "TQ==".
        out.push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Guarantees that each group below has four characters. Empty text passes and decodes to an
    // empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is recognised only in the last group; anywhere else "=" is not in the alphabet,
        // and the text is refused.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            int d = 0;
            if (k >= 4 - pad) {
                if (c != '=') return std::nullopt;
            } else {
                d = value(c);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        // Canonical: the bits the padding leaves over are zero.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
        out.push_back(static_cast<char>(v >> 16));
        if (pad < 2) out.push_back(static_cast<char>(v >> 8 & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

}  // namespace ovisto::document::html

namespace ovisto::document::html {

// Uses a fresh Reader for each call, since reading empties its members.
Result<Document> read(std::string_view text) {
    Reader reader;
    return reader.read(text);
}

}  // namespace ovisto::document::html
