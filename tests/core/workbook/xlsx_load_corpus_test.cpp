// Workbooks made by other programs, through loading: each loads or fails with a clean
// error; saved without edits every entry stays as it was; and where openpyxl reads a file,
// sheet names, values (dates as serial numbers), formulas, number formats, widths and
// heights agree with it, but for the differences named here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

fs::path corpus() { return ovisto::test::shared_corpus("xlsx"); }

// One run dumps the whole folder. Each workbook is opened twice because openpyxl gives either
// formulas or cached values, not both. Dates become serial numbers counted from the workbook's
// epoch: 1 March 1900 is 61 days after 30 December 1899, and a time of 06:00 is 0.25. The datetime
// test must precede the date test, since a Python datetime is also a date and would lose its time
// of day. Array formulas arrive as objects, not strings, so they get no 'f'.
constexpr const char* kDump = R"PY(
import json, sys, os, datetime
import openpyxl
out = {}
for name in sorted(os.listdir(sys.argv[1])):
    if not name.endswith('.xlsx'):
        continue
    try:
        f = openpyxl.load_workbook(os.path.join(sys.argv[1], name))
        v = openpyxl.load_workbook(os.path.join(sys.argv[1], name), data_only=True)
    except Exception as e:
        out[name] = {'error': str(e)[:200]}
        continue
    epoch = datetime.datetime(1904, 1, 1) if f.epoch.year == 1904 else datetime.datetime(1899, 12, 30)
    sheets = []
    for ws, wv in zip(f.worksheets, v.worksheets):
        cells = {}
        for row in wv.iter_rows():
            for c in row:
                x = c.value
                if isinstance(x, datetime.datetime):
                    x = (x - epoch).total_seconds() / 86400
                elif isinstance(x, datetime.date):
                    x = (datetime.datetime(x.year, x.month, x.day) - epoch).days
                elif isinstance(x, datetime.time):
                    x = (x.hour * 3600 + x.minute * 60 + x.second + x.microsecond / 1e6) / 86400
                elif isinstance(x, datetime.timedelta):
                    x = x.total_seconds() / 86400
                if x is None:
                    continue
                cells[c.coordinate] = {'v': x if isinstance(x, (bool, int, float, str)) else str(x), 'nf': c.number_format}
        for row in ws.iter_rows():
            for c in row:
                if c.data_type == 'f' and isinstance(c.value, str):
                    cells.setdefault(c.coordinate, {})['f'] = c.value[1:]
        heights = {str(k): d.height for k, d in ws.row_dimensions.items() if d.height}
        widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width and d.customWidth}
        sheets.append({'name': ws.title, 'cells': cells, 'heights': heights, 'widths': widths})
    out[name] = {'sheets': sheets}
json.dump(out, open(sys.argv[2], 'w'))
)PY";

// Files that fail to load, by design.
const std::map<std::string, std::string> kRefused = {
};

// Where openpyxl and loading differ, by file and what differs, and why.
const std::map<std::pair<std::string, std::string>, std::string> kDifferences = {
    {{"issue.2301.xlsx", "computed at load"},
     "formulas the file left without a cached value are computed on loading, and so are the cells that depend on "
     "them; openpyxl shows the file's stale cached values"},
    {{"atsign.choosecols.xlsx", "formula"}, "an empty self-closing f: openpyxl shows \"=\", loading keeps no formula"},
    {{"issue.4724.xlsx", "text"}, "openpyxl leaves the _xHHHH_ escapes of inline strings as written"},
};

// A cell without a format of its own counts as "General", the name openpyxl reports for such
// cells.
std::string nf_of(const Workbook&, const Cell& c) { return c.format.value_or("General"); }

}  // namespace

