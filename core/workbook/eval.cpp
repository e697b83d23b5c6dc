/*
 * Evaluates formulas over a workbook's sheets and brings stored results up to date after a change.
 * Starting from the changed cells, a recalculation follows a dependency graph to the formulas
 * affected, orders them so that a formula runs after those it reads, and stores the results that
 * differ. Evaluation recurses over the formula's tree in a context that carries a stale flag:
 * reading a pending cell raises it, and the formula then becomes pending too. The column index and
 * the caches of sums serve one recalculation and rely on no cell being added or removed during it.
 * The graph is kept per thread between calls.
 */
#include "core/workbook/eval.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/base/utf8.hpp"
#include "core/workbook/cores.hpp"
#include "core/workbook/names.hpp"
#include "core/workbook/numfmt.hpp"

namespace ovisto::workbook::eval {

using formula::Expr;
using formula::Operator;

namespace {

// Zero-based and inclusive: a reference without rows, such as A:A, runs from row 0 to this one.
constexpr std::uint32_t kLastRow = kSheetRows - 1;
constexpr std::uint32_t kLastColumn = kSheetColumns - 1;

// Steps through UTF-16 by whole characters, so one outside the basic plane, held there as two
// units, comes out as a single scalar. LEN counts these, and the wildcard patterns compare them
// one by one.
std::u32string scalars(std::string_view s) {
    std::u32string out;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    for (std::int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out;
    // The root locale makes the result independent of the machine's language. The text can grow: ß
    // becomes SS.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Unicode white space trimmed at both ends.
std::string_view trim_white(std::string_view s) {
    // Decodes the character at `at` and reports its length in bytes. U8_NEXT gives a negative
    // value for malformed bytes, which is not white space, so trimming stops there.
    auto lead = [](std::string_view t, std::size_t at, std::size_t& len) -> char32_t {
        UChar32 c = 0;
        std::int32_t i = static_cast<std::int32_t>(at);
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(t.data()), i, static_cast<std::int32_t>(t.size()), c);
        len = static_cast<std::size_t>(i) - at;
        return static_cast<char32_t>(c);
    };
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t len = 0;
        char32_t c = lead(s, b, len);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        b += len;
    }
    std::size_t e = s.size();
    // U8_PREV steps back over one whole character. A text of nothing but white space was used up
    // by the first loop, so `b` equals `e` and the result is empty.
    while (e > b) {
        std::int32_t i = static_cast<std::int32_t>(e);
        UChar32 c = 0;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
        if (!u_isUWhiteSpace(c)) break;
        e = static_cast<std::size_t>(i);
    }
    return s.substr(b, e - b);
}

// A function's name with the least and the greatest number of arguments it takes, both included.
struct Entry {
    std::string_view name;
    std::size_t min;
    std::size_t max;
};
// A function needs an entry here and a branch in Context::call(). Without the entry, evaluable()
// rejects the formulas that use it and call() answers #NAME?. Names are matched exactly, in upper
// case.
constexpr Entry kTable[] = {
    {"SUM", 1, 255},     {"AVERAGE", 1, 255},     {"MIN", 1, 255},   {"MAX", 1, 255},    {"COUNT", 1, 255},
    {"COUNTA", 1, 255},  {"IF", 2, 3},            {"ROUND", 2, 2},   {"ABS", 1, 1},      {"CONCAT", 1, 255},
    {"CONCATENATE", 1, 255}, {"COUNTIF", 2, 2},   {"SUMIF", 2, 3},   {"VLOOKUP", 3, 4},  {"TODAY", 0, 0},
    {"LEN", 1, 1},       {"TRIM", 1, 1},          {"UPPER", 1, 1},   {"LOWER", 1, 1},
};

bool is_error(const CellValue& v) { return v.kind == CellValue::Kind::Error; }

// A number rounded to 15 significant digits, through its decimal text so that the rounding is
// the decimal one.
double significant15(double x) {
    // One digit before the point and 14 after it make 15. With a sign, the point and an exponent
    // such as e+308 the text has at most 22 characters, so it fits.
    char text[32];
    std::snprintf(text, sizeof text, "%.14e", x);
    return std::strtod(text, nullptr);
}

// Numbers compare as spreadsheet programs compare them: rounded to 15 significant digits, so
// that 0.1+0.2 equals 0.3. Rounding keeps the order, so it only matters for numbers closer than
// the 15th digit, and only those pay for it.
std::weak_ordering number_order(double a, double b) {
    constexpr auto kLess = std::weak_ordering::less, kGreater = std::weak_ordering::greater;
    // A NaN counts as equal to everything here. The sorted caches below keep NaN apart for this
    // reason, as it has no place in a sorted order.
    if (a == b || std::isnan(a) || std::isnan(b)) return std::weak_ordering::equivalent;
    // Numbers further apart than this cannot round to the same 15 digits and are compared
    // directly. For 0.1+0.2 against 0.3 the gap is about 5.6e-17 and the limit 3e-14, so both are
    // rounded and come out equal. An infinity makes both sides of the test infinite, hence the
    // separate checks for it.
    if (!(std::fabs(a - b) <= std::max(std::fabs(a), std::fabs(b)) * 1e-13) || !std::isfinite(a) || !std::isfinite(b)) {
        return a < b ? kLess : kGreater;
    }
    const double ra = significant15(a), rb = significant15(b);
    return ra < rb ? kLess : ra > rb ? kGreater : std::weak_ordering::equivalent;
}

// The order for binary searches in sorted numbers. A stored 0.30000000000000004 is neither less
// nor greater than 0.3, so it falls between the lower and the upper bound.
bool number_less(double a, double b) { return number_order(a, b) < 0; }

// Compares exactly, unlike number_order: store() uses it to see whether a result has changed, and
// a change in the last digit counts.
bool same_value(const CellValue& a, const CellValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case CellValue::Kind::Empty: return true;
        case CellValue::Kind::Number: return a.number == b.number;
        case CellValue::Kind::Bool: return a.boolean == b.boolean;
        default: return a.text == b.text;
    }
}

std::weak_ordering bytes_order(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Values of different kinds rank by kind alone: a number is below a text, a text below a boolean.
// So 999 < "a" < FALSE.
int kind_rank(CellValue::Kind k) {
    switch (k) {
        case CellValue::Kind::Number: return 0;
        case CellValue::Kind::Text: return 1;
        case CellValue::Kind::Bool: return 2;
        default: return 3;
    }
}

// Matches the whole text, going back to the latest run when a character fails. For a*b against
// abab, the run first takes nothing and b matches the second character; with text left over, the
// run is widened until b matches the last one. Retrying the latest run is enough, because whatever
// an earlier run could take in, the later one can take as well.
bool glob_match(const std::vector<Operand::Glob>& p, const std::u32string& t) {
    std::size_t ti = 0, pi = 0;
    std::optional<std::pair<std::size_t, std::size_t>> resume;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi].kind == Operand::Glob::Kind::AnyRun) {
            ++pi;
            resume = {pi, ti};
            continue;
        }
        if (pi < p.size() && (p[pi].kind == Operand::Glob::Kind::AnyOne || p[pi].c == t[ti])) {
            ++pi;
            ++ti;
            continue;
        }
        if (!resume) return false;
        // The run swallows one more character, and matching restarts just after it in the pattern.
        resume->second += 1;
        pi = resume->first;
        ti = resume->second;
    }
    // The text is used up, so what is left of the pattern must be able to match nothing: ab*
    // accepts ab, ab? does not.
    for (; pi < p.size(); ++pi) {
        if (p[pi].kind != Operand::Glob::Kind::AnyRun) return false;
    }
    return true;
}

char32_t lower_char(char32_t c) {
    std::string s;
    append_utf8(s, c);
    std::u32string l = scalars(names::lower(s));
    // A character whose lower case is more than one scalar is kept as it is, so that one character
    // of the text stays one in the pattern and ? still stands for exactly one.
    return l.size() == 1 ? l[0] : c;
}

// The lower-cased characters of a text, each on its own, as the patterns compare them.
std::u32string lower_each(std::string_view text) {
    std::u32string out;
    for (char32_t c : scalars(text)) out.push_back(lower_char(c));
    return out;
}

// The second argument of SUMIF and COUNTIF, taken apart once and then tested against many cells.
// `kind` holds the special cases; for Target, `op` and `target` say how a cell is compared.
struct Criterion {
    enum class Kind : std::uint8_t { Target, Blank, EqualsBlank, NotBlank, Error };
    Kind kind = Kind::Target;
    Operand target;
    Operator op = Operator::Equal;
    CellValue err;

    static Criterion of(const CellValue& v) {
        Criterion c;
        switch (v.kind) {
            // An empty criterion is compared as a number, not as a blank: it takes the operand's
            // default number and the Equal operator.
            case CellValue::Kind::Empty: c.target.kind = Operand::Kind::Number; return c;
            case CellValue::Kind::Number: c.target = *Operand::literal(v); return c;
            case CellValue::Kind::Bool: c.target = *Operand::literal(v); return c;
            case CellValue::Kind::Error: c.kind = Kind::Error; c.err = v; return c;
            default: break;
        }
        std::string_view t = v.text;
        // Three texts ask about blankness and differ in detail: an empty criterion matches missing
        // values and empty texts, "=" matches missing values alone, and "<>" matches whatever has
        // a value, an empty text included.
        if (t.empty()) {
            c.kind = Kind::Blank;
            return c;
        }
        if (t == "=") {
            c.kind = Kind::EqualsBlank;
            return c;
        }
        if (t == "<>") {
            c.kind = Kind::NotBlank;
            return c;
        }
        // The two-character operators come first; otherwise "<=5" would be read as "<" followed by
        // the text "=5".
        static constexpr std::pair<std::string_view, Operator> kPrefixes[] = {
            {"<=", Operator::LessEqual}, {">=", Operator::GreaterEqual}, {"<>", Operator::NotEqual},
            {"<", Operator::Less},       {">", Operator::Greater},       {"=", Operator::Equal},
        };
        for (const auto& [p, op] : kPrefixes) {
            if (t.starts_with(p)) {
                c.op = op;
                t.remove_prefix(p.size());
                break;
            }
        }
        // The rest is tried as a number, then as a boolean, then taken as a text with wildcards.
        // So ">=10" compares with the number 10, and "a*" becomes a pattern for texts beginning
        // with a.
        if (auto n = parse_number(trim_white(t))) {
            c.target.kind = Operand::Kind::Number;
            c.target.number = *n;
        } else if (auto b = parse_bool(t)) {
            c.target.kind = Operand::Kind::Bool;
            c.target.boolean = *b;
        } else {
            c.target = Operand::text(t);
        }
        return c;
    }

