// Where a paragraph sits in its document: the section (body, header n, slide n, sheet...) and
// the table or sheet cell. A locator watches the same tags as the scanner and answers, at
// each paragraph start, with a location or with none (the paragraph is then not translated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/doc_translate/xml.hpp"

namespace ovisto::doc_translate::locate {

// The translator's own section (not the shell's navigation section).
struct Section {
    enum class Kind : std::uint8_t {
        Body,
        Header,
        Footer,
        Footnotes,
        Endnotes,
        Comments,
        Slide,
        Notes,
        Sheet,
        SharedStrings,
    };
    Kind kind = Kind::Body;
    std::uint64_t number = 0;  // Header, Footer, Slide, Notes
    std::string name;          // Sheet

    static Section body() { return {}; }
    static Section header(std::uint64_t n) { return {Kind::Header, n, {}}; }
    static Section footer(std::uint64_t n) { return {Kind::Footer, n, {}}; }
    static Section footnotes() { return {Kind::Footnotes, 0, {}}; }
    static Section endnotes() { return {Kind::Endnotes, 0, {}}; }
    static Section comments() { return {Kind::Comments, 0, {}}; }
    static Section slide(std::uint64_t n) { return {Kind::Slide, n, {}}; }
    static Section notes(std::uint64_t n) { return {Kind::Notes, n, {}}; }
    static Section sheet(std::string name) { return {Kind::Sheet, 0, std::move(name)}; }
    static Section shared_strings() { return {Kind::SharedStrings, 0, {}}; }

    // The catalogue key the document translation panel labels the section with.
    std::string_view label_key() const;
    // A stable text for logs and dumps: "body", "header 2", "sheet Data".
    std::string display() const;
    bool operator==(const Section&) const = default;
};

struct SectionHash {
    std::size_t operator()(const Section& s) const;
};

struct Place {
    enum class Kind : std::uint8_t { None, Table, Cell, Unreferenced, SheetName };
    Kind kind = Kind::None;
    std::uint64_t table = 0, row = 0, column = 0;  // Table, counting from 1
    std::string reference;                         // Cell

    static Place none() { return {}; }
    static Place in_table(std::uint64_t t, std::uint64_t r, std::uint64_t c) { return {Kind::Table, t, r, c, {}}; }
    static Place cell(std::string ref) { return {Kind::Cell, 0, 0, 0, std::move(ref)}; }
    static Place unreferenced() { return {Kind::Unreferenced, 0, 0, 0, {}}; }
    static Place sheet_name() { return {Kind::SheetName, 0, 0, 0, {}}; }
    // "", "table 1 row 2 column 3", "cell B3", "unreferenced", "sheet name".
    std::string display() const;
    bool operator==(const Place&) const = default;
};

struct Location {
    Place place;
    Section section;
    bool operator==(const Location&) const = default;
};

// Shared-string index -> (sheet name, cell reference) of its first use.
using SharedStringCells = std::map<std::uint64_t, std::pair<std::string, std::string>>;

// The plain description of a locator that a part plan carries.
struct LocatorSpec {
    enum class Kind : std::uint8_t { Fixed, SharedStrings, Worksheet, OdfContent, OdfStyles };
    Kind kind = Kind::Fixed;
    Section section;              // Fixed
    bool drawing_tables = false;  // Fixed: DrawingML tables instead of WordprocessingML ones
    SharedStringCells cells;      // SharedStrings
    std::string sheet;            // Worksheet

    static LocatorSpec fixed(Section s, bool drawing) { return {Kind::Fixed, std::move(s), drawing, {}, {}}; }
    static LocatorSpec shared_strings(SharedStringCells c) { return {Kind::SharedStrings, {}, false, std::move(c), {}}; }
    static LocatorSpec worksheet(std::string name) { return {Kind::Worksheet, {}, false, {}, std::move(name)}; }
    static LocatorSpec odf_content() { return {Kind::OdfContent, {}, false, {}, {}}; }
    static LocatorSpec odf_styles() { return {Kind::OdfStyles, {}, false, {}, {}}; }
};

// The elements a table tracker counts.
struct TableSpec {
    xml::Name table;
    xml::Name row;
    std::optional<xml::Name> row_repeat;
    std::optional<xml::Name> cell_repeat;
    std::vector<xml::Name> cells;
};
const TableSpec& word_tables();
const TableSpec& drawing_tables();
const TableSpec& odf_tables();

struct TableState {
    std::uint64_t table = 0, row = 0, rows_seen = 0, column = 0, columns_seen = 0;
};

// Counters of repeated rows and cells saturate instead of wrapping.
struct TableTracker {
    std::vector<TableState> tables;
    const TableSpec* spec = nullptr;
    std::uint64_t count = 0;

    explicit TableTracker(const TableSpec& s) : spec(&s) {}
    void enter(const xml::Element& tag);
    // Pops the innermost table when the closing tag is the table element.
    void leave(std::string_view local, xml::Ns ns);
    // The repeat count of an element: 1 without the attribute or for an invalid value.
    static std::uint64_t repeat(const xml::Element& tag, const std::optional<xml::Name>& attribute);
    // Place::Table of the innermost table when its row and column are set, else Place::None.
    Place place() const;
};

struct CellCursor {
    std::uint64_t row = 0, column = 0;
    // The reference of a cell starting here (x:c), none for any other tag.
    std::optional<std::string> enter(const xml::Element& tag);
};

// An unsigned decimal count (one leading '+' allowed); none when empty, malformed or too large.
std::optional<std::uint64_t> read_count(std::string_view text);
// A cell reference's column from its leading letters ("B7": 2, "aa1": 27; past the range the
// largest count); nothing when it starts with no letter.
std::optional<std::uint64_t> read_column(std::string_view reference);
// Column letters (bijective base 26, none for 0) followed by the row: (28, 100) is "AB100".
std::string cell_reference(std::uint64_t column, std::uint64_t row);

class Locator {
public:
    virtual ~Locator() = default;
    virtual void enter(const xml::Element& tag) = 0;
    virtual void leave(std::string_view local, xml::Ns ns) = 0;
    virtual std::optional<Location> locate() = 0;

    // Scanning one part in pieces side by side. A fresh locator for a piece that begins
    // between two top-level elements of the part; none when this kind cannot begin one.
    virtual std::unique_ptr<Locator> piece() const { return nullptr; }
    // Whether this locator stands where a piece's locator begins.
    virtual bool at_piece_start() const { return false; }
    // This locator, from piece(), ran over the bytes that follow where `before` stands: it takes
    // on what `before` has counted, and `found`, the locations it gave, become those `before`
    // would have given going on over the same bytes.
    virtual void join(const Locator& before, std::span<Location* const> found) {
        (void)before;
        (void)found;
    }
};

// The locator of one scan; it reads the shared-string map of the LocatorSpec, which must outlive it.
std::unique_ptr<Locator> make_locator(const LocatorSpec& spec);

}  // namespace ovisto::doc_translate::locate
