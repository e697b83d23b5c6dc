/*
 * Turns delimited text into rows of fields and back, and uses this to import, export, copy and
 * paste sheets. An import decodes the file's bytes, finds the separator, splits the text, checks
 * the sheet and cell limits and then gives each non-empty field a typed value. An export goes the
 * other way, over the used range of a sheet, with numbers written so that they read back
 * unchanged. The clipboard pair uses tabs without guessing a separator; copying takes the text as
 * displayed, and pasting hands the fields on as typed inputs.
 */
#include "core/workbook/csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/document/formats.hpp"
#include "core/workbook/names.hpp"
#include "core/workbook/numfmt.hpp"
#include "core/workbook/workbook.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook {

namespace csv {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
    if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
    return text;
}

}  // namespace

std::string field(std::string_view text, char separator) {
    // Quotes are added where the text would otherwise split: with a comma as separator, a"b
    // becomes "a""b" and plain words stay bare.
    if (text.find_first_of(std::string{separator, '\n', '\r', '"'}) == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string joined(const Row& fields, char separator) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += separator;
        out += field(fields[i], separator);
    }
    return out + "\n";
}

std::string to_tsv(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows) out += joined(r, '\t');
    return out;
}

// One pass with two states, inside and outside quotes. The text a,"b ""c""", gives three fields:
// a, then b "c", then an empty one. A quote that is never closed takes in the rest of the text.
std::vector<Row> split(std::string_view text, char separator) {
    std::vector<Row> rows;
    Row row;
    std::string cell;
    bool quoted = false, started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '\r') {
                // A line break inside quotes is data; CR and CRLF both become one line feed.
                cell += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                cell += c;
            }
            continue;
        }
        // A quote opens a quoted part while the field is still empty. Later in a field it is an
        // ordinary character, so 5"x stays as written.
        if (c == '"' && cell.empty()) {
            quoted = true;
            started = true;
        } else if (c == separator) {
            row.push_back(std::move(cell));
            cell.clear();
            started = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            // A blank line gives a row of one empty field. The clear() after each move puts the
            // moved-from string and row into a known state for the next field.
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            started = false;
        } else {
            cell += c;
            started = true;
        }
    }
    // Writes out a last line without a line break. After a final line break none of the three
    // holds, so no extra empty row appears.
    if (started || !cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Row> parse(std::string_view text) {
    text = without_mark(text);
    // A first line "sep=;" names the separator and is no data.
    if (text.size() >= 5 && text.starts_with("sep=") && text[4] != '\r' && text[4] != '\n') {
        std::string_view rest = text.substr(5);
        if (rest.starts_with("\r")) rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '\n') {
            if (!rest.empty()) rest.remove_prefix(1);
            return split(rest, text[4]);
        }
    }
    std::size_t tabs = 0, commas = 0, semicolons = 0, lines = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            // A doubled quote toggles twice and so changes nothing. Separators and line breaks
            // inside quotes are not counted.
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '\t') ++tabs;
        if (c == ',') ++commas;
        if (c == ';') ++semicolons;
        if (c == '\n' && ++lines == 10) break;
    }
    char separator = ',';
    // A tab or semicolon must outnumber its rivals; ties fall to the comma. The line a;b;1,5 has
    // two semicolons and one comma, so it splits at semicolons.
    if (tabs > commas && tabs > semicolons) {
        separator = '\t';
    } else if (semicolons > commas) {
        separator = ';';
    }
    return split(text, separator);
}

}  // namespace csv

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A redundant leading zero keeps a field a text: 007 and -01 are codes, not numbers.
bool leading_zero(std::string_view f) {
    while (f.starts_with('-')) f.remove_prefix(1);
    // A lone 0 and 0.5 are numbers, and so is -0.5 once its sign is skipped; 00.5 stays text.
    return f.size() > 1 && f[0] == '0' && f[1] != '.';
}

// An empty field gives no value, so no cell is made for it. 12 becomes a number, while " 12" with
// its space stays text; TRUE is recognised with spaces around it too.
std::optional<CellValue> csv_value(const std::string& f) {
    if (f.empty()) return std::nullopt;
    const std::string_view t = trim(f);
    if (t.empty()) return CellValue::of_text(sanitize(f));
    if (t.size() == f.size() && !leading_zero(f)) {
        if (auto n = parse_number(f)) return CellValue::of_number(*n);
    }
    if (auto b = parse_bool(t)) return CellValue::of_bool(*b);
    return CellValue::of_text(sanitize(f));
}

// A number as text that reads back as the same number, but where its format shows a date or
// a time, which is written as shown. `dated` remembers the answer per format code.
std::string exported(const Cell& cell, bool date1904, std::unordered_map<std::string, bool>& dated) {
    // Texts, booleans, errors and numbers that are not finite have no numeric spelling to keep, so
    // they go out as displayed.
    if (cell.value.kind != CellValue::Kind::Number || !std::isfinite(cell.value.number)) return cell.display(date1904);
    if (cell.format) {
        auto it = dated.find(*cell.format);
        if (it == dated.end()) {
            const numfmt::Code code = numfmt::Code::parse(*cell.format);
            const bool date = std::any_of(code.sections.begin(), code.sections.end(), [](const numfmt::Code::Section& s) {
                return s.kind == numfmt::Code::Section::Class::Date;
            });
            it = dated.emplace(*cell.format, date).first;
        }
        if (it->second) return cell.display(date1904);
    }
    // Whole numbers that doubles hold exactly are written with all their digits, as other
    // programs write them, not in exponent form.
    const double x = cell.value.number;
    if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) return fmt::format("{:.0f}", x);
    return shortest_text(x);
}

}  // namespace

