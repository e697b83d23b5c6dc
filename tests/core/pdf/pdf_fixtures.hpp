// Fixtures of the PDF tests: outside tools run without a shell, PDFs written by hand
// (exact boxes, rotation, an annotation) and PDFs made by LibreOffice from HTML.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace ovisto::test {

struct Ran {
    // Stays -1 when the tool could not be started or its output not collected; `err` then holds
    // the reason instead of the tool's own stderr.
    int status = -1;
    std::string out, err;
};

// Takes the first match in a fixed list of directories and ignores PATH. A missing tool records a
// non-fatal failure and yields a path that does not exist, so the caller carries on and its spawn
// fails.
inline std::filesystem::path tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p)) return p;
    }
    ADD_FAILURE() << name << " is not installed (scripts/deps.sh installs it)";
    return "/nonexistent/" + name;
}

inline Ran run(std::vector<std::string> argv, std::chrono::seconds limit = std::chrono::seconds(120)) {
    // A bare name goes through tool(); a name containing a slash is used as given.
    if (!argv.empty() && argv[0].find('/') == std::string::npos) argv[0] = tool(argv[0]).string();
    auto child = platform::Child::spawn(argv, platform::Stdio::pipe(), platform::Stdio::pipe());
    if (!child) return {-1, {}, child.error().message()};
    auto out = child->communicate(std::chrono::steady_clock::now() + limit, 256u << 20);
    if (!out) return {-1, {}, out.error().message()};
    return {out->status, out->out, out->err};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // Binary mode keeps the bytes exact, which the cross-reference offsets depend on. The stream
    // closes on return, so a tool started next sees the whole content.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// One page of a hand-written PDF: its boxes, rotation, text lines in Helvetica (x, y,
// size, text) and whether it carries a filled square annotation with its appearance.
struct HandPage {
    float width = 612, height = 792;
    std::vector<float> crop;  // x0 y0 x1 y1, or empty
    // Clockwise degrees, in multiples of 90 as PDF requires; 0 writes no /Rotate entry.
    int rotate = 0;
    struct Line {
        // In points from the page's lower left corner, y growing upwards; `y` is the baseline.
        float x, y, size;
        // Copied unescaped into a PDF string, so parentheses and backslashes must already be
        // escaped here.
        std::string text;
    };
    std::vector<Line> lines;
    bool annotation = false;
};

// Objects 1 to 3 are the catalogue, the page tree and the shared font. Each page then adds its
// content, an optional form and annotation, and last the page itself. A first page without
// annotation takes 4 and 5; with one, it takes 4 to 7 and /Kids names 7.
inline std::string hand_pdf(const std::vector<HandPage>& pages) {
    std::vector<std::string> objects;  // object n+1 at index n
    auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        // The size after the push is the new object's number, since PDF numbers start at 1.
        return objects.size();
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds number 2, which every page names as its parent, until the page numbers for /Kids are
    // known.
    add("");  // pages, filled below
    const std::size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (const HandPage& p : pages) {
        std::string content;
        for (const auto& l : p.lines) {
            char head[128];
            // Only the numbers go through the fixed buffer; the text is appended separately and
            // may have any length.
            std::snprintf(head, sizeof head, "BT /F1 %g Tf %g %g Td (", l.size, l.x, l.y);
            content += head + l.text + ") Tj ET\n";
        }
        const std::size_t c = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        std::string annots;
        if (p.annotation) {
            // The form is 100 by 100, the same size as the annotation's rectangle, so it is drawn
            // unscaled.
            const std::string ap = "1 0 0 rg 0 0 100 100 re f\n";
            const std::size_t form = add("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
                                         std::to_string(ap.size()) + " >>\nstream\n" + ap + "endstream");
            const std::size_t a = add("<< /Type /Annot /Subtype /Square /Rect [400 600 500 700] /C [1 0 0] /IC [1 0 0] "
                                      "/AP << /N " + std::to_string(form) + " 0 R >> >>");
            annots = " /Annots [" + std::to_string(a) + " 0 R]";
        }
        char box[256];
        std::snprintf(box, sizeof box, "/MediaBox [0 0 %g %g]", p.width, p.height);
        std::string page = std::string("<< /Type /Page /Parent 2 0 R ") + box;
        // Any other number of values leaves the page without a /CropBox.
        if (p.crop.size() == 4) {
            std::snprintf(box, sizeof box, " /CropBox [%g %g %g %g]", p.crop[0], p.crop[1], p.crop[2], p.crop[3]);
            page += box;
        }
        if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
        page += " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(c) +
                " 0 R" + annots + " >>";
        kids += std::to_string(add(page)) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    // The comment line of bytes above 127 is the customary sign to other programs that the file is
    // binary.
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the "n 0 obj" header.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, because readers find entry n by multiplying; the
        // space before the newline makes up the length.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Three pages of two lines each, about a river and a mill.
inline std::string three_page_pdf() {
    std::vector<HandPage> pages;
    for (int n = 1; n <= 3; ++n) {
        HandPage p;
        p.lines = {{72, 700, 18, "Page " + std::to_string(n) + ": the river runs past the old mill."},
                   {72, 660, 18, "Boats on the river carry grain to the town."}};
        pages.push_back(p);
    }
    return hand_pdf(pages);
}

// Objects numbered from 1 in order, with a correct cross-reference table.
inline std::string assemble(const std::vector<std::string>& objects, std::size_t root) {
    // `root` is an object number, not an index, so the catalogue may stand anywhere in the list.
    // References inside the objects are written as they are, so the caller must have numbered them
    // by position.
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline std::string stream(const std::string& dict, const std::string& data) {
    // /Length covers `data` alone, not the newline before endstream: "/X Do\n" gives 6.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Three kilobytes that draw 10^12 squares: twelve forms, each drawing the next ten times.
inline std::string form_bomb() {
    constexpr int kLevels = 12;
    // Objects 1 to 3 are fixed, the forms take 4 to 15, and the page's content is 4 + 12 = 16.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /X 4 0 R >> >> /Contents " +
            std::to_string(4 + kLevels) + " 0 R >>"};
    // Form i is object 4 + i and draws object 5 + i. The name /X can be reused at each level
    // because every form looks it up in its own resources.
    for (int i = 0; i < kLevels; ++i) {
        std::string body, res;
        // The last form, object 15, paints a square and refers to nothing, which ends the chain.
        if (i == kLevels - 1) {
            body = "0 0 1 1 re f\n";
        } else {
            for (int k = 0; k < 10; ++k) body += "/X Do\n";
            res = " /Resources << /XObject << /X " + std::to_string(5 + i) + " 0 R >> >>";
        }
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]" + res, body));
    }
    // Must follow the forms directly, since the page already names it as object 16.
    objects.push_back(stream("", "/X Do\n"));
    return assemble(objects, 1);
}

// A PDF of `html` made by LibreOffice in `dir` (named after `stem`).
inline std::filesystem::path libreoffice_pdf(const std::filesystem::path& dir, const std::string& stem,
                                             const std::string& html) {
    const std::filesystem::path src = dir / (stem + ".html");
    write_file(src, html);
    // A profile of its own keeps this run from being handed to a LibreOffice that is already open,
    // or blocked by its lock.
    const std::filesystem::path profile = dir / "lo-profile";
    Ran r = run({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                 "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), src.string()},
                std::chrono::seconds(240));
    // Non-fatal, so the path is returned even when the conversion failed. LibreOffice names its
    // output after the source file, hence the same stem.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / (stem + ".pdf");
}

}  // namespace ovisto::test
