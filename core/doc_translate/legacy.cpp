/*
 * Runs the office suite to turn an old binary office file into a package of the matching newer
 * format. A translation enters through import_for_translation, which checks its inputs, clears out
 * expired import folders, makes a new one and hands it to import_legacy for the conversion. The
 * folders on disk are the state that outlives a call, and pruning goes by their modification time.
 */
#include "core/doc_translate/legacy.hpp"

#include <stdlib.h>  // mkdtemp

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/convert/convert_office.hpp"
#include "core/doc_translate/format.hpp"

namespace ovisto::doc_translate {

namespace fs = std::filesystem;

Result<fs::path> import_legacy(const fs::path& soffice, const fs::path& source, const fs::path& folder,
                               const JobContext& context) {
    auto family = DocFormat::from_legacy_path(source);
    if (!family) return Unexpected(CoreError::convert(fmt::format("unsupported document format {}", source.string())));
    convert::SofficeTarget target;
    switch (family->value) {
        case DocFormat::Presentation:
            target = {"pptx:Impress MS PowerPoint 2007 XML", "pptx"};
            break;
        case DocFormat::Spreadsheet:
            target = {"xlsx:Calc MS Excel 2007 XML", "xlsx"};
            break;
        // What is neither a presentation nor a spreadsheet is converted as a Word document.
        default:
            target = {"docx:MS Word 2007 XML", "docx"};
            break;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Unexpected(CoreError::io(folder, ec));
    // The extension is appended as text, so a stem with dots survives: "old.report.xls" gives
    // "old.report.xlsx".
    const std::string stem = source.has_stem() ? lossy_utf8(source.stem().string()) : std::string();
    const fs::path destination = folder / (stem + "." + target.extension);
    return convert::run_soffice(soffice, source, target, {}, destination, context);
}

void prune_imports(const fs::path& root, std::chrono::hours keep) {
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - keep;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Failures on one entry go to their own code, since `ec` ends the loop: an unreadable
        // entry is skipped and the walk goes on.
        std::error_code inner;
        if (!it->is_directory(inner) || inner) continue;
        const auto changed = fs::last_write_time(it->path(), inner);
        // With `keep` at 168 hours, a folder changed 167 hours ago stays and one changed 169 hours
        // ago goes.
        if (inner || changed >= cutoff) continue;
        fs::remove_all(it->path(), inner);
    }
}

Result<fs::path> import_for_translation(const std::optional<fs::path>& soffice, const fs::path& source,
                                        const fs::path& imported_root, const JobContext& context,
                                        std::chrono::hours keep) {
    if (!soffice) return Unexpected(CoreError::tool_missing("LibreOffice", ""));
    // Tested before anything touches the disk, so an unsupported source creates no folder and
    // prunes nothing.
    if (!DocFormat::from_legacy_path(source))
        return Unexpected(CoreError::convert(fmt::format("unsupported document format {}", source.string())));
    std::error_code ec;
    fs::create_directories(imported_root, ec);
    if (ec) return Unexpected(CoreError::io(imported_root, ec));
    prune_imports(imported_root, keep);
    std::string pattern = (imported_root / "import-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so `pattern` must be a writable string and names
    // the new folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return Unexpected(CoreError::io_errno(imported_root));
    const fs::path folder = pattern;
    auto converted = import_legacy(*soffice, source, folder, context);
    // A failed conversion leaves no folder behind; an error from this removal is dropped and the
    // conversion's own error is returned.
    if (!converted) fs::remove_all(folder, ec);
    return converted;
}

}  // namespace ovisto::doc_translate
