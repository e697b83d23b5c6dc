/*
 * Builds the texts of an empty one-sheet workbook package from fixed XML bodies. An XML
 * declaration goes in front of each body; the styles and worksheet texts are built once and lent
 * out as views, while the entry list is put together anew on each call and copies those two. The
 * parts refer to each other by path and relationship id, so renaming something in one constant
 * means changing the others that mention it.
 */
#include "core/workbook/template.hpp"

namespace ovisto::workbook::templates {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Relationship parts get their type from the rels default. The workbook, sheet and styles parts
// have an Override each, whose path must match the entry name in blank_entries.
constexpr std::string_view kContentTypes =
    R"XML(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)XML";
constexpr std::string_view kRootRels =
    R"XML(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)XML";
// The sheet name sits between these two, so the template can be read as name and frame.
constexpr std::string_view kWorkbookHead =
    R"XML(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView/></bookViews><sheets><sheet name=")XML";
constexpr std::string_view kSheetName = "Sheet1";
// The r:id here is the rId1 of kWorkbookRels, which leads to the sheet part.
constexpr std::string_view kWorkbookTail = R"XML(" sheetId="1" r:id="rId1"/></sheets></workbook>)XML";
constexpr std::string_view kWorkbookRels =
    R"XML(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)XML";
// The cell format uses index 0 of fonts, fills and borders, and each count equals the entries that
// follow it. Spreadsheet programs reserve the first two fills, so added ones belong from index 2
// on.
constexpr std::string_view kStyles =
    R"XML(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)XML";
// The workbookViewId of 0 is the single workbookView in kWorkbookHead.
constexpr std::string_view kWorksheet =
    R"XML(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref="A1"/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/><sheetData/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)XML";

std::string part(std::string_view body) { return std::string(kDeclaration) + std::string(body); }

}  // namespace

std::string_view default_styles() {
    // A static local is built on the first call and lives until the program ends, so the returned
    // view stays valid.
    static const std::string text = part(kStyles);
    return text;
}

std::string_view blank_worksheet() {
    static const std::string text = part(kWorksheet);
    return text;
}

std::vector<std::pair<std::string, std::string>> blank_entries() {
    // Only the head passes through part(), as the declaration may stand just once, at the very
    // start. The sheet name goes in unescaped, so kSheetName must hold no character that needs
    // escaping in an attribute.
    std::string workbook = part(kWorkbookHead);
    workbook += kSheetName;
    workbook += kWorkbookTail;
    return {
        {"[Content_Types].xml", part(kContentTypes)},
        {"_rels/.rels", part(kRootRels)},
        {"xl/workbook.xml", std::move(workbook)},
        {"xl/_rels/workbook.xml.rels", part(kWorkbookRels)},
        {"xl/styles.xml", std::string(default_styles())},
        {"xl/worksheets/sheet1.xml", std::string(blank_worksheet())},
    };
}

}  // namespace ovisto::workbook::templates
