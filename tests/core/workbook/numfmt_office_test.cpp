// Number formats against LibreOffice: openpyxl writes a sheet of numbers with their codes,
// LibreOffice saves it as CSV with the cells as shown, and every field must equal our text,
// but for the cases named here with the reason we differ.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/workbook/cell.hpp"
#include "core/workbook/numfmt.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// One comparison with LibreOffice. A null differs means the two texts must be equal; a reason
// string exempts the case from the check.
struct Case {
    std::string code;
    double x;
    const char* differs = nullptr;  // why LibreOffice shows another text
};

constexpr const char* kGeneralWidth = "LibreOffice's General is not bound to 11 characters";
constexpr const char* kEarlySerial = "LibreOffice counts serials below 61 without the day 1900-02-29";
constexpr const char* kEngineering = "LibreOffice groups engineering exponents in threes";
constexpr const char* kFraction = "fractions are shown as General";
constexpr const char* kNextDay = "LibreOffice truncates a time that rounds into the next day";
constexpr const char* kTruncated = "LibreOffice truncates to the second, we round to the nearest one";
constexpr const char* kNegativeDate = "a negative serial is no date here and shows as General; LibreOffice counts back";
constexpr const char* kTenths = "LibreOffice reads built-in id 47 as mm:ss.0 with tenths of a second";

// Builds the list in a fixed order: each built-in id with six values, then the hand-picked codes.
// The position in this list is what later ties a LibreOffice row to its case.
std::vector<Case> cases() {
    std::vector<Case> out;
    // The values reach each branch of a code: both signs with a fraction, zero, half a day, a
    // modern date at 18:00, and a small whole number that as a date falls below serial 61.
    const double values[] = {1234.5678, -1234.5678, 0, 0.5, 45000.75, 7};
    for (std::uint32_t id = 0; id < 64; ++id) {
        const auto code = numfmt::builtin(id);
        // Ids without a built-in code add no cases.
        if (!code) continue;
        for (double x : values) {
            // Later assignments overwrite earlier ones, so the order of these tests decides which
            // reason is kept. Id 45 with -1234.5678, for example, ends with kNegativeDate.
            const char* why = nullptr;
            if (id == 12 || id == 13) why = kFraction;
            if (id == 48) why = kEngineering;
            // Id 22 stands in both sets because its code shows a date and a time. The early-serial
            // exemption below asks for date, so pure time codes with 0, 0.5 or 7 must still match.
            const bool date = (id >= 14 && id <= 17) || id == 22 || id == 56 || id == 57;
            const bool time = (id >= 18 && id <= 22) || id == 45 || id == 46;
            if ((date || time) && x < 0) why = kNegativeDate;
            if (date && x >= 0 && x < 61) why = kEarlySerial;
            // The fraction .5678 of a day is 49057.92 seconds, or 13:37:37.92. Rounding shows
            // second 38 and truncating shows 37, so the codes with seconds differ for this value.
            if ((id == 19 || id == 21 || id == 45) && x == 1234.5678) why = kTruncated;
            if (id == 47) why = kTenths;
            out.push_back({std::string(*code), x, why});
        }
    }
    // Entries without a third member leave differs null and so must match exactly. Add a reason
    // only where the two programs are known to disagree, since an exempt case no longer guards our
    // text.
    const std::vector<Case> more = {
        // The four mended texts.
        {"00000", 42},
        {"00000", -42},
        {"[h]:mm:ss", 1.5},
        {"[mm]:ss", 1.0 / 24},
        {"[ss]", 0.01},
        {"$#,##0.00", -1234.5},
        {"0;-0;;@", 0},
        {"0;-0;;@", 5},
        {";;;", 5},
        {";;;", -5},
        // Literals, dates and times.
        {"#,##0 \"so'm\"", 1234567},
        {"#,##0 \"so'm\"", -1234567},
        {"dd.mm.yyyy", 45000},
        {"dd.mm.yyyy", 61},
        {"dd.mm.yyyy", 100},
        {"dd.mm.yyyy", 2958465},
        {"dddd, mmmm d, yyyy", 45000},
        {"ddd d-mmm-yyyy hh:mm:ss", 45321.123456, kTruncated},
        {"ddd d-mmm-yyyy hh:mm:ss", 45321.5},
        {"yyyy-mm-dd hh:mm", 36525.999305555, kTruncated},
        {"yyyy-mm-dd hh:mm", 36525.75},
        {"h:mm AM/PM", 0.75},
        {"h:mm AM/PM", 0},
        {"h:mm AM/PM", 0.5},
        {"hh:mm:ss AM/PM", 0.999988, kTruncated},
        {"hh:mm:ss AM/PM", 0.99998842592592, kTruncated},
        {"hh:mm:ss AM/PM", 0.875},
        {"h:mm:ss", 0.999999999, kNextDay},
        {"m/d/yyyy", 1, kEarlySerial},
        {"m/d/yyyy", 59, kEarlySerial},
        {"m/d/yyyy", 60, kEarlySerial},
        {"[Red]0.00", -2.5},
        {"[Blue]#,##0.0;[Red]-#,##0.0", -12345.67},
        // Percent, scientific, thousands scaling.
        {"0%", 0.256},
        {"0.00%", -0.1234},
        {"0.0%", 12},
        {"0.00E+00", 12345},
        {"0.00E+00", 0.00012345},
        {"0.00E+00", -98765.4321},
        {"0.000E+00", 6.02214076e23},
        {"#,##0,", 1234567},
        {"0.0,,", 123456789},
        {"#,##0.00,,\" M\"", 987654321},
        // Sections.
        {"0.00;(0.00)", -5.125},
        {"0.00;(0.00)", 5.125},
        {"0;-0;\"zero\"", 0},
        {"0;-0;\"zero\"", -3},
        {"#,##0.00;[Red](#,##0.00);\"-\"", 0},
        {"#,##0.00;[Red](#,##0.00);\"-\"", -0.5},
        {"\"word\"", 12},
        {"\"word\"", -12},
        {"0;\"neg\"", -3},
        {"\"n=\"0", -3},
        // Rounding and placeholders.
        {"0.00", 1.005},
        {"0.00", 2.675},
        {"0", 2.5},
        {"0", -2.5},
        {"#.##", 0.5},
        {"0.0#", 1.25},
        {"#,##0.000", 1234567.8915},
        {"000.00", 3.14159},
        {"#,##0", 999999.5},
        // General in range.
        {"General", 1234.5678},
        {"General", -0.125},
        {"General", 0.1 + 0.2},
        {"General", 123456789012, kGeneralWidth},
        {"General", -1234.56789012, kGeneralWidth},
    };
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The writer: openpyxl puts each case into column A with its code, its index into column B.
constexpr const char* kWriter = R"PY(
import json, sys, openpyxl
cases = json.load(open(sys.argv[1]))
wb = openpyxl.Workbook()
ws = wb.active
for i, c in enumerate(cases, start=1):
    a = ws.cell(row=i, column=1, value=c["x"])
    a.number_format = c["code"]
    ws.cell(row=i, column=2, value=i)
wb.save(sys.argv[2])
)PY";

