// Loading a workbook package into the model: the relationship chain from the package root to
// the workbook part and on to shared strings, theme, styles and worksheets. The package is
// kept beside the model so that saving patches the same parts.
#include "core/workbook/workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/workbook/cores.hpp"
#include "core/workbook/eval.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/memory_room.hpp"
#include "core/workbook/template.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook {

namespace {

// Up to this many cells in a book, each sheet's scan is kept for saving.
constexpr std::size_t kKeptScanCells = 2'000'000;
// From this size a worksheet part's text is handed back to the system as it is read.
constexpr std::size_t kSpentPartBytes = 64u << 20;

CoreError missing(std::string_view name) { return CoreError::convert(fmt::format("workbook part {} is missing", name)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (x != y) return false;
    }
    return true;
}

// An optional sign, digits with an optional point, an optional exponent; or inf, infinity,
// nan in any letter case.
std::optional<double> stored_number(std::string_view t) {
    if (t.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = t;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // The digits are gathered as they are checked; they count only when there are few enough.
    std::size_t i = 0, digits = 0, fraction = 0;
    std::uint64_t m = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        m = m * 10 + static_cast<std::uint64_t>(body[i] - '0');
        ++i, ++digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            m = m * 10 + static_cast<std::uint64_t>(body[i] - '0');
            ++i, ++digits, ++fraction;
        }
    }
    if (digits == 0) return std::nullopt;
    bool exponent = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // Up to 15 digits and no exponent: the digits as an integer and a power of ten are both
    // exact doubles, so one division rounds as the full conversion does.
    if (digits <= 15 && !exponent) {
        static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double x = static_cast<double>(m) / kTens[fraction];
        return negative ? -x : x;
    }
    double x = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), x);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves x alone on overflow and underflow: tell them apart by the exponent.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
        x = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -x : x;
}

// Short stored text results seen so far in a sheet, by their bytes as read: a column of formulas
// giving "yes" or "no" holds two texts, not one per cell.
class ResultTexts {
public:
    static constexpr std::size_t kMaxBytes = 64;

    CellText of(std::string_view raw) {
        if (raw.size() > kMaxBytes) return CellText(xmltext::decode(raw));
        auto it = seen_.find(raw);
        if (it == seen_.end()) it = seen_.emplace(raw, CellText(xmltext::decode(raw))).first;
        return it->second;
    }

private:
    std::unordered_map<std::string_view, CellText> seen_;
};

CellValue cell_value(const scan::ScannedCell& c, const std::vector<CellText>& shared, ResultTexts& texts) {
    const std::string_view type = c.cell_type ? std::string_view(*c.cell_type) : std::string_view("n");
    // A blank stored result of a formula is no result, but for a text result, where blank is
    // the text itself.
    std::optional<std::string_view> value;
    if (c.value && (!c.formula || type == "str" || !trim(*c.value).empty())) value = *c.value;
    if (type == "s") {
        if (!value) return {};
        if (auto k = scan::number_u32(trim(*value)); k && *k < shared.size()) return CellValue::of_text(shared[*k]);
        return {};
    }
    if (type == "b") {
        if (!value) return {};
        return CellValue::of_bool(trim(*value) == "1");
    }
    if (type == "e") {
        if (!value) return {};
        return CellValue::of_error(std::string(trim(*value)));
    }
    if (type == "str" || type == "d") {
        if (!value) return {};
        return CellValue::of_text(texts.of(*value));
    }
    if (type == "inlineStr") {
        if (!c.inline_text) return {};
        return CellValue::of_text(xmltext::decode(*c.inline_text));
    }
    if (!value || trim(*value).empty()) return {};
    if (auto n = stored_number(trim(*value))) return CellValue::of_number(*n);
    return CellValue::of_text(std::string(*value));
}

const scan::RelEntry* by_suffix(const std::vector<scan::RelEntry>& rels, std::string_view suffix) {
    for (const auto& r : rels) {
        if (!r.external && std::string_view(r.rel_type).ends_with(suffix)) return &r;
    }
    return nullptr;
}

std::uint64_t cell_count(const scan::SheetXml& sheet) {
    std::uint64_t n = 0;
    for (const auto& r : sheet.rows) n += r.cells.size();
    return n;
}