// A failed ASSERT ends the whole test, so one file that does not load stops the files after it
// from being checked; differences go through ADD_FAILURE and pile up across cells and files.
TEST(XlsxLoadCorpus, EveryFileLoadsKeepsItsEntriesAndAgreesWithOpenpyxl) {
    const fs::path dir = corpus();
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    ovisto::test::ScratchDir scratch;
    ovisto::test::write_bytes(scratch / "dump.py", kDump);
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (scratch / "dump.py").string(), dir.string(),
                                           (scratch / "dump.json").string()},
                                          600, (scratch / "dump.log").string());
    // The script catches load errors file by file, so a nonzero exit means the run itself broke,
    // for instance because openpyxl could not be imported.
    ASSERT_EQ(rc, 0) << ovisto::test::read_bytes(scratch / "dump.log");
    const auto peer = nlohmann::json::parse(ovisto::test::read_bytes(scratch / "dump.json"));

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        // The script filters on the same suffix, so each file gathered here has a record for the
        // lookup by name further down.
        if (e.path().extension() == ".xlsx") files.push_back(e.path());
    }
    // Directory iteration has no set order; sorting makes failures come in the same order on each
    // run.
    std::sort(files.begin(), files.end());
    // Guards against an empty or partial corpus, with which the loop below would pass having
    // checked little or nothing.
    EXPECT_GE(files.size(), 70u);
    std::set<std::pair<std::string, std::string>> seen;
    std::size_t loaded = 0, compared = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        // The messages below name a sheet and cell at most; the trace adds which file they belong
        // to.
        SCOPED_TRACE(name);
        auto wb = Workbook::open(file);
        // A file listed as refused must fail, and with a conversion error rather than, say, an I/O
        // one. If it starts to load, the test stops and prints the listed reason.
        if (auto it = kRefused.find(name); it != kRefused.end()) {
            ASSERT_FALSE(wb) << it->second;
            EXPECT_EQ(wb.error().kind, ovisto::ErrorKind::Convert);
            continue;
        }
        ASSERT_TRUE(wb) << wb.error().display();
        ++loaded;

        // Unedited, the saved package holds the same entries with the same bytes.
        auto bytes = wb->to_bytes();
        ASSERT_TRUE(bytes) << bytes.error().display();
        auto saved = package::Package::create(*bytes);
        ASSERT_TRUE(saved);
        const auto before = wb->package->names();
        const auto after = saved->names();
        ASSERT_TRUE(before && after);
        // Names and contents are compared entry by entry, not the two zip files as a whole.
        EXPECT_EQ(*after, *before);
        for (const auto& entry : *before) {
            EXPECT_EQ(saved->read(entry).value(), wb->package->read(entry).value()) << entry;
        }

        const auto& theirs = peer.at(name);
        // A file openpyxl cannot read has still been loaded and saved above; it counts as loaded
        // but adds nothing to compared.
        if (theirs.contains("error")) continue;
        // The key is the file and the kind of difference, not the cell. The "text" entry for
        // issue.4724.xlsx therefore excuses each text mismatch in that file, while a number
        // mismatch there still fails.
        auto differ = [&](const std::string& what, const std::string& detail) {
            const auto key = std::pair(name, what);
            if (kDifferences.contains(key)) {
                seen.insert(key);
                return;
            }
            ADD_FAILURE() << what << ": " << detail;
        };
        const auto& sheets = theirs.at("sheets");
        // Sheets are paired by position, so with unequal counts the pairs would mean nothing and
        // the rest of the file is skipped.
        if (sheets.size() != wb->sheets.size()) {
            differ("sheets", std::to_string(sheets.size()) + " against " + std::to_string(wb->sheets.size()));
            continue;
        }
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const auto& t = sheets[i];
            const Sheet& s = wb->sheets[i];
            if (t.at("name") != s.name) differ("sheet name", t.at("name").dump() + " against " + s.name);
            for (const auto& [row, height] : t.at("heights").items()) {
                // The dump numbers rows from 1 and the model from 0, so key "1" asks for row 0. A
                // height the model lacks counts as a difference too.
                auto h = s.row_height(static_cast<std::uint32_t>(std::stoul(row) - 1));
                if (!h || std::abs(*h - height.get<double>()) > 1e-3) differ("row height", s.name + "!" + row);
            }
            for (const auto& [col, width] : t.at("widths").items()) {
                // openpyxl files a run of columns under its first letter, so for a width set on B
                // to D only B is compared.
                auto c = parse_column(col, 0);
                if (!c) continue;
                auto w = s.column_width(c->index);
                if (!w || std::abs(*w - width.get<double>()) > 1e-3) differ("column width", s.name + "!" + col);
            }
            for (const auto& [ref, tc] : t.at("cells").items()) {
                const auto at = CellRef::parse(ref);
                ASSERT_TRUE(at) << ref;
                const Cell* c = s.cell(at->row, at->column);
                const std::string where = s.name + "!" + ref;
                if (!c) {
                    differ("cell", where + " " + tc.dump());
                    continue;
                }
                ++compared;
                // openpyxl shows formulas as the file writes them, so the stored text is
                // preferred: a stored _xlfn.CONCAT(...) has the formula CONCAT(...) in the model.
                // The model's formula serves only where no stored text exists.
                if (tc.contains("f")) {
                    const std::string f = tc.at("f");
                    auto stored = s.stored_formulas.find(*at);
                    const std::string ours = stored != s.stored_formulas.end() ? stored->second : c->formula.value_or("");
                    if (ours != f) differ("formula", where + " " + f + " against " + ours);
                }
                // A formula without a cached value has only 'f' in the dump, which leaves no value
                // or format to compare.
                if (!tc.contains("v")) continue;
                const auto& v = tc.at("v");
                // Loading computed this cell itself, so its number may rightly differ from the
                // cached one. If both are equal, the ordinary checks below still run, number
                // format included.
                if (s.filled.contains(*at) && v.is_number() && c->value != CellValue::of_number(v.get<double>())) {
                    differ("computed at load", where + " " + v.dump());
                    continue;
                }
                if (v.is_boolean()) {
                    if (c->value != CellValue::of_bool(v.get<bool>())) differ("boolean", where);
                } else if (v.is_number()) {
                    // The tolerance grows with the value: about 1e-6 near zero and about 1 at a
                    // million. It absorbs the rounding of dates turned into fractions of a day.
                    if (c->value.kind != CellValue::Kind::Number || std::abs(c->value.number - v.get<double>()) > 1e-6 * (1 + std::abs(v.get<double>()))) {
                        differ("number", where + " " + v.dump());
                    }
                } else if (v.is_string()) {
                    const std::string text = v;
                    // openpyxl returns errors as plain strings such as "#DIV/0!", so an error cell
                    // with the same text agrees.
                    const bool error_literal = c->value.kind == CellValue::Kind::Error && c->value.text == text;
                    if (!error_literal && c->value != CellValue::of_text(text)) differ("text", where + " " + v.dump());
                }
                if (tc.contains("nf") && tc.at("nf") != nf_of(*wb, *c)) {
                    differ("number format", where + " " + tc.at("nf").dump() + " against " + nf_of(*wb, *c));
                }
            }
        }
    }
    EXPECT_GE(loaded, 65u);
    // Without this floor, a change that made the loop skip its cells would go unnoticed.
    EXPECT_GE(compared, 1000u);
    // Each listed difference must still occur. Once loading and openpyxl agree, or the file leaves
    // the corpus, its entry fails here until it is removed, so the list cannot go stale.
    for (const auto& [key, why] : kDifferences) EXPECT_TRUE(seen.contains(key)) << key.first << " " << key.second << ": " << why;
}
