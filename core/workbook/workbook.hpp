// core/workbook: the in-memory spreadsheet. Sheets with their cells, the styles model, and
// the records of what changed since reading, so that saving patches only those changes into
// the kept package. Every refusal is CoreError::Convert; all checks of an operation run
// before its first write, and each operation ends with at most one recalculation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/workbook/cell.hpp"
#include "core/workbook/cell_store.hpp"
#include "core/workbook/node_pool.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/patch.hpp"
#include "core/workbook/scan.hpp"
#include "core/workbook/structure.hpp"
#include "core/workbook/style.hpp"

namespace ovisto::workbook {

// Where a sheet's part comes from: read from the package, or added since.
struct OriginRead {
    std::size_t position = 0;  // of its entry among all sheet entries of the workbook part
    std::string part;
    std::string relationship;
    std::string name;  // the name as read; saving compares it with the current one
    friend bool operator==(const OriginRead&, const OriginRead&) = default;
};
struct OriginAdded {
    std::uint32_t sheet_id = 0;
    std::string part;
    std::string relationship;
    friend bool operator==(const OriginAdded&, const OriginAdded&) = default;
};
using Origin = std::variant<OriginRead, OriginAdded>;
const std::string& origin_part(const Origin& origin);

// How the writer must treat one cell: rewrite it whole, or only its computed value.
enum class Edit : std::uint8_t { Written, Recalculated };

// The typed form of one text for a cell.
struct Input {
    enum class Kind : std::uint8_t { Value, Clear, Formula };
    Kind kind = Kind::Clear;
    CellValue value;      // Value
    std::string formula;  // Formula: canonical, without "="
    friend bool operator==(const Input&, const Input&) = default;
};

// What a copy carries for one source cell.
struct Content {
    CellValue value;
    std::optional<std::string> formula;  // display form, already moved to the target
    std::optional<std::uint32_t> style;
    friend bool operator==(const Content&, const Content&) = default;
};

// One change of the format bar, applied to every cell of a range.
struct FormatChange {
    enum class Type : std::uint8_t { Bold, Italic, FontColor, FillColor, Align, NumberFormat, Borders };
    enum class BorderChoice : std::uint8_t { All, Outline, None };
    Type type = Type::Bold;
    bool on = false;                      // Bold, Italic
    std::optional<style::Rgb> color;      // FontColor, FillColor; none is automatic or no fill
    std::optional<style::Align> align;    // Align; none removes the alignment
    style::NumberFormat preset = style::NumberFormat::General;
    BorderChoice borders = BorderChoice::All;
};

struct ColumnWidth {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    float width = 0;
};

// A sheet's formulas as stored: an ordered map whose nodes the map holds in blocks of its own,
// so that a large sheet is freed in bulk. The cells themselves are held row by row.
template <class V>
using CellMap = std::map<CellRef, V, std::less<CellRef>, NodePool<std::pair<const CellRef, V>>>;

struct Sheet {
    std::string name;
    Origin origin;
    CellStore cells;
    CellMap<std::string> stored_formulas;
    std::map<CellRef, std::uint32_t> shared_of;
    std::map<std::uint32_t, std::vector<CellRef>> shared_groups;
    std::set<CellRef> kept_formulas;
    std::vector<CellRange> locked;
    // Merged areas as read, moved by inserted and deleted rows and columns; the package keeps
    // and writes them.
    std::vector<CellRange> merges;
    // Formula cells whose values cannot be trusted: on a cycle, not evaluable, or computed
    // from such a cell. Recalculation adds and removes; writing a cell clears it.
    std::set<CellRef> pending;
    std::map<CellRef, Edit> edits;
    std::set<CellRef> restyled;
    std::set<CellRef> filled;
    std::map<std::uint32_t, float> row_heights;
    std::map<std::uint32_t, float> edited_heights;
    std::vector<ColumnWidth> column_spans;
    std::map<std::uint32_t, float> edited_widths;
    float default_width = 8.43f;
    float default_height = 15.0f;
    bool hidden = false;
    // Bumped by each of the sheet's own operations that may change which cells hold something;
    // the used range is kept against it, so a frame of the grid does not walk every cell.
    std::uint64_t revision = 0;
    struct UsedRange {
        std::uint64_t revision = UINT64_MAX;
        std::size_t cells = 0;
        std::pair<std::uint32_t, std::uint32_t> range;
    };
    mutable UsedRange used;
    // The scan of the part as read, shared by copies and never changed: saving patches with it
    // while the part's text is still the package's own, instead of scanning the part again.
    std::shared_ptr<const scan::SheetXml> scanned;

    static Sheet empty(std::string name, Origin origin);

    const Cell* cell(std::uint32_t row, std::uint32_t column) const;
    void set_cell(std::uint32_t row, std::uint32_t column, CellValue value, std::optional<std::string> formula);
    std::pair<std::uint32_t, std::uint32_t> used_range() const;
    std::optional<float> row_height(std::uint32_t row) const;
    std::optional<float> column_width(std::uint32_t column) const;
    void detach_shared(std::uint32_t row, std::uint32_t column);
    // Sets or removes a cell's style index and number-format code, recording it for saving.
    void restyle(std::uint32_t row, std::uint32_t column, std::optional<std::uint32_t> style,
                 OptionalText format);

