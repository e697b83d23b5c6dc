// Fixtures of the page-tool tests: LibreOffice documents with one heading bookmark per page,
// made once per build and kept under the build directory, and a few outside-tool readers.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pdf/pdf_fixtures.hpp"

namespace ovisto::test {

// "name" with `pages` pages; page k (from 1) shows "name page k" under the heading "name k".
inline std::string paged_html(const std::string& name, int pages) {
    std::string html = "<html><body>";
    for (int k = 1; k <= pages; ++k) {
        html += std::string("<h1") + (k > 1 ? " style=\"page-break-before: always\"" : "") + ">" + name + " " +
                std::to_string(k) + "</h1><p>" + name + " page " + std::to_string(k) + "</p>";
    }
    return html + "</body></html>";
}

// LibreOffice PDFs of the given documents (name, pages), made in one run and cached.
inline std::map<std::string, std::filesystem::path> paged_pdfs(const std::vector<std::pair<std::string, int>>& docs) {
    std::string key;
    for (const auto& [name, pages] : docs) key += name + std::to_string(pages) + "_";
    const std::filesystem::path cache = std::filesystem::path(OVISTO_BINARY_DIR) / "test-fixtures" / ("ops-" + key);
    std::map<std::string, std::filesystem::path> out;
    for (const auto& [name, pages] : docs) out[name] = cache / (name + ".pdf");
    bool all = true;
    for (const auto& [name, path] : out) all = all && std::filesystem::exists(path);
    if (all) return out;
    // Tests of several executables may make the same set at once: each works in its own
    // folder and renames it into place.
    const std::filesystem::path work = cache.string() + ".tmp" + std::to_string(::getpid());
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (work / "profile").string(),
                                     "--headless", "--norestore", "--infilter=HTML (StarWriter)",
                                     "--convert-to", "pdf:writer_pdf_Export", "--outdir", work.string()};
    for (const auto& [name, pages] : docs) {
        write_file(work / (name + ".html"), paged_html(name, pages));
        argv.push_back((work / (name + ".html")).string());
    }
    Ran r = run(argv, std::chrono::seconds(400));
    EXPECT_EQ(r.status, 0) << r.err;
    std::error_code ec;
    std::filesystem::create_directories(cache.parent_path(), ec);
    std::filesystem::rename(work, cache, ec);
    if (ec) std::filesystem::remove_all(work, ec);  // another run was first
    return out;
}

inline int page_count(const std::filesystem::path& pdf) {
    Ran r = run({"pdfinfo", pdf.string()});
    const auto at = r.out.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 6));
}

inline std::string page_text(const std::filesystem::path& pdf, int page) {
    return run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"}).out;
}

inline bool qpdf_check(const std::filesystem::path& pdf) {
    Ran r = run({"qpdf", "--check", pdf.string()});
    if (r.status != 0) ADD_FAILURE() << r.out << r.err;
    return r.status == 0;
}

// The outline as qpdf reads it: (title, 1-based page) in outline order, depth first.
inline std::vector<std::pair<std::string, int>> outline_of(const std::filesystem::path& pdf) {
    Ran r = run({"qpdf", "--json", "--json-key=outlines", pdf.string()});
    std::vector<std::pair<std::string, int>> out;
    auto json = nlohmann::json::parse(r.out, nullptr, false);
    if (json.is_discarded()) return out;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& items) {
        for (const auto& item : items) {
            out.emplace_back(item.value("title", ""), item.value("destpageposfrom1", 0));
            walk(item["kids"]);
        }
    };
    walk(json["outlines"]);
    return out;
}

}  // namespace ovisto::test

namespace ovisto::test {

// A PDF of numbered object bodies (object k at index k - 1) with a correct cross-reference
// table; the trailer's Root is object 1.
inline std::string raw_pdf(const std::vector<std::string>& objects, const std::string& version = "1.7") {
    std::string pdf = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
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
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline std::string stream_object(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace ovisto::test