    bool equal(const CellValue& v) const {
        if (target.same(v)) return true;
        // A number also equals a text that reads as that number: criterion 5 matches the text " 5
        // ". This holds for equality and its negation; the ordering operators skip texts.
        if (target.kind == Operand::Kind::Number && v.kind == CellValue::Kind::Text) {
            auto n = parse_number(trim_white(v.text));
            return n && number_order(*n, target.number) == 0;
        }
        return false;
    }

    bool matches(const CellValue& v) const {
        // Tested before the operator, so an error cell does not match "<>5" although it is not
        // equal to 5.
        if (is_error(v)) return false;
        switch (kind) {
            case Kind::Blank: return v.kind == CellValue::Kind::Empty || (v.kind == CellValue::Kind::Text && v.text.empty());
            case Kind::EqualsBlank: return v.kind == CellValue::Kind::Empty;
            case Kind::NotBlank: return v.kind != CellValue::Kind::Empty;
            case Kind::Error: return false;
            case Kind::Target: break;
        }
        switch (op) {
            case Operator::Equal: return equal(v);
            // The plain negation of equal(), so "<>5" also matches texts, booleans and blank
            // cells. COUNTIF depends on this when it counts cells that are not stored.
            case Operator::NotEqual: return !equal(v);
            default: break;
        }
        auto o = target.order(v);
        // Values of another kind than the target have no order against it and match none of the
        // four ordering operators.
        if (!o) return false;
        switch (op) {
            case Operator::Less: return *o < 0;
            case Operator::Greater: return *o > 0;
            case Operator::LessEqual: return *o <= 0;
            case Operator::GreaterEqual: return *o >= 0;
            default: return false;
        }
    }
};

}  // namespace

CellValue error(std::string text) { return CellValue::of_error(std::move(text)); }
// An overflow such as 1e308*10, or an undefined result such as the root of a negative number,
// becomes #NUM! here, so no infinity or NaN goes into a cell by this way.
CellValue checked(double x) { return std::isfinite(x) ? CellValue::of_number(x) : error("#NUM!"); }

// The second alternative carries an error for the caller to return, so it has to be looked at
// before std::get<double>. An empty value counts as 0, the text " 12 " gives 12, and a text that
// is no number gives #VALUE!.
std::variant<double, CellValue> to_number(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Empty: return 0.0;
        case CellValue::Kind::Number: return v.number;
        case CellValue::Kind::Bool: return v.boolean ? 1.0 : 0.0;
        case CellValue::Kind::Text:
            if (auto n = parse_number(trim_white(v.text))) return *n;
            return error("#VALUE!");
        default: return v;
    }
}

// An error is the value handed back unconverted; a caller that has already ruled errors out can
// take the string directly.
std::variant<std::string, CellValue> to_text(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Empty: return std::string();
        case CellValue::Kind::Number: return numfmt::text_of(v.number);
        case CellValue::Kind::Bool: return std::string(v.boolean ? "TRUE" : "FALSE");
        case CellValue::Kind::Text: return v.text;
        default: return v;
    }
}

// A number is true when it is not zero. A text must read as a boolean, or the result is #VALUE!.
std::variant<bool, CellValue> to_bool(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Empty: return false;
        case CellValue::Kind::Number: return v.number != 0;
        case CellValue::Kind::Bool: return v.boolean;
        case CellValue::Kind::Text:
            if (auto b = parse_bool(v.text)) return *b;
            return error("#VALUE!");
        default: return v;
    }
}

std::weak_ordering compare(const CellValue& a0, const CellValue& b0) {
    using K = CellValue::Kind;
    // An empty side takes the neutral value of the other side's kind. A blank cell therefore
    // equals 0, the empty text and FALSE, depending on what it is compared with.
    auto fill = [](const CellValue& e, const CellValue& other) {
        if (e.kind != K::Empty) return e;
        if (other.kind == K::Text) return CellValue::of_text("");
        if (other.kind == K::Bool) return CellValue::of_bool(false);
        return CellValue::of_number(0);
    };
    if (a0.kind == K::Empty && b0.kind == K::Empty) return std::weak_ordering::equivalent;
    const CellValue a = fill(a0, b0);
    const CellValue b = fill(b0, a0);
    if (a.kind != b.kind) return kind_rank(a.kind) <=> kind_rank(b.kind);
    switch (a.kind) {
        case K::Number: return number_order(a.number, b.number);
        // Texts compare without regard to case and without wildcards: "Abc" equals "ABC", and a *
        // is just a character. Patterns belong to Operand, which serves criteria and lookups.
        case K::Text: return bytes_order(names::lower(a.text), names::lower(b.text));
        case K::Bool: return static_cast<int>(a.boolean) <=> static_cast<int>(b.boolean);
        default: return bytes_order(a.text, b.text);
    }
}

std::optional<std::size_t> sheet_index(const std::vector<Sheet>& sheets, std::string_view name) {
    // Sheet names match without regard to case, and the first match wins.
    const std::string want = names::lower(name);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (names::lower(sheets[i].name) == want) return i;
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> arity(std::string_view name) {
    for (const Entry& e : kTable) {
        if (e.name == name) return std::pair{e.min, e.max};
    }
    return std::nullopt;
}

// Checks the argument counts of known functions and a ceiling of 255 for unknown ones too. An
// unknown function passes here and is turned away by evaluable(); a recalculation asks for both.
bool arity_ok(const Expr& tree) {
    bool ok = true;
    formula::walk(tree, [&](const Expr& e) {
        if (e.type != Expr::Type::Call) return;
        if (e.children.size() >= 256) ok = false;
        if (auto a = arity(e.text); a && (e.children.size() < a->first || e.children.size() > a->second)) ok = false;
    });
    return ok;
}

bool evaluable(const Expr& tree) {
    bool ok = true;
    formula::walk(tree, [&](const Expr& e) {
        // A bare name has no value here: Context::value() answers #NAME? for it, so a formula
        // holding one is not evaluated.
        if (e.type == Expr::Type::Name) ok = false;
        if (e.type == Expr::Type::Call && !arity(e.text)) ok = false;
    });
    return ok;
}

// --- operands

std::optional<Operand> Operand::literal(const CellValue& v) {
    // An empty value and an error have no operand, and the caller gets none. VLOOKUP turns that
    // into #N/A.
    Operand o;
    switch (v.kind) {
        case CellValue::Kind::Number: o.kind = Kind::Number; o.number = v.number; return o;
        case CellValue::Kind::Bool: o.kind = Kind::Bool; o.boolean = v.boolean; return o;
        case CellValue::Kind::Text: return text(v.text);
        default: return std::nullopt;
    }
}

Operand Operand::text(std::string_view t) {
    Operand o;
    o.kind = Kind::Text;
    // The text is kept in two forms: `lower`, with its wildcard characters still in it, for
    // ordering and for the quick comparison in same(), and `pattern` for matching with wildcards.
    o.lower = names::lower(t);
    const std::u32string cs = scalars(t);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        Glob g;
        if (cs[i] == U'~') {
            // A tilde makes the next character literal, so ~* stands for a star. At the very end
            // of the text it stands for itself.
            g.c = i + 1 < cs.size() ? lower_char(cs[++i]) : U'~';
        } else if (cs[i] == U'*') {
            g.kind = Glob::Kind::AnyRun;
        } else if (cs[i] == U'?') {
            g.kind = Glob::Kind::AnyOne;
        } else {
            g.c = lower_char(cs[i]);
        }
        o.pattern.push_back(g);
    }
    return o;
}

// The operand must be of the cell's kind: the number 1 is not the same as TRUE or the text "1".
// The leniency towards numeric texts is added by Criterion::equal().
bool Operand::same(const CellValue& v) const {
    switch (kind) {
        case Kind::Number: return v.kind == CellValue::Kind::Number && number_order(v.number, number) == 0;
        case Kind::Bool: return v.kind == CellValue::Kind::Bool && v.boolean == boolean;
        case Kind::Text: {
            if (v.kind != CellValue::Kind::Text) return false;
            // ASCII against a pattern without wildcards, the usual criterion, needs no copy.
            auto ascii = [](std::string_view t) {
                return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            };
            // Compares byte by byte with only the cell's capitals lowered, as `lower` already is:
            // "North" against "north" needs neither decoding nor a new string. A tilde rules this
            // path out too, since it is not matched literally.
            if (lower.find_first_of("*?~") == std::string::npos && ascii(lower) && ascii(v.text)) {
                if (v.text.size() != lower.size()) return false;
                for (std::size_t i = 0; i < lower.size(); ++i) {
                    char c = v.text[i];
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                    if (c != lower[i]) return false;
                }
                return true;
            }
            return glob_match(pattern, lower_each(v.text));
        }
    }
    return false;
}

// The order is that of the cell relative to the operand: less means the cell's value lies below
// it. Callers that test *o < 0 depend on this direction.
std::optional<std::weak_ordering> Operand::order(const CellValue& v) const {
    if (kind == Kind::Number && v.kind == CellValue::Kind::Number) return number_order(v.number, number);
    if (kind == Kind::Bool && v.kind == CellValue::Kind::Bool) {
        return static_cast<int>(v.boolean) <=> static_cast<int>(boolean);
    }
    if (kind == Kind::Text && v.kind == CellValue::Kind::Text) return bytes_order(names::lower(v.text), lower);
    return std::nullopt;
}

// --- context

ColumnIndex ColumnIndex::of(const std::vector<Sheet>& sheets) {
    // Groups each sheet's cells by column, so that a walk down one column need not step over the
    // others. The sheets are walked in row order, so each list is sorted by row and can be
    // searched by halving. The entries point at the stored cells: adding or removing a cell makes
    // them invalid, changing a value does not.
    ColumnIndex index;
    index.sheets.resize(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        for (const auto& [at, c] : sheets[s].cells) index.sheets[s][at.column].emplace_back(at.row, &c);
    }
    index.pending.resize(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        // A count per column lets a walk skip the search in the pending set when the column has no
        // pending cell at all.
        for (CellRef at : sheets[s].pending) ++index.pending[s][at.column];
    }
    return index;
}

// While an index is in use, pending marks must change through here, so that the counts agree with
// the sets. A count moves only when the set really changed, so marking a cell twice counts it
// once.
void ColumnIndex::set_pending(std::vector<Sheet>& all, std::size_t sheet, CellRef cell, bool on) {
    if (on) {
        if (all[sheet].pending.insert(cell).second) ++pending[sheet][cell.column];
    } else if (all[sheet].pending.erase(cell) != 0) {
        --pending[sheet][cell.column];
    }
}

