// Office files LibreOffice makes from the flat XML sources in tests/data/doc_translate, once
// per test binary: DOCX and ODT, XLSX and ODS, PPTX and ODP, with LibreOffice's own text
// exports of each (plain text, CSV per sheet, the PDF's text for slides).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::doc_translate::test {

inline std::filesystem::path source_dir() { return std::filesystem::path(OVISTO_TEST_DATA) / "doc_translate"; }

inline std::string profile_url(const std::filesystem::path& dir) { return "-env:UserInstallation=file://" + dir.string(); }

// Runs one LibreOffice conversion into `out`.
inline void convert(const std::filesystem::path& src, const std::string& filter, const std::filesystem::path& out,
                    const std::filesystem::path& profile) {
    ovisto::test::run_tool({"soffice", profile_url(profile), "--headless", "--norestore", "--convert-to", filter,
                            "--outdir", out.string(), src.string()},
                           240, (out / "soffice.log").string());
}

inline const std::filesystem::path& office_fixtures() {
    static const std::filesystem::path dir = [] {
        std::string key;
        for (const char* f : {"doc.fodt", "book.fods", "deck.fodp"}) key += ovisto::test::read_bytes(source_dir() / f);
        return ovisto::test::shared_fixtures("doc_translate", key, [](const std::filesystem::path& out) {
            const auto profile = out / "profile";
            const auto src = source_dir();
            convert(src / "doc.fodt", "docx:MS Word 2007 XML", out, profile);
            convert(src / "doc.fodt", "odt", out, profile);
            convert(src / "doc.fodt", "txt:Text (encoded):UTF8", out, profile);
            convert(src / "book.fods", "xlsx:Calc MS Excel 2007 XML", out, profile);
            convert(src / "book.fods", "ods", out, profile);
            // Every sheet to its own file: book-Budget.csv, book-Notes.csv.
            convert(src / "book.fods", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", out,
                    profile);
            convert(src / "deck.fodp", "pptx:Impress MS PowerPoint 2007 XML", out, profile);
            convert(src / "deck.fodp", "odp", out, profile);
            convert(src / "deck.fodp", "pdf", out, profile);
            ovisto::test::run_tool({"pdftotext", (out / "deck.pdf").string(), (out / "deck.txt").string()}, 60);
            for (const char* f : {"doc.docx", "doc.odt", "doc.txt", "book.xlsx", "book.ods", "book-Budget.csv",
                                  "book-Notes.csv", "deck.pptx", "deck.odp", "deck.txt"}) {
                if (!std::filesystem::exists(out / f)) return false;
            }
            return true;
        });
    }();
    return dir;
}

}  // namespace ovisto::doc_translate::test
