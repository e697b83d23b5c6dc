// Patched workbooks against their peers, on a workbook LibreOffice made: formats derived and
// spliced into a sheet, a sheet renamed everywhere it is named, a sheet and strings added.
// openpyxl must read what we wrote, LibreOffice must open it (and compute the same values),
// xmllint must accept every rewritten part, and every other entry must stay byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/workbook/cell.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/patch.hpp"
#include "core/workbook/scan.hpp"
#include "core/workbook/style.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// Makes a workbook in which Summary points at Data in each way that a rename has to follow: a
// single cell, a range, the defined name total, a list validation and a link location. The numbers
// in C1 to C3 and the text in B1 are the cells that get new formats. Data!A1:A3 holds 1, 2 and 3,
// and the expected results further down rest on these values.
constexpr const char* kMake = R"PY(
import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Summary'
d = wb.create_sheet('Data')
for i, v in enumerate([1, 2, 3], start=1):
    d.cell(row=i, column=1, value=v)
d['B1'] = 'text'
s['A1'] = '=Data!A1*2'
s['A2'] = '=SUM(Data!A1:A3)'
s['A3'] = '=SUM(total)'
s['A4'] = '=Data!B1'
s['B1'] = 'x'
s['C1'] = 3.5
s['C2'] = 7
s['C3'] = 0.25
dv = DataValidation(type='list', formula1='Data!$A$1:$A$3')
s.add_data_validation(dv)
dv.add('D1')
s['E1'] = 'link'
s['E1'].hyperlink = '#Data!A1'
wb.defined_names.append(DefinedName('total', attr_text='Data!$A$1:$A$3'))
wb.save(sys.argv[1])
)PY";

// Writes what openpyxl sees as JSON, with cells keyed like "Summary!C1". The workbook is loaded
// without data_only, so a formula cell gives its formula text and not its result. Font and fill
// colours come out only when stored as plain RGB; a theme or indexed colour becomes null. Borders
// are listed as left, right, top, bottom, and the border expectations depend on that order.
constexpr const char* kDump = R"PY(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {'sheets': wb.sheetnames, 'cells': {}, 'validations': [], 'links': [], 'names': {}}
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            f = c.font
            b = c.border
            out['cells'][ws.title + '!' + c.coordinate] = {
                'value': c.value if isinstance(c.value, (str, int, float)) else None,
                'bold': bool(f.b), 'italic': bool(f.i),
                'color': f.color.rgb if f.color is not None and f.color.type == 'rgb' else None,
                'fill': c.fill.fgColor.rgb if c.fill.fill_type == 'solid' and c.fill.fgColor.type == 'rgb' else None,
                'horizontal': c.alignment.horizontal, 'format': c.number_format,
                'borders': [bool(getattr(b, side).style) for side in ('left', 'right', 'top', 'bottom')],
            }
    for dv in ws.data_validations.dataValidation:
        out['validations'].append(dv.formula1)
    for link in ws._hyperlinks:
        out['links'].append(link.location or '')
for n in wb.defined_names.definedName:
    out['names'][n.name] = n.attr_text
json.dump(out, open(sys.argv[2], 'w'))
)PY";

// Calc recalculates every formula on load, so the values are LibreOffice's own.
constexpr const char* kRecalcProfile = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)XCU";

// The LibreOffice-made workbook every test starts from.
fs::path source_workbook() {
    // The workbook is built by openpyxl and then saved again by LibreOffice, so the tests patch
    // XML as LibreOffice writes it. A false return from the callback tells the fixture helper that
    // a step failed.
    const auto dir = ovisto::test::shared_fixtures("xlsx-office", kMake, [](const fs::path& dir) {
        ovisto::test::write_bytes(dir / "make.py", kMake);
        if (ovisto::test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "made.xlsx").string()}, 120,
                                   (dir / "make.log").string()) != 0)
            return false;
        // The converted file goes into its own "lo" folder because it would otherwise have the
        // same name as the input, made.xlsx.
        auto out = ovisto::test::soffice_convert(dir / "made.xlsx", "xlsx:Calc MS Excel 2007 XML", "xlsx", dir / "lo",
                                                 dir / "profile");
        if (out.empty()) return false;
        fs::copy_file(out, dir / "source.xlsx", fs::copy_options::overwrite_existing);
        return true;
    });
    return dir / "source.xlsx";
}

