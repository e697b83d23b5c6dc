// Workbooks made by other programs: every XML part of every file is walked, the package-level
// parts, worksheets and the styles part go through their readers, and where openpyxl reads a
// file the sheets, cells, shared strings, column widths and cell formats must agree with it,
// but for the differences named here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/workbook/cell.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/scan.hpp"
#include "core/workbook/style.hpp"
#include "core/workbook/xmltext.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

fs::path corpus() { return ovisto::test::shared_corpus("xlsx"); }

// Parts we refuse on purpose, by file: the reason is the test's message.
const std::map<std::string, std::string> kRefusedParts = {
};

// Files whose workbook cannot be found, by design.
const std::map<std::string, std::string> kUnreadable = {
};

// Reads argv[1], the folder, and writes argv[2], one JSON object keyed by file name, holding
// either an error or the sheets. Booleans are tested before numbers because Python's bool is a
// kind of int, so True would otherwise be dumped as a number. Colours are recorded only when given
// as plain RGB without a tint, cut to the last six hex digits to drop the alpha, so theme and
// indexed colours are not compared. An empty cell with the default style is left out.
constexpr const char* kDump = R"PY(
import json, sys, os, datetime
import openpyxl
out = {}
for name in sorted(os.listdir(sys.argv[1])):
    if not name.endswith('.xlsx'):
        continue
    try:
        wb = openpyxl.load_workbook(os.path.join(sys.argv[1], name))
    except Exception as e:
        out[name] = {'error': str(e)[:200]}
        continue
    sheets = []
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and c.style_id == 0:
                    continue
                v = c.value
                d = {'t': c.data_type}
                if isinstance(v, bool):
                    d['b'] = v
                elif isinstance(v, (int, float)):
                    d['n'] = v
                elif isinstance(v, str):
                    d['s'] = v
                d['bold'] = bool(c.font.b)
                d['italic'] = bool(c.font.i)
                d['nf'] = c.number_format
                fc = c.font.color
                if fc is not None and fc.type == 'rgb' and not fc.tint and isinstance(fc.rgb, str):
                    d['fc'] = fc.rgb[-6:].upper()
                f = c.fill
                if f is not None and f.fill_type == 'solid' and f.fgColor is not None and f.fgColor.type == 'rgb' \
                        and not f.fgColor.tint and isinstance(f.fgColor.rgb, str):
                    d['fill'] = f.fgColor.rgb[-6:].upper()
                cells[c.coordinate] = d
        widths = {}
        for key, dim in ws.column_dimensions.items():
            if dim.customWidth or dim.width:
                if dim.width:
                    widths[key] = dim.width
        sheets.append({'name': ws.title, 'state': ws.sheet_state, 'cells': cells, 'widths': widths})
    out[name] = {'sheets': sheets}
json.dump(out, open(sys.argv[2], 'w'))
)PY";

// One worksheet in the shape of the dump's JSON, so that check_folder can compare the two key by
// key.
struct SheetRead {
    std::string name;
    bool hidden = false;
    // Keyed by A1 reference. The value holds "s", "n" or "b" for text, number or boolean, "f" for
    // formula text, "member" for an empty shared formula, and "bold", "italic", "nf", "fc" and
    // "fill" when the file has a styles part. A key that is absent means the reader gave nothing
    // for it.
    std::map<std::string, nlohmann::json> cells;
    // Keyed by column index, with a range of columns spread out to one entry per column.
    std::map<std::uint32_t, float> widths;
};

// What read_file collects from one workbook. It is filled step by step, so after a failure it may
// hold only part of the file.
struct FileRead {
    // In the order of the workbook part, which matters because check_folder pairs these with
    // openpyxl's sheets by position.
    std::vector<SheetRead> sheets;
    std::vector<std::string> refused;  // parts our walk refused, with the message
};

// Six upper-case digits without alpha, the form the dump script writes: red 192 with no green or
// blue gives "C00000". The buffer has room for the six digits and the closing null.
std::string hex(const style::Rgb& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.red, c.green, c.blue);
    return buf;
}