CoreError too_many_cells() {
    return CoreError::convert(fmt::format("workbook has more than {} cells", limits::kWorkbookMaxCells))
        .keyed("sheet_editor.error_too_large");
}

// What one cell costs while its sheet is read: its record in the scan, its entry in the model and
// a share of what the values and formulas hold besides.
constexpr std::uint64_t kCellBytes = sizeof(scan::ScannedCell) + sizeof(CellStore::value_type) + 48;

CoreError too_large_for_memory(std::uint64_t planned, std::uint64_t room) {
    return CoreError::convert(fmt::format("workbook is too large to open: it needs about {} MB, {} MB are free",
                                          planned >> 20, room >> 20))
        .keyed("sheet_editor.error_too_large");
}

// The bytes of text a sheet's cells hold of their own; shared strings are held once, however
// many cells show them.
std::uint64_t own_text_bytes(const scan::SheetXml& sheet) {
    std::uint64_t n = 0;
    for (const auto& r : sheet.rows) {
        for (const auto& c : r.cells) {
            if (c.inline_text) n += c.inline_text->size();
            if (!c.value || !c.cell_type) continue;
            if (*c.cell_type == "str" || *c.cell_type == "d" || *c.cell_type == "e") n += c.value->size();
        }
    }
    return n;
}

CoreError too_much_text() {
    return CoreError::convert(
               fmt::format("workbook cells hold more than {} MB of text", limits::kWorkbookMaxTextBytes >> 20))
        .keyed("sheet_editor.error_too_large");
}

// From this many cells on, a sheet whose cells come in order is built in two halves side by
// side.
constexpr std::size_t kBuildPiece = 100'000;

bool on_grid(const scan::ScannedRow& row, const scan::ScannedCell& c) {
    return row.index < kSheetRows && c.row < kSheetRows && c.column < kSheetColumns;
}

struct Group {
    std::optional<CellRef> master;
    std::string text;
    std::vector<CellRef> members;
};

// What a run of rows gives the sheet, before the shared formulas are expanded.
struct Built {
    CellStore cells;
    CellMap<std::string> stored;
    std::map<std::uint32_t, float> heights;
    std::set<CellRef> kept;
    std::vector<CellRange> locked;
    std::unordered_map<std::uint32_t, Group> groups;
    ResultTexts texts;

    void freeze(CellRef at, std::optional<CellRange> range) {
        kept.insert(at);
        locked.push_back(range ? *range : CellRange(at, at));
    }

    // The rows after this run's, built apart: every cell of them comes after every cell here.
    void join(Built later) {
        cells.append(std::move(later.cells));
        merge_nodes(stored, later.stored);
        for (const auto& [row, height] : later.heights) heights.insert_or_assign(heights.end(), row, height);
        kept.merge(later.kept);
        locked.insert(locked.end(), later.locked.begin(), later.locked.end());
        for (auto& [si, g] : later.groups) {
            Group& into = groups[si];
            if (g.master) {
                into.master = g.master;
                into.text = std::move(g.text);
            }
            into.members.insert(into.members.end(), g.members.begin(), g.members.end());
        }
    }
};

// The cell records of the rows built so far, handed back a run at a time: a run ends where
// the next row's records do not follow on (they lie in another block).
struct Releaser {
    bool on = false;
    const scan::ScannedCell* from = nullptr;
    const scan::ScannedCell* to = nullptr;

    void before(const scan::ScannedRow& row) {
        if (!on || row.cells.empty()) return;
        const scan::ScannedCell* first = row.cells.data();
        if (first != to) {
            flush(true);
            from = first;
        }
        to = first + row.cells.size();
    }
    // `block_done`: the next row's records lie elsewhere. At the end of a run of rows they may
    // not: the rows after it, built on another thread, can go on in the same block.
    void flush(bool block_done) {
        if (on && from) scan::release_cells(from, to, block_done);
        from = to = nullptr;
    }
};

