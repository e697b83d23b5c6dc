// Reference rewriting against LibreOffice: openpyxl writes a workbook of formulas, LibreOffice
// (driven through its UNO bridge) inserts and deletes rows and columns or copies a block and
// saves, openpyxl reads the formulas back, and our rewrite of each source formula must give
// the same text up to letter case, but for the differences named here with their reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/workbook/cell.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/names.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// Name of the sheet whose rows and columns are changed. It is spelled as UTF-8 bytes and passed to
// the script in the spec, so both sides use the same name.
const std::string kChanged = "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\x31";    // Лист1
// The same name in lower case. Sheet names are matched without regard to case, so references
// written this way must be rewritten too, which needs case folding beyond ASCII.
const std::string kLowered = "\xD0\xBB\xD0\xB8\xD1\x81\xD1\x82\x31";    // лист1

// Formulas on the changed sheet: its own cells unqualified, other sheets quoted.
std::vector<std::string> own_formulas() {
    // XFD and 1048576 are the last column and the last row, so an insertion pushes these
    // references over the sheet's edge. References to Other, It's and My Sheet must come through
    // unchanged, because those sheets are not edited.
    return {"A1",          "$A$1",         "A$5",           "$A5",          "B2:C10",        "C10:B2",
            "$B$2:$C$10",  "A:A",          "B:D",           "3:5",          "$2:$4",         "SUM(B3:B4)",
            "B3",          "XFD1",         "A1048576",      "A2:A1048576",  "XFD1:XFD5",     "SUM(A1:E20)*2",
            "B2+C3-D4",    "IF(A1>B2,C3,D4)",               kChanged + "!B5", "'" + kLowered + "'!B6",
            "'It''s'!B3",  "'My Sheet'!C4:D5",              "Other!A1",     "SUM(A:B)+SUM(1:2)"};
}
// Formulas on another sheet, naming the changed one.
std::vector<std::string> other_formulas() {
    // Here an unqualified A1 or B5:C6 means the sheet the formula stands on, so inserting or
    // deleting on the changed sheet must leave it alone. The last formula mixes both: its range
    // follows the edit while A2 stays.
    return {kChanged + "!A1",      kChanged + "!$A$1",       "'" + kChanged + "'!B2:C10", kChanged + "!C10:B2",
            kChanged + "!A:A",     kChanged + "!3:5",        kChanged + "!B3",            kChanged + "!B3:B4",
            "'" + kLowered + "'!B5", kChanged + "!XFD1",     kChanged + "!A1048576",      "A1",
            "B5:C6",               "$A$1",                   "'It''s'!B3",                "SUM(" + kChanged + "!A1:A10)+A2"};
}

// Counted from 0, as is the column below. The formulas lie beyond all rows and columns that the
// operations delete, so an edit moves them but never removes them.
constexpr std::uint32_t kOwnRow = 100;    // own formulas from Z101 down
constexpr std::uint32_t kOwnColumn = 25;

// One edit, carried out by LibreOffice on the file and by our rewriting on the text. The name also
// serves as the output file's name and as the key in the results.
struct Op {
    std::string name;
    structure::Shift shift;
    // When set, the shift is ignored: formulas are copied to another place, and no rows or columns
    // change.
    bool copy = false;
};

std::vector<Op> ops() {
    // A shift holds the first line counted from 0, the number of lines, whether they are columns,
    // and whether they are deleted. So {2, 2, false, true} deletes rows 3 and 4: B3 loses its
    // target and a reference to B5 becomes B3. {1, 2, true, false} puts two columns in front of B.
    return {
        {"insert_rows", {2, 2, false, false}},  {"delete_rows", {2, 2, false, true}},
        {"insert_columns", {1, 2, true, false}}, {"delete_columns", {1, 2, true, true}},
        {"insert_first_row", {0, 1, false, false}}, {"insert_first_column", {0, 1, true, false}},
        {"copy", {}, true},
    };
}

// Where a cell of the changed sheet lands after the shift.
CellRef moved(CellRef c, const structure::Shift& s) {
    // Rows and columns follow the same arithmetic, so the reference picks the axis to change in
    // the local copy.
    std::uint32_t& axis = s.columns ? c.column : c.row;
    // For a deletion the cell has to lie past the deleted lines; one inside them has no new place.
    // Row index 100 becomes 98 after delete_rows and 102 after insert_rows.
    if (axis >= s.at) axis = s.deletion ? axis - s.count : axis + s.count;
    return c;
}