// The whole file through our readers, one archive for all of it.
::testing::AssertionResult read_file(const fs::path& path, FileRead& out) {
    auto pkg = package::Package::create(ovisto::test::read_bytes(path));
    if (!pkg) return ::testing::AssertionFailure() << pkg.error().display();
    auto reader = pkg->open();
    if (!reader) return ::testing::AssertionFailure() << reader.error().display();
    // Every XML part walks without a crash; the failures are listed.
    for (const auto& name : reader->names()) {
        // XML is recognised by the ending of the part name; images and other binary parts are
        // passed over.
        if (!name.ends_with(".xml") && !name.ends_with(".rels") && !name.ends_with(".vml")) continue;
        auto bytes = reader->read(name);
        // A part that cannot be taken out of the archive ends the file, while one that unpacks but
        // does not walk is only noted in `refused`, so the remaining parts still get their turn.
        if (!bytes) return ::testing::AssertionFailure() << name << ": " << bytes.error().display();
        // The callback ignores the tags: what counts is whether the walk reaches the end of the
        // part.
        auto ok = scan::walk(**bytes, [](const scan::TagEvent&) {});
        if (!ok) out.refused.push_back(name + ": " + ok.error().display());
    }
    // A read error and an absent part both come back as nullopt, and the caller decides whether
    // that is a failure (the workbook part) or acceptable (shared strings, theme, styles).
    auto text = [&](const std::string& name) -> std::optional<std::string> {
        auto b = reader->read(name);
        return b ? *b : std::nullopt;
    };
    auto root_rels = text("_rels/.rels");
    if (!root_rels) return ::testing::AssertionFailure() << "no package relationships";
    auto rels = scan::relationships(*root_rels);
    if (!rels) return ::testing::AssertionFailure() << rels.error().display();
    std::string wb_part;
    for (const auto& r : rels->entries) {
        // Matching the end of the type accepts both the transitional and the strict form of the
        // relationship URI, which differ in their beginning.
        if (r.rel_type.ends_with("/officeDocument")) wb_part = package::resolve("", r.target);
    }
    // The parsed content types are thrown away; the part has to be there and be readable.
    if (auto types = text("[Content_Types].xml"); !types || !scan::content_types(*types)) {
        return ::testing::AssertionFailure() << "content types";
    }
    auto wb_text = text(wb_part);
    if (!wb_text) return ::testing::AssertionFailure() << "workbook part " << wb_part << " is missing";
    auto wb = scan::workbook(*wb_text);
    if (!wb) return ::testing::AssertionFailure() << wb_part << ": " << wb.error().display();
    // Relationship targets are relative to the folder of the part that owns them: with the
    // workbook in xl, "worksheets/sheet1.xml" means "xl/worksheets/sheet1.xml".
    const std::string dir(package::directory(wb_part));
    std::map<std::string, std::string> targets;
    std::string shared_part, styles_part, theme_part;
    // A workbook without a relationships part is no failure here, but `targets` then stays empty
    // and every sheet is skipped further down.
    if (auto wb_rels_text = text(package::rels_path(wb_part))) {
        auto wb_rels = scan::relationships(*wb_rels_text);
        if (!wb_rels) return ::testing::AssertionFailure() << wb_rels.error().display();
        for (const auto& r : wb_rels->entries) {
            std::string part = package::resolve(dir, r.target);
            // The workbook part names its sheets by relationship id, so this map is the way from a
            // sheet entry to its part.
            targets[r.id] = part;
            if (r.rel_type.ends_with("/sharedStrings")) shared_part = part;
            if (r.rel_type.ends_with("/styles")) styles_part = part;
            if (r.rel_type.ends_with("/theme")) theme_part = part;
        }
    }
    // Read before the sheets, because a cell of type "s" holds just an index into this list.
    std::vector<std::string> strings;
    if (auto s = text(shared_part)) {
        auto shared = scan::shared_strings(*s);
        if (!shared) return ::testing::AssertionFailure() << shared_part << ": " << shared.error().display();
        strings = shared->strings;
    }
    // The theme has to be ready before the styles, whose parser takes its colours. A theme that
    // does not parse leaves the list empty and does not fail the file.
    std::vector<style::Rgb> theme;
    if (auto t = text(theme_part)) {
        if (auto colors = style::theme_colors(*t)) theme = *colors;
    }
    // Stays empty when there is no styles part; the cells then get no format keys and check_folder
    // leaves their formats out of the comparison.
    std::optional<style::Styles> styles;
    if (auto s = text(styles_part)) {
        auto parsed = style::Styles::parse(*s, theme);
        if (!parsed) return ::testing::AssertionFailure() << styles_part << ": " << parsed.error().display();
        // Written back untouched, the part is what was read.
        if (parsed->to_bytes() != *s) return ::testing::AssertionFailure() << "styles part changed without edits";
        styles = std::move(*parsed);
    }
    for (const auto& entry : wb->sheets) {
        auto part = targets.find(entry.rel_id);
        // A sheet without a known target, or whose part is missing, is skipped without a message
        // here. It shows up later as a sheet count that differs from openpyxl's.
        if (part == targets.end()) continue;
        auto sheet_text = text(part->second);
        if (!sheet_text) continue;
        auto sheet = scan::sheet(*sheet_text);
        if (!sheet) {
            // Chart sheets and dialogs are no worksheets; a worksheet that fails is a finding.
            if (part->second.find("worksheets/") != std::string::npos) {
                out.refused.push_back(part->second + ": " + sheet.error().display());
            }
            continue;
        }
        // A part outside the worksheets folder may still scan without error. It is dropped because
        // the dump goes through wb.worksheets, which has no chart sheets, and one sheet too many
        // would upset the pairing by position.
        if (part->second.find("worksheets/") == std::string::npos) continue;
        SheetRead read;
        read.name = entry.name;
        read.hidden = entry.hidden;
        for (const auto& c : sheet->columns) {
            // One column entry may cover a range, so first 2 and last 4 give three widths. The
            // second bound stops a range that runs past the sheet's last column.
            for (std::uint32_t col = c.first; col <= c.last && col < kSheetColumns; ++col) read.widths[col] = c.width;
        }
        for (const auto& row : sheet->rows) {
            for (const auto& c : row.cells) {
                nlohmann::json d;
                // A cell without a type attribute is numeric by the file format.
                const std::string type(c.cell_type.value_or("n"));
                if (c.formula && !c.formula->text.empty()) d["f"] = c.formula->text;
                // A shared formula's members are written empty; openpyxl spells each one out,
                // loading expands them.
                if (c.formula && c.formula->text.empty() && c.formula->formula_type == "shared") d["member"] = true;
                if (type == "s" && c.value) {
                    // An index that is no number or lies past the end of the table leaves the cell
                    // without "s", which then appears as a text difference if openpyxl found a
                    // string.
                    auto index = scan::number_u32(std::string_view(*c.value));
                    if (index && *index < strings.size()) d["s"] = strings[*index];
                } else if (type == "inlineStr" && c.inline_text) {
                    // Inline text is still as written in the XML, so its escapes are resolved
                    // here, unlike the shared strings, which are used as the scanner returned
                    // them.
                    d["s"] = xmltext::decode(*c.inline_text);
                } else if ((type == "str" || type == "e") && c.value) {
                    // Text results of formulas and error codes such as #N/A are both kept as text,
                    // as the dump has them under "s" when they are plain cell values.
                    d["s"] = *c.value;
                } else if (type == "b" && c.value) {
                    d["b"] = *c.value == "1";
                } else if (type == "n" && c.value && !c.value->empty()) {
                    // Text that does not parse as a number leaves "n" absent instead of putting a
                    // zero in its place.
                    if (auto x = parse_number(*c.value)) d["n"] = *x;
                }
                if (styles) {
                    // A cell with no style index, or with one past the end of the list, takes the
                    // default format.
                    const auto& f = c.style && *c.style < styles->formats.size() ? styles->formats[*c.style]
                                                                                 : styles->default_format;
                    d["bold"] = f.bold;
                    d["italic"] = f.italic;
                    // openpyxl calls the default number format "General", so a format without a
                    // code of its own is given that name to compare equal.
                    d["nf"] = f.number_format.value_or("General");
                    if (f.font_color) d["fc"] = hex(*f.font_color);
                    if (f.fill_color) d["fill"] = hex(*f.fill_color);
                }
                // The A1 form is the same key as openpyxl's c.coordinate.
                read.cells[CellRef{c.row, c.column}.to_string()] = d;
            }
        }
        out.sheets.push_back(std::move(read));
    }
    return ::testing::AssertionSuccess();
}

