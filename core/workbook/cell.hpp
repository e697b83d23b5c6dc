// core/workbook: cell addresses and ranges in A1 form, the value of one cell, and the readers
// of typed numbers and booleans. Pure functions over their arguments, no input or output.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"

namespace ovisto::workbook {

// The grid of one sheet: rows 0..1048575 (1 to 1048576), columns 0..16383 (A to XFD).
inline constexpr std::uint32_t kSheetRows = 1'048'576;
inline constexpr std::uint32_t kSheetColumns = 16'384;
// Cells one range operation may touch.
inline constexpr std::uint64_t kRangeMaxCells = 1'000'000;

// A zero-based cell position. Ordered row first, then column, so maps keyed by it walk a
// sheet row by row, left to right.
struct CellRef {
    std::uint32_t row = 0;
    std::uint32_t column = 0;

    // Column letters of a zero-based column (0 is A, 16383 is XFD); no upper bound.
    static std::string column_name(std::uint32_t column);
    // An A1 address, "$" markers allowed and dropped, blanks around it trimmed.
    static std::optional<CellRef> parse(std::string_view text);
    // Column letters and the one-based row, without "$" (B2).
    std::string to_string() const;

    friend auto operator<=>(const CellRef&, const CellRef&) = default;
};

// The cells of a range, row by row, each row left to right, produced lazily.
class RangeCells {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CellRef;
        using difference_type = std::ptrdiff_t;
        using pointer = const CellRef*;
        using reference = CellRef;

        iterator() = default;
        CellRef operator*() const { return at_; }
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.done_ == b.done_ && (a.done_ || a.at_ == b.at_);
        }

    private:
        friend class RangeCells;
        iterator(CellRef start, CellRef end, bool done) : start_(start), end_(end), at_(start), done_(done) {}
        CellRef start_;
        CellRef end_;
        CellRef at_;
        bool done_ = true;
    };

    RangeCells(CellRef start, CellRef end) : start_(start), end_(end) {}
    iterator begin() const { return iterator(start_, end_, false); }
    iterator end() const { return iterator(start_, end_, true); }

private:
    CellRef start_;
    CellRef end_;
};

// A rectangle of cells, both corners inclusive; start is always the top-left corner.
struct CellRange {
    CellRef start;
    CellRef end;

    CellRange() = default;
    // The range spanned by two corners given in any order, each axis normalised on its own.
    CellRange(CellRef a, CellRef b);

    // "A1" or "A1:B2", each half trimmed, "$" allowed.
    static std::optional<CellRange> parse(std::string_view text);
    // "B2" for one cell, else "A1:C10".
    std::string a1() const;
    bool contains(CellRef cell) const;

    // The cells row by row, each row left to right, produced lazily.
    RangeCells cells() const { return RangeCells(start, end); }

    friend bool operator==(const CellRange&, const CellRange&) = default;
};

// One coordinate read from A1 text: the zero-based index, whether a "$" came before it, and
// the byte position just after it.
struct AxisRead {
    std::uint32_t index = 0;
    bool absolute = false;
    std::size_t end = 0;
};

// An optional "$" and one to three ASCII letters (either case) at byte `at`, at most XFD; a
// fourth letter makes it fail.
std::optional<AxisRead> parse_column(std::string_view text, std::size_t at);
// An optional "$" and the run of ASCII digits at byte `at`, 1 to 1048576, leading zeros allowed.
std::optional<AxisRead> parse_row(std::string_view text, std::size_t at);

// The guard of every range operation: inside the sheet and at most 1,000,000 cells.
Status checked_range(const CellRange& range);