CellValue Context::cell(std::size_t s, std::uint32_t row, std::uint32_t column) {
    const Sheet& sh = sheets[s];
    const CellRef at{row, column};
    // Reading a pending cell still gives its stored value; the flag only records that the result
    // rests on it.
    if (!sh.pending.empty() && sh.pending.contains(at)) stale = true;
    auto it = sh.cells.find(at);
    return it == sh.cells.end() ? CellValue{} : it->second.value;
}

std::variant<Area, CellValue> Context::area_of(const formula::Reference& r) {
    Area a;
    a.sheet = sheet;
    if (r.sheet) {
        auto s = sheet_index(sheets, *r.sheet);
        if (!s) return error("#REF!");
        a.sheet = *s;
    }
    // A missing part of the reference means the whole extent: A:A has no rows and so takes all of
    // them. The corners are put in order, so B5:A1 gives the same area as A1:B5.
    std::uint32_t c0 = 0, c1 = kLastColumn, r0 = 0, r1 = kLastRow;
    if (r.columns) {
        c0 = std::min(r.columns->first.index, r.columns->second.index);
        c1 = std::max(r.columns->first.index, r.columns->second.index);
    }
    if (r.rows) {
        r0 = std::min(r.rows->first.index, r.rows->second.index);
        r1 = std::max(r.rows->first.index, r.rows->second.index);
    }
    a.range.start = {r0, c0};
    a.range.end = {r1, c1};
    return a;
}

// For arguments that must be areas. Anything else is evaluated first, so that an error inside it
// is the one reported; an ordinary value gives #VALUE!.
std::variant<Area, CellValue> Context::area_arg(const Expr& e) {
    if (e.type == Expr::Type::Reference) return area_of(e.reference);
    CellValue v = value(e);
    if (is_error(v)) return v;
    return error("#VALUE!");
}

template <typename F>
void Context::walk(const Area& a, F&& visit) {
    // Visits stored cells only, so a function that counts blanks has to work them out itself.
    // `visit` returns false to stop, and a pending cell after that point does not raise the stale
    // flag.
    const Sheet& sh = sheets[a.sheet];
    const std::uint32_t c0 = a.range.start.column, c1 = a.range.end.column;
    // One column with an index at hand: the walk starts by binary search at the first row and
    // reads that column's list alone.
    if (columns && c0 == c1) {
        const auto& by_column = columns->sheets[a.sheet];
        auto col = by_column.find(c0);
        if (col == by_column.end()) return;
        const auto& cells = col->second;
        const auto& counts = columns->pending[a.sheet];
        const auto count = counts.find(c0);
        const bool look = count != counts.end() && count->second != 0;
        auto it = std::lower_bound(cells.begin(), cells.end(), a.range.start.row,
                                   [](const auto& e, std::uint32_t row) { return e.first < row; });
        for (; it != cells.end() && it->first <= a.range.end.row; ++it) {
            const CellRef at{it->first, c0};
            // Once the flag is up the set is not searched again, as further pending cells would
            // change nothing.
            if (look && !stale && sh.pending.contains(at)) stale = true;
            if (!visit(at, it->second->value)) return;
        }
        return;
    }
    auto it = sh.cells.lower_bound(CellRef{a.range.start.row, c0});
    while (it != sh.cells.end() && it->first.row <= a.range.end.row) {
        const CellRef at = it->first;
        // The cells come row by row over the sheet's whole width. A cell left of the area jumps to
        // the area's first column in the same row, and one right of it to the next row, so wide
        // sheets are not read through.
        if (at.column < c0) {
            it = sh.cells.lower_bound(CellRef{at.row, c0});
            continue;
        }
        if (at.column > c1) {
            // Below the last row there is nothing to jump to.
            if (at.row == kLastRow) break;
            it = sh.cells.lower_bound(CellRef{at.row + 1, c0});
            continue;
        }
        if (!stale && !sh.pending.empty() && sh.pending.contains(at)) stale = true;
        if (!visit(at, it->second.value)) return;
        ++it;
    }
}

CellValue Context::value(const Expr& e) {
    switch (e.type) {
        case Expr::Type::Number: return CellValue::of_number(e.number);
        case Expr::Type::Text: return CellValue::of_text(e.text);
        case Expr::Type::Bool: return CellValue::of_bool(e.boolean);
        case Expr::Type::Error: return error(e.text);
        case Expr::Type::Missing: return {};
        case Expr::Type::Name: return error("#NAME?");
        case Expr::Type::Reference: {
            auto a = area_of(e.reference);
            if (auto* v = std::get_if<CellValue>(&a)) return *v;
            const Area& ar = std::get<Area>(a);
            // A reference used as a plain value must be a single cell; an area gives #VALUE!.
            if (ar.range.start != ar.range.end) return error("#VALUE!");
            return cell(ar.sheet, ar.range.start.row, ar.range.start.column);
        }
        case Expr::Type::Negate:
        case Expr::Type::Percent: {
            auto n = to_number(value(e.children[0]));
            if (auto* v = std::get_if<CellValue>(&n)) return *v;
            const double x = std::get<double>(n);
            return CellValue::of_number(e.type == Expr::Type::Negate ? -x : x / 100);
        }
        case Expr::Type::Infix: {
            // Both sides are evaluated before either is tested, so the right one can raise the
            // stale flag even when the left is an error. With errors on both sides the left one is
            // the result.
            CellValue l = value(e.children[0]);
            CellValue r = value(e.children[1]);
            if (is_error(l)) return l;
            if (is_error(r)) return r;
            switch (e.op) {
                case Operator::Equal: return CellValue::of_bool(compare(l, r) == 0);
                case Operator::NotEqual: return CellValue::of_bool(compare(l, r) != 0);
                case Operator::Less: return CellValue::of_bool(compare(l, r) < 0);
                case Operator::Greater: return CellValue::of_bool(compare(l, r) > 0);
                case Operator::LessEqual: return CellValue::of_bool(compare(l, r) <= 0);
                case Operator::GreaterEqual: return CellValue::of_bool(compare(l, r) >= 0);
                case Operator::Concat: {
                    // Errors have returned above, and they are what to_text() cannot convert, so
                    // both results hold strings.
                    auto a = to_text(l);
                    auto b = to_text(r);
                    return CellValue::of_text(std::get<std::string>(a) + std::get<std::string>(b));
                }
                default: break;
            }
            auto a = to_number(l);
            if (auto* v = std::get_if<CellValue>(&a)) return *v;
            auto b = to_number(r);
            if (auto* v = std::get_if<CellValue>(&b)) return *v;
            const double x = std::get<double>(a), y = std::get<double>(b);
            switch (e.op) {
                case Operator::Add: return checked(x + y);
                case Operator::Subtract: return checked(x - y);
                case Operator::Multiply: return checked(x * y);
                case Operator::Divide: return y == 0 ? error("#DIV/0!") : checked(x / y);
                case Operator::Power:
                    // Two cases that std::pow would answer differently: 0^0 would give 1 and 0^-1
                    // an infinity. A negative base with a fractional power gives NaN, which
                    // checked() turns into #NUM!.
                    if (x == 0 && y == 0) return error("#NUM!");
                    if (x == 0 && y < 0) return error("#DIV/0!");
                    return checked(std::pow(x, y));
                default: return error("#VALUE!");
            }
        }
        case Expr::Type::Call: return call(e);
    }
    return error("#VALUE!");
}