// Runs kDump on the file and returns the parsed result. The script, log and JSON have fixed names
// in dir, so a second call overwrites them; that does no harm because the JSON is parsed before
// returning. On failure the result is a null value, for which empty() is true, and callers test
// that before looking up cells.
nlohmann::json dump(const fs::path& file, const ovisto::test::ScratchDir& dir) {
    ovisto::test::write_bytes(dir / "dump.py", kDump);
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (dir / "dump.py").string(), file.string(),
                                           (dir / "dump.json").string()},
                                          120, (dir / "dump.log").string());
    EXPECT_EQ(rc, 0) << ovisto::test::read_bytes(dir / "dump.log");
    if (rc != 0) return {};
    return nlohmann::json::parse(ovisto::test::read_bytes(dir / "dump.json"));
}

// The first sheet as LibreOffice shows it after recalculating, or empty when it cannot open the file.
std::string calc_csv(const fs::path& file, const fs::path& work) {
    // The profile and the CSV folder both sit under work, so two conversions that are to be
    // compared need different work folders.
    const fs::path profile = work / "recalc-profile";
    // LibreOffice reads registrymodifications.xcu from the "user" folder of its profile, so the
    // setting must be there before the conversion starts.
    fs::create_directories(profile / "user");
    ovisto::test::write_bytes(profile / "user" / "registrymodifications.xcu", kRecalcProfile);
    // 44 and 34 are the character codes of the comma and the double quote, which gives lines such
    // as 2,"x". Cells are written as displayed, so a number format shows in the text as well as
    // the value.
    auto out = ovisto::test::soffice_convert(file, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv", work / "csv", profile);
    return out.empty() ? std::string() : ovisto::test::read_bytes(out);
}

// Checks only that the XML parses, not that it follows the spreadsheet schema; openpyxl and
// LibreOffice judge that later. The name is used just for the failure message, since every part is
// written to the same scratch file.
void expect_well_formed(const std::string& name, const std::string& bytes, const ovisto::test::ScratchDir& dir) {
    ovisto::test::write_bytes(dir / "part.xml", bytes);
    EXPECT_EQ(ovisto::test::run_tool({"xmllint", "--noout", (dir / "part.xml").string()}, 30), 0) << name;
}

// Every entry not in `changed` has the same method, CRC and sizes in both files.
void expect_others_identical(const fs::path& a, const fs::path& b, const std::set<std::string>& changed) {
    // Each entry is a line that starts with the part name, then " | " and its details. The loop
    // walks the entries of a, so one that exists only in b is not reported; this is why an added
    // sheet need not be listed in changed.
    auto left = ovisto::test::zipinfo_entries(a);
    auto right = ovisto::test::zipinfo_entries(b);
    std::map<std::string, std::string> r;
    for (const auto& e : right) r[e.substr(0, e.find(" | "))] = e;
    for (const auto& e : left) {
        const std::string name = e.substr(0, e.find(" | "));
        if (changed.contains(name)) continue;
        // Stops before r[name] could insert an empty line for a missing entry. ASSERT returns from
        // this helper only, and the calling test goes on, though marked as failed.
        ASSERT_TRUE(r.contains(name)) << name;
        EXPECT_EQ(r[name], e);
    }
}

// The package is kept for writing the result, while parts holds the text that scans and patches
// work from. The tests never alter parts, so offsets found by a scan stay valid for the later
// splice.
struct Source {
    package::Package package;
    std::string workbook_part = "xl/workbook.xml";
    std::map<std::string, std::string> parts;  // every XML part, read once
    std::string sheet_part;                     // of the first sheet
};

// Opens the package, reads its XML and .rels parts, and finds the first sheet by following its
// relationship id from the workbook, so no test depends on how LibreOffice names its sheet files.
Source open_source(const fs::path& file) {
    auto pkg = package::Package::create(ovisto::test::read_bytes(file));
    EXPECT_TRUE(pkg);
    Source s{std::move(*pkg), "xl/workbook.xml", {}, {}};
    auto reader = s.package.open();
    EXPECT_TRUE(reader);
    for (const auto& n : reader->names()) {
        if (n.ends_with(".xml") || n.ends_with(".rels")) s.parts[n] = **reader->read(n);
    }
    auto rels = scan::relationships(s.parts.at("xl/_rels/workbook.xml.rels"));
    auto wb = scan::workbook(s.parts.at(s.workbook_part));
    EXPECT_TRUE(rels && wb);
    for (const auto& r : rels->entries) {
        // Relationship targets are resolved against "xl", the folder of the workbook part. If no
        // id matches, sheet_part stays empty and the later parts.at() throws.
        if (r.id == wb->sheets.at(0).rel_id) s.sheet_part = package::resolve("xl", r.target);
    }
    return s;
}

// Derives a format index for each chosen cell, writes it into the cell's tag, and replaces just
// the styles part and the first sheet. openpyxl then confirms each property and LibreOffice
// confirms the displayed text.
TEST(XlsxOffice, DerivedFormatsReadByOpenpyxlAndLibreOffice) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    const fs::path file = source_workbook();
    ASSERT_TRUE(fs::exists(file));
    ovisto::test::ScratchDir dir;
    Source src = open_source(file);
    const std::string styles_part = "xl/styles.xml";
    std::vector<style::Rgb> theme;
    if (src.parts.contains("xl/theme/theme1.xml")) theme = *style::theme_colors(src.parts.at("xl/theme/theme1.xml"));
    auto styles = style::Styles::parse(src.parts.at(styles_part), theme);
    ASSERT_TRUE(styles) << styles.error().display();
    auto sheet = scan::sheet(src.parts.at(src.sheet_part));
    ASSERT_TRUE(sheet);
    using E = style::CellEdit;
    const style::Borders all{true, true, true, true};
    // Edits run in list order, each on top of the one before. C2 adds left and top borders without
    // replacing, so the other two sides stay as they were. C3 first gets all four borders and then
    // an empty set that replaces them, so it must end with none.
    const std::map<std::string, std::vector<E>> edits = {
        {"C1", {E::bold(true), E::italic(true), E::font_color(style::Rgb{200, 0, 0}), E::fill_color(style::Rgb{0, 128, 255}),
                E::horizontal(style::Align::Center), E::number_format(style::NumberFormat::Percent), E::border(all, true)}},
        {"C2", {E::number_format(style::NumberFormat::Currency), E::border({true, false, true, false}, false),
                E::horizontal(style::Align::Right)}},
        {"C3", {E::number_format(style::NumberFormat::Date), E::border(all, true), E::border({}, true)}},
        {"B1", {E::number_format(style::NumberFormat::Number), E::italic(true)}},
    };
    std::vector<patch::Replacement> cells;
    std::map<std::string, std::optional<std::uint32_t>> result;
    for (const auto& row : sheet->rows) {
        for (const auto& c : row.cells) {
            const std::string ref = CellRef{c.row, c.column}.to_string();
            auto it = edits.find(ref);
            if (it == edits.end()) continue;
            // Starts from the cell's present format, which may be unset, and feeds each derived
            // index into the next edit. For C1 the index after seven edits carries all seven
            // properties.
            std::optional<std::uint32_t> xf = c.style;
            for (const auto& e : it->second) {
                auto next = styles->derive(xf, e);
                ASSERT_TRUE(next) << next.error().display();
                xf = *next;
            }
            result[ref] = xf;
            const std::string index = std::to_string(xf.value_or(0));
            const patch::AttributeEdit s{"s", index};
            // Only the opening tag is rebuilt with the new "s" attribute; the value behind it is
            // left alone. When open_end equals end the cell has no content and its tag closes
            // itself, and the last argument passes that on.
            auto tag = patch::rebuild_tag(std::string_view(src.parts.at(src.sheet_part)).substr(c.open_start(), c.open_end - c.open_start()),
                                          {&s, 1}, c.open_end == c.end);
            ASSERT_TRUE(tag);
            cells.push_back({c.open_start(), c.open_end, *tag});
        }
    }
    // A cell missing from the sheet would be skipped silently by the loop above, so the count
    // proves that all four were found.
    ASSERT_EQ(result.size(), edits.size());
    // Taken before the second pass, so that the comparison after it can show whether anything was
    // added.
    auto styles_bytes = styles->to_bytes();
    ASSERT_TRUE(styles_bytes);
    // The same edits again find the entries already made and add nothing.
    for (const auto& [ref, list] : edits) {
        // Begins at the finished index, where each edit asks for something the format already has,
        // so the index must not move.
        std::optional<std::uint32_t> xf = result[ref];
        for (const auto& e : list) {
            if (e.type == E::Type::Border && !e.replace) continue;  // adds to what the last edit left
            if (ref == "C3" && e.type == E::Type::Border) continue;  // the second undoes the first
            xf = *styles->derive(xf, e);
        }
        EXPECT_EQ(xf, result[ref]) << ref;
    }
    // Equal indexes alone would not reveal an unused font, fill or format left behind in the
    // table; equal bytes do.
    EXPECT_EQ(*styles->to_bytes(), *styles_bytes);

    package::Edits changes;
    changes.replaced[styles_part] = *styles_bytes;
    changes.replaced[src.sheet_part] = patch::splice(src.parts.at(src.sheet_part), cells);
    for (const auto& [name, bytes] : changes.replaced) expect_well_formed(name, bytes, dir);
    auto out = src.package.rewrite(changes);
    ASSERT_TRUE(out);
    ovisto::test::write_bytes(dir / "styled.xlsx", *out);
    expect_others_identical(file, dir / "styled.xlsx", {styles_part, src.sheet_part});

    const auto peer = dump(dir / "styled.xlsx", dir);
    ASSERT_FALSE(peer.empty());
    const auto& c1 = peer["cells"]["Summary!C1"];
    EXPECT_TRUE(c1["bold"]);
    EXPECT_TRUE(c1["italic"]);
    // The red 200 is C8 in hex, and openpyxl puts the alpha FF in front. In the same way 0, 128,
    // 255 becomes FF0080FF for the fill.
    EXPECT_EQ(c1["color"], "FFC80000");
    EXPECT_EQ(c1["fill"], "FF0080FF");
    EXPECT_EQ(c1["horizontal"], "center");
    EXPECT_EQ(c1["format"], "0.00%");
    EXPECT_EQ(c1["borders"], nlohmann::json::array({true, true, true, true}));
    const auto& c2 = peer["cells"]["Summary!C2"];
    EXPECT_EQ(c2["format"], "#,##0 \"so'm\"");
    EXPECT_EQ(c2["horizontal"], "right");
    EXPECT_EQ(c2["borders"], nlohmann::json::array({true, false, true, false}));
    const auto& c3 = peer["cells"]["Summary!C3"];
    EXPECT_EQ(c3["format"], "dd.mm.yyyy");
    EXPECT_EQ(c3["borders"], nlohmann::json::array({false, false, false, false}));
    EXPECT_EQ(peer["cells"]["Summary!B1"]["format"], "#,##0.00");
    EXPECT_TRUE(peer["cells"]["Summary!B1"]["italic"]);

    const std::string csv = calc_csv(dir / "styled.xlsx", dir.path());
    ASSERT_FALSE(csv.empty()) << "LibreOffice did not convert the styled workbook";
    // C1 holds 3.5, which the percent format with two decimals shows as 350.00%.
    EXPECT_NE(csv.find("350.00%"), std::string::npos) << csv;
}