// Gets the spec and a working directory. The pipe's name holds the process id, so parallel runs do
// not meet, and connecting is tried 240 times with a quarter of a second between, about a minute.
// Each operation loads source.xlsx again, so edits do not add up. The copy takes column A of Other
// to C5 and below. Formulas come back without their equals sign, keyed by operation, sheet and
// cell. The finally block ends the office process even when a step has failed.
constexpr const char* kDriver = R"PY(
import json, os, subprocess, sys, time
import openpyxl, uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import CellAddress, CellRangeAddress

spec = json.load(open(sys.argv[1]))
work = sys.argv[2]
wb = openpyxl.Workbook()
changed = wb.active
changed.title = spec["changed"]
other = wb.create_sheet("Other")
wb.create_sheet("It's")
wb.create_sheet("My Sheet")
for i, f in enumerate(spec["own"]):
    changed.cell(row=spec["own_row"] + 1 + i, column=spec["own_column"] + 1, value="=" + f)
for i, f in enumerate(spec["other"]):
    other.cell(row=1 + i, column=1, value="=" + f)
source = os.path.join(work, "source.xlsx")
wb.save(source)

def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

pipe = "ovisto_formula_%d" % os.getpid()
office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                           "--norestore", "--invisible", "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = None
    for _ in range(240):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            time.sleep(0.25)
    if ctx is None:
        sys.exit("LibreOffice did not answer")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    result = {}
    for op in spec["ops"]:
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, (prop("Hidden", True),))
        if op["copy"]:
            sheet = doc.Sheets.getByName("Other")
            n = len(spec["other"])
            sheet.copyRange(CellAddress(1, 2, 4), CellRangeAddress(1, 0, 0, 0, n - 1))
        else:
            sheet = doc.Sheets.getByName(spec["changed"])
            lines = sheet.Columns if op["columns"] else sheet.Rows
            if op["deletion"]:
                lines.removeByIndex(op["at"], op["count"])
            else:
                lines.insertByIndex(op["at"], op["count"])
        out = os.path.join(work, op["name"] + ".xlsx")
        doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", "Calc Office Open XML"),))
        doc.close(True)
        back = openpyxl.load_workbook(out)
        sheets = {}
        for ws in back.worksheets:
            cells = {}
            for row in ws.iter_rows():
                for c in row:
                    if isinstance(c.value, str) and c.value.startswith("="):
                        cells[c.coordinate] = c.value[1:]
            sheets[ws.title] = cells
        result[op["name"]] = sheets
    json.dump(result, open(os.path.join(work, "result.json"), "w"))
finally:
    try:
        desktop.terminate()
    except Exception:
        pass
    try:
        office.wait(timeout=30)
    except Exception:
        office.kill()
)PY";

// One accepted difference. The operation may be "*", which covers every one of them; the formula
// must equal the source text exactly.
struct Known {
    std::string op;
    std::string formula;
    const char* why;
};

constexpr const char* kBackwards =
    "a range written backwards keeps its order on the axis that did not change; LibreOffice turns it round";
constexpr const char* kLastRow =
    "LibreOffice turns a range that reaches the last row into #REF! when rows inside it are deleted";

// Differences we keep on purpose.
const std::vector<Known>& known() {
    // Built on the first call and kept, so the reasons handed out by known_reason stay valid; they
    // point to string constants in any case.
    static const std::vector<Known> k = {
        {"*", "C10:B2", kBackwards},
        {"*", kChanged + "!C10:B2", kBackwards},
        {"delete_rows", "A2:A1048576", kLastRow},
    };
    return k;
}

// Letter case and the spelling of sheet prefixes set aside: LibreOffice writes a sheet's name
// as the sheet spells it and quotes it only where it must, we keep the prefix as written.
std::string canonical(const std::string& text) {
    const auto tokens = formula::tokenize(text);
    // Text that cannot be split into tokens is still compared, only without adjusting its sheet
    // prefixes.
    if (!tokens) return names::lower(text);
    std::vector<formula::Edit> edits;
    for (const auto& t : *tokens) {
        if (t.kind == formula::Kind::Reference && t.reference.sheet) {
            // The span from the start of the token to the start of its address is the prefix with
            // its quotes and exclamation mark. It is replaced by the bare name in lower case, so
            // 'Лист1'!B5 and Лист1!B5 both end as лист1!b5. The edits are collected first and
            // applied together, because their positions refer to the unchanged text.
            edits.push_back({{t.span.start, t.address_span.start}, names::lower(*t.reference.sheet) + "!"});
        }
    }
    return names::lower(formula::apply(text, std::move(edits)));
}