// One CSV record per line, fields quoted with doubled quotes; no line breaks inside fields.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // A small state machine: field collects characters, row collects fields, and quoted tells
    // whether commas and quotes are data or syntax.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one quote character, and the extra step skips its
            // second half: "a""b" gives a"b. This test must come before the one for a closing
            // quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                // The closing quote ends only the quoted state. The field is stored at the next
                // comma, line end or end of text.
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            // Carriage returns outside quotes are dropped, so lines ending in CRLF and in LF read
            // the same.
            field.push_back(c);
        }
    }
    // Stores a last line that has no line end. After a final newline both are empty and no extra
    // row appears.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Four steps share one scratch directory: the cases go out as JSON, Python turns them into
// formats.xlsx, soffice turns that into CSV, and each row is compared with numfmt::format by its
// index.
TEST(NumberFormatOffice, LibreOfficeShowsTheSameTexts) {
    // A missing LibreOffice fails the test instead of skipping it, so a machine without the tool
    // cannot report success.
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    const auto all = cases();
    ovisto::test::ScratchDir dir;
    nlohmann::json list = nlohmann::json::array();
    // The array keeps the order of all, and the writer numbers its entries from 1, so the case at
    // index i carries the number i + 1.
    for (const auto& c : all) list.push_back({{"code", c.code}, {"x", c.x}});
    ovisto::test::write_bytes(dir / "cases.json", list.dump());
    ovisto::test::write_bytes(dir / "write.py", kWriter);
    ASSERT_EQ(ovisto::test::run_tool({"/usr/bin/python3", (dir / "write.py").string(), (dir / "cases.json").string(),
                                      (dir / "formats.xlsx").string()},
                                     120, (dir / "python.log").string()),
              0)
        << ovisto::test::read_bytes(dir / "python.log");
    // A directory of its own, so the search below meets what the conversion wrote and not the
    // other scratch files.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The private profile directory keeps the run apart from a user's own LibreOffice settings and
    // from an instance that is already open. The output must be comma separated with double
    // quotes, as read_csv expects.
    ovisto::test::run_tool({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                            "--norestore", "--convert-to",
                            "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1", "--outdir",
                            out.string(), (dir / "formats.xlsx").string()},
                           180, (dir / "soffice.log").string());
    fs::path csv;
    // The converter names the file, so it is found by its extension. A csv path left empty means
    // nothing was converted, and the log is then printed.
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".csv") csv = e.path();
    }
    ASSERT_FALSE(csv.empty()) << ovisto::test::read_bytes(dir / "soffice.log");
    // Keyed by the number in column B and not by line position, so a skipped or extra line cannot
    // shift the later comparisons.
    std::map<std::size_t, std::string> shown;
    for (const auto& row : read_csv(ovisto::test::read_bytes(csv))) {
        // Rows without an index are passed over; std::stoul would throw on an empty string.
        if (row.size() < 2 || row[1].empty()) continue;
        shown[std::stoul(row[1])] = row[0];
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        const std::string ours = numfmt::format(c.code, c.x);
        // Checked before the lookup, because operator[] on the map would otherwise insert an empty
        // text and hide the missing row.
        ASSERT_TRUE(shown.count(i + 1)) << "row " << i + 1 << " missing";
        const std::string& theirs = shown[i + 1];
        // An exempt case is only printed when the texts differ and is not counted. If both
        // programs agree after all, it passes silently.
        if (c.differs) {
            if (theirs != ours) std::printf("differs as expected (%s): %s with %.17g: ours %s, LibreOffice %s\n", c.differs,
                                            c.code.c_str(), c.x, ours.c_str(), theirs.c_str());
            continue;
        }
        EXPECT_EQ(ours, theirs) << c.code << " with " << c.x;
        ++compared;
    }
    // Guards against a run that passes because nearly everything was exempt: more than 150 cases
    // must really have been compared.
    EXPECT_GT(compared, 150u);
}

}  // namespace