// COUNTIF of a one-column area against "<", ">", "<=" or ">=" a number: only numbers can pass
// (texts, booleans, errors and blanks have no order against a number), and a NaN cell compares
// equal to every number. None when the sorted numbers do not apply.
namespace {

// One column of criteria and one of sums walked side by side in row order, without looking each
// criteria cell up or copying a value: `visit(criterion, sum)` for each stored sum cell, until it
// returns false. Marks the context stale on a pending cell passed. False where the index does
// not serve (no index, areas wider than a column).
template <typename Visit>
bool side_by_side(Context& ctx, const Area& crit, const Area& sum, Visit&& visit) {
    if (!ctx.columns || crit.range.start.column != crit.range.end.column ||
        sum.range.start.column != sum.range.end.column) {
        return false;
    }
    using Column = std::vector<std::pair<std::uint32_t, const Cell*>>;
    static const Column kNone;
    auto column = [&](const Area& a) -> const Column& {
        const auto& by_column = ctx.columns->sheets[a.sheet];
        auto it = by_column.find(a.range.start.column);
        return it == by_column.end() ? kNone : it->second;
    };
    auto looks = [&](const Area& a) {
        const auto& counts = ctx.columns->pending[a.sheet];
        auto it = counts.find(a.range.start.column);
        return it != counts.end() && it->second != 0;
    };
    auto from = [](const Column& cells, std::uint32_t row) {
        return std::lower_bound(cells.begin(), cells.end(), row, [](const auto& e, std::uint32_t r) { return e.first < r; });
    };
    const Column& sums = column(sum);
    const Column& crits = column(crit);
    const bool sum_look = looks(sum), crit_look = looks(crit);
    const Sheet& sum_sheet = ctx.sheets[sum.sheet];
    const Sheet& crit_sheet = ctx.sheets[crit.sheet];
    static const CellValue kEmpty;
    // `k` only moves forward: the sum cells come in ascending rows, so the criteria rows wanted
    // ascend too, and both lists are passed once.
    auto k = from(crits, crit.range.start.row);
    for (auto it = from(sums, sum.range.start.row); it != sums.end() && it->first <= sum.range.end.row; ++it) {
        if (sum_look && !ctx.stale && sum_sheet.pending.contains(CellRef{it->first, sum.range.start.column})) ctx.stale = true;
        // Carries the row over by its offset in the area: with criteria from row 2 and sums from
        // row 10, the sum in row 13 belongs to the criterion in row 5. The 64-bit arithmetic keeps
        // the intermediate steps from wrapping.
        const std::uint64_t row = std::uint64_t{it->first} - sum.range.start.row + crit.range.start.row;
        while (k != crits.end() && k->first < row) ++k;
        const bool present = k != crits.end() && k->first == row;
        if (present && crit_look && !ctx.stale &&
            crit_sheet.pending.contains(CellRef{k->first, crit.range.start.column})) {
            ctx.stale = true;
        }
        // A criterion cell that is not stored is passed as an empty value, since a criterion such
        // as "<>5" accepts it.
        if (!visit(present ? k->second->value : kEmpty, it->second->value)) break;
    }
    return true;
}

// Serves any criterion over one-column areas in a single pass without a cache. The first error
// among the matching sum cells ends the pass and becomes the result; an error whose criterion does
// not match is ignored.
std::optional<CellValue> column_sum(Context& ctx, const Area& crit, const Area& sum, const Criterion& c) {
    double total = 0;
    std::optional<CellValue> err;
    const bool served = side_by_side(ctx, crit, sum, [&](const CellValue& cv, const CellValue& v) {
        // A sum cell that is neither a number nor an error adds nothing whatever its criterion.
        if (v.kind != CellValue::Kind::Number && !is_error(v)) return true;
        if (!c.matches(cv)) return true;
        if (is_error(v)) {
            err = v;
            return false;
        }
        total += v.number;
        return true;
    });
    if (!served) return std::nullopt;
    if (err) return *err;
    return checked(total);
}

// SUMIF of one-column areas against "<", ">", "<=" or ">=" a number, from the sorted pairs: only
// number criteria can pass (a NaN one equals every number) and only number sums add. None where
// the pairs do not apply.
std::optional<CellValue> ordered_sum(Context& ctx, const Area& crit, const Area& sum, const Criterion& c) {
    // The first of the quick ways, for formulas that repeat the same areas with different limits.
    // It sorts the areas' pairs once, keeps running totals, and then answers each further limit
    // with binary searches.
    if (!ctx.columns || !ctx.sorted || crit.range.start.column != crit.range.end.column ||
        sum.range.start.column != sum.range.end.column) {
        return std::nullopt;
    }
    if (c.kind != Criterion::Kind::Target || c.target.kind != Operand::Kind::Number || std::isnan(c.target.number)) {
        return std::nullopt;
    }
    if (c.op != Operator::Less && c.op != Operator::Greater && c.op != Operator::LessEqual &&
        c.op != Operator::GreaterEqual) {
        return std::nullopt;
    }
    // The end of the sum area is left out because it follows from the criteria area's height and
    // the sum's first row.
    const auto key = std::tuple(crit.sheet, crit.range.start.column, crit.range.start.row, crit.range.end.row, sum.sheet,
                                sum.range.start.column, sum.range.start.row);
    auto it = ctx.sorted->pairs.find(key);
    if (it == ctx.sorted->pairs.end()) {
        SortedColumns::Pairs p;
        // The flag is lowered while the pairs are gathered, so that `pending` records what these
        // areas alone contain; what the formula had met before is put back afterwards.
        const bool was_stale = ctx.stale;
        ctx.stale = false;
        std::vector<std::pair<double, double>> pairs;
        double magnitude = 0;
        constexpr double kExact = 9007199254740992.0;  // 2^53
        side_by_side(ctx, crit, sum, [&](const CellValue& cv, const CellValue& v) {
            // An error counts only if its criterion matches, which totals cannot tell, so one
            // error anywhere in the sum area sends this pair of areas to the slower ways. The
            // verdict is cached too, and the areas are not gathered again.
            if (is_error(v)) p.usable = false;
            if (v.kind != CellValue::Kind::Number || cv.kind != CellValue::Kind::Number) return true;
            magnitude += std::abs(v.number);
            // Totals are used for whole numbers whose absolute values add up to at most 2^53.
            // Within that bound additions and subtractions are exact, so a difference of two
            // totals equals the sum made cell by cell. With fractions the order of adding could
            // change the last digits.
            if (std::trunc(v.number) != v.number || !(magnitude <= kExact)) p.usable = false;
            pairs.emplace_back(cv.number, v.number);
            return true;
        });
        p.pending = ctx.stale;
        ctx.stale = was_stale;
        if (p.usable) {
            std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            // totals[i] is the sum that goes with the i smallest criteria, so it has one entry
            // more than `criteria`. Criteria 1, 3, 5 with sums 10, 20, 30 give totals 0, 10, 30,
            // 60.
            p.totals.push_back(0);
            for (const auto& [criterion, value] : pairs) {
                if (std::isnan(criterion)) {
                    p.nan_total += value;
                    continue;
                }
                p.criteria.push_back(criterion);
                p.totals.push_back(p.totals.back() + value);
            }
        }
        it = ctx.sorted->pairs.emplace(key, std::move(p)).first;
    }
    const SortedColumns::Pairs& p = it->second;
    if (!p.usable) return std::nullopt;
    if (p.pending) ctx.stale = true;
    const double t = c.target.number;
    // `below` counts the criteria under the limit and `upto` those under or equal to it, equality
    // being that of 15 digits. In the example above, limit 3 gives below 1 and upto 2.
    const auto below =
        static_cast<std::size_t>(std::lower_bound(p.criteria.begin(), p.criteria.end(), t, number_less) - p.criteria.begin());
    const auto upto =
        static_cast<std::size_t>(std::upper_bound(p.criteria.begin(), p.criteria.end(), t, number_less) - p.criteria.begin());
    const double all = p.totals.back();
    // With that example, <3 gives 10, >3 gives 60-30 = 30, <=3 gives 30 and >=3 gives 60-10 = 50.
    // The sums of NaN criteria join the two operators that include equality, because a NaN
    // compares equal to the limit.
    switch (c.op) {
        case Operator::Less: return checked(p.totals[below]);
        case Operator::Greater: return checked(all - p.totals[upto]);
        case Operator::LessEqual: return checked(p.totals[upto] + p.nan_total);
        case Operator::GreaterEqual: return checked(all - p.totals[below] + p.nan_total);
        default: return std::nullopt;
    }
}

bool ascii(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// SUMIF of one-column areas equal to a plain text, from the totals by label; none where they
// do not apply (another criterion, wildcards, texts that are not ASCII).
std::optional<CellValue> labelled_sum(Context& ctx, const Area& crit, const Area& sum, const Criterion& c) {
    // Serves a summary that sums one column once per label: the first formula adds up the totals
    // of all labels, and the others look theirs up.
    if (!ctx.columns || !ctx.sorted || crit.range.start.column != crit.range.end.column ||
        sum.range.start.column != sum.range.end.column) {
        return std::nullopt;
    }
    if (c.kind != Criterion::Kind::Target || c.op != Operator::Equal || c.target.kind != Operand::Kind::Text ||
        c.target.lower.find_first_of("*?~") != std::string::npos || !ascii(c.target.lower)) {
        return std::nullopt;
    }
    const auto key = std::tuple(crit.sheet, crit.range.start.column, crit.range.start.row, crit.range.end.row, sum.sheet,
                                sum.range.start.column, sum.range.start.row);
    auto it = ctx.sorted->labels.find(key);
    if (it == ctx.sorted->labels.end()) {
        SortedColumns::Labels labels;
        const bool was_stale = ctx.stale;
        ctx.stale = false;
        std::string lowered;
        bool other_texts = false;
        // The result says whether the index could serve, not whether the pass reached its end; a
        // text that is not ASCII stops the pass and is handled through `other_texts`.
        labels.usable = side_by_side(ctx, crit, sum, [&](const CellValue& cv, const CellValue& v) {
            // Only a text criterion cell can equal a text; only numbers add and errors show.
            if (cv.kind != CellValue::Kind::Text || (v.kind != CellValue::Kind::Number && !is_error(v))) return true;
            if (!ascii(cv.text)) {
                other_texts = true;
                return false;
            }
            lowered.assign(cv.text);
            for (char& ch : lowered) {
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            }
            SortedColumns::Labels::Total& total = labels.totals[lowered];
            // The first error under a label is kept and ends the adding for that label, while
            // other labels go on. The numbers of a label are added in row order, as column_sum()
            // would add them, so the rounding is the same.
            if (is_error(v)) {
                if (!total.error) total.error = v;
            } else if (!total.error) {
                total.sum += v.number;
            }
            return true;
        });
        if (other_texts) labels.usable = false;
        // Any pending cell of either area makes every answer stale, as a walk of it would.
        auto looks = [&](const Area& a) {
            const auto& counts = ctx.columns->pending[a.sheet];
            auto found = counts.find(a.range.start.column);
            if (found == counts.end() || found->second == 0) return false;
            const auto& pending = ctx.sheets[a.sheet].pending;
            const CellRef first{a.range.start.row, a.range.start.column};
            // The pending set is in row order across all columns, so the loop runs over the area's
            // rows and looks for its column.
            for (auto p = pending.lower_bound(first); p != pending.end() && p->row <= a.range.end.row; ++p) {
                if (p->column == a.range.start.column) return true;
            }
            return false;
        };
        labels.pending = ctx.stale || looks(crit) || looks(sum);
        ctx.stale = was_stale;
        it = ctx.sorted->labels.emplace(key, std::move(labels)).first;
    }
    const SortedColumns::Labels& labels = it->second;
    if (!labels.usable) return std::nullopt;
    if (labels.pending) ctx.stale = true;
    auto found = labels.totals.find(c.target.lower);
    // A label that occurs nowhere sums to 0. `pending` was applied before this, so a zero can be
    // stale as well.
    if (found == labels.totals.end()) return CellValue::of_number(0);
    if (found->second.error) return *found->second.error;
    return checked(found->second.sum);
}

// The SUMIF of a criterion over its areas: from sorted pairs, totals by label or the column
// index where they serve, else by a walk.
CellValue summed(Context& ctx, const Area& crit, const Area& sum, const Criterion& c) {
    // The order goes from the most specialised way to the most general. Each gives none when it
    // does not apply, and the code below then handles areas of several columns and evaluation
    // without an index.
    if (auto quick = ordered_sum(ctx, crit, sum, c)) return *quick;
    if (auto quick = labelled_sum(ctx, crit, sum, c)) return *quick;
    if (auto quick = column_sum(ctx, crit, sum, c)) return *quick;
    double total = 0;
    std::optional<CellValue> err;
    // Criteria cells are read after the walk so the walk's map iterator is never shared.
    std::vector<std::pair<CellRef, CellValue>> cells;
    ctx.walk(sum, [&](CellRef at, const CellValue& v) {
        cells.emplace_back(at, v);
        return true;
    });
    for (const auto& [at, v] : cells) {
        // Takes the cell at the same offset from the criteria area's corner as the sum cell has
        // from its own. With criteria from A1 and sums from D1, the value in E3 is judged by B3.
        const CellValue cv = ctx.cell(crit.sheet, crit.range.start.row + (at.row - sum.range.start.row),
                                      crit.range.start.column + (at.column - sum.range.start.column));
        if (!c.matches(cv)) continue;
        if (v.kind == CellValue::Kind::Number) total += v.number;
        if (is_error(v)) {
            err = v;
            break;
        }
    }
    if (err) return *err;
    return checked(total);
}

// What a SUMIF's result depends on besides the cells: its areas and its criterion.
std::string sum_key(const Area& crit, const Area& sum, const Criterion& c) {
    // Numbers go in as their raw bytes, which have a fixed width, so the fields cannot run into
    // one another; the text has no fixed length and comes last. The key lives in memory for one
    // recalculation, so byte order does not matter.
    std::string key;
    auto number = [&](std::uint64_t n) { key.append(reinterpret_cast<const char*>(&n), sizeof n); };
    number(crit.sheet);
    number((std::uint64_t{crit.range.start.row} << 32) | crit.range.start.column);
    number((std::uint64_t{crit.range.end.row} << 32) | crit.range.end.column);
    number(sum.sheet);
    number((std::uint64_t{sum.range.start.row} << 32) | sum.range.start.column);
    number((std::uint64_t{static_cast<std::uint8_t>(c.kind)} << 16) | (std::uint64_t{static_cast<std::uint8_t>(c.op)} << 8) |
           static_cast<std::uint8_t>(c.target.kind));
    // The bits are taken rather than a rounded text, so two limits that differ in the last digit
    // get separate entries.
    number(std::bit_cast<std::uint64_t>(c.target.number));
    number(c.target.boolean);
    key += c.target.lower;
    return key;
}

std::optional<std::uint64_t> ordered_count(Context& ctx, const Area& area, const Criterion& c) {
    // Sorts the area's numbers once and answers each limit by binary search. Blank and non-number
    // cells can be left out, since they match none of the four operators against a number.
    if (!ctx.columns || !ctx.sorted || area.range.start.column != area.range.end.column) return std::nullopt;
    if (c.kind != Criterion::Kind::Target || c.target.kind != Operand::Kind::Number || std::isnan(c.target.number)) {
        return std::nullopt;
    }
    if (c.op != Operator::Less && c.op != Operator::Greater && c.op != Operator::LessEqual &&
        c.op != Operator::GreaterEqual) {
        return std::nullopt;
    }
    const auto key = std::tuple(area.sheet, area.range.start.column, area.range.start.row, area.range.end.row);
    auto it = ctx.sorted->areas.find(key);
    if (it == ctx.sorted->areas.end()) {
        SortedColumns::Numbers numbers;
        // As in ordered_sum(), the flag is lowered for the walk so that the cached entry knows
        // whether its own area holds pending cells.
        const bool was_stale = ctx.stale;
        ctx.stale = false;
        ctx.walk(area, [&](CellRef, const CellValue& v) {
            if (v.kind != CellValue::Kind::Number) return true;
            // A NaN would break the order std::sort relies on, so these cells are just counted.
            if (std::isnan(v.number)) {
                ++numbers.nan;
            } else {
                numbers.sorted.push_back(v.number);
            }
            return true;
        });
        numbers.pending = ctx.stale;
        ctx.stale = was_stale;
        std::sort(numbers.sorted.begin(), numbers.sorted.end());
        it = ctx.sorted->areas.emplace(key, std::move(numbers)).first;
    }
    const SortedColumns::Numbers& n = it->second;
    if (n.pending) ctx.stale = true;
    const double t = c.target.number;
    const auto below =
        static_cast<std::uint64_t>(std::lower_bound(n.sorted.begin(), n.sorted.end(), t, number_less) - n.sorted.begin());
    const auto upto =
        static_cast<std::uint64_t>(std::upper_bound(n.sorted.begin(), n.sorted.end(), t, number_less) - n.sorted.begin());
    const std::uint64_t all = n.sorted.size();
    // Cells 1, 2, 2, 7 with limit 2 give below 1 and upto 3: <2 counts 1, >2 counts 1, <=2 counts
    // 3 and >=2 counts 3. NaN cells count as equal and join the last two.
    switch (c.op) {
        case Operator::Less: return below;
        case Operator::Greater: return all - upto;
        case Operator::LessEqual: return upto + n.nan;
        case Operator::GreaterEqual: return all - below + n.nan;
        default: return std::nullopt;
    }
}

}  // namespace

CellValue Context::call(const Expr& e) {
    // The count is checked before any branch runs, so the branches below can index their required
    // arguments without testing.
    const auto bounds = arity(e.text);
    if (!bounds) return error("#NAME?");
    const auto& args = e.children;
    if (args.size() < bounds->first || args.size() > bounds->second) return error("#VALUE!");
    const std::string& name = e.text;

    // Gathers the numbers of all arguments, or returns the first error. Areas and direct arguments
    // differ: texts and booleans in cells are passed over, while a direct argument is converted.
    // So SUM(A1) with the text "5" in A1 gives 0, but SUM("5") gives 5.
    auto numbers = [&](std::vector<double>& out) -> std::optional<CellValue> {
        for (const Expr& a : args) {
            if (a.type == Expr::Type::Reference) {
                auto ar = area_of(a.reference);
                if (auto* v = std::get_if<CellValue>(&ar)) return *v;
                std::optional<CellValue> err;
                walk(std::get<Area>(ar), [&](CellRef, const CellValue& v) {
                    if (v.kind == CellValue::Kind::Number) out.push_back(v.number);
                    if (is_error(v)) {
                        err = v;
                        return false;
                    }
                    return true;
                });
                if (err) return err;
            } else {
                auto n = to_number(value(a));
                if (auto* v = std::get_if<CellValue>(&n)) return *v;
                out.push_back(std::get<double>(n));
            }
        }
        return std::nullopt;
    };

    if (name == "SUM" || name == "AVERAGE" || name == "MIN" || name == "MAX") {
        std::vector<double> xs;
        if (auto err = numbers(xs)) return *err;
        if (name == "MIN" || name == "MAX") {
            // Without a single number MIN and MAX give 0, and so does SUM, whereas AVERAGE gives
            // #DIV/0! below.
            if (xs.empty()) return CellValue::of_number(0);
            return CellValue::of_number(name == "MIN" ? *std::min_element(xs.begin(), xs.end())
                                                      : *std::max_element(xs.begin(), xs.end()));
        }
        double sum = 0;
        for (double x : xs) sum += x;
        if (name == "SUM") return checked(sum);
        if (xs.empty()) return error("#DIV/0!");
        return checked(sum / static_cast<double>(xs.size()));
    }
    if (name == "COUNT" || name == "COUNTA") {
        const bool all = name == "COUNTA";
        double count = 0;
        for (const Expr& a : args) {
            if (a.type == Expr::Type::Reference) {
                auto ar = area_of(a.reference);
                // A reference to an unknown sheet is an error value: COUNTA counts it as one,
                // COUNT does not.
                if (std::holds_alternative<CellValue>(ar)) {
                    count += all ? 1 : 0;
                    continue;
                }
                walk(std::get<Area>(ar), [&](CellRef, const CellValue& v) {
                    // COUNTA counts errors and empty texts in cells, as they have a value; a
                    // stored cell without one is left out.
                    if (v.kind == CellValue::Kind::Number || (all && v.kind != CellValue::Kind::Empty)) count += 1;
                    return true;
                });
            } else if (all) {
                if (a.type != Expr::Type::Missing) {
                    // The result does not matter, but evaluating the argument raises the stale
                    // flag if it reads a pending cell.
                    value(a);
                    count += 1;
                }
            } else {
                CellValue v = value(a);
                // A direct argument counts if it can be converted, so COUNT(TRUE) is 1, although a
                // TRUE in a cell of an area is not counted.
                if (!is_error(v) && std::holds_alternative<double>(to_number(v))) count += 1;
            }
        }
        return CellValue::of_number(count);
    }
    if (name == "CONCAT" || name == "CONCATENATE") {
        std::string out;
        for (const Expr& a : args) {
            if (a.type == Expr::Type::Reference) {
                auto ar = area_of(a.reference);
                if (auto* v = std::get_if<CellValue>(&ar)) return *v;
                std::optional<CellValue> err;
                // Cells are joined in the order of the walk: row by row, and left to right within
                // a row.
                walk(std::get<Area>(ar), [&](CellRef, const CellValue& v) {
                    auto t = to_text(v);
                    if (auto* ev = std::get_if<CellValue>(&t)) {
                        err = *ev;
                        return false;
                    }
                    out += std::get<std::string>(t);
                    return true;
                });
                if (err) return *err;
            } else {
                auto t = to_text(value(a));
                if (auto* v = std::get_if<CellValue>(&t)) return *v;
                out += std::get<std::string>(t);
            }
        }
        return CellValue::of_text(std::move(out));
    }
    if (name == "LEN" || name == "TRIM" || name == "UPPER" || name == "LOWER") {
        auto t = to_text(value(args[0]));
        if (auto* v = std::get_if<CellValue>(&t)) return *v;
        const std::string& s = std::get<std::string>(t);
        if (name == "LEN") return CellValue::of_number(static_cast<double>(scalars(s).size()));
        if (name == "UPPER") return CellValue::of_text(upper(s));
        if (name == "LOWER") return CellValue::of_text(names::lower(s));
        std::string out;
        std::size_t i = 0;
        // Cuts the text at spaces and joins the pieces with single ones: "  a   b " becomes "a b".
        // Only the space character is treated so; tabs and line breaks stay. Empty pieces, where
        // `j` equals `i`, are skipped.
        while (i <= s.size()) {
            std::size_t j = s.find(' ', i);
            if (j == std::string::npos) j = s.size();
            if (j > i) {
                if (!out.empty()) out += ' ';
                out.append(s, i, j - i);
            }
            i = j + 1;
        }
        return CellValue::of_text(std::move(out));
    }
    if (name == "IF") {
        auto b = to_bool(value(args[0]));
        if (auto* v = std::get_if<CellValue>(&b)) return *v;
        // Only the branch taken is evaluated, so an error or a pending cell in the other one has
        // no effect on the result.
        if (std::get<bool>(b)) {
            if (args[1].type == Expr::Type::Missing) return CellValue::of_number(0);
            return value(args[1]);
        }
        // A missing third argument gives FALSE, but one left empty after its comma gives 0.
        if (args.size() < 3) return CellValue::of_bool(false);
        if (args[2].type == Expr::Type::Missing) return CellValue::of_number(0);
        return value(args[2]);
    }
    if (name == "ROUND") {
        auto x = to_number(value(args[0]));
        auto d = to_number(value(args[1]));
        if (auto* v = std::get_if<CellValue>(&x)) return *v;
        if (auto* v = std::get_if<CellValue>(&d)) return *v;
        // The digits are cut to a whole number and held within 32 bits before the cast, because
        // converting an out-of-range double to an integer is undefined.
        const double digits = std::clamp(std::trunc(std::get<double>(d)), -2147483648.0, 2147483647.0);
        return checked(numfmt::round_half_away(static_cast<std::int32_t>(digits), std::get<double>(x)));
    }
    if (name == "ABS") {
        auto x = to_number(value(args[0]));
        if (auto* v = std::get_if<CellValue>(&x)) return *v;
        return CellValue::of_number(std::fabs(std::get<double>(x)));
    }
    if (name == "TODAY") return CellValue::of_number(numfmt::today_serial(date1904));
    if (name == "SUMIF" || name == "COUNTIF") {
        auto ca = area_arg(args[0]);
        if (auto* v = std::get_if<CellValue>(&ca)) return *v;
        const Area crit = std::get<Area>(ca);
        const Criterion c = Criterion::of(value(args[1]));
        if (c.kind == Criterion::Kind::Error) return c.err;
        if (name == "COUNTIF") {
            if (auto n = ordered_count(*this, crit, c)) return CellValue::of_number(static_cast<double>(*n));
            std::uint64_t visited = 0, matches = 0;
            walk(crit, [&](CellRef, const CellValue& v) {
                ++visited;
                if (c.matches(v)) ++matches;
                return true;
            });
            // The walk saw only stored cells. If an empty value matches, the rest of the area is
            // added: ten rows with three stored cells, none matching, give 0 + 10 - 3 = 7. A
            // stored cell without a value was already judged in the walk and is not counted twice.
            if (c.matches(CellValue{})) {
                const std::uint64_t rows = crit.range.end.row - crit.range.start.row + 1;
                const std::uint64_t cols = crit.range.end.column - crit.range.start.column + 1;
                matches += rows * cols - visited;
            }
            return CellValue::of_number(static_cast<double>(matches));
        }
        Area sum = crit;
        if (args.size() == 3) {
            auto sa = area_arg(args[2]);
            if (auto* v = std::get_if<CellValue>(&sa)) return *v;
            const Area s = std::get<Area>(sa);
            // Only the upper left corner of the third argument counts; the size comes from the
            // criteria area. SUMIF(A1:A10,">0",C5) sums C5:C14, cut off at the sheet's last row or
            // column. dependencies() works out the same area and must change along with this.
            sum.sheet = s.sheet;
            sum.range.start = s.range.start;
            sum.range.end.row = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{s.range.start.row} + (crit.range.end.row - crit.range.start.row), kLastRow));
            sum.range.end.column = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{s.range.start.column} + (crit.range.end.column - crit.range.start.column), kLastColumn));
        }
        // Within one recalculation the areas are final once read: one result serves every
        // SUMIF of the same areas and criterion.
        std::string key;
        if (sorted && columns) {
            key = sum_key(crit, sum, c);
            if (auto hit = sorted->sums.find(key); hit != sorted->sums.end()) {
                // A remembered result brings its staleness with it; without this a formula served
                // from the cache would look settled while it rests on a pending cell.
                if (hit->second.second) stale = true;
                return hit->second.first;
            }
        }
        const bool stale_before = stale;
        // Lowered so that the cache stores the staleness of this sum alone, not what the formula
        // read earlier. The two are joined again afterwards.
        stale = false;
        CellValue result = summed(*this, crit, sum, c);
        if (!key.empty()) sorted->sums.emplace(std::move(key), std::pair{result, stale});
        stale = stale || stale_before;
        return result;
    }
    if (name == "VLOOKUP") {
        CellValue look = value(args[0]);
        if (is_error(look)) return look;
        auto ta = area_arg(args[1]);
        if (auto* v = std::get_if<CellValue>(&ta)) return *v;
        const Area table = std::get<Area>(ta);
        auto cn = to_number(value(args[2]));
        if (auto* v = std::get_if<CellValue>(&cn)) return *v;
        bool approx = true;
        if (args.size() == 4) {
            auto b = to_bool(value(args[3]));
            if (auto* v = std::get_if<CellValue>(&b)) return *v;
            approx = std::get<bool>(b);
        }
        const double col = std::trunc(std::get<double>(cn));
        if (col < 1) return error("#VALUE!");
        // The column number counts from 1 within the table: for B2:D9, 3 is the last one allowed
        // and 4 gives #REF!.
        if (col > static_cast<double>(table.range.end.column - table.range.start.column + 1)) return error("#REF!");
        auto op = Operand::literal(look);
        if (!op) return error("#N/A");
        // Only the table's first column is searched, which lets walk() use the column index.
        Area first = table;
        first.range.end.column = table.range.start.column;
        std::optional<std::uint32_t> row;
        walk(first, [&](CellRef at, const CellValue& v) {
            if (!approx) {
                // An exact search takes the first match, and for a text the wildcards in it apply.
                if (op->same(v)) {
                    row = at.row;
                    return false;
                }
                return true;
            }
            auto o = op->order(v);
            // The approximate search expects ascending values. It keeps the last row not above the
            // wanted value and stops at the first one above: 25 in 10, 20, 30 finds the row of 20.
            // Cells of another kind are passed over, and among equal values the last one wins.
            if (!o) return true;
            if (*o > 0) return false;
            row = at.row;
            return true;
        });
        if (!row) return error("#N/A");
        // Reads through cell(), so a pending result cell raises the stale flag; an empty one gives
        // an empty value.
        return cell(table.sheet, *row, table.range.start.column + static_cast<std::uint32_t>(col) - 1);
    }
    return error("#NAME?");
}