std::string Workbook::to_csv(std::size_t sheet) const {
    if (sheet >= sheets.size()) return {};
    const Sheet& sh = sheets[sheet];
    const auto [rows, columns] = sh.used_range();
    std::string out;
    csv::Row fields(columns);
    std::unordered_map<std::string, bool> dated;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            // Positions without a cell are written as empty fields, which keeps the columns
            // aligned across rows.
            const Cell* cell = sh.cell(r, c);
            fields[c] = cell ? exported(*cell, date1904, dated) : std::string();
        }
        out += csv::joined(fields, ',');
    }
    return out;
}

Result<Workbook> Workbook::from_csv(std::string_view text, std::string_view sheet_name) {
    const std::vector<csv::Row> rows = csv::parse(text);
    // Row, column and cell limits are tested before a workbook is built, so an oversized text
    // costs no more than its parsed rows.
    if (rows.size() > kSheetRows) return Unexpected(CoreError::convert("CSV is larger than a worksheet"));
    std::uint64_t fields = 0;
    for (const csv::Row& r : rows) {
        if (r.size() > kSheetColumns) return Unexpected(CoreError::convert("CSV is larger than a worksheet"));
        for (const std::string& f : r) fields += !f.empty();
    }
    if (fields > limits::kWorkbookMaxCells) {
        return Unexpected(CoreError::convert(fmt::format("workbook has more than {} cells", limits::kWorkbookMaxCells)));
    }
    auto wb = blank();
    if (!wb) return Unexpected(wb.error());
    const std::string name = names::clean(sheet_name);
    // A name from which cleaning leaves nothing keeps the blank workbook's own sheet name.
    if (!name.empty()) {
        if (auto ok = wb->rename_sheet(0, name); !ok) return Unexpected(ok.error());
    }
    Sheet& sh = wb->sheets[0];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            auto value = csv_value(rows[r][c]);
            if (!value) continue;
            sh.set_cell(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), std::move(*value), std::nullopt);
        }
    }
    wb->modified = true;
    return wb;
}

Result<Workbook> Workbook::from_csv_file(const std::filesystem::path& path) {
    auto bytes = read_file(path, limits::kWorkbookMaxFileBytes);
    if (!bytes) return Unexpected(bytes.error());
    // Files from other programs are often UTF-16 or a legacy code page (windows-1251 for
    // Russian and Uzbek ones): the text reader's detection decides, not a UTF-8 assumption.
    // UTF-32 has a mark the text reader does not look for.
    const std::string_view raw = *bytes;
    // The length 4 is given because these marks contain zero bytes, at which a plain C string
    // would end. The first one begins with the two bytes of the UTF-16 little-endian mark, so it
    // must be tested before the text reader sees the file.
    const bool le32 = raw.starts_with(std::string_view("\xFF\xFE\0\0", 4));
    if (le32 || raw.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        const std::string text = xmltext::from_wide(raw, 4, !le32);
        bytes->clear();
        return from_csv(text, path.stem().string());
    }
    const document::text::DecodedText decoded = document::text::decode(*bytes);
    bytes->clear();
    return from_csv(decoded.text, path.stem().string());
}

std::string Workbook::copy_tsv(std::size_t sheet, const CellRange& range) const {
    if (sheet >= sheets.size() || !checked_range(range)) return {};
    const Sheet& sh = sheets[sheet];
    std::vector<csv::Row> rows;
    for (std::uint32_t r = range.start.row; r <= range.end.row; ++r) {
        csv::Row row;
        for (std::uint32_t c = range.start.column; c <= range.end.column; ++c) {
            const Cell* cell = sh.cell(r, c);
            // Copies what the user sees, with the number format applied, unlike to_csv, which
            // keeps the number's digits.
            row.push_back(cell ? cell->display(date1904) : std::string());
        }
        rows.push_back(std::move(row));
    }
    return csv::to_tsv(rows);
}

Result<CellRange> Workbook::paste_tsv(std::size_t sheet, CellRef anchor, std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::vector<csv::Row> rows = csv::split(text, '\t');
    if (rows.empty()) return CellRange(anchor, anchor);
    std::size_t width = 0;
    for (const csv::Row& r : rows) width = std::max(width, r.size());
    auto add = [](std::uint32_t a, std::uint64_t n) {
        // The last row or column of a block that starts at `a` and has `n` of them: start 4 with 3
        // rows ends at 6. The sum is made in 64 bits and capped, so a huge paste reaches
        // checked_range as too large instead of wrapping round to a small number.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + n - 1, UINT32_MAX));
    };
    CellRange block;
    block.start = anchor;
    // The block is as wide as the longest row. Shorter rows add no inputs for their missing
    // fields, but an empty field that is present is written.
    block.end = {add(anchor.row, rows.size()), add(anchor.column, width)};
    if (auto ok = checked_range(block); !ok) return Unexpected(ok.error());
    std::vector<std::pair<CellRef, std::string>> inputs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            inputs.emplace_back(CellRef{static_cast<std::uint32_t>(anchor.row + i), static_cast<std::uint32_t>(anchor.column + j)},
                                rows[i][j]);
        }
    }
    if (auto ok = write_inputs(sheet, inputs, true); !ok) return Unexpected(ok.error());
    return block;
}

}  // namespace ovisto::workbook