// What openpyxl and we read differently, by file and what differs, and why.
constexpr const char* kApplyFlags =
    "where an xf's apply flag is not set openpyxl takes the named cell style's font or number format; the reader "
    "always uses the xf's own entries, as the spreadsheet programs show them";
// The second half of a key must be spelled exactly as the `what` passed to differ() in
// check_folder. One entry covers all differences of that kind in the file, not a single cell.
const std::map<std::pair<std::string, std::string>, std::string> kDifferences = {
    {{"atsign.choosecols.xlsx", "formula"}, "an empty self-closing f: openpyxl shows \"=\", the reader keeps no text"},
    {{"issue.2301.xlsx", "number format"}, kApplyFlags},
    {{"issue.2301.xlsx", "bold"}, kApplyFlags},
    {{"issue.2301.xlsx", "font colour"}, kApplyFlags},
    {{"issue.2506.xlsx", "bold"}, kApplyFlags},
    {{"issue.2885.xlsx", "number format"}, kApplyFlags},
    {{"issue.3770.xlsx", "bold"}, kApplyFlags},
    {{"issue.3770.xlsx", "number format"}, kApplyFlags},
    {{"issue.4724.xlsx", "text"}, "openpyxl leaves the _xHHHH_ escapes of inline strings as written"},
};

