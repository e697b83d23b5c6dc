// core/workbook: evaluating formulas and recalculating a workbook. Evaluation never fails
// as a call: every problem is an error value in the result.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/workbook/cell.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::workbook::eval {

CellValue error(std::string text);
// A finite number, else "#NUM!".
CellValue checked(double x);
// The number, text or boolean of a value; the error value to return otherwise.
std::variant<double, CellValue> to_number(const CellValue& v);
std::variant<std::string, CellValue> to_text(const CellValue& v);
std::variant<bool, CellValue> to_bool(const CellValue& v);
// The ordering of the comparison operators: number < text < boolean < error, texts without case.
std::weak_ordering compare(const CellValue& a, const CellValue& b);
std::optional<std::size_t> sheet_index(const std::vector<Sheet>& sheets, std::string_view name);

// The argument bounds of a function of the table, or none.
std::optional<std::pair<std::size_t, std::size_t>> arity(std::string_view name);
bool arity_ok(const formula::Expr& tree);
bool evaluable(const formula::Expr& tree);

// The operand of a criterion or look-up.
struct Operand {
    enum class Kind : std::uint8_t { Number, Bool, Text };
    struct Glob {
        enum class Kind : std::uint8_t { Literal, AnyRun, AnyOne };
        Kind kind = Kind::Literal;
        char32_t c = 0;
    };
    Kind kind = Kind::Number;
    double number = 0;
    bool boolean = false;
    std::string lower;
    std::vector<Glob> pattern;

    static std::optional<Operand> literal(const CellValue& v);
    static Operand text(std::string_view t);
    bool same(const CellValue& v) const;
    std::optional<std::weak_ordering> order(const CellValue& v) const;
};

struct Area {
    std::size_t sheet = 0;
    CellRange range;
};

// The stored cells of each sheet by column, each column in row order: a one-column area is
// walked without visiting the other cells of its rows. Valid while no cell is added or removed.
// Also how many of each column's cells are pending: a column without one is walked without
// looking each cell up among them. Whoever changes a sheet's pending cells keeps the counts.
struct ColumnIndex {
    std::vector<std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, const Cell*>>>> sheets;
    std::vector<std::unordered_map<std::uint32_t, std::size_t>> pending;
    static ColumnIndex of(const std::vector<Sheet>& sheets);
    // Marks a cell pending or not, keeping the counts.
    void set_pending(std::vector<Sheet>& all, std::size_t sheet, CellRef cell, bool on);
};

// The numbers of one-column areas, sorted once, for the criteria that order cells against a
// number: how many pass is then two searches instead of a walk. Only for areas whose values can
// no longer change while it is used: within one recalculation, every cell of an area is final
// once the first formula reading it is computed (the formulas of the area come before it).
struct SortedColumns {
    struct Numbers {
        std::vector<double> sorted;  // NaN left out
        std::size_t nan = 0;
        bool pending = false;        // a pending cell lies in the area
    };
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint32_t>, Numbers> areas;
    // The number pairs of a one-column criteria area and its sum column, sorted by criterion,
    // with running totals: a SUMIF ordering against a number is then two searches. Only where
    // every sum is a whole number whose totals stay exact, so the order of adding cannot show.
    struct Pairs {
        std::vector<double> criteria;  // NaN left out
        std::vector<double> totals;    // totals[i]: the sums of the first i criteria
        double nan_total = 0;          // the sums beside NaN criteria, which equal any number
        bool pending = false;
        bool usable = true;
    };
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, std::uint32_t, std::uint32_t>,
             Pairs>
        pairs;
    // SUMIF results by their areas and criterion, each with whether it read a pending cell: a
    // table of SUMIFs over the same columns repeats few criteria.
    std::unordered_map<std::string, std::pair<CellValue, bool>> sums;
    // The sums of a one-column sum area by the text of its criteria column, lower-cased: a
    // SUMIF of a plain text criterion is then one look-up instead of a walk of the column. Only
    // where every text of the criteria column is ASCII, so that lower-casing is byte by byte.
    struct Labels {
        struct Total {
            double sum = 0;
            std::optional<CellValue> error;  // the first error beside this text, in row order
        };
        std::unordered_map<std::string, Total> totals;
        bool pending = false;
        bool usable = true;
    };
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, std::uint32_t, std::uint32_t>,
             Labels>
        labels;
};

struct Context {
    const std::vector<Sheet>& sheets;
    std::size_t sheet = 0;
    bool stale = false;
    const ColumnIndex* columns = nullptr;
    SortedColumns* sorted = nullptr;  // with `columns`: areas whose values are final
    bool date1904 = false;            // the book's date system

    CellValue value(const formula::Expr& e);
    CellValue cell(std::size_t sheet, std::uint32_t row, std::uint32_t column);

    // Internals shared with the function handlers.
    std::variant<Area, CellValue> area_of(const formula::Reference& r);
    std::variant<Area, CellValue> area_arg(const formula::Expr& e);
    template <typename F>
    void walk(const Area& a, F&& visit);
    CellValue call(const formula::Expr& e);
};

// Recalculates after the seeds changed; returns the cells whose values it stored, in order.
std::vector<std::pair<std::size_t, CellRef>> recalc(std::vector<Sheet>& sheets,
                                                    const std::vector<std::pair<std::size_t, CellRef>>& seeds,
                                                    bool date1904 = false);

// Marks pending every formula that cannot be evaluated and every formula reading one, directly
// or not; computes and stores nothing. For books whose stored results are not to be trusted.
void mark_unevaluable(std::vector<Sheet>& sheets);

// Why a pending formula cell's value is not up to date.
struct Untrusted {
    enum class Why : std::uint8_t {
        Unknown,  // a function or name outside the table, or a wrong count of arguments
        Invalid,  // the formula does not parse
        Cycle,    // it reads itself, directly or not
        Reads,    // it reads a cell that is not up to date
        Kept,     // an array formula or data table, kept as the file has it and not computed here
    };
    Why why = Why::Unknown;
    std::string detail;  // Unknown: the name; Reads: the address of the cell read
};
// The catalogue key of each reason's text.
std::string_view untrusted_key(Untrusted::Why why);
// None for a cell that is not pending.
std::optional<Untrusted> untrusted(const std::vector<Sheet>& sheets, std::size_t sheet, CellRef cell);

// The areas a formula reads: (sheet name as written, range), SUMIF sum areas included.
std::vector<std::pair<std::optional<std::string>, CellRange>> dependencies(const formula::Expr& tree);

}  // namespace ovisto::workbook::eval