void build_rows(std::span<const scan::ScannedRow> rows, bool ordered,
                const std::unordered_map<CellRef, const scan::ScannedCell*>& last, const std::vector<CellText>& shared,
                const style::Styles& styles, Built& out, bool dropping = false) {
    // Only rows in order: out of order, the cells a row keeps are looked up across the rows.
    Releaser release{dropping && ordered};
    // Each cell format's number-format code as one text its cells share, made for this run of
    // rows alone, so that runs built side by side never count holders of the same text.
    std::vector<OptionalText> codes;
    codes.reserve(styles.formats.size());
    for (const auto& f : styles.formats) codes.emplace_back(f.number_format);
    const OptionalText default_code(styles.default_format.number_format);
    // In order, a row's cells are gathered and then stored in one vector of their exact size.
    std::vector<CellStore::value_type> staged;
    std::uint32_t staged_row = 0;
    auto flush_row = [&] {
        if (staged.empty()) return;
        std::vector<CellStore::value_type> exact;
        exact.reserve(staged.size());
        std::move(staged.begin(), staged.end(), std::back_inserter(exact));
        staged.clear();
        out.cells.append_row(staged_row, std::move(exact));
    };
    for (const auto& row : rows) {
        release.before(row);
        // Rows and cells off the grid stay in the part only: the model has no place for them.
        if (row.index >= kSheetRows) continue;
        // Rows come in order in almost every part: the end is the usual place.
        if (row.height) out.heights.insert_or_assign(out.heights.end(), row.index, *row.height);
        for (const auto& c : row.cells) {
            if (!on_grid(row, c)) continue;
            const CellRef at{c.row, c.column};
            if (!ordered && last.at(at) != &c) continue;
            Cell cell;
            cell.value = cell_value(c, shared, out.texts);
            if (c.formula) {
                const scan::ScannedFormula& f = *c.formula;
                const std::string_view type = f.formula_type ? std::string_view(*f.formula_type) : std::string_view();
                if (type == "array" || type == "dataTable") {
                    std::optional<CellRange> range;
                    if (f.reference) range = CellRange::parse(*f.reference);
                    out.freeze(at, range);
                    if (!f.text.empty()) cell.formula = formula::display_text(f.text);
                } else if (type == "shared") {
                    if (f.shared_index) {
                        Group& g = out.groups[*f.shared_index];
                        if (!f.text.empty()) {
                            g.master = at;
                            g.text = f.text;
                        }
                        g.members.push_back(at);
                    } else {
                        out.freeze(at, std::nullopt);
                    }
                } else {
                    cell.formula = formula::display_text(f.text);
                    // Each place comes once, mostly in order: the end is the usual place.
                    out.stored.emplace_hint(out.stored.end(), at, f.text);
                }
            }
            cell.style = c.style;
            cell.format = c.style && *c.style < codes.size() ? codes[*c.style] : default_code;
            if (cell.style || cell.value.kind != CellValue::Kind::Empty || c.formula) {
                if (!ordered) {
                    out.cells.insert_or_assign(at, std::move(cell));
                    continue;
                }
                if (at.row != staged_row) flush_row();
                staged_row = at.row;
                staged.emplace_back(at, std::move(cell));
            }
        }
    }
    flush_row();
    release.flush(false);
}

}  // namespace