// Every .xlsx of `dir` read by us and by openpyxl; `table` says whether the named
// differences are this folder's (each must still occur).
void check_folder(const fs::path& dir, std::size_t files_expected, std::size_t cells_expected, bool table) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    ovisto::test::ScratchDir scratch;
    ovisto::test::write_bytes(scratch / "dump.py", kDump);
    // openpyxl runs once for the whole folder. If the script fails there is nothing to compare
    // with, so its log is shown and the check stops.
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (scratch / "dump.py").string(), dir.string(),
                                           (scratch / "dump.json").string()},
                                          600, (scratch / "dump.log").string());
    ASSERT_EQ(rc, 0) << ovisto::test::read_bytes(scratch / "dump.log");
    const auto peer = nlohmann::json::parse(ovisto::test::read_bytes(scratch / "dump.json"));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".xlsx") files.push_back(e.path());
    }
    // A directory is listed in no particular order; sorting makes the failures come out in the
    // same order on each run.
    std::sort(files.begin(), files.end());
    // The count is exact, so a workbook added to or lost from the folder is noticed. A mismatch is
    // reported and the files that are there are still compared.
    EXPECT_EQ(files.size(), files_expected);
    std::set<std::pair<std::string, std::string>> seen_differences;
    std::size_t compared_cells = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        FileRead ours;
        // A file in this table has to be refused. If it starts to open, the expectation fails and
        // the entry must go.
        if (auto it = kUnreadable.find(name); it != kUnreadable.end()) {
            EXPECT_FALSE(read_file(file, ours)) << it->second;
            continue;
        }
        // Unlike the expectations around it, this one leaves the function, so a workbook that
        // cannot be read ends the check of the whole folder.
        ASSERT_TRUE(read_file(file, ours));
        if (auto it = kRefusedParts.find(name); it != kRefusedParts.end()) {
            // The listed files must still have at least one refused part; in all others each
            // refused part is a failure of its own.
            EXPECT_FALSE(ours.refused.empty()) << it->second;
        } else {
            for (const auto& r : ours.refused) ADD_FAILURE() << r;
        }
        const auto& theirs = peer.at(name);
        // Where openpyxl itself gives up there is no peer to agree with, but our readers have
        // already been through the file above.
        if (theirs.contains("error")) continue;
        // A difference named in the table is noted as seen and passes; one that is not named
        // fails. The notes are checked at the end of the function against the table.
        auto differ = [&](const std::string& what, const std::string& detail) {
            const auto key = std::pair(name, what);
            if (kDifferences.contains(key)) {
                seen_differences.insert(key);
                return;
            }
            ADD_FAILURE() << what << ": " << detail;
        };
        const auto& sheets = theirs.at("sheets");
        // With unequal counts the sheets can no longer be paired by position, so the cells of this
        // file are not compared.
        if (sheets.size() != ours.sheets.size()) {
            differ("sheets", std::to_string(sheets.size()) + " against our " + std::to_string(ours.sheets.size()));
            continue;
        }
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const auto& t = sheets[i];
            const auto& o = ours.sheets[i];
            if (t.at("name") != o.name) differ("sheet name", t.at("name").dump() + " against " + o.name);
            // openpyxl knows "hidden" and "veryHidden"; both must match our single flag.
            if ((t.at("state") != "visible") != o.hidden) differ("sheet state", t.at("state").dump());
            // The walk follows openpyxl's columns, so a width that only we have is not reported.
            // Its keys are column letters, ours are indexes.
            for (const auto& [col, width] : t.at("widths").items()) {
                auto c = parse_column(col, 0);
                if (!c) continue;
                auto w = o.widths.find(c->index);
                // Our widths are floats and the dumped ones doubles, so they are compared with a
                // tolerance of a thousandth and not for equality.
                if (w == o.widths.end() || std::abs(w->second - width.get<double>()) > 1e-3) {
                    differ("column width", o.name + "!" + col + " " + width.dump());
                }
            }
            for (const auto& [ref, tc] : t.at("cells").items()) {
                auto oc = o.cells.find(ref);
                if (oc == o.cells.end()) {
                    // A cell that openpyxl lists merely for its style may be missing on our side;
                    // one with a text, number or boolean may not.
                    if (tc.contains("s") || tc.contains("n") || tc.contains("b")) differ("cell", o.name + "!" + ref);
                    continue;
                }
                ++compared_cells;
                const auto& d = oc->second;
                const std::string at = o.name + "!" + ref;
                if (tc.contains("s")) {
                    const std::string s = tc.at("s");
                    // The data type separates a formula from plain text that happens to start with
                    // an equals sign. Our formula text has no such sign, so "A2*2" is compared as
                    // "=A2*2".
                    if (!s.empty() && s[0] == '=' && tc.at("t") == "f") {
                        if (d.contains("member")) continue;
                        if (!d.contains("f") || "=" + d.at("f").get<std::string>() != s) differ("formula", at + " " + s);
                    } else if (!d.contains("s") || d.at("s") != s) {
                        differ("text", at + " " + tc.at("s").dump() + " against " + d.dump());
                    }
                } else if (tc.contains("n")) {
                    // The tolerance is relative for numbers above 1 and absolute below: 1234.5 may
                    // be off by about 0.0000012, while 0.25 may be off by 0.000000001.
                    if (!d.contains("n") || std::abs(d.at("n").get<double>() - tc.at("n").get<double>()) > 1e-9 * std::max(1.0, std::abs(tc.at("n").get<double>())))
                        differ("number", at + " " + tc.at("n").dump() + " against " + d.dump());
                } else if (tc.contains("b")) {
                    if (!d.contains("b") || d.at("b") != tc.at("b")) differ("boolean", at);
                }
                // "bold" is written together with the other format keys, so its absence means the
                // file had no styles part.
                if (!d.contains("bold")) continue;
                if (d.at("bold") != tc.at("bold")) differ("bold", at + " " + tc.dump() + " against " + d.dump());
                if (d.at("italic") != tc.at("italic")) differ("italic", at);
                if (d.at("nf") != tc.at("nf")) differ("number format", at + " " + tc.at("nf").dump() + " against " + d.at("nf").dump());
                // Colours are checked in one direction: where the dump has none, because it is a
                // theme colour, tinted or not set, ours is not questioned.
                if (tc.contains("fc") && (!d.contains("fc") || d.at("fc") != tc.at("fc"))) differ("font colour", at + " " + tc.at("fc").dump());
                if (tc.contains("fill") && (!d.contains("fill") || d.at("fill") != tc.at("fill"))) differ("fill colour", at + " " + tc.at("fill").dump());
            }
        }
    }
    // Guards against a run that passes because hardly any cells were compared at all.
    EXPECT_GT(compared_cells, cells_expected);
    if (!table) return;
    for (const auto& [key, why] : kDifferences) {
        // A named difference that no longer occurs fails too, so the table cannot keep entries
        // that would hide a later fault of the same kind.
        EXPECT_TRUE(seen_differences.contains(key)) << key.first << " no longer differs in " << key.second << " (" << why << ")";
    }
}

