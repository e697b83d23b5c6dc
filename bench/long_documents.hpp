// Long generated documents the document benchmarks share: a Word file of about 300 pages
// (headings, formatted runs, tables, footnotes) for LibreOffice to convert, and a flat
// OpenDocument text of a given page count; what LibreOffice makes of them; the thread's
// processor time.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/package/package.hpp"

namespace ovisto::bench {

// A plain text of at least `bytes` bytes in the four interface languages' letters, a numbered
// line at a time, for the plain editor's benchmarks.
inline std::string long_plain_text(std::size_t bytes) {
    std::string s;
    s.reserve(bytes + 200);
    for (std::size_t i = 0; s.size() < bytes; ++i)
        s += "Satr " + std::to_string(i) + ": Oʻzbekcha matn, русский текст, qaraqalpaq tili — plain words.\n";
    return s;
}

inline constexpr std::string_view kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

inline std::string run(std::string_view text, std::string_view props = "") {
    return "<w:r>" + (props.empty() ? std::string() : "<w:rPr>" + std::string(props) + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

// About 300 pages at 12 pt: 2,400 paragraphs of some 60 words, a heading every 20, a list and a
// table every 100, a footnote every 50.
inline std::string long_docx() {
    document::package::Package p;
    const std::string decl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    p.put("[Content_Types].xml",
          decl + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>)");
    p.put("_rels/.rels",
          decl + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    p.put("word/_rels/document.xml.rels",
          decl + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>)");
    std::string body, notes;
    int note = 0;
    for (int i = 0; i < 2400; ++i) {
        if (i % 20 == 0) {
            body += R"(<w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)" + run("Chapter " + std::to_string(i / 20 + 1), "<w:b/><w:sz w:val=\"32\"/>") + "</w:p>";
        }
        body += "<w:p>" + run("Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, ") +
                run("bold words in the middle, ", "<w:b/>") + run("italic ones after them, ", "<w:i/>") +
                run("Ўзбекча матн ва русский текст, and plain English words that fill the line to its end, "
                    "again and again until the paragraph runs over several lines of the page.");
        if (i % 50 == 0) {
            ++note;
            body += R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id=")" + std::to_string(note) + R"("/></w:r>)";
            notes += "<w:footnote w:id=\"" + std::to_string(note) + "\"><w:p>" + run("Note " + std::to_string(note)) + "</w:p></w:footnote>";
        }
        body += "</w:p>";
        if (i % 100 == 50) {
            body += "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>";
            for (int r = 0; r < 6; ++r) {
                body += "<w:tr>";
                for (int c = 0; c < 3; ++c) body += "<w:tc><w:p>" + run("Cell " + std::to_string(r) + "." + std::to_string(c)) + "</w:p></w:tc>";
                body += "</w:tr>";
            }
            body += "</w:tbl>";
        }
    }
    p.put("word/document.xml", decl + "<w:document " + std::string(kW) + "><w:body>" + body + "</w:body></w:document>");
    p.put("word/footnotes.xml", decl + "<w:footnotes " + std::string(kW) + ">" + notes + "</w:footnotes>");
    auto out = std::move(p).finish();
    return out ? *out : std::string();
}

inline constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

inline std::string source_fodt(int pages) {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
        R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
        R"(office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
        R"(<style:style style:name="PB" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>)"
        R"(<style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>)"
        R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/></text:list-style>)"
        R"(</office:automatic-styles><office:body><office:text>)";
    const std::string words =
        "Ovisto reads documents of every size, and this sentence stands for the body text of a long report "
        "with <text:span text:style-name=\"B\">bold words</text:span> in it. Ўзбекча матн ва русский текст тоже. ";
    for (int i = 0; i < pages; ++i) {
        s += "<text:h text:style-name=\"PB\" text:outline-level=\"1\">Chapter " + std::to_string(i + 1) + "</text:h>";
        for (int p = 0; p < 4; ++p) {
            s += "<text:p>";
            for (int k = 0; k < 5; ++k) s += words;
            s += "</text:p>";
        }
        s += R"(<text:list text:style-name="L1">)";
        for (int k = 0; k < 5; ++k) s += "<text:list-item><text:p>List item with a few words</text:p></text:list-item>";
        s += R"(</text:list><table:table><table:table-column table:number-columns-repeated="3"/>)";
        for (int r = 0; r < 4; ++r) {
            s += "<table:table-row>";
            for (int c = 0; c < 3; ++c) s += "<table:table-cell><text:p>Cell text</text:p></table:table-cell>";
            s += "</table:table-row>";
        }
        s += std::string(R"(</table:table><text:p><draw:frame text:anchor-type="as-char" svg:width="3cm" svg:height="2cm">)") +
             "<draw:image><office:binary-data>" + kPng + "</office:binary-data></draw:image></draw:frame></text:p>";
    }
    return s + "</office:text></office:body></office:document>";
}

inline const char* const kWords[] = {"translation", "keeps", "the", "structure", "of", "every", "document",
                                     "while", "runs", "change", "their", "words", "and", "formatting", "stays", "where", "it", "was"};

// A flat OpenDocument text of about 300 pages for the document translator: 9,000 paragraphs
// of two sentences, a bold and a linked stretch in each.
inline std::string translation_fodt() {
    std::string body;
    for (int i = 0; i < 9000; ++i) {
        body += "<text:p>";
        for (int w = 0; w < 12; ++w) body += std::string(kWords[(i + w) % 18]) + " ";
        body += "<text:span text:style-name=\"B\">bold words</text:span> and ";
        body += "<text:a xlink:href=\"https://example.com/\">a link</text:a> end.</text:p>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.3\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:automatic-styles>"
           "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/>"
           "</style:style></office:automatic-styles><office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

// The first line a command prints, or "unknown" when it prints none.
inline std::string first_line_of(const std::string& command) {
    std::string line;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, pipe)) line = buf;
        ::pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line.empty() ? "unknown" : line;
}

// The peers' configuration, as the benchmarks print it beside their figures.
inline std::string python_docx_configuration() {
    return first_line_of(
        "/usr/bin/python3 -c \"import sys, docx; print('python-docx', docx.__version__, 'on CPython', "
        "sys.version.split()[0], '(/usr/bin/python3)')\"");
}

inline std::string soffice_configuration() {
    return first_line_of("timeout 120 soffice --version") + ", headless, wall time of one conversion";
}

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The 300-page flat OpenDocument text as LibreOffice's Word file, made once per machine and
// kept in the temporary directory; empty when LibreOffice could not make it.
inline const std::filesystem::path& report_docx() {
    namespace fs = std::filesystem;
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / "ovisto-docx-read-bench";
        const fs::path out = dir / "report.docx";
        if (fs::exists(out)) return out;
        fs::create_directories(dir);
        std::ofstream(dir / "report.fodt", std::ios::binary) << source_fodt(300);
        const std::string cmd = "cd '" + dir.string() + "' && timeout 600 soffice -env:UserInstallation=file://" +
                                (dir / "profile").string() +
                                " --headless --norestore --convert-to 'docx:MS Word 2007 XML' report.fodt >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return fs::path();
        return out;
    }();
    return path;
}

// The same 300 pages as python-docx writes them from its own template (a heading, four
// paragraphs with a bold and an italic run, five numbered list items, a grid table and a page
// break on every page), made once per machine with Debian's interpreter and kept beside the
// converted report; empty when python-docx could not make it.
inline const std::filesystem::path& python_docx_report() {
    namespace fs = std::filesystem;
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / "ovisto-docx-read-bench";
        const fs::path out = dir / "python-docx.docx";
        if (fs::exists(out)) return out;
        fs::create_directories(dir);
        std::ofstream(dir / "make_python_docx.py") <<
            "import sys\n"
            "from docx import Document\n"
            "from docx.enum.text import WD_BREAK\n"
            "d = Document()\n"
            "words = ('Ovisto reads documents of every size, and this sentence stands for the body text of a long '\n"
            "         'report with words in it. \\u040e\\u0437\\u0431\\u0435\\u043a\\u0447\\u0430 \\u043c\\u0430\\u0442\\u043d. ')\n"
            "for page in range(300):\n"
            "    d.add_heading('Chapter %d' % (page + 1), level=1)\n"
            "    for p in range(4):\n"
            "        para = d.add_paragraph(words * 2)\n"
            "        para.add_run('bold words').bold = True\n"
            "        para.add_run(' and ')\n"
            "        para.add_run('italic ones').italic = True\n"
            "        para.add_run(', ' + words * 2)\n"
            "    for k in range(5):\n"
            "        d.add_paragraph('List item with a few words', style='List Number')\n"
            "    t = d.add_table(rows=4, cols=3)\n"
            "    t.style = 'Table Grid'\n"
            "    for r in range(4):\n"
            "        for c in range(3):\n"
            "            t.cell(r, c).text = 'Cell text'\n"
            "    d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)\n"
            "d.save(sys.argv[1])\n";
        const std::string cmd = "/usr/bin/python3 '" + (dir / "make_python_docx.py").string() + "' '" + out.string() +
                                "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return fs::path();
        return out;
    }();
    return path;
}

// The ODT LibreOffice makes of the long Word file, in `dir` (with its own profile there).
inline std::string long_odt(const std::filesystem::path& dir) {
    const std::filesystem::path docx = dir / "long.docx";
    std::ofstream(docx, std::ios::binary) << long_docx();
    const std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                            " --headless --norestore --convert-to odt --outdir " + dir.string() + " " + docx.string() +
                            " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    return slurp(dir / "long.odt");
}

// Processor time of this thread: these machines are shared, and wall time measures the neighbours.
inline double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The two 300-page Word files the DOCX benchmarks measure, by what made them.
struct NamedDocx {
    const char* name;
    const std::filesystem::path& (*source)();
};
inline const NamedDocx kDocxFiles[] = {{"LibreOffice file", &report_docx}, {"python-docx file", &python_docx_report}};

}  // namespace ovisto::bench