// Renames Data in the workbook's sheet list and in every part that refers to it, then checks that
// LibreOffice computes the same first sheet and that openpyxl finds the new name in validations,
// links and defined names.
TEST(XlsxOffice, RenamedSheetComputesTheSame) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    const fs::path file = source_workbook();
    ovisto::test::ScratchDir dir;
    Source src = open_source(file);
    auto wb = scan::workbook(src.parts.at(src.workbook_part));
    ASSERT_TRUE(wb);
    // Starts one past the last index, so that the assertion after the loop fails if no sheet is
    // called Data.
    std::size_t data = wb->sheets.size();
    for (std::size_t i = 0; i < wb->sheets.size(); ++i) {
        if (wb->sheets[i].name == "Data") data = i;
    }
    ASSERT_LT(data, wb->sheets.size());
    // The apostrophe, the space and the Cyrillic letters make this a hard name: a formula has to
    // put it in quotes and double the apostrophe.
    const std::string renamed = "Ma'lumot Данные";
    // The key is the old name in lower case, though the sheet is called Data.
    const names::RenameMap map = {{"data", renamed}};
    package::Edits changes;
    auto patched = patch::patch_workbook(src.parts.at(src.workbook_part), {{data, renamed}}, {}, false);
    ASSERT_TRUE(patched);
    for (const auto& [name, text] : src.parts) {
        // The workbook part needs two changes: the sheet's own name, already made in patched, and
        // the references in its defined names. Starting from patched keeps both in one result.
        const std::string& input = name == src.workbook_part ? *patched : text;
        auto out = patch::rename_part(input, map);
        ASSERT_TRUE(out) << name << ": " << out.error().display();
        if (*out) {
            changes.replaced[name] = **out;
        } else if (name == src.workbook_part) {
            // An empty result means that the part holds no reference to change, but the new sheet
            // name in patched must still be written.
            changes.replaced[name] = *patched;
        }
    }
    ASSERT_TRUE(changes.replaced.contains(src.sheet_part)) << "the first sheet's formulas name the sheet";
    for (const auto& [name, bytes] : changes.replaced) expect_well_formed(name, bytes, dir);
    auto out = src.package.rewrite(changes);
    ASSERT_TRUE(out);
    ovisto::test::write_bytes(dir / "renamed.xlsx", *out);
    std::set<std::string> changed;
    for (const auto& [name, bytes] : changes.replaced) changed.insert(name);
    expect_others_identical(file, dir / "renamed.xlsx", changed);

    const std::string before = calc_csv(file, dir / "before");
    const std::string after = calc_csv(dir / "renamed.xlsx", dir / "after");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after, before);
    // Summary!A1 is Data!A1*2, so 1 gives 2, followed by the text from B1.
    EXPECT_TRUE(before.starts_with("2,\"x\"")) << before;
    EXPECT_NE(before.find("\n6,"), std::string::npos) << before;  // SUM(total)

    const auto original = dump(file, dir);
    const auto peer = dump(dir / "renamed.xlsx", dir);
    ASSERT_FALSE(peer.empty());
    EXPECT_EQ(peer["sheets"][data], renamed);
    const std::string quoted = "'Ma''lumot Данные'!";
    for (const auto& v : peer["validations"]) EXPECT_NE(v.get<std::string>().find(quoted), std::string::npos) << v;
    // The loop above would pass on an empty list, so the count makes sure that no validation was
    // lost.
    EXPECT_EQ(peer["validations"].size(), original["validations"].size());
    for (std::size_t i = 0; i < original["links"].size(); ++i) {
        const std::string link = original["links"][i];
        if (link.find("Data") != std::string::npos) {
            EXPECT_NE(peer["links"][i].get<std::string>().find(renamed), std::string::npos) << link;
        }
    }
    EXPECT_NE(peer["names"]["total"].get<std::string>().find(quoted), std::string::npos);
}

