/*
 * Runs a translation from source file to finished output file. The source is read once, and the
 * digest check, the analysis and the new archive all work from those bytes. Selected segments are
 * grouped into units, and each unit goes to the translator in one call with its outer white space
 * set aside. The collected texts are applied to the package in memory, and the file is written
 * last, so an earlier failure or cancel leaves the disk untouched. Errors travel up as results,
 * and the first one ends the run.
 */
#include "core/doc_translate/run.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/sha256.hpp"
#include "core/document/chars.hpp"

namespace ovisto::doc_translate {

namespace chars = document::chars;
namespace fs = std::filesystem;
using locate::Section;

// The units hold pointers into `extraction.segments`, so the extraction must outlive them and its
// segments must not move.
std::vector<Unit> selected_units(const Extraction& extraction, const Selection& selection) {
    std::unordered_map<SegmentId, const DocSegment*> by_id;
    by_id.reserve(extraction.segments.size());
    for (const auto& segment : extraction.segments) by_id.emplace(segment.id, &segment);
    std::vector<Unit> units;
    std::unordered_map<Section, std::size_t, locate::SectionHash> unit_of;
    for (const auto& group : extraction.groups) {
        Unit chosen;
        for (SegmentId id : group.ids) {
            if (!selection.contains(id)) continue;
            // A selected id that has no segment is ignored here; translate_selected later counts
            // it as skipped.
            if (auto it = by_id.find(id); it != by_id.end()) chosen.push_back(it->second);
        }
        // A group with nothing chosen makes no unit and so takes no share of the progress.
        if (chosen.empty()) continue;
        Section key = group.section;
        if (key.kind == Section::Kind::Notes) key = Section::slide(key.number);
        // Stores an index, not a pointer, because `units` may reallocate as it grows. For a new
        // key the index is the current size, which the append on the next line makes valid.
        auto [it, fresh] = unit_of.try_emplace(key, units.size());
        if (fresh) units.emplace_back();
        auto& unit = units[it->second];
        unit.insert(unit.end(), chosen.begin(), chosen.end());
    }
    return units;
}

JobContext unit_context(const JobContext& context, std::uint64_t offset, std::uint64_t total) {
    auto parent = context.progress;
    // Captures by value, so the callback can outlive this call.
    auto forward = [parent, offset, total](Progress p) {
        if (!parent || !*parent) return;
        if (p.download) {
            (*parent)(std::move(p));
            return;
        }
        const std::uint64_t d = std::min(p.done, p.total);
        // Multiplies before dividing to keep the fraction: 3 of 8 steps at offset 2000 gives 1000
        // * 3 / 8 = 375, reported as 2375. A total of 0 counts as no progress instead of dividing
        // by zero.
        const std::uint64_t fraction = p.total == 0 ? 0 : kUnitSteps * d / p.total;
        (*parent)(Progress{std::move(p.label), offset + fraction, total, false});
    };
    return JobContext(context.token, std::make_shared<const ProgressFn>(std::move(forward)));
}

Edges split_edges(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        if (!chars::is_white_space(chars::decode(text, start, &len))) break;
        start += len;
    }
    // Walk forward, remembering where the last non-white character ended.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        std::size_t len = 1;
        const bool white = chars::is_white_space(chars::decode(text, i, &len));
        i += len;
        if (!white) end = i;
    }
    // The three views join up to the whole input: "  a b " gives "  ", "a b" and " ". Text of
    // white space alone goes entirely into `leading`, with the other two empty.
    return {text.substr(0, start), text.substr(start, end - start), text.substr(end)};
}

Result<std::vector<std::pair<SegmentId, std::string>>> translate_unit(const Unit& unit,
                                                                      const engine::SegmentTranslator& translator,
                                                                      const JobContext& context) {
    // These are views into each segment's `tagged` text, not copies.
    std::vector<Edges> edges;
    std::vector<std::string> texts;
    edges.reserve(unit.size());
    texts.reserve(unit.size());
    for (const DocSegment* segment : unit) {
        edges.push_back(split_edges(segment->tagged));
        texts.emplace_back(edges.back().core);
    }
    auto results = translator.translate(texts, context);
    if (!results) return Unexpected(results.error());
    // Results are matched to segments by position, so a wrong count could put text into the wrong
    // segment.
    if (results->size() != texts.size()) {
        return Unexpected(CoreError::service(
            fmt::format("translator returned {} results for {} segments", results->size(), texts.size())));
    }
    std::vector<std::pair<SegmentId, std::string>> out;
    out.reserve(unit.size());
    for (std::size_t i = 0; i < unit.size(); ++i) {
        std::string text(edges[i].leading);
        // White space the translator put around its result is dropped in favour of the source's:
        // "Hello " answered with " Salut" becomes "Salut ".
        text += split_edges((*results)[i]).core;
        text += edges[i].trailing;
        out.emplace_back(unit[i]->id, std::move(text));
    }
    return out;
}