    bool writable(CellRef cell) const;
    // Moves every per-cell entry and the sizes along the shift; entries it removes go.
    void reshape(const structure::Shift& shift);
    // The stored formula text of a cell, else its formula in storage form; none without one.
    std::optional<std::string> formula_text(CellRef at) const;
};

struct Workbook {
    std::string workbook_part;
    std::string workbook_rels;
    std::vector<std::string> relationship_ids;
    style::Styles styles;
    std::vector<std::pair<std::size_t, structure::Shift>> shifts;
    std::vector<Sheet> sheets;
    std::vector<std::string> other_sheet_names;
    std::optional<std::string> shared_strings_part;
    std::optional<std::pair<std::string, std::string>> calc_chain;
    std::optional<std::string> styles_part;
    std::optional<package::Package> package;  // read-only bytes shared by all copies
    std::map<std::string, std::size_t> shared_index;
    std::size_t shared_count = 0;
    std::uint32_t last_sheet_id = 0;
    bool date1904 = false;  // serials count from 1904-01-01, as the workbook part says
    bool modified = false;

    // A full copy; only the package bytes are shared, and they are never written.
    Workbook clone() const { return *this; }

    Content content(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::int64_t row_offset,
                    std::int64_t column_offset) const;
    const style::CellFormat& format_at(std::size_t sheet, std::uint32_t row, std::uint32_t column) const;
    void recalculate(const std::vector<std::pair<std::size_t, CellRef>>& changed);

    // Typed input.
    Result<Input> parse_input(std::string_view text) const;
    // The lower-cased names of the sheets, then those of the package's other sheet entries.
    std::vector<std::string> all_names() const;

    Status write_inputs(std::size_t sheet, const std::vector<std::pair<CellRef, std::string>>& inputs, bool grouped);
    Status set_input(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::string_view text);
    Status set_inputs(std::size_t sheet, const std::vector<std::pair<CellRef, std::string>>& inputs);
    Status set_text(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::string_view text);
    Status clear_range(std::size_t sheet, const CellRange& range);
    Status place(std::size_t sheet, std::vector<std::pair<CellRef, Content>> items);
    Status copy_cells(std::size_t source_sheet, const CellRange& range, std::size_t target_sheet,
                      std::uint32_t target_row, std::uint32_t target_column);
    Status fill_down(std::size_t sheet, const CellRange& range);
    // Formatting, sizes, new sheets and renaming.
    Status apply_format(std::size_t sheet, const CellRange& range, const FormatChange& change);
    Status set_row_height(std::size_t sheet, std::uint32_t first, std::uint32_t last, float height);
    Status set_column_width(std::size_t sheet, std::uint32_t first, std::uint32_t last, float width);
    Result<std::size_t> add_sheet();
    Status rename_sheet(std::size_t sheet, std::string_view name);
    // Inserting and deleting rows or columns: what refuses one (none: allowed), and the
    // operation itself, which moves cells, formulas' references, sizes and per-cell data and
    // records the shift for saving.
    std::optional<structure::ShiftBlocker> shift_blocker(std::size_t sheet, const structure::Shift& shift) const;
    Status shift(std::size_t sheet, const structure::Shift& shift);
    // The package's worksheet parts and the workbook part rewritten for the shift of sheet
    // `sheet`, or the first blocker the package holds (charts and pivot caches included).
    std::variant<std::map<std::string, std::string>, structure::ShiftBlocker> structure_parts(
        std::size_t sheet, const structure::Target& target) const;

    // Computes the formula values a file left out; records no edit and leaves `modified`.
    static void fill_missing_values(std::vector<Sheet>& sheets, bool date1904 = false);

    // Loading. The package is kept for saving; everything the model does not hold stays in it.
    static Result<Workbook> from_bytes(std::string bytes);
    static Result<Workbook> open(const std::filesystem::path& path);
    // One empty sheet "Sheet1", with a styles part and no shared strings.
    static Result<Workbook> blank();

    // Saving: the kept package with the recorded changes patched in; the model is only read.
    Result<std::string> to_bytes() const;
    // Writes the bytes atomically, then reloads them as the new baseline.
    Status save(const std::filesystem::path& path);
    // The name of a styles part to create for a workbook read without one.
    Result<std::string> fresh_part() const;

    // CSV and tab-separated text.
    std::string to_csv(std::size_t sheet) const;
    static Result<Workbook> from_csv(std::string_view text, std::string_view sheet_name);
    // Any text encoding the text reader recognises; the sheet is named after the file.
    static Result<Workbook> from_csv_file(const std::filesystem::path& path);
    std::string copy_tsv(std::size_t sheet, const CellRange& range) const;
    Result<CellRange> paste_tsv(std::size_t sheet, CellRef anchor, std::string_view text);
};

// One sheet built from its scanned worksheet part. `dropping`: the scan is freed right after
// and nothing reads its cell records again, so each run of them is handed back to the system
// once its cells are built, and a large sheet never holds both whole.
Sheet build_sheet(std::string name, Origin origin, const scan::SheetXml& sheet, const std::vector<CellText>& shared,
                  const style::Styles& styles, bool dropping = false);

// Line ends made LF; other control characters but tab, and U+007F..U+009F, removed.
std::string sanitize(std::string_view text);

inline constexpr std::size_t kMaxTextChars = 32'767;
inline constexpr std::size_t kMaxFormulaChars = 8'192;

}  // namespace ovisto::workbook