// --- recalculation

std::vector<std::pair<std::optional<std::string>, CellRange>> dependencies(const Expr& tree) {
    // Names are left as written and resolved by the caller. The same area can be listed twice,
    // which the ordering in recalc() allows for.
    std::vector<std::pair<std::optional<std::string>, CellRange>> out;
    auto area = [](const formula::Reference& r) {
        std::uint32_t c0 = 0, c1 = kLastColumn, r0 = 0, r1 = kLastRow;
        if (r.columns) {
            c0 = std::min(r.columns->first.index, r.columns->second.index);
            c1 = std::max(r.columns->first.index, r.columns->second.index);
        }
        if (r.rows) {
            r0 = std::min(r.rows->first.index, r.rows->second.index);
            r1 = std::max(r.rows->first.index, r.rows->second.index);
        }
        CellRange range;
        range.start = {r0, c0};
        range.end = {r1, c1};
        return range;
    };
    // The references in the order of the text, then the areas SUMIF sums: one walk gathers both.
    std::vector<std::pair<std::optional<std::string>, CellRange>> summed;
    formula::walk(tree, [&](const Expr& e) {
        if (e.type == Expr::Type::Reference) {
            out.emplace_back(e.reference.sheet, area(e.reference));
            return;
        }
        // Context::call() may sum cells outside the third argument as it is written. Without this
        // extra area, a change in those cells would not reach the formula. With two arguments the
        // criteria area is the summed one and is already listed.
        if (e.type != Expr::Type::Call || e.text != "SUMIF" || e.children.size() != 3) return;
        const Expr& a = e.children[0];
        const Expr& s = e.children[2];
        if (a.type != Expr::Type::Reference || s.type != Expr::Type::Reference) return;
        const CellRange ca = area(a.reference);
        const CellRange sa = area(s.reference);
        CellRange r;
        r.start = sa.start;
        r.end.row = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{sa.start.row} + (ca.end.row - ca.start.row), kLastRow));
        r.end.column = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{sa.start.column} + (ca.end.column - ca.start.column), kLastColumn));
        summed.emplace_back(s.reference.sheet, r);
    });
    for (auto& a : summed) out.push_back(std::move(a));
    return out;
}