TEST(XlsxCorpus, EveryWorkbookReadsAndAgreesWithOpenpyxl) { check_folder(corpus(), 71, 1000, true); }

// The same checks on workbooks made here: openpyxl writes formats, widths, strings, formulas
// and a hidden sheet, and LibreOffice saves its own copy.
constexpr const char* kMake = R"PY(
import sys, openpyxl
from openpyxl.styles import Font, PatternFill, Alignment
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Sotuv'
ws['A1'] = 'Bold red'
ws['A1'].font = Font(bold=True, color='FFC00000')
ws['A2'] = 1234.5
ws['A2'].number_format = '#,##0.00'
ws['A3'] = 0.25
ws['A3'].number_format = '0.00%'
ws['A3'].font = Font(italic=True)
ws['B1'] = ' lead and trail '
ws['B2'] = '=A2*2'
ws['B3'] = 'Ünïcödé ўзбек'
ws['C1'] = True
ws['C2'].fill = PatternFill('solid', fgColor='FF00B050')
ws['C2'] = 'filled'
ws['C3'] = 'centred'
ws['C3'].alignment = Alignment(horizontal='center')
ws.column_dimensions['A'].width = 21.5
ws.column_dimensions['C'].width = 9.25
h = wb.create_sheet('Yashirin')
h['A1'] = 'x'
h.sheet_state = 'hidden'
wb.save(sys.argv[1])
)PY";