fs::path numbered_name(const fs::path& path, std::uint32_t n) {
    if (n <= 1) return path;
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot does not begin an extension: ".notes" with 2 becomes ".notes (2)".
    std::string numbered = dot == std::string::npos || dot == 0
                               ? fmt::format("{} ({})", name, n)
                               : fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
    return path.parent_path() / numbered;
}

namespace {

constexpr std::uint32_t kMaxNumberedNames = 10000;

// Puts `from` under the name `to` only when nothing has that name; false when one has.
Result<bool> place_without_replacing(const fs::path& from, const fs::path& to) {
    // The test for a taken name and the rename are one kernel operation, so a file created by
    // another process in between cannot be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return Unexpected(CoreError::io_errno(to));
    // A file system without the no-replace rename: a hard link fails the same way on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return Unexpected(CoreError::io_errno(to));
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

Result<fs::path> write_new_file(const fs::path& path, std::string_view bytes, const JobContext& context) {
    // The temporary must be in the target's directory, since neither a rename nor a hard link can
    // cross file systems. A bare file name means the current directory.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // mkostemp replaces the X characters in this buffer with the name it chose, so `temporary` is
    // taken from it afterwards.
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected(CoreError::io_errno(path));
    const fs::path temporary = pattern;
    // Exits after the temporary exists go through here to remove it. The descriptor is not closed
    // here, so callers close it first.
    auto fail = [&](CoreError error) -> Result<fs::path> {
        ::unlink(temporary.c_str());
        return Unexpected(std::move(error));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked; the loop goes on from `written`.
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is built before close, which may change errno.
            auto error = CoreError::io_errno(path);
            ::close(fd);
            return fail(std::move(error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    // The contents are synced before the file gets its final name, so that name does not appear
    // ahead of the data.
    if (::fsync(fd) != 0) {
        auto error = CoreError::io_errno(path);
        ::close(fd);
        return fail(std::move(error));
    }
    if (::close(fd) != 0) return fail(CoreError::io_errno(path));
    // The last point where a cancel takes effect; the naming loop below does not look at the
    // context.
    if (auto committed = context.commit(); !committed) return fail(committed.error());
    for (std::uint32_t n = 1; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = numbered_name(path, n);
        // A taken name leaves the temporary where it is, ready for the next candidate.
        auto placed = place_without_replacing(temporary, candidate);
        if (!placed) return fail(placed.error());
        if (*placed) {
            (void)sync_directory(dir);
            return candidate;
        }
    }
    return fail(CoreError::io(path, std::make_error_code(std::errc::file_exists)));
}

Result<RunOutcome> translate_selected(const fs::path& source, const fs::path& output, const Selection& selection,
                                      const engine::SegmentTranslator& translator, const JobContext& context,
                                      std::string_view prepared_sha256) {
    auto format = detect_format(source);
    if (!format) return Unexpected(format.error());
    auto bytes = read_file(source);
    if (!bytes) return Unexpected(bytes.error());
    // Hashes the bytes that are parsed below, so a change to the file after the read cannot slip
    // past the check.
    std::string digest = sha256_hex(*bytes);
    if (!prepared_sha256.empty() && !equal_ignoring_ascii_case(digest, prepared_sha256)) {
        return Unexpected(CoreError::convert("document changed since it was prepared"));
    }
    // One analysis of the bytes gives the segments to translate and the paragraphs they go back into.
    auto package = package::Package::open(*bytes);
    if (!package) return Unexpected(package.error());
    auto analysis = analyze(*package, *format);
    if (!analysis) return Unexpected(analysis.error());
    // The digest is moved away here and must not be used below.
    const Extraction extraction = extract(*package, std::move(digest), *format, *analysis);
    const auto units = selected_units(extraction, selection);
    const std::uint64_t total = units.size() * kUnitSteps;
    Translations translations;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Checked before the unit starts, so a cancelled run does not begin another translator
        // call.
        if (auto ok = context.check(); !ok) return Unexpected(ok.error());
        const std::uint64_t offset = i * kUnitSteps;
        context.emit(offset, total);
        auto pairs = translate_unit(units[i], translator, unit_context(context, offset, total));
        if (!pairs) return Unexpected(pairs.error());
        // Keyed by id: a repeated id keeps its last text and counts once in the report.
        for (auto& [id, text] : *pairs) translations.insert_or_assign(id, std::move(text));
    }
    context.emit(total, total);
    // The loop checks before units, so this catches a cancel during the last one.
    if (auto ok = context.check(); !ok) return Unexpected(ok.error());
    auto applied = apply(*package, *analysis, translations);
    if (!applied) return Unexpected(applied.error());
    auto written = write_new_file(output, applied->first, context);
    if (!written) return Unexpected(written.error());
    TranslationReport report = applied->second;
    // Selected ids that got no translation count as skipped: 10 selected and 8 translated adds 2.
    // Translated ids come from the selection, so the difference cannot go below zero.
    report.skipped += selection.size() - translations.size();
    return RunOutcome{std::move(*written), report};
}

}  // namespace ovisto::doc_translate