namespace {

// A cell in the whole workbook. Graph::narrow uses it with row 0 to stand for a column of a sheet.
struct Key {
    std::size_t sheet;
    CellRef cell;
    friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        return std::hash<CellRef>{}(k.cell) * 31 + k.sheet;
    }
};

// A formula's tree is not kept: only the formulas a recalculation reaches are parsed again to
// be evaluated, and a book's worth of trees would be built and taken apart for nothing.
struct Node {
    std::size_t sheet = 0;
    CellRef cell;
    bool parsed = false;
    bool can_evaluate = false;  // parsed, every function known and called with a count it takes
    bool wide = false;          // reads an area too large to list its cells
};

// An area kept as a range rather than cell by cell, with the formula that reads it.
struct Large {
    std::size_t node;
    std::size_t sheet;
    CellRange range;
};

// One formula reading one cell of a small area.
struct Read {
    std::size_t sheet;
    CellRef cell;
    std::size_t node;
};

bool read_before(const Read& a, const Read& b) {
    if (a.sheet != b.sheet) return a.sheet < b.sheet;
    if (a.cell != b.cell) return a.cell < b.cell;
    // The reader comes last in the order, so a probe with node 0 lands on the first reader of its
    // cell.
    return a.node < b.node;
}

struct Graph {
    // In (sheet, cell) order, as the sheets and their cell maps are walked.
    std::vector<Node> nodes;
    std::vector<Large> large;
    // Sorted by cell, then reader: one block of memory however many formulas the book holds.
    std::vector<Read> reads;

    // Positions in `large` of the narrow areas by (sheet, column), and of the wide ones by sheet,
    // each in list order: a query tests only the areas that can hold its column.
    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> narrow;
    std::unordered_map<std::size_t, std::vector<std::size_t>> wide;

    void add_large(Large l) {
        const std::size_t at = large.size();
        // Up to 64 columns, the area is entered under each of them; a wider one goes into its
        // sheet's list once, so that a reference to whole rows does not make thousands of entries.
        // Positions are appended in rising order, which the merge in dependents() needs.
        if (l.range.end.column - l.range.start.column < 64) {
            for (std::uint32_t c = l.range.start.column; c <= l.range.end.column; ++c) {
                narrow[Key{l.sheet, CellRef{0, c}}].push_back(at);
            }
        } else {
            wide[l.sheet].push_back(at);
        }
        large.push_back(l);
    }

