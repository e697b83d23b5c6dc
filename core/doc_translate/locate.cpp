/*
 * Tells where in a document a piece of text sits: its section (body, slide, sheet and so on) and
 * its place there, such as a table cell. A locator is fed the start and end tags of one part in
 * document order through enter and leave, and locate answers for the position reached so far.
 * Table positions come from TableTracker and worksheet cells from CellCursor, while each locator
 * adds what its kind of part needs. No location means that the text at this point has none to
 * report. Positions are counted from one, and counts stop at the largest value instead of
 * wrapping.
 */
#include "core/doc_translate/locate.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace ovisto::doc_translate::locate {

using xml::Name;
using xml::Ns;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Saturating sum: the test subtracts first, so it cannot overflow itself. Repeat counts come from
// the document and may be huge, and a wrapped sum would restart the numbering at small values.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

// --- sections and places

std::string_view Section::label_key() const {
    switch (kind) {
        case Kind::Body: return "doc_translate.body";
        case Kind::Header: return "doc_translate.header";
        case Kind::Footer: return "doc_translate.footer";
        case Kind::Footnotes: return "doc_translate.footnotes";
        case Kind::Endnotes: return "doc_translate.endnotes";
        case Kind::Comments: return "doc_translate.comments";
        case Kind::Slide: return "doc_translate.slide";
        case Kind::Notes: return "doc_translate.notes";
        case Kind::Sheet: return "doc_translate.sheet";
        case Kind::SharedStrings: return "doc_translate.shared_strings";
    }
    return "doc_translate.body";
}

std::string Section::display() const {
    switch (kind) {
        case Kind::Body: return "body";
        case Kind::Header: return fmt::format("header {}", number);
        case Kind::Footer: return fmt::format("footer {}", number);
        case Kind::Footnotes: return "footnotes";
        case Kind::Endnotes: return "endnotes";
        case Kind::Comments: return "comments";
        case Kind::Slide: return fmt::format("slide {}", number);
        case Kind::Notes: return fmt::format("notes {}", number);
        case Kind::Sheet: return fmt::format("sheet {}", name);
        case Kind::SharedStrings: return "shared strings";
    }
    return {};
}

std::size_t SectionHash::operator()(const Section& s) const {
    std::size_t h = std::hash<std::string>{}(s.name);
    h ^= std::hash<std::uint64_t>{}(s.number) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(s.kind) * 0x100000001b3ull;
    return h;
}

std::string Place::display() const {
    switch (kind) {
        case Kind::None: return {};
        case Kind::Table: return fmt::format("table {} row {} column {}", table, row, column);
        case Kind::Cell: return fmt::format("cell {}", reference);
        case Kind::Unreferenced: return "unreferenced";
        case Kind::SheetName: return "sheet name";
    }
    return {};
}

// --- counting

