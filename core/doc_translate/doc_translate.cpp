/*
 * Turns a package into numbered segments. A plan from the format code lists the parts;
 * analyze_parts walks it in order, numbering paragraphs and then sheet names from one counter, and
 * extraction_of flattens the result into segments and section groups. Extraction can take a
 * shortcut for shared strings, whose texts then travel in lists parallel to the analysed parts,
 * while the analysis used for writing keeps full paragraphs. The remaining functions settle
 * formats and output names from paths.
 */
#include "core/doc_translate/doc_translate.hpp"

#include <future>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/sha256.hpp"
#include "core/base/utf8.hpp"
#include "core/doc_translate/scan.hpp"
#include "core/doc_translate/scan_quick.hpp"
#include "core/doc_translate/tags.hpp"
#include "core/document/package/kind.hpp"
#include "core/document/package/kind_office.hpp"

namespace ovisto::doc_translate {

using locate::Section;

bool is_signature_entry(std::string_view name) {
    return name.starts_with("_xmlsignatures/") || name.starts_with("META-INF/documentsignatures.xml") ||
           name.starts_with("META-INF/macrosignatures.xml");
}

namespace {

// A segment whose tagged text is its plain text escaped: an item of a plain shared-strings
// table, read without building its paragraph.
struct TextSegment {
    SegmentId id = 0;
    locate::Location location;
    std::string text;
};

// Where the shared-strings locator places an item first used at `use`.
locate::Location shared_string_location(const format::SharedStringUses::Use& use) {
    // A null sheet means that no cell uses the item. The reference is set together with the sheet,
    // so it may be dereferenced once this test has passed.
    if (!use.sheet) return {locate::Place::unreferenced(), Section::shared_strings()};
    return {locate::Place::cell(*use.reference), Section::sheet(*use.sheet)};
}

// The analysis; with `texts` (extraction), a plain shared-strings table gives its segments
// there (one list per part, the part's paragraphs left empty) instead of paragraphs.
Result<Analysis> analyze_parts(package::Package& package, DocFormat format, format::SheetReaders readers,
                               std::vector<std::vector<TextSegment>>* texts) {
    // The shortcut needs both a place to put the texts and the quick readers. The plan then
    // carries the raw cell uses, and the full index-to-cell map is built further down if a table
    // turns out not to be plain.
    const bool quick_texts = texts && readers == format::SheetReaders::Quick;
    auto plan = format::plan(package, format, readers, quick_texts ? format::CellMaps::Deferred : format::CellMaps::Built);
    if (!plan) return Unexpected(plan.error());
    Analysis out;
    // Wider than SegmentId so that running out can be seen: after id 4294967295 the counter holds
    // 4294967296 and the next call fails, where a 32-bit counter would wrap to 0 and repeat ids.
    std::uint64_t next_id = 0;
    auto take_id = [&]() -> Result<SegmentId> {
        if (next_id > std::numeric_limits<SegmentId>::max())
            return Unexpected(CoreError::convert("document xml: too many paragraphs"));
        return static_cast<SegmentId>(next_id++);
    };
    std::unordered_set<std::string> seen;
    for (auto& entry : *plan) {
        // A part reached twice is analysed once, under the locator of its first plan entry. A
        // second pass would give the same paragraphs new ids and a second set of edits for one
        // path.
        if (!seen.insert(entry.path).second) continue;
        // Counted before the part is read, so a planned sheet or slide whose entry is absent from
        // the package still counts.
        if (entry.locator.kind == locate::LocatorSpec::Kind::Worksheet ||
            (entry.locator.kind == locate::LocatorSpec::Kind::Fixed &&
             entry.locator.section.kind == Section::Kind::Slide)) {
            ++out.sheet_or_slide_parts;
        }
        // The planner may have inflated the part already; its bytes are then taken over instead of
        // being read again.
        auto bytes = entry.bytes ? Result<std::optional<std::string>>(std::move(entry.bytes)) : package.read(entry.path);
        if (!bytes) return Unexpected(bytes.error());
        if (!*bytes) continue;
        if (quick_texts && entry.locator.kind == locate::LocatorSpec::Kind::SharedStrings && entry.uses) {
            // No value means that the table is not plain, and control falls through to the full
            // scan below.
            if (auto plain = scan_quick::plain_shared_strings(**bytes)) {
                // Items come in order: the last one bounds the indexes looked up.
                const auto uses = plain->empty() ? std::vector<format::SharedStringUses::Use>{}
                                                 : entry.uses->first_uses(plain->back().index + 1);
                std::vector<TextSegment> segments;
                segments.reserve(plain->size());
                for (auto& item : *plain) {
                    auto id = take_id();
                    if (!id) return Unexpected(id.error());
                    segments.push_back({*id, shared_string_location(uses[item.index]), std::move(item.text)});
                }
                AnalyzedPart part;
                part.path = entry.path;
                part.space_preserve = entry.vocabulary->space_preserve;
                part.xml = std::move(**bytes);
                out.parts.push_back(std::move(part));
                // Keeps texts[i] beside parts[i]; parts without a text list get an empty one.
                texts->resize(out.parts.size());
                texts->back() = std::move(segments);
                continue;
            }
        }
        Result<std::vector<scan::Scanned>> scanned = std::vector<scan::Scanned>{};
        if (entry.scanned) {
            scanned = std::move(*entry.scanned);
        } else {
            // The cell map put off by the planner is needed now, and it has to be in the spec
            // before the locator is made from it.
            if (entry.uses) entry.locator.cells = entry.uses->map();
            auto locator = locate::make_locator(entry.locator);
            scanned = scan::scan(**bytes, *entry.vocabulary, *locator);
        }
        if (!scanned) return Unexpected(scanned.error());
        // Compared by address: the vocabularies are shared objects and the plan stores pointers to
        // them. Joining comes before the numbering, so ids follow the joined list.
        if (entry.vocabulary == &scan::wordprocessing()) scan::join_drop_caps(**bytes, *scanned);
        AnalyzedPart part;
        part.path = entry.path;
        part.space_preserve = entry.vocabulary->space_preserve;
        part.paragraphs.reserve(scanned->size());
        for (auto& s : *scanned) {
            auto id = take_id();
            if (!id) return Unexpected(id.error());
            part.paragraphs.emplace_back(*id, std::move(s.paragraph));
        }
        part.xml = std::move(**bytes);
        out.parts.push_back(std::move(part));
        if (texts) texts->resize(out.parts.size());
    }
    // Macro code can refer to sheets by name, and renaming them would break it, so a workbook with
    // a VBA project offers no sheet names. Where names are offered, their ids follow those of all
    // paragraphs.
    if (format == DocFormat::Spreadsheet && !package.contains("xl/vbaProject.bin")) {
        auto names = format::sheet_names(package);
        if (!names) return Unexpected(names.error());
        for (auto& name : *names) {
            auto id = take_id();
            if (!id) return Unexpected(id.error());
            out.sheet_names.emplace_back(*id, std::move(name));
        }
    }
    return out;
}

}  // namespace

Result<Analysis> analyze(package::Package& package, DocFormat format, format::SheetReaders readers) {
    // Without a text list, shared strings too become full paragraphs, which apply needs in order
    // to restore translations into their runs.
    return analyze_parts(package, format, readers, nullptr);
}

namespace {

// The segments and groups of an analysis, with the shared-strings segments `texts` read
// beside it (one list per part, none when the analysis was made without them).
Extraction extraction_of(const package::Package& package, std::string sha256, DocFormat format,
                         const Analysis& analysis, std::vector<std::vector<TextSegment>> texts) {
    Extraction out{{}, {}, 0, false, format, {}};
    for (const auto& name : package.names()) {
        if (is_signature_entry(name)) {
            out.is_signed = true;
            break;
        }
    }
    // Holds indexes and not references, because out.groups may reallocate as it grows. For the
    // same reason the reference returned by group is good until the next call.
    std::unordered_map<Section, std::size_t, locate::SectionHash> group_of;
    auto group = [&](const Section& section) -> SegmentGroup& {
        auto [it, fresh] = group_of.try_emplace(section, out.groups.size());
        if (fresh) out.groups.push_back({section, {}});
        return out.groups[it->second];
    };
    std::size_t segment_count = analysis.sheet_names.size();
    for (std::size_t i = 0; i < analysis.parts.size(); ++i)
        segment_count += analysis.parts[i].paragraphs.size() + (i < texts.size() ? texts[i].size() : 0);
    out.segments.reserve(segment_count);
    for (std::size_t i = 0; i < analysis.parts.size(); ++i) {
        const auto& part = analysis.parts[i];
        if (i < texts.size()) {
            for (auto& t : texts[i]) {
                // The section is read here, before the location is moved into the segment.
                group(t.location.section).ids.push_back(t.id);
                std::string tagged;
                tags::escape_into(t.text, tagged);
                out.segments.push_back({std::move(t.location), std::move(t.text), std::move(tagged), t.id});
            }
        }
        for (const auto& [id, paragraph] : part.paragraphs) {
            group(paragraph.location.section).ids.push_back(id);
            out.segments.push_back({paragraph.location, paragraph.plain(), paragraph.tagged(), id});
        }
    }
    for (const auto& [id, name] : analysis.sheet_names) {
        Section section = Section::sheet(name);
        auto& ids = group(section).ids;
        // The group may already hold cell ids, so the name goes in front: name id 40 joining 5 and
        // 9 gives 40, 5, 9. A sheet with no segments of its own gets a new group at the end.
        ids.insert(ids.begin(), id);
        out.segments.push_back({{locate::Place::sheet_name(), std::move(section)}, name, name, id});
    }
    out.sheet_or_slide_parts = analysis.sheet_or_slide_parts;
    out.sha256 = std::move(sha256);
    return out;
}

// Files from this size on have their digest taken on a thread of its own beside the analysis.
constexpr std::size_t kDigestAsideBytes = 256 * 1024;

}  // namespace

Result<Extraction> extract(const std::string& bytes, DocFormat format, format::SheetReaders readers) {
    auto package = package::Package::open(bytes);
    if (!package) return Unexpected(package.error());
    // A future from std::async waits for its task when destroyed, so an early return on a failed
    // analysis cannot leave the thread reading bytes that are gone.
    std::future<std::string> digest;
    if (bytes.size() >= kDigestAsideBytes) {
        try {
            digest = std::async(std::launch::async, [&bytes] { return sha256_hex(bytes); });
        } catch (const std::system_error&) {
            // No thread to spare: the digest is taken after the analysis.
        }
    }
    std::vector<std::vector<TextSegment>> texts;
    auto analysis = analyze_parts(*package, format, readers, &texts);
    if (!analysis) return Unexpected(analysis.error());
    // The future is not valid for small inputs or when no thread could be started; the digest is
    // then computed here.
    std::string sha256 = digest.valid() ? digest.get() : sha256_hex(bytes);
    return extraction_of(*package, std::move(sha256), format, *analysis, std::move(texts));
}

Extraction extract(const package::Package& package, std::string sha256, DocFormat format, const Analysis& analysis) {
    return extraction_of(package, std::move(sha256), format, analysis, {});
}

Result<DocFormat> detect_format(const std::filesystem::path& path) {
    auto format = DocFormat::from_path(path);
    if (!format) return Unexpected(CoreError::convert(fmt::format("unsupported document format {}", path.string())));
    return *format;
}

Result<Extraction> extract_file(const std::filesystem::path& path) {
    // The format is settled before the file is read, so an unsupported name costs no loading.
    auto format = detect_format(path);
    if (!format) return Unexpected(format.error());
    auto bytes = read_file(path);
    if (!bytes) return Unexpected(bytes.error());
    return extract(*bytes, *format);
}

bool supports(const std::filesystem::path& path) {
    return document::kind::office_name_kind(path).has_value();
}

bool needs_import(const std::filesystem::path& path) { return document::kind::needs_conversion(path); }

std::optional<DocFormat> deck_or_workbook(const std::filesystem::path& path) {
    using document::kind::DocClass;
    auto kind = document::kind::DocumentKind::detect(path);
    // The detected class filters, but the family returned comes from the name: an OpenDocument
    // spreadsheet gives OpenDocument, not Spreadsheet. A name that neither lookup knows gives
    // nullopt.
    if (kind.doc_class != DocClass::Spreadsheet && kind.doc_class != DocClass::Presentation) return std::nullopt;
    if (auto f = DocFormat::from_path(path)) return f;
    return DocFormat::from_legacy_path(path);
}

std::filesystem::path default_output_name(const std::filesystem::path& source, std::string_view suffix) {
    std::string stem = source.has_stem() ? lossy_utf8(source.stem().string()) : std::string();
    std::string ext;
    // With the suffix "ru", "old.doc" becomes "old.ru.docx", while "notes" without an extension
    // becomes "notes.ru". A name ending in a bare dot leaves ext empty and gets no second dot.
    if (auto legacy = DocFormat::from_legacy_path(source)) {
        ext = legacy->value == DocFormat::Word ? "docx" : legacy->value == DocFormat::Presentation ? "pptx" : "xlsx";
    } else if (source.has_extension()) {
        ext = lossy_utf8(source.extension().string().substr(1));
    }
    std::string name = stem + "." + std::string(suffix);
    if (!ext.empty()) name += "." + ext;
    return source.parent_path() / name;
}

}  // namespace ovisto::doc_translate