Sheet build_sheet(std::string name, Origin origin, const scan::SheetXml& xml, const std::vector<CellText>& shared,
                  const style::Styles& styles, bool dropping) {
    Sheet sh = Sheet::empty(std::move(name), std::move(origin));
    if (xml.default_col_width) {
        sh.default_width = *xml.default_col_width;
    } else if (xml.base_col_width) {
        sh.default_width = *xml.base_col_width + 0.71f;
    }
    sh.default_height = xml.default_row_height.value_or(15.0f);
    for (const auto& [first, last] : xml.merges) {
        if (last.row < kSheetRows && last.column < kSheetColumns) sh.merges.emplace_back(first, last);
    }
    for (const auto& c : xml.columns) {
        if (c.first >= kSheetColumns) continue;
        sh.column_spans.push_back({c.first, std::min(c.last, kSheetColumns - 1), c.width});
    }

    // A later cell of the same reference replaces an earlier one whole, formula and group
    // membership included. Files write cells in order; only when they do not are the
    // superseded cells looked for.
    bool ordered = true;
    {
        std::optional<CellRef> previous;
        for (const auto& row : xml.rows) {
            for (const auto& c : row.cells) {
                if (!on_grid(row, c)) continue;
                const CellRef at{c.row, c.column};
                if (previous && !(*previous < at)) ordered = false;
                previous = at;
            }
        }
    }
    std::unordered_map<CellRef, const scan::ScannedCell*> last;
    if (!ordered) {
        for (const auto& row : xml.rows) {
            for (const auto& c : row.cells) {
                if (on_grid(row, c)) last[CellRef{c.row, c.column}] = &c;
            }
        }
    }

    // In-order rows of many cells are built in two halves side by side, the later half's cells
    // all after the earlier's, and joined as one walk would have left them.
    const std::span<const scan::ScannedRow> rows(xml.rows);
    std::size_t cells = 0;
    for (const auto& row : rows) cells += row.cells.size();
    std::size_t half = rows.size();
    if (ordered && cells >= kBuildPiece && usable_cores() >= 2) {
        std::size_t seen = 0;
        for (half = 0; half < rows.size() && seen < cells / 2; ++half) seen += rows[half].cells.size();
    }
    Built built;
    if (half == rows.size()) {
        build_rows(rows, ordered, last, shared, styles, built, dropping);
    } else {
        Built later;
        std::exception_ptr failure;
        std::optional<std::thread> helper;
        try {
            helper.emplace([&] {
                try {
                    build_rows(rows.subspan(half), true, last, shared, styles, later, dropping);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
        try {
            build_rows(rows.first(half), true, last, shared, styles, built, dropping);
            if (!helper) build_rows(rows.subspan(half), true, last, shared, styles, later, dropping);
        } catch (...) {
            if (helper) helper->join();
            throw;
        }
        if (helper) helper->join();
        if (failure) std::rethrow_exception(failure);
        built.join(std::move(later));
    }
    sh.cells = std::move(built.cells);
    sh.stored_formulas = std::move(built.stored);
    sh.row_heights = std::move(built.heights);
    sh.kept_formulas = std::move(built.kept);
    sh.locked = std::move(built.locked);
    auto& groups = built.groups;
    auto freeze = [&sh](CellRef at, std::optional<CellRange> range) {
        sh.kept_formulas.insert(at);
        sh.locked.push_back(range ? *range : CellRange(at, at));
    };

    // Expand by si order, so the locked ranges come out the same on every load.
    std::vector<std::uint32_t> order;
    order.reserve(groups.size());
    for (const auto& [si, g] : groups) order.push_back(si);
    std::sort(order.begin(), order.end());
    for (std::uint32_t si : order) {
        Group& g = groups[si];
        std::vector<std::string> texts;
        bool ok = g.master.has_value();
        if (ok) {
            texts.reserve(g.members.size());
            for (CellRef m : g.members) {
                auto moved = formula::shift(g.text, std::int64_t{m.row} - g.master->row,
                                            std::int64_t{m.column} - g.master->column);
                if (!moved) {
                    ok = false;
                    break;
                }
                texts.push_back(std::move(*moved));
            }
        }
        if (!ok) {
            for (CellRef m : g.members) freeze(m, std::nullopt);
            continue;
        }
        for (std::size_t k = 0; k < g.members.size(); ++k) {
            const CellRef m = g.members[k];
            if (auto it = sh.cells.find(m); it != sh.cells.end()) it->second.formula = formula::display_text(texts[k]);
            sh.stored_formulas[m] = std::move(texts[k]);
            sh.shared_of[m] = si;
        }
        sh.shared_groups[si] = std::move(g.members);
    }
    return sh;
}

Result<Workbook> Workbook::from_bytes(std::string bytes) {
    // An encrypted workbook is a compound file holding the encrypted package, not a zip.
    if (std::string_view(bytes).starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        const bool encrypted = bytes.find(std::string_view("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32)) !=
                               std::string::npos;
        return Unexpected(encrypted ? CoreError::convert("workbook is password-protected").keyed("sheet_editor.error_password")
                                    : CoreError::convert("workbook is in the binary format of older versions")
                                          .keyed("sheet_editor.error_old_format"));
    }
    auto pkg = package::Package::create(std::move(bytes));
    if (!pkg) return Unexpected(pkg.error());
    auto reader = pkg->open();
    if (!reader) return Unexpected(reader.error());

    auto root = reader->read("_rels/.rels");
    if (!root) return Unexpected(root.error());
    if (!*root) return Unexpected(missing("_rels/.rels"));
    auto root_rels = scan::relationships(**root);
    if (!root_rels) return Unexpected(root_rels.error());
    const scan::RelEntry* office = by_suffix(root_rels->entries, "/officeDocument");
    if (!office) return Unexpected(missing("/officeDocument"));

    Workbook wb;
    wb.workbook_part = package::resolve("", office->target);
    auto wb_text = reader->read(wb.workbook_part);
    if (!wb_text) return Unexpected(wb_text.error());
    if (!*wb_text) return Unexpected(missing(wb.workbook_part));
    auto wb_xml = scan::workbook(**wb_text);
    if (!wb_xml) return Unexpected(wb_xml.error());

    const std::string dir(package::directory(wb.workbook_part));
    wb.workbook_rels = package::rels_path(wb.workbook_part);
    std::vector<scan::RelEntry> rels;
    {
        auto text = reader->read(wb.workbook_rels);
        if (!text) return Unexpected(text.error());
        if (*text) {
            auto scanned = scan::relationships(**text);
            if (!scanned) return Unexpected(scanned.error());
            rels = std::move(scanned->entries);
        }
    }
    auto related = [&](std::string_view suffix) -> std::optional<std::pair<std::string, std::string>> {
        const scan::RelEntry* r = by_suffix(rels, suffix);
        if (!r) return std::nullopt;
        return std::pair{package::resolve(dir, r->target), r->id};
    };

    std::vector<CellText> shared;
    std::uint64_t text_bytes = 0;
    if (auto s = related("/sharedStrings")) {
        auto text = reader->read(s->first);
        if (!text) return Unexpected(text.error());
        if (*text) {
            auto scanned = scan::shared_strings(**text);
            if (!scanned) return Unexpected(scanned.error());
            wb.shared_strings_part = s->first;
            wb.shared_count = scanned->strings.size();
            wb.shared_index.insert(scanned->index.begin(), scanned->index.end());
            shared.reserve(scanned->strings.size());
            for (auto& t : scanned->strings) {
                text_bytes += t.size();
                shared.emplace_back(std::move(t));
            }
            if (text_bytes > limits::kWorkbookMaxTextBytes) return Unexpected(too_much_text());
        }
    }
    std::vector<style::Rgb> theme;
    if (auto t = related("/theme")) {
        auto text = reader->read(t->first);
        if (!text) return Unexpected(text.error());
        if (*text) {
            // An unreadable theme only costs its colours.
            if (auto colors = style::theme_colors(**text)) theme = std::move(*colors);
        }
    }
    std::string styles_text;
    if (auto s = related("/styles")) {
        auto text = reader->read(s->first);
        if (!text) return Unexpected(text.error());
        if (*text) {
            styles_text = std::move(**text);
            wb.styles_part = s->first;
        }
    }
    if (!wb.styles_part) styles_text = std::string(templates::default_styles());
    auto styles = style::Styles::parse(std::move(styles_text), std::move(theme));
    if (!styles) return Unexpected(styles.error());
    wb.styles = std::move(*styles);
    wb.calc_chain = related("/calcChain");

    std::uint64_t cells = 0;
    const std::uint64_t free_memory = memory_room();
    const std::uint64_t room = free_memory == UINT64_MAX
                                   ? UINT64_MAX
                                   : free_memory / limits::kWorkbookMemoryShareDen * limits::kWorkbookMemoryShareNum;
    std::uint64_t planned = 0;
    for (std::size_t i = 0; i < wb_xml->sheets.size(); ++i) {
        const scan::SheetEntry& entry = wb_xml->sheets[i];
        const scan::RelEntry* rel = nullptr;
        for (const auto& r : rels) {
            if (r.id == entry.rel_id) {
                rel = &r;
                break;
            }
        }
        if (!rel || !std::string_view(rel->rel_type).ends_with("/worksheet")) {
            wb.other_sheet_names.push_back(entry.name);
            continue;
        }
        const std::string part = package::resolve(dir, rel->target);
        auto text = reader->read(part);
        if (!text) return Unexpected(text.error());
        if (!*text) return Unexpected(missing(part));
        // Weighed before it is read: a small file may name more cells than memory holds, and
        // reading them to find out is what would run out. A cell element takes four bytes at
        // least ("<c/>"): a part whose size alone says it fits is not counted first.
        const std::uint64_t most = (**text).size() / 4;
        std::uint64_t listed = most;
        if (most > limits::kWorkbookMaxCells - cells || planned + most * kCellBytes > room) listed = scan::count_cells(**text);
        if (listed > limits::kWorkbookMaxCells - cells) return Unexpected(too_many_cells());
        if (planned + listed * kCellBytes > room) return Unexpected(too_large_for_memory(planned + listed * kCellBytes, room));
        // A large part's text is handed back as it is read: with the scan it would be the peak.
        Result<scan::SheetXml> xml = Unexpected(CoreError::convert("malformed workbook xml"));
        std::optional<scan::SheetXml> spent;
        if ((**text).size() >= kSpentPartBytes) spent = scan::sheet_spending(**text, limits::kWorkbookMaxCells - cells);
        if (spent) {
            xml = std::move(*spent);
        } else {
            if ((**text).size() >= kSpentPartBytes) {
                text = reader->read(part);
                if (!text) return Unexpected(text.error());
                if (!*text) return Unexpected(missing(part));
            }
            xml = scan::sheet(**text, limits::kWorkbookMaxCells - cells);
        }
        if (!xml) return Unexpected(xml.error());
        text->reset();
        if (xml->over_limit) return Unexpected(too_many_cells());
        cells += cell_count(*xml);
        planned += cell_count(*xml) * kCellBytes;
        text_bytes += own_text_bytes(*xml);
        if (text_bytes > limits::kWorkbookMaxTextBytes) return Unexpected(too_much_text());
        auto kept = std::make_shared<const scan::SheetXml>(std::move(*xml));
        // Kept for saving up to a bound, so that the largest books do not hold every cell twice.
        const bool keep = cells <= kKeptScanCells;
        Sheet sh = build_sheet(entry.name, OriginRead{i, part, entry.rel_id, entry.name}, *kept, shared, wb.styles, !keep);
        if (keep) sh.scanned = std::move(kept);
        sh.hidden = entry.hidden;
        wb.sheets.push_back(std::move(sh));
    }
    for (const auto& e : wb_xml->sheets) wb.last_sheet_id = std::max(wb.last_sheet_id, e.sheet_id);
    for (const auto& r : rels) wb.relationship_ids.push_back(r.id);
    wb.package = std::move(*pkg);
    wb.date1904 = wb_xml->date1904;
    // Cached values stand as the file has them, whatever its recalculation flag says: a save of
    // ours leaves out the value of every formula that was not up to date, so the formulas left
    // without one, and those reading them, are exactly the ones to compute or mark here.
    // A kept formula (an array formula, a data table) is never computed here: without a value
    // of the file's it would show as an empty cell with nothing to say why, and the formulas
    // reading it would count it as empty.
    for (Sheet& sh : wb.sheets) {
        for (CellRef at : sh.kept_formulas) {
            const Cell* c = sh.cell(at.row, at.column);
            if (c && c->formula && c->value.kind == CellValue::Kind::Empty) sh.pending.insert(at);
        }
    }
    fill_missing_values(wb.sheets, wb.date1904);
    return wb;
}

Result<Workbook> Workbook::open(const std::filesystem::path& path) {
    auto bytes = read_file(path, limits::kWorkbookMaxFileBytes);
    if (!bytes) return Unexpected(bytes.error());
    return from_bytes(std::move(*bytes));
}

Result<Workbook> Workbook::blank() {
    auto bytes = package::build(templates::blank_entries());
    if (!bytes) return Unexpected(bytes.error());
    return from_bytes(std::move(*bytes));
}

}  // namespace ovisto::workbook