    // Collects the formulas that read a cell: first those that list it singly, then those with a
    // large area containing it. One formula can appear more than once if several of its references
    // cover the cell.
    std::vector<std::size_t> dependents(std::size_t sheet, CellRef cell) const {
        std::vector<std::size_t> out;
        const Read probe{sheet, cell, 0};
        for (auto it = std::lower_bound(reads.begin(), reads.end(), probe, read_before);
             it != reads.end() && it->sheet == sheet && it->cell == cell; ++it) {
            out.push_back(it->node);
        }
        static const std::vector<std::size_t> none;
        auto n = narrow.find(Key{sheet, CellRef{0, cell.column}});
        auto w = wide.find(sheet);
        const std::vector<std::size_t>& a = n == narrow.end() ? none : n->second;
        const std::vector<std::size_t>& b = w == wide.end() ? none : w->second;
        std::size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            // Merges the two rising lists by position in `large`, so the result does not depend on
            // which list an area was put into.
            const std::size_t k = j >= b.size() || (i < a.size() && a[i] < b[j]) ? a[i++] : b[j++];
            if (large[k].range.contains(cell)) out.push_back(large[k].node);
        }
        return out;
    }

    // The node of a formula cell; none for other cells.
    std::optional<std::size_t> find(std::size_t sheet, CellRef cell) const {
        // The binary search works because build() adds the nodes sheet by sheet in cell order.
        auto it = std::lower_bound(nodes.begin(), nodes.end(), Key{sheet, cell}, [](const Node& n, const Key& k) {
            return n.sheet != k.sheet ? n.sheet < k.sheet : n.cell < k.cell;
        });
        if (it == nodes.end() || it->sheet != sheet || it->cell != cell) return std::nullopt;
        return static_cast<std::size_t>(it - nodes.begin());
    }
};

// `tokens` is scratch storage kept from one formula to the next.
std::optional<Expr> parse_whole(const std::string& text, std::vector<formula::Token>& tokens) {
    if (!formula::tokenize(text, tokens)) return std::nullopt;
    formula::Parser p(tokens);
    auto e = p.comparison();
    // A formula counts as parsed only if the parser used up all the tokens; with something left
    // over it is rejected.
    if (!e || p.pos != tokens.size()) return std::nullopt;
    return e;
}

// What the graph takes from one formula, found apart from the others.
struct Parsed {
    bool parsed = false;
    bool can_evaluate = false;
    std::vector<std::pair<std::optional<std::string>, CellRange>> reads;
};

// From this many formulas on they are parsed in pieces side by side, one per usable core up to
// four; the graph is then put together in order, as from one walk.
constexpr std::size_t kParsePiece = 20'000;
constexpr std::size_t kMostParsePieces = 4;

void parse_each(const std::vector<const std::string*>& texts, std::size_t from, std::size_t to,
                std::vector<Parsed>& out) {
    std::vector<formula::Token> tokens;
    for (std::size_t i = from; i < to; ++i) {
        const std::optional<Expr> expr = parse_whole(*texts[i], tokens);
        // A formula that does not parse leaves its entry at the defaults: no reads, and not to be
        // evaluated.
        if (!expr) continue;
        // Threads working on separate ranges write to separate elements of `out`, which has its
        // full size beforehand, so no lock is needed.
        out[i].reads = dependencies(*expr);
        out[i].parsed = true;
        out[i].can_evaluate = arity_ok(*expr) && evaluable(*expr);
    }
}

std::vector<Parsed> parse_all(const std::vector<const std::string*>& texts) {
    std::vector<Parsed> out(texts.size());
    // The fewest of three limits: 70,000 formulas on four cores give 70,000 / 20,000 = 3 pieces of
    // 23,333, with the last one taking the remaining formula. Below 40,000 formulas everything is
    // parsed here.
    const std::size_t pieces = std::min({usable_cores(), kMostParsePieces, texts.size() / kParsePiece});
    if (pieces < 2) {
        parse_each(texts, 0, texts.size(), out);
        return out;
    }
    const std::size_t share = texts.size() / pieces;
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures(pieces);
    std::size_t done_here = 0;  // pieces without a thread of their own are parsed here
    try {
        for (std::size_t k = 1; k < pieces; ++k) {
            const std::size_t from = k * share, to = k + 1 == pieces ? texts.size() : (k + 1) * share;
            helpers.emplace_back([&, k, from, to] {
                try {
                    parse_each(texts, from, to, out);
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // carried over and thrown again after the join.
                    failures[k] = std::current_exception();
                }
            });
            done_here = k;
        }
    } catch (const std::system_error&) {
    }
    std::exception_ptr here;
    try {
        parse_each(texts, 0, share, out);
        // If a thread could not be started, the pieces from that one on are done here, so a
        // shortage of threads costs time but no result.
        if (done_here + 1 < pieces) parse_each(texts, (done_here + 1) * share, texts.size(), out);
    } catch (...) {
        here = std::current_exception();
    }
    // The threads refer to this function's variables, so they are joined before anything is
    // rethrown.
    for (auto& t : helpers) t.join();
    if (here) std::rethrow_exception(here);
    for (auto& f : failures) {
        if (f) std::rethrow_exception(f);
    }
    return out;
}

Graph build(const std::vector<Sheet>& sheets) {
    Graph g;
    std::vector<std::string> lowered;
    for (const Sheet& s : sheets) lowered.push_back(names::lower(s.name));
    std::vector<const std::string*> texts;
    for (std::size_t si = 0; si < sheets.size(); ++si) {
        const Sheet& sh = sheets[si];
        for (const auto& [at, c] : sh.cells) {
            // Kept formulas get no node, so a recalculation neither evaluates nor overwrites them;
            // for formulas that read them they are plain values.
            if (!c.formula || sh.kept_formulas.contains(at)) continue;
            Node node;
            node.sheet = si;
            node.cell = at;
            g.nodes.push_back(node);
            // `texts` and the nodes run in parallel, so the result at position n belongs to node
            // n. The pointers lead into the cells, which do not change during the build.
            texts.push_back(&*c.formula);
        }
    }
    std::vector<Parsed> parsed = parse_all(texts);
    for (std::size_t n = 0; n < g.nodes.size(); ++n) {
        Node& node = g.nodes[n];
        const Parsed& p = parsed[n];
        if (!p.parsed) continue;
        for (const auto& [name, range] : p.reads) {
            std::size_t target = node.sheet;
            if (name) {
                const std::string want = names::lower(*name);
                auto it = std::find(lowered.begin(), lowered.end(), want);
                // A reference to an unknown sheet has no cells to depend on; the formula is still
                // evaluated and gives #REF!. When such a sheet appears, the names in the graph's
                // key change and the graph is built anew.
                if (it == lowered.end()) continue;
                target = static_cast<std::size_t>(it - lowered.begin());
            }
            const std::uint64_t cells = std::uint64_t{range.end.row - range.start.row + 1} *
                                        (range.end.column - range.start.column + 1);
            // A1:A4096 is listed cell by cell, one row more makes a large area. This bounds what
            // one reference adds to `reads`.
            if (cells > 4096) {
                node.wide = true;
                g.add_large({n, target, range});
                continue;
            }
            for (CellRef r : range.cells()) g.reads.push_back({target, r, n});
        }
        node.parsed = true;
        node.can_evaluate = p.can_evaluate;
    }
    std::sort(g.reads.begin(), g.reads.end(), read_before);
    return g;
}

// Everything the graph is built from: the sheets' names and each formula cell's place and text.
void graph_key(const std::vector<Sheet>& sheets, std::string& key) {
    key.clear();
    auto number = [&](std::uint64_t n) { key.append(reinterpret_cast<const char*>(&n), sizeof n); };
    number(sheets.size());
    for (const Sheet& sh : sheets) {
        // The length goes before each text, and a marker closes each sheet, so different books
        // cannot run together into the same bytes. Values are left out on purpose: editing one
        // keeps the key as it was.
        number(sh.name.size());
        key += sh.name;
        for (const auto& [at, c] : sh.cells) {
            if (!c.formula || sh.kept_formulas.contains(at)) continue;
            number((std::uint64_t{at.row} << 32) | at.column);
            number(c.formula->size());
            key += *c.formula;
        }
        number(UINT64_MAX);
    }
}

// The graph of the last recalculation on this thread serves again while no formula, place of
// one or sheet name changed since: an edit of values then costs only what depends on it.
const Graph& graph_of(const std::vector<Sheet>& sheets) {
    struct Kept {
        std::string key;
        std::string next;
        std::optional<Graph> graph;
    };
    // Past this the key is not kept: the largest books rebuild their graph each time instead
    // of holding their formulas' text twice more.
    constexpr std::size_t kMaxKeyBytes = 64u << 20;
    thread_local Kept kept;
    graph_key(sheets, kept.next);
    if (!kept.graph || kept.next != kept.key) {
        // The old graph is let go before the new one is built, so the two are not in memory
        // together. If building fails, the missing graph makes the next call build again.
        kept.graph.reset();
        kept.graph.emplace(build(sheets));
        std::swap(kept.key, kept.next);
        // An emptied key cannot equal a later one, since a key holds at least the number of
        // sheets; this is what forces the rebuild for such books.
        if (kept.key.size() > kMaxKeyBytes) kept.key = std::string();
    }
    if (kept.next.size() > kMaxKeyBytes) kept.next = std::string();
    return *kept.graph;
}

void store(std::vector<Sheet>& sheets, std::size_t s, CellRef at, CellValue v,
           std::vector<std::pair<std::size_t, CellRef>>& out) {
    auto it = sheets[s].cells.find(at);
    if (it == sheets[s].cells.end()) return;
    // Only real changes are written and reported, so the list that recalc() returns names the
    // cells whose value differs from before.
    if (same_value(it->second.value, v)) return;
    it->second.value = std::move(v);
    out.emplace_back(s, at);
}

}  // namespace