// Both books must end up in the same folder, since check_folder takes a folder. The callback
// returns false as soon as one step fails, so no half-made set is reported as good.
TEST(XlsxCorpus, WorkbooksMadeByOpenpyxlAndLibreOffice) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    const auto dir = ovisto::test::shared_fixtures("xlsx-corpus", kMake, [](const fs::path& dir) {
        ovisto::test::write_bytes(dir / "make.py", kMake);
        fs::create_directories(dir / "books");
        if (ovisto::test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "books" / "openpyxl.xlsx").string()},
                                   120, (dir / "make.log").string()) != 0)
            return false;
        auto out = ovisto::test::soffice_convert(dir / "books" / "openpyxl.xlsx", "xlsx:Calc MS Excel 2007 XML", "xlsx",
                                                 dir / "lo", dir / "profile");
        if (out.empty()) return false;
        // LibreOffice writes its result into a folder of its own; the copy goes beside the first
        // book under another name, which makes the two files expected below.
        fs::copy_file(out, dir / "books" / "libreoffice.xlsx", fs::copy_options::overwrite_existing);
        return true;
    });
    // The script fills ten cells and the count must be above ten, so the openpyxl book alone
    // cannot satisfy it. The named differences belong to the corpus and are not asked for here.
    check_folder(dir / "books", 2, 10, false);
}

}  // namespace