namespace detail {

// One stored text with its count of holders: the handle below is a single pointer, where a
// shared_ptr takes two, and a sheet holds millions of them.
struct SharedChars {
    std::atomic<std::size_t> holders{1};
    std::string text;
    explicit SharedChars(std::string s) : text(std::move(s)) {}
};

// A counted reference to an immutable text, or none.
class TextHandle {
public:
    TextHandle() = default;
    explicit TextHandle(std::string s) : p_(new SharedChars(std::move(s))) {}
    TextHandle(const TextHandle& o) noexcept : p_(o.p_) {
        if (p_) p_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    TextHandle(TextHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    TextHandle& operator=(const TextHandle& o) noexcept {
        TextHandle copy(o);
        swap(copy);
        return *this;
    }
    TextHandle& operator=(TextHandle&& o) noexcept {
        TextHandle moved(std::move(o));
        swap(moved);
        return *this;
    }
    ~TextHandle() { drop(); }

    void swap(TextHandle& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept {
        drop();
        p_ = nullptr;
    }
    bool null() const { return !p_; }
    const std::string& str() const { return p_->text; }
    bool same(const TextHandle& o) const { return p_ == o.p_; }

private:
    void drop() noexcept {
        if (p_ && p_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    }
    SharedChars* p_ = nullptr;
};

}  // namespace detail

// The text of a cell, immutable and shared by its copies: a workbook's shared strings are held
// once however many cells show them, and values copied out of cells cost no text.
class CellText {
public:
    CellText() = default;
    CellText(std::string s) {
        if (!s.empty()) text_ = detail::TextHandle(std::move(s));
    }
    CellText(std::string_view s) : CellText(std::string(s)) {}
    CellText(const char* s) : CellText(std::string(s)) {}

    const std::string& str() const { return text_.null() ? empty_text() : text_.str(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return text_.null(); }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return size(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    char operator[](std::size_t i) const { return str()[i]; }
    std::string substr(std::size_t at, std::size_t n = std::string::npos) const { return str().substr(at, n); }
    std::size_t find(std::string_view s, std::size_t at = 0) const { return str().find(s, at); }
    std::size_t find(char c, std::size_t at = 0) const { return str().find(c, at); }
    bool starts_with(std::string_view s) const { return std::string_view(str()).starts_with(s); }
    bool ends_with(std::string_view s) const { return std::string_view(str()).ends_with(s); }
    // Whether both hold the very same stored text (a shared string), not only equal text.
    bool same_storage(const CellText& o) const { return text_.same(o.text_); }

    friend bool operator==(const CellText& a, const CellText& b) {
        return a.text_.same(b.text_) || a.str() == b.str();
    }
    friend bool operator==(const CellText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const CellText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const CellText& a, const char* b) { return a.str() == b; }
    friend auto operator<=>(const CellText& a, const CellText& b) { return a.str() <=> b.str(); }
    friend auto operator<=>(const CellText& a, std::string_view b) { return std::string_view(a.str()) <=> b; }
    friend std::string operator+(const CellText& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(std::string_view a, const CellText& b) { return std::string(a) + b.str(); }

private:
    static const std::string& empty_text() {
        static const std::string none;
        return none;
    }
    detail::TextHandle text_;
};

// An optional text of a cell (its formula, its number-format code) in one pointer: most cells
// have neither, and copies of a cell share the text, which never changes in place.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(std::string s) : text_(std::move(s)) {}
    OptionalText(std::string_view s) : text_(std::string(s)) {}
    OptionalText(const char* s) : text_(std::string(s)) {}
    OptionalText(const std::optional<std::string>& s) {
        if (s) text_ = detail::TextHandle(*s);
    }
    OptionalText(std::optional<std::string>&& s) {
        if (s) text_ = detail::TextHandle(std::move(*s));
    }

    bool has_value() const { return !text_.null(); }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return text_.str(); }
    const std::string* operator->() const { return &text_.str(); }
    const std::string& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_.str();
    }
    std::string value_or(std::string_view other) const { return has_value() ? text_.str() : std::string(other); }
    void reset() { text_.reset(); }
    // Whether both hold the very same stored text.
    bool same_storage(const OptionalText& o) const { return text_.same(o.text_); }

    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(text_.str()) : std::nullopt;
    }
    std::optional<std::string_view> view() const {
        return has_value() ? std::optional<std::string_view>(text_.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || a.text_.same(b.text_) || *a == *b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return b ? a == *b : !a.has_value();
    }

private:
    detail::TextHandle text_;
};

// An optional index in four bytes, the largest value standing for none.
class OptionalIndex {
public:
    OptionalIndex() = default;
    OptionalIndex(std::nullopt_t) {}
    // UINT32_MAX itself stays none: no table of a workbook is that long.
    OptionalIndex(std::uint32_t i) : i_(i) {}
    OptionalIndex(const std::optional<std::uint32_t>& i) : i_(i ? *i : kNone) {}

    bool has_value() const { return i_ != kNone; }
    explicit operator bool() const { return has_value(); }
    std::uint32_t operator*() const { return i_; }
    std::uint32_t value() const {
        if (!has_value()) throw std::bad_optional_access();
        return i_;
    }
    std::uint32_t value_or(std::uint32_t other) const { return has_value() ? i_ : other; }
    void reset() { i_ = kNone; }
    operator std::optional<std::uint32_t>() const { return has_value() ? std::optional<std::uint32_t>(i_) : std::nullopt; }

    friend bool operator==(const OptionalIndex&, const OptionalIndex&) = default;
    friend bool operator==(const OptionalIndex& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalIndex& a, std::uint32_t b) { return a.has_value() && a.i_ == b; }
    friend bool operator==(const OptionalIndex& a, const std::optional<std::uint32_t>& b) {
        return b ? a == *b : !a.has_value();
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t i_ = kNone;
};

// What one cell holds: nothing, a number, a text, a boolean or an error literal ("#DIV/0!").
struct CellValue {
    enum class Kind : std::uint8_t { Empty, Number, Text, Bool, Error };
    // Widest first, so that the two one-byte fields share one word.
    double number = 0;
    CellText text;  // the text of Text and Error
    Kind kind = Kind::Empty;
    bool boolean = false;

    static CellValue empty() { return {}; }
    static CellValue of_number(double x) {
        CellValue v;
        v.kind = Kind::Number;
        v.number = x;
        return v;
    }
    static CellValue of_text(CellText s) {
        CellValue v;
        v.kind = Kind::Text;
        v.text = std::move(s);
        return v;
    }
    static CellValue of_bool(bool b) {
        CellValue v;
        v.kind = Kind::Bool;
        v.boolean = b;
        return v;
    }
    static CellValue of_error(CellText s) {
        CellValue v;
        v.kind = Kind::Error;
        v.text = std::move(s);
        return v;
    }
    bool is(Kind k) const { return kind == k; }

    friend bool operator==(const CellValue&, const CellValue&) = default;
};

// One stored cell. A formula cell's value is the last one computed.
// Kept small: a sheet may hold millions (a map node of one takes 88 bytes).
struct Cell {
    OptionalText formula;  // without the leading "="
    OptionalText format;   // number-format code; none is General
    OptionalIndex style;   // index into the workbook's cell formats
    CellValue value;

    // The text put into the editor: "=" and the formula, or the value with the shortest
    // digits that read back as the same number.
    std::string input() const;
    // The text the grid shows: the value, a number in the cell's format, dates of the book's system.
    std::string display(bool date1904 = false) const;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// "true" or "false" in any letter case, nothing around them.
std::optional<bool> parse_bool(std::string_view text);
// An optional "-", digits with at most one ".", an optional exponent; finite results only.
std::optional<double> parse_number(std::string_view text);
// A pasted number: trailing "%" signs, and groups of three digits split by one kind of
// separator (space, comma, no-break space, narrow no-break space).
std::optional<double> parse_grouped(std::string_view text);

// A decimal literal already checked to be digits, at most one point and an optional
// exponent, to the nearest double: too large gives infinity, too small zero.
double decimal_value(std::string_view literal);
// The shortest text that reads back as x: positional from 1e-5 up to 1e15, exponent form
// (1e15, 1.5e-7) outside that.
std::string shortest_text(double x);

}  // namespace ovisto::workbook

template <>
struct std::hash<ovisto::workbook::CellRef> {
    std::size_t operator()(const ovisto::workbook::CellRef& c) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(c.row) << 32) | c.column);
    }
};