std::vector<std::pair<std::size_t, CellRef>> recalc(std::vector<Sheet>& sheets,
                                                    const std::vector<std::pair<std::size_t, CellRef>>& seeds,
                                                    bool date1904) {
    const Graph& g = graph_of(sheets);
    const std::size_t n = g.nodes.size();
    std::vector<char> dirty(n, 0);
    std::deque<Key> queue;
    for (const auto& [s, c] : seeds) {
        // A seed that is a formula is computed again itself; a plain value only passes the change
        // on to its readers.
        if (auto at = g.find(s, c)) dirty[*at] = 1;
        queue.push_back(Key{s, c});
    }
    while (!queue.empty()) {
        const Key k = queue.front();
        queue.pop_front();
        // Follows the readers of changed cells and their readers in turn. A formula enters the
        // queue when it first becomes dirty, so the loop ends even where formulas refer to each
        // other in a circle.
        for (std::size_t j : g.dependents(k.sheet, k.cell)) {
            if (!dirty[j]) {
                dirty[j] = 1;
                queue.push_back(Key{g.nodes[j].sheet, g.nodes[j].cell});
            }
        }
    }
    std::vector<std::size_t> dirty_list;
    for (std::size_t i = 0; i < n; ++i) {
        if (dirty[i]) dirty_list.push_back(i);
    }
    std::vector<std::size_t> indegree(n, 0);
    std::unordered_map<std::size_t, std::vector<std::size_t>> deps;
    for (std::size_t i : dirty_list) {
        std::vector<std::size_t> kept;
        for (std::size_t j : g.dependents(g.nodes[i].sheet, g.nodes[i].cell)) {
            if (dirty[j]) {
                kept.push_back(j);
                // Counts the dirty formulas this one waits for. A reader listed twice is counted
                // twice here and released twice below, so the numbers agree.
                ++indegree[j];
            }
        }
        deps.emplace(i, std::move(kept));
    }
    std::deque<std::size_t> ready;
    for (std::size_t i : dirty_list) {
        // With B1 reading A1, and C1 reading A1 and B1, a change of the plain value A1 makes both
        // dirty; B1 waits for none and C1 for one, so B1 comes first.
        if (indegree[i] == 0) ready.push_back(i);
    }
    std::vector<std::size_t> order;
    while (!ready.empty()) {
        const std::size_t i = ready.front();
        ready.pop_front();
        order.push_back(i);
        for (std::size_t j : deps[i]) {
            if (--indegree[j] == 0) ready.push_back(j);
        }
    }
    std::vector<char> ordered(n, 0);
    for (std::size_t i : order) ordered[i] = 1;
    std::vector<std::pair<std::size_t, CellRef>> out;
    // Storing values never adds or removes a cell, so the index stays valid throughout.
    ColumnIndex columns = ColumnIndex::of(sheets);
    for (std::size_t i : dirty_list) {
        // What never became ready stands in a circle or reads from one, and a formula that reads
        // itself is such a circle. These get #REF! and the pending mark before the others run, so
        // the index and the pending counts are complete when evaluation starts.
        if (ordered[i]) continue;
        columns.set_pending(sheets, g.nodes[i].sheet, g.nodes[i].cell, true);
        store(sheets, g.nodes[i].sheet, g.nodes[i].cell, error("#REF!"), out);
    }
    // A formula's value depends only on its sheet, its text and the cells it reads (no function
    // knows the cell it is in), and in this order every formula comes after each changed cell
    // it reads. So formulas of one text on one sheet reading a large area (SUM(A:A) down a
    // column) are computed once; TODAY is left out, as it reads the clock.
    struct Computed {
        CellValue value;
        bool stale = false;
    };
    std::unordered_map<std::string, Computed> computed;
    SortedColumns sorted;
    std::vector<formula::Token> tokens;
    for (std::size_t i : order) {
        const Node& node = g.nodes[i];
        Sheet& sh = sheets[node.sheet];
        if (node.can_evaluate) {
            std::string key;
            // Sharing is limited to formulas with a large area, where a repeated walk would cost
            // most; for small ones the key is not built.
            if (node.wide) {
                const Cell* c = sh.cell(node.cell.row, node.cell.column);
                if (c && c->formula && c->formula->find("TODAY") == std::string::npos) {
                    key = std::to_string(node.sheet) + '!' + *c->formula;
                }
            }
            if (!key.empty()) {
                if (auto hit = computed.find(key); hit != computed.end()) {
                    // Each cell that shares a result still gets its own pending mark, taken from
                    // the staleness of the first computation.
                    columns.set_pending(sheets, node.sheet, node.cell, hit->second.stale);
                    store(sheets, node.sheet, node.cell, hit->second.value, out);
                    continue;
                }
            }
            // Storing values leaves formula texts as they are: this parses as it did in the build.
            // Only formulas that evaluate are ever remembered above, so a text found there is one.
            const Cell* c = sh.cell(node.cell.row, node.cell.column);
            const std::optional<Expr> expr = parse_whole(*c->formula, tokens);
            // Each formula starts with the stale flag down, while the index and the sorted caches
            // are shared by the whole recalculation.
            Context ctx{sheets, node.sheet, false, &columns, &sorted, date1904};
            CellValue v = ctx.value(*expr);
            // A formula that refers to a blank cell shows 0 instead of nothing.
            if (v.kind == CellValue::Kind::Empty) v = CellValue::of_number(0);
            // Also clears the mark: a formula that was pending and now reads settled cells is
            // settled again.
            columns.set_pending(sheets, node.sheet, node.cell, ctx.stale);
            if (!key.empty()) computed.emplace(std::move(key), Computed{v, ctx.stale});
            store(sheets, node.sheet, node.cell, std::move(v), out);
            continue;
        }
        {
            const Cell* c = sh.cell(node.cell.row, node.cell.column);
            // A formula that cannot be evaluated keeps the value it has, such as one loaded with
            // the file, and shows #NAME? if it has none. The pending mark passes the doubt on to
            // the formulas that read it.
            CellValue v = c && c->value.kind != CellValue::Kind::Empty ? c->value : error("#NAME?");
            columns.set_pending(sheets, node.sheet, node.cell, true);
            store(sheets, node.sheet, node.cell, std::move(v), out);
        }
    }
    return out;
}

// Marks the formulas that cannot be evaluated, and those that depend on them directly or through
// others, without computing anything. Existing marks stay. The sets are written directly, as no
// column index with counts is in use here.
void mark_unevaluable(std::vector<Sheet>& sheets) {
    const Graph& g = graph_of(sheets);
    std::vector<char> seen(g.nodes.size(), 0);
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        if (!g.nodes[i].can_evaluate) {
            seen[i] = 1;
            queue.push_back(i);
        }
    }
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        sheets[g.nodes[i].sheet].pending.insert(g.nodes[i].cell);
        for (std::size_t j : g.dependents(g.nodes[i].sheet, g.nodes[i].cell)) {
            // Each formula is queued once, so circular references do not keep the loop going.
            if (!seen[j]) {
                seen[j] = 1;
                queue.push_back(j);
            }
        }
    }
}

// Gives the message key for each reason; a value outside the enumeration falls back to the unknown
// one.
std::string_view untrusted_key(Untrusted::Why why) {
    switch (why) {
        case Untrusted::Why::Unknown: return "sheet_editor.stale_unknown";
        case Untrusted::Why::Invalid: return "sheet_editor.stale_invalid";
        case Untrusted::Why::Cycle: return "sheet_editor.stale_cycle";
        case Untrusted::Why::Reads: return "sheet_editor.stale_reads";
        case Untrusted::Why::Kept: return "sheet_editor.stale_kept";
    }
    return "sheet_editor.stale_unknown";
}

// Finds one reason for a pending formula, from the most direct to the most remote: kept as it is,
// not parsable, an unknown name or a wrong argument count, a circle, and last a pending cell that
// it reads. A cell that is not pending or has no formula gives none.
std::optional<Untrusted> untrusted(const std::vector<Sheet>& sheets, std::size_t sheet, CellRef cell) {
    if (sheet >= sheets.size() || !sheets[sheet].pending.contains(cell)) return std::nullopt;
    const Cell* c = sheets[sheet].cell(cell.row, cell.column);
    if (!c || !c->formula) return std::nullopt;
    if (sheets[sheet].kept_formulas.contains(cell)) return Untrusted{Untrusted::Why::Kept, {}};
    std::vector<formula::Token> tokens;
    const std::optional<Expr> expr = parse_whole(*c->formula, tokens);
    if (!expr) return Untrusted{Untrusted::Why::Invalid, {}};
    std::optional<Untrusted> unknown;
    formula::walk(*expr, [&](const Expr& e) {
        // The walk cannot be broken off, so later nodes are skipped once a reason is found; the
        // first one met is the one reported.
        if (unknown) return;
        if (e.type == Expr::Type::Name) unknown = Untrusted{Untrusted::Why::Unknown, e.text};
        if (e.type != Expr::Type::Call) return;
        const auto a = arity(e.text);
        if (!a || e.children.size() < a->first || e.children.size() > a->second || e.children.size() >= 256) {
            unknown = Untrusted{Untrusted::Why::Unknown, e.text};
        }
    });
    if (unknown) return unknown;
    // The pending cells a formula reads; walking them from this one back to it is a cycle.
    auto pending_reads = [&](std::size_t s, CellRef at) {
        // Parses the formula afresh and lists the pending cells inside its areas. A cell without a
        // formula, or with one that does not parse, has none.
        std::vector<std::pair<std::size_t, CellRef>> out;
        const Cell* f = sheets[s].cell(at.row, at.column);
        if (!f || !f->formula) return out;
        const std::optional<Expr> e = parse_whole(*f->formula, tokens);
        if (!e) return out;
        for (const auto& [name, range] : dependencies(*e)) {
            std::size_t target = s;
            if (name) {
                auto found = sheet_index(sheets, *name);
                if (!found) continue;
                target = *found;
            }
            const auto& pending = sheets[target].pending;
            // The set is in row order, so the loop covers everything between the area's corners,
            // including cells beside it in the rows between; contains() drops those.
            for (auto it = pending.lower_bound(range.start); it != pending.end() && !(range.end < *it); ++it) {
                if (range.contains(*it)) out.emplace_back(target, *it);
            }
        }
        return out;
    };
    const auto direct = pending_reads(sheet, cell);
    std::set<std::pair<std::size_t, CellRef>> seen;
    std::deque<std::pair<std::size_t, CellRef>> queue(direct.begin(), direct.end());
    while (!queue.empty()) {
        const auto at = queue.front();
        queue.pop_front();
        // Tested before the visited set, so a formula that reads itself is recognised at the first
        // step.
        if (at == std::pair{sheet, cell}) return Untrusted{Untrusted::Why::Cycle, {}};
        // A long chain is named by its first cell rather than walked to its end.
        if (!seen.insert(at).second || seen.size() > 10'000) continue;
        for (const auto& next : pending_reads(at.first, at.second)) queue.push_back(next);
    }
    if (!direct.empty()) {
        // Names the first pending cell in the order of the formula's references, with the sheet in
        // front when it is another one, as in Sheet2!B3.
        const auto& [s, at] = direct.front();
        std::string where = at.to_string();
        if (s != sheet) where = sheets[s].name + "!" + where;
        return Untrusted{Untrusted::Why::Reads, std::move(where)};
    }
    return Untrusted{Untrusted::Why::Unknown, {}};
}

}  // namespace ovisto::workbook::eval