// Adds a sheet by hand, which takes four matching changes: the workbook's sheet list, the
// relationships, the content types and the shared strings that its cells point to.
TEST(XlsxOffice, AddedSheetAndStringsOpen) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    const fs::path file = source_workbook();
    ovisto::test::ScratchDir dir;
    Source src = open_source(file);
    auto rels = scan::relationships(src.parts.at("xl/_rels/workbook.xml.rels"));
    auto wb = scan::workbook(src.parts.at(src.workbook_part));
    ASSERT_TRUE(rels && wb);
    std::string shared_part;
    std::uint32_t max_id = 0;
    for (const auto& r : rels->entries) {
        if (r.rel_type.ends_with("/sharedStrings")) shared_part = package::resolve("xl", r.target);
    }
    // Sheet ids must be unique in a workbook, so the new sheet takes the highest one in use plus
    // one.
    for (const auto& s : wb->sheets) max_id = std::max(max_id, s.sheet_id);
    ASSERT_FALSE(shared_part.empty());
    auto shared = scan::shared_strings(src.parts.at(shared_part));
    ASSERT_TRUE(shared);
    // These strings are easy to damage. A literal _x0041_ reads back as the letter A unless it is
    // escaped, the trailing space can be dropped, and & and < must be escaped in XML.
    const std::vector<std::string> strings = {"salom _x0041_ ", "ikki & <uch>"};
    const std::string part = "xl/worksheets/sheet90.xml";
    // A cell of type "s" stores a zero-based index into the shared strings. New strings go at the
    // end, so with N strings already there, A1 points to N and B1 to N + 1.
    const std::string sheet_xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
        "<c r=\"A1\" t=\"s\"><v>" + std::to_string(shared->strings.size()) + "</v></c>"
        "<c r=\"B1\" t=\"s\"><v>" + std::to_string(shared->strings.size() + 1) + "</v></c></row></sheetData></worksheet>";
    package::Edits changes;
    // The id rId90 has to be the same here and in the relationship below, because it is what leads
    // from the sheet entry to its part.
    auto w = patch::patch_workbook(src.parts.at(src.workbook_part), {}, {{"Yangi varaq", "rId90", max_id + 1}}, true);
    // Content types name the part by its full path with a leading slash, while the relationship
    // takes a path relative to "xl".
    auto t = patch::patch_content_types(src.parts.at("[Content_Types].xml"), {},
                                        {{"/" + part, "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"}});
    auto r = patch::patch_relationships(
        src.parts.at("xl/_rels/workbook.xml.rels"), {},
        {{"rId90", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet", package::relative("xl", part)}});
    auto s = patch::append_shared(src.parts.at(shared_part), *shared, strings, 2);
    ASSERT_TRUE(w && t && r && s);
    changes.replaced[src.workbook_part] = *w;
    changes.replaced["[Content_Types].xml"] = *t;
    changes.replaced["xl/_rels/workbook.xml.rels"] = *r;
    changes.replaced[shared_part] = *s;
    changes.added = {{part, sheet_xml}};
    for (const auto& [name, bytes] : changes.replaced) expect_well_formed(name, bytes, dir);
    auto out = src.package.rewrite(changes);
    ASSERT_TRUE(out) << out.error().display();
    ovisto::test::write_bytes(dir / "added.xlsx", *out);
    std::set<std::string> changed;
    for (const auto& [name, bytes] : changes.replaced) changed.insert(name);
    expect_others_identical(file, dir / "added.xlsx", changed);

    const auto peer = dump(dir / "added.xlsx", dir);
    ASSERT_FALSE(peer.empty());
    EXPECT_EQ(peer["sheets"].back(), "Yangi varaq");
    // Passes only if the index in the cell and the order of the appended strings agree, and the
    // escaping is undone exactly.
    EXPECT_EQ(peer["cells"]["Yangi varaq!A1"]["value"], strings[0]);
    EXPECT_EQ(peer["cells"]["Yangi varaq!B1"]["value"], strings[1]);
    auto reread = scan::shared_strings(*s);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->strings.back(), strings[1]);
    EXPECT_EQ(reread->strings[reread->strings.size() - 2], strings[0]);
    EXPECT_FALSE(calc_csv(dir / "added.xlsx", dir.path()).empty()) << "LibreOffice did not open the workbook";
}

}  // namespace