std::optional<std::uint64_t> read_count(std::string_view text) {
    // One leading plus is accepted; an empty text, a lone "+", a minus sign or a space gives none.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so `v * 10 + d` always fits. At v = 1844674407370955161 a
        // digit 5 passes and gives exactly the maximum, while a 6 is refused.
        if (v > (kMax - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Letters have no zero digit, hence the decrement before each step. Column 28 becomes 27, giving
// 'B' and leaving 1; that becomes 0, giving 'A'; reversed, this reads "AB". Column 0 yields no
// letters, just the row number.
std::string cell_reference(std::uint64_t column, std::uint64_t row) {
    std::string letters;
    while (column > 0) {
        --column;
        letters.push_back(static_cast<char>('A' + column % 26));
        column /= 26;
    }
    std::reverse(letters.begin(), letters.end());
    return letters + std::to_string(row);
}

// The table descriptions are function statics because a tracker keeps a pointer to the one it was
// given. Without repeat attributes, each row or cell tag here advances by one.
const TableSpec& word_tables() {
    static const TableSpec spec{{Ns::Word, "tbl"}, {Ns::Word, "tr"}, std::nullopt, std::nullopt, {{Ns::Word, "tc"}}};
    return spec;
}
const TableSpec& drawing_tables() {
    static const TableSpec spec{
        {Ns::Drawing, "tbl"}, {Ns::Drawing, "tr"}, std::nullopt, std::nullopt, {{Ns::Drawing, "tc"}}};
    return spec;
}
// Covered cells, those hidden under a merged one, count as cells too; otherwise the cells after a
// merge would get too low a column.
const TableSpec& odf_tables() {
    static const TableSpec spec{{Ns::Table, "table"},
                                {Ns::Table, "table-row"},
                                Name{Ns::Table, "number-rows-repeated"},
                                Name{Ns::Table, "number-columns-repeated"},
                                {{Ns::Table, "table-cell"}, {Ns::Table, "covered-table-cell"}}};
    return spec;
}

// A missing or unreadable repeat attribute counts as one, so a malformed number still moves the
// position on.
std::uint64_t TableTracker::repeat(const xml::Element& tag, const std::optional<Name>& attribute) {
    if (!attribute) return 1;
    auto value = tag.attr(attribute->ns, attribute->local);
    if (!value) return 1;
    return read_count(*value).value_or(1);
}

// `tables` is the stack of open tables, innermost last, and `count` numbers them in order of their
// start tags and never goes down. A row or cell outside a table is ignored.
void TableTracker::enter(const xml::Element& tag) {
    if (tag.is(spec->table)) {
        count = add(count, 1);
        tables.push_back({count, 0, 0, 0, 0});
    } else if (tag.is(spec->row)) {
        std::uint64_t r = repeat(tag, spec->row_repeat);
        if (tables.empty()) return;
        auto& t = tables.back();
        // The position is the first of the repeated rows, and the total then skips them all: a
        // first row repeated 3 times is row 1, and the next one is row 4. Columns work the same
        // way and start over in each row.
        t.row = add(t.rows_seen, 1);
        t.rows_seen = add(t.rows_seen, r);
        t.column = 0;
        t.columns_seen = 0;
    } else if (tag.any(spec->cells)) {
        std::uint64_t r = repeat(tag, spec->cell_repeat);
        if (tables.empty()) return;
        auto& t = tables.back();
        t.column = add(t.columns_seen, 1);
        t.columns_seen = add(t.columns_seen, r);
    }
}

// Closing a nested table uncovers the outer one with its row and column untouched, so text after
// the inner table is again placed in the outer cell.
void TableTracker::leave(std::string_view local, Ns ns) {
    if (ns == spec->table.ns && local == spec->table.local && !tables.empty()) tables.pop_back();
}

Place TableTracker::place() const {
    if (tables.empty()) return Place::none();
    const auto& t = tables.back();
    // Zero means that no row, or no cell of the current row, has started yet.
    if (t.row == 0 || t.column == 0) return Place::none();
    return Place::in_table(t.table, t.row, t.column);
}

// Reads the leading letters in either case and stops at the first other character: "BC12" gives 2
// * 26 + 3 = 55. A reference that starts with no letter gives none.
std::optional<std::uint64_t> read_column(std::string_view reference) {
    std::uint64_t letters = 0;
    bool any = false;
    for (char c : reference) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 1;
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 1;
        } else {
            break;
        }
        any = true;
        // The bound leaves room for the multiplication and the largest letter value, 26. Once the
        // result is at the maximum it stays there.
        letters = letters > (kMax - 26) / 26 ? kMax : letters * 26 + static_cast<std::uint64_t>(v);
    }
    if (!any) return std::nullopt;
    return letters;
}

// Returns a reference for a cell tag and none for others, and keeps row and column for tags that
// omit their "r". After a row 5 with cell "C5", a cell without a reference is "D5", and a row
// without a number is row 6.
std::optional<std::string> CellCursor::enter(const xml::Element& tag) {
    if (tag.is(Ns::Sheet, "row")) {
        auto r = tag.attr(Ns::None, "r");
        std::optional<std::uint64_t> n = r ? read_count(*r) : std::nullopt;
        row = n ? *n : add(row, 1);
        column = 0;
        return std::nullopt;
    }
    if (!tag.is(Ns::Sheet, "c")) return std::nullopt;
    auto r = tag.attr(Ns::None, "r");
    if (!r) {
        column = add(column, 1);
        return cell_reference(column, row);
    }
    const std::optional<std::uint64_t> letters = read_column(*r);
    // The cursor follows the letters of the written reference, but its row still comes from the
    // row tag; the reference itself is returned as it was written.
    column = letters ? *letters : add(column, 1);
    return *r;
}

// --- the five locators

namespace {

// For parts that are a single section throughout: the section is set at construction, and the tags
// move only the table position.
class FixedLocator final : public Locator {
public:
    FixedLocator(const TableSpec& tables, Section section) : tracker_(tables), section_(std::move(section)) {}
    void enter(const xml::Element& tag) override { tracker_.enter(tag); }
    void leave(std::string_view local, Ns ns) override { tracker_.leave(local, ns); }
    std::optional<Location> locate() override { return Location{tracker_.place(), section_}; }

    // Outside every table, all a piece needs from before it is how many tables came first.
    std::unique_ptr<Locator> piece() const override { return std::make_unique<FixedLocator>(*tracker_.spec, section_); }
    // A piece starts with an empty tracker, so it can begin only where no table is open; inside
    // one, its row and column would be lost.
    bool at_piece_start() const override { return tracker_.tables.empty(); }
    // Shifts the piece's table numbers by the count of `before`: after 4 earlier tables, its table
    // 2 becomes table 6. The count is then summed as well, so pieces must be joined from first to
    // last, each to a predecessor that has been joined already.
    void join(const Locator& before, std::span<Location* const> found) override {
        const auto* other = dynamic_cast<const FixedLocator*>(&before);
        if (!other) return;
        const std::uint64_t earlier = other->tracker_.count;
        for (Location* l : found)
            if (l->place.kind == Place::Kind::Table) l->place.table = add(earlier, l->place.table);
        // Tables still open are renumbered too, because text located later in them takes its
        // number from here.
        for (auto& t : tracker_.tables) t.table = add(earlier, t.table);
        tracker_.count = add(earlier, tracker_.count);
    }

private:
    TableTracker tracker_;
    Section section_;
};

class SharedStringsLocator final : public Locator {
public:
    // The map is kept by pointer and must outlive the locator.
    explicit SharedStringsLocator(const SharedStringCells& cells) : cells_(&cells) {}
    void enter(const xml::Element& tag) override {
        if (tag.is(Ns::Sheet, "si")) count_ = add(count_, 1);
    }
    void leave(std::string_view, Ns) override {}
    std::optional<Location> locate() override {
        if (count_ == 0) return std::nullopt;
        // The count includes the item just entered while map keys start at zero, so the first item
        // looks up index 0. An item that is not in the map is reported as unreferenced, not left
        // out.
        auto it = cells_->find(count_ - 1);
        if (it == cells_->end()) return Location{Place::unreferenced(), Section::shared_strings()};
        return Location{Place::cell(it->second.second), Section::sheet(it->second.first)};
    }

private:
    const SharedStringCells* cells_;
    std::uint64_t count_ = 0;
};

class WorksheetLocator final : public Locator {
public:
    explicit WorksheetLocator(std::string sheet) : sheet_(std::move(sheet)) {}
    void enter(const xml::Element& tag) override {
        // Tags inside a cell give no reference and must not clear the current one; it lasts until
        // the cell's end tag.
        if (auto ref = cursor_.enter(tag)) cell_ = std::move(ref);
    }
    void leave(std::string_view local, Ns ns) override {
        if (ns == Ns::Sheet && local == "c") cell_.reset();
    }
    std::optional<Location> locate() override {
        if (!cell_) return std::nullopt;
        return Location{Place::cell(*cell_), Section::sheet(sheet_)};
    }

private:
    std::optional<std::string> cell_;
    std::string sheet_;
    CellCursor cursor_;
};

// One content part may hold text, a spreadsheet or a presentation; the body element met first sets
// the mode, and locate answers by it.
class OdfContentLocator final : public Locator {
public:
    OdfContentLocator() : tracker_(odf_tables()) {}
    void enter(const xml::Element& tag) override {
        // The tracker goes first: the sheet name test below expects a table just entered to be on
        // the stack already. A size of one is then an outermost table, so a nested table does not
        // change the sheet name.
        tracker_.enter(tag);
        if (tag.is(Ns::Office, "text")) {
            mode_ = Mode::Text;
        } else if (tag.is(Ns::Office, "spreadsheet")) {
            mode_ = Mode::Spreadsheet;
        } else if (tag.is(Ns::Office, "presentation")) {
            mode_ = Mode::Presentation;
        } else if (tag.is(Ns::Draw, "page")) {
            pages_ = add(pages_, 1);
        } else if (tag.is(Ns::OdfPresentation, "notes")) {
            notes_depth_ = add(notes_depth_, 1);
        } else if (tag.is(Ns::Table, "table")) {
            if (tracker_.tables.size() == 1) sheet_ = tag.attr(Ns::Table, "name");
        } else if (tag.is(Ns::Table, "table-cell") || tag.is(Ns::Table, "covered-table-cell")) {
            // One entry per open cell, popped at its end tag, so a cell nested in another does not
            // lose the outer cell's answer.
            formula_cells_.push_back(tag.attr(Ns::Table, "formula").has_value());
        }
    }
    void leave(std::string_view local, Ns ns) override {
        tracker_.leave(local, ns);
        if (ns == Ns::OdfPresentation && local == "notes") {
            if (notes_depth_ > 0) --notes_depth_;
        } else if (ns == Ns::Table && (local == "table-cell" || local == "covered-table-cell")) {
            if (!formula_cells_.empty()) formula_cells_.pop_back();
        }
    }
    std::optional<Location> locate() override {
        switch (mode_) {
            case Mode::Text: return Location{tracker_.place(), Section::body()};
            case Mode::Spreadsheet: {
                // Text in a formula cell gets no location in a spreadsheet.
                if (!formula_cells_.empty() && formula_cells_.back()) return std::nullopt;
                if (tracker_.tables.empty()) return std::nullopt;
                const auto& t = tracker_.tables.back();
                if (t.row == 0 || t.column == 0) return std::nullopt;
                return Location{Place::cell(cell_reference(t.column, t.row)), Section::sheet(sheet_.value_or(""))};
            }
            case Mode::Presentation:
                // Notes take the number of the page counted last, so notes inside the second page
                // are "notes 2", beside "slide 2".
                return Location{tracker_.place(), notes_depth_ > 0 ? Section::notes(pages_) : Section::slide(pages_)};
        }
        return std::nullopt;
    }

private:
    enum class Mode : std::uint8_t { Text, Spreadsheet, Presentation };
    TableTracker tracker_;
    std::vector<bool> formula_cells_;
    std::optional<std::string> sheet_;
    std::uint64_t pages_ = 0;
    std::uint64_t notes_depth_ = 0;
    Mode mode_ = Mode::Text;
};

// Locates text just inside headers and footers; the rest of the styles part gets no location. The
// number is that of the master page, so the first-page and left-page variants share it with the
// plain header: in the second master page they are all header 2.
class OdfStylesLocator final : public Locator {
public:
    void enter(const xml::Element& tag) override {
        if (tag.ns != Ns::Style) return;
        if (tag.local == "master-page") {
            master_pages_ = add(master_pages_, 1);
        } else if (is_header(tag.local)) {
            sections_.push_back(Section::header(master_pages_));
        } else if (is_footer(tag.local)) {
            sections_.push_back(Section::footer(master_pages_));
        }
    }
    void leave(std::string_view local, Ns ns) override {
        // Takes the same names as enter pushes, which keeps the stack balanced.
        if (ns == Ns::Style && (is_header(local) || is_footer(local)) && !sections_.empty()) sections_.pop_back();
    }
    std::optional<Location> locate() override {
        if (sections_.empty()) return std::nullopt;
        return Location{Place::none(), sections_.back()};
    }

private:
    static bool is_header(std::string_view l) { return l == "header" || l == "header-first" || l == "header-left"; }
    static bool is_footer(std::string_view l) { return l == "footer" || l == "footer-first" || l == "footer-left"; }
    std::vector<Section> sections_;
    std::uint64_t master_pages_ = 0;
};

}  // namespace

// The result for shared strings refers to the cells of `spec`, so those must stay alive as long as
// the locator; the sheet name and the section are handed over to the locator's own members.
std::unique_ptr<Locator> make_locator(const LocatorSpec& spec) {
    switch (spec.kind) {
        case LocatorSpec::Kind::Fixed:
            return std::make_unique<FixedLocator>(spec.drawing_tables ? drawing_tables() : word_tables(), spec.section);
        case LocatorSpec::Kind::SharedStrings: return std::make_unique<SharedStringsLocator>(spec.cells);
        case LocatorSpec::Kind::Worksheet: return std::make_unique<WorksheetLocator>(spec.sheet);
        case LocatorSpec::Kind::OdfContent: return std::make_unique<OdfContentLocator>();
        case LocatorSpec::Kind::OdfStyles: return std::make_unique<OdfStylesLocator>();
    }
    return std::make_unique<OdfStylesLocator>();
}

}  // namespace ovisto::doc_translate::locate