const char* known_reason(const std::string& op, const std::string& formula) {
    // The first entry that fits decides. A null result means the difference is not expected and
    // the test must fail.
    for (const auto& k : known()) {
        if ((k.op == op || k.op == "*") && k.formula == formula) return k.why;
    }
    return nullptr;
}

TEST(FormulaOffice, RewritesMatchLibreOffice) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    ovisto::test::ScratchDir dir;
    nlohmann::json spec;
    spec["changed"] = kChanged;
    spec["own"] = own_formulas();
    spec["other"] = other_formulas();
    spec["own_row"] = kOwnRow;
    spec["own_column"] = kOwnColumn;
    spec["ops"] = nlohmann::json::array();
    // The script gets its operations from the same list that drives our rewriting below, so both
    // sides always carry out the same edits.
    for (const auto& op : ops()) {
        spec["ops"].push_back({{"name", op.name}, {"copy", op.copy}, {"at", op.shift.at}, {"count", op.shift.count},
                               {"columns", op.shift.columns}, {"deletion", op.shift.deletion}});
    }
    ovisto::test::write_bytes(dir / "spec.json", spec.dump());
    ovisto::test::write_bytes(dir / "drive.py", kDriver);
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (dir / "drive.py").string(), (dir / "spec.json").string(),
                                           dir.path().string()},
                                          280, (dir / "python.log").string());
    ASSERT_EQ(rc, 0) << ovisto::test::read_bytes(dir / "python.log");
    const auto result = nlohmann::json::parse(ovisto::test::read_bytes(dir / "result.json"));
    std::size_t compared = 0;
    // A failed ASSERT leaves only this lambda, so the remaining formulas are still compared. The
    // cell passed in is where LibreOffice holds the formula after the edit.
    auto compare = [&](const std::string& op, const std::string& source, const nlohmann::json& sheet, CellRef at,
                       const std::optional<std::string>& ours) {
        ASSERT_TRUE(ours) << source;
        const std::string key = at.to_string();
        // Must come before the look-up: indexing a constant JSON object with a key it lacks is
        // undefined.
        ASSERT_TRUE(sheet.contains(key)) << op << ": no formula at " << key << " for " << source;
        const std::string theirs = sheet[key].get<std::string>();
        if (canonical(theirs) == canonical(*ours)) {
            ++compared;
            return;
        }
        // The list is consulted only after the texts have turned out different, so an entry for
        // "*" may well agree after some operations. Accepted differences are printed and do not
        // count as compared.
        if (const char* why = known_reason(op, source)) {
            std::printf("differs as expected (%s) after %s: %s gives ours %s, LibreOffice %s\n", why, op.c_str(),
                        source.c_str(), ours->c_str(), theirs.c_str());
            return;
        }
        ADD_FAILURE() << op << ": " << source << " gives ours " << *ours << ", LibreOffice " << theirs;
    };
    const auto own = own_formulas();
    const auto other = other_formulas();
    for (const auto& op : ops()) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(result.contains(op.name));
        const auto& sheets = result[op.name];
        // The script copies from A1 to C5, four rows down and two columns right. Formula i is
        // therefore found at row index 4 + i, column C, and our shift uses the same distances: A1
        // becomes C5 while $A$1 stays.
        if (op.copy) {
            for (std::size_t i = 0; i < other.size(); ++i) {
                compare(op.name, other[i], sheets["Other"], CellRef{static_cast<std::uint32_t>(4 + i), 2},
                        formula::shift(other[i], 4, 2));
            }
            continue;
        }
        for (std::size_t i = 0; i < own.size(); ++i) {
            // The formulas stand on the sheet being edited and travel with it, so each has to be
            // looked up at its new place.
            const CellRef at = moved(CellRef{kOwnRow + static_cast<std::uint32_t>(i), kOwnColumn}, op.shift);
            // True says that the formula stands on the changed sheet, so references without a
            // sheet name are rewritten as well.
            compare(op.name, own[i], sheets[kChanged], at, formula::restructure(own[i], true, kChanged, op.shift));
        }
        for (std::size_t i = 0; i < other.size(); ++i) {
            // Other itself is not edited, so its formulas stay in column A from the first row.
            // With false, only references that name the changed sheet are rewritten.
            compare(op.name, other[i], sheets["Other"], CellRef{static_cast<std::uint32_t>(i), 0},
                    formula::restructure(other[i], false, kChanged, op.shift));
        }
    }
    // Six edits with 26 + 16 formulas and one copy with 16 make 268 comparisons. The floor leaves
    // room for the accepted differences but fails if whole operations drop out.
    EXPECT_GT(compared, 100u);
}

}  // namespace
