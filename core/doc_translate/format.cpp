/*
 * Decides which parts of a package are translated, in what order, and with which locator and
 * vocabulary. Office Open XML packages are followed from the root relationship to the main part
 * and on through its own relationships, while OpenDocument uses fixed entry names. The order of
 * the plan matters, since segment ids are later given out along it. For spreadsheets, planning
 * also reads the worksheets, because a shared string can be placed only once the cells that use it
 * are known; what was read travels with the plan entries.
 */
#include "core/doc_translate/format.hpp"

#include <algorithm>
#include <map>

#include "core/base/utf8.hpp"
#include "core/doc_translate/scan_quick.hpp"
#include "core/document/package/kind_office.hpp"

namespace ovisto::doc_translate {

namespace {

using document::kind::OfficeFamily;
using document::kind::OfficeKind;
using document::kind::OfficeStore;

// The translator's family of an office kind: OpenDocument as one, the others by program.
DocFormat family_of(const OfficeKind& kind) {
    // The store is tested before the family, so OpenDocument texts, sheets and decks all end up in
    // one format.
    if (kind.store == OfficeStore::OpenDocument) return DocFormat::OpenDocument;
    switch (kind.family) {
        case OfficeFamily::Presentation:
            return DocFormat::Presentation;
        case OfficeFamily::Spreadsheet:
            return DocFormat::Spreadsheet;
        case OfficeFamily::Word:
            break;
    }
    return DocFormat::Word;
}

// OpenDocument spans several programs and gives nullopt. The extension lookups below handle it
// before they call this.
std::optional<OfficeFamily> program_of(DocFormat::Value value) {
    switch (value) {
        case DocFormat::Word: return OfficeFamily::Word;
        case DocFormat::Presentation: return OfficeFamily::Presentation;
        case DocFormat::Spreadsheet: return OfficeFamily::Spreadsheet;
        case DocFormat::OpenDocument: break;
    }
    return std::nullopt;
}

std::optional<DocFormat> modern(std::optional<OfficeKind> kind) {
    // Drops kinds that need conversion, which are exactly those from_legacy_path accepts, so a
    // path matches at most one of from_path and from_legacy_path.
    if (!kind || kind->needs_conversion()) return std::nullopt;
    return family_of(*kind);
}

}  // namespace

std::span<const std::string_view> DocFormat::extensions() const {
    if (value == OpenDocument) return document::kind::office_extensions(OfficeStore::OpenDocument);
    return document::kind::office_extensions(OfficeStore::Ooxml, program_of(value));
}

std::span<const std::string_view> DocFormat::legacy_extensions() const {
    if (value == OpenDocument) return {};
    return document::kind::office_extensions(OfficeStore::Legacy, program_of(value));
}

std::string_view DocFormat::name() const {
    switch (value) {
        case Word: return "word";
        case Presentation: return "presentation";
        case Spreadsheet: return "spreadsheet";
        case OpenDocument: return "opendocument";
    }
    return {};
}

std::optional<DocFormat> DocFormat::from_extension(std::string_view extension) {
    return modern(document::kind::office_extension_kind(extension));
}

std::optional<DocFormat> DocFormat::from_path(const std::filesystem::path& path) {
    return modern(document::kind::office_name_kind(path));
}

std::optional<DocFormat> DocFormat::from_legacy_path(const std::filesystem::path& path) {
    const auto kind = document::kind::office_name_kind(path);
    if (!kind || !kind->needs_conversion()) return std::nullopt;
    return family_of(*kind);
}

namespace format {

using locate::LocatorSpec;
using locate::Section;
using package::Package;
using package::Relationship;
using xml::Name;
using xml::Ns;

// The number at the end of the name before its last dot: "ppt/slides/slide12.xml" gives 12. A name
// without such digits gives 0, as does a run of digits that read_count rejects.
std::uint64_t part_number(std::string_view name) {
    auto dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::size_t i = stem.size();
    while (i > 0 && stem[i - 1] >= '0' && stem[i - 1] <= '9') --i;
    std::string_view digits = stem.substr(i);
    if (digits.empty()) return 0;
    return locate::read_count(digits).value_or(0);
}

std::vector<std::string> targets_of(const std::vector<Relationship>& relationships, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& r : relationships)
        if (r.kind == kind) out.push_back(r.target);
    // Sorting by number puts header2.xml before header10.xml, which plain text order would not.
    // Equal numbers fall back to the whole path, so identical targets end up side by side, as
    // std::unique needs.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        auto na = part_number(a), nb = part_number(b);
        return na != nb ? na < nb : a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<std::string> main_part(Package& package) {
    // The empty name asks for the relationships of the package itself. The first officeDocument
    // target wins, and having none is an error, not an empty plan.
    auto rels = package.relationships("");
    if (!rels) return Unexpected(rels.error());
    for (auto& r : *rels)
        if (r.kind == "officeDocument") return std::move(r.target);
    return Unexpected(CoreError::convert("document package has no main part"));
}

namespace {

// Collects (shared-string index, cell reference) for each cell of type "s", from the tags and
// texts of a worksheet's walk.
class SharedStringCellFinder {
public:
    explicit SharedStringCellFinder(std::vector<std::pair<std::uint64_t, std::string>>& out) : out_(out) {
        visitor.element = [this](const xml::Element& tag) {
            // A cell tag replaces the current reference, or clears it when the cell is not of type
            // "s", so a number in an ordinary cell is not taken for an index. Tags inside the cell
            // leave it alone.
            if (auto ref = cursor_.enter(tag)) {
                auto t = tag.attr(Ns::None, "t");
                current_ = t && *t == "s" ? std::optional<std::string>(std::move(*ref)) : std::nullopt;
            }
            // Recomputed at every element, so the text of a formula or another child of the cell
            // is not read as an index.
            in_value_ = tag.is(Ns::Sheet, "v") && current_.has_value();
        };
        visitor.text = [this](std::string_view text) {
            if (!in_value_) return;
            if (auto n = locate::read_count(trim(text))) out_.emplace_back(*n, *current_);
        };
    }
    // The visitor's callbacks capture this object, so a copy would go on feeding the original.
    SharedStringCellFinder(const SharedStringCellFinder&) = delete;
    SharedStringCellFinder& operator=(const SharedStringCellFinder&) = delete;

    scan::Visitor visitor;

private:
    std::vector<std::pair<std::uint64_t, std::string>>& out_;
    locate::CellCursor cursor_;
    std::optional<std::string> current_;
    bool in_value_ = false;
};

Result<std::vector<PartPlan>> word_plan(Package& package) {
    auto main = main_part(package);
    if (!main) return Unexpected(main.error());
    auto rels = package.relationships(*main);
    if (!rels) return Unexpected(rels.error());
    const auto* vocabulary = &scan::wordprocessing();
    std::vector<PartPlan> plan;
    // The body comes first and so gets the lowest ids.
    plan.push_back({*main, LocatorSpec::fixed(Section::body(), false), vocabulary});
    // Headers are numbered by their place in the sorted list and not by file name: header3.xml and
    // header7.xml become 1 and 2. Footers start again from 1.
    std::uint64_t n = 0;
    for (auto& t : targets_of(*rels, "header")) plan.push_back({t, LocatorSpec::fixed(Section::header(++n), false), vocabulary});
    n = 0;
    for (auto& t : targets_of(*rels, "footer")) plan.push_back({t, LocatorSpec::fixed(Section::footer(++n), false), vocabulary});
    for (auto& t : targets_of(*rels, "footnotes")) plan.push_back({t, LocatorSpec::fixed(Section::footnotes(), false), vocabulary});
    for (auto& t : targets_of(*rels, "endnotes")) plan.push_back({t, LocatorSpec::fixed(Section::endnotes(), false), vocabulary});
    for (auto& t : targets_of(*rels, "comments")) plan.push_back({t, LocatorSpec::fixed(Section::comments(), false), vocabulary});
    return plan;
}

Result<std::vector<PartPlan>> presentation_plan(Package& package) {
    auto main = main_part(package);
    if (!main) return Unexpected(main.error());
    auto rels = package.relationships(*main);
    if (!rels) return Unexpected(rels.error());
    std::map<std::string, std::string, std::less<>> by_id;
    for (const auto& r : *rels)
        if (r.kind == "slide") by_id.emplace(r.id, r.target);
    std::vector<std::string> slides;
    auto xml = package.read(*main);
    if (!xml) return Unexpected(xml.error());
    if (*xml) {
        static constexpr Name kId[] = {{Ns::Relationships, "id"}};
        // The order of the deck is that of the slide list in the main part; file names do not
        // follow it once slides have been moved.
        auto rows = scan::attribute_rows(**xml, {Ns::Presentation, "sldId"}, kId);
        if (!rows) return Unexpected(rows.error());
        for (const auto& row : *rows) {
            if (!row[0]) continue;
            auto it = by_id.find(*row[0]);
            // A listed id with no slide relationship is passed over and takes no slide number.
            if (it != by_id.end()) slides.push_back(it->second);
        }
    }
    // If the list yields nothing, the slide relationships stand in, ordered by the number in the
    // file name.
    if (slides.empty()) slides = targets_of(*rels, "slide");
    const auto* vocabulary = &scan::drawing();
    std::vector<PartPlan> plan;
    std::uint64_t n = 0;
    for (const auto& slide : slides) {
        ++n;
        auto slide_rels = package.relationships(slide);
        if (!slide_rels) return Unexpected(slide_rels.error());
        plan.push_back({slide, LocatorSpec::fixed(Section::slide(n), true), vocabulary});
        // Notes take the number of their slide and follow it directly, so the ids of both stay
        // together.
        for (auto& t : targets_of(*slide_rels, "notesSlide"))
            plan.push_back({t, LocatorSpec::fixed(Section::notes(n), true), vocabulary});
    }
    return plan;
}

Result<std::vector<PartPlan>> spreadsheet_plan(Package& package, SheetReaders readers, CellMaps maps) {
    auto main = main_part(package);
    if (!main) return Unexpected(main.error());
    auto rels = package.relationships(*main);
    if (!rels) return Unexpected(rels.error());
    auto xml = package.read(*main);
    if (!xml) return Unexpected(xml.error());
    std::vector<std::pair<std::string, std::string>> sheets;  // (name, part)
    if (*xml) {
        static constexpr Name kAttrs[] = {{Ns::None, "name"}, {Ns::Relationships, "id"}};
        auto rows = scan::attribute_rows(**xml, {Ns::Sheet, "sheet"}, kAttrs);
        if (!rows) return Unexpected(rows.error());
        for (auto& row : *rows) {
            if (!row[0] || !row[1]) continue;
            auto it = std::find_if(rels->begin(), rels->end(),
                                   [&](const Relationship& r) { return r.id == *row[1]; });
            // Other sheet kinds, such as chart sheets, also appear in the workbook's list but hold
            // no cells to scan.
            if (it == rels->end() || it->kind != "worksheet") continue;
            sheets.emplace_back(std::move(*row[0]), it->target);
        }
    }
    // Shared, because with deferred maps every shared-strings entry of the plan refers to the same
    // uses.
    auto uses = std::make_shared<SharedStringUses>();
    uses->sheets.reserve(sheets.size());
    const auto* vocabulary = &scan::spreadsheet();
    // Each sheet is inflated and scanned once: the pass that finds its shared-string cells
    // reads its own paragraphs too, and both go with its plan entry.
    std::vector<std::optional<std::string>> sheet_bytes(sheets.size());
    // Parallel to sheets, like the bytes. An absent sheet part keeps both empty, and the analysis
    // skips it after its own read finds nothing.
    std::vector<std::optional<std::vector<scan::Scanned>>> sheet_scans(sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const auto& [name, part] = sheets[i];
        auto bytes = package.read(part);
        if (!bytes) return Unexpected(bytes.error());
        if (!*bytes) continue;
        std::vector<std::pair<std::uint64_t, std::string>> found;
        // A sheet without inline strings has no paragraphs of its own: the quick walk finds
        // its shared-string cells alone.
        auto quick = readers == SheetReaders::Quick ? scan_quick::shared_string_cells(**bytes) : std::nullopt;
        if (quick) {
            found = std::move(*quick);
            // An empty list and not an empty optional: it tells the analysis that the scan is
            // done, where no value would start a full one.
            sheet_scans[i] = std::vector<scan::Scanned>{};
        } else {
            SharedStringCellFinder finder(found);
            auto locator = locate::make_locator(LocatorSpec::worksheet(name));
            // The finder rides along on the paragraph scan and fills found, which is therefore
            // complete before it is moved below.
            auto scanned = scan::scan(**bytes, *vocabulary, *locator, &finder.visitor);
            if (!scanned) return Unexpected(scanned.error());
            sheet_scans[i] = std::move(*scanned);
        }
        // Sheets are added in workbook order, which decides which use of a shared string counts as
        // its first.
        uses->sheets.push_back({name, std::move(found)});
        sheet_bytes[i] = std::move(*bytes);
    }
    std::vector<PartPlan> plan;
    auto tables = targets_of(*rels, "sharedStrings");
    // The tables go ahead of the worksheets, so shared strings are numbered before inline ones.
    // With deferred maps the locator's cells are empty and the uses go along for the analysis to
    // resolve; otherwise the locator is complete and no uses are attached.
    if (maps == CellMaps::Deferred) {
        for (auto& t : tables) plan.push_back({std::move(t), LocatorSpec::shared_strings({}), vocabulary, {}, {}, uses});
    } else if (!tables.empty()) {
        auto cells = uses->map();
        for (auto& t : tables) plan.push_back({std::move(t), LocatorSpec::shared_strings(cells), vocabulary});
    }
    for (std::size_t i = 0; i < sheets.size(); ++i)
        plan.push_back({sheets[i].second, LocatorSpec::worksheet(sheets[i].first), vocabulary, std::move(sheet_bytes[i]),
                        std::move(sheet_scans[i])});
    return plan;
}

}  // namespace

locate::SharedStringCells SharedStringUses::map() const {
    locate::SharedStringCells out;
    // The first use wins, since try_emplace leaves an existing key alone: an item used in B2 of
    // the first sheet and A1 of the second is placed at B2 of the first.
    for (const auto& sheet : sheets)
        for (const auto& [index, ref] : sheet.cells) out.try_emplace(index, sheet.name, ref);
    return out;
}

// Follows the same first-use rule as map, but into a vector indexed by item. The entries point at
// names and references held in this object, so they are good while it lives and its sheets stay
// unchanged.
std::vector<SharedStringUses::Use> SharedStringUses::first_uses(std::size_t count) const {
    std::vector<Use> out(count);
    for (const auto& sheet : sheets) {
        for (const auto& [index, ref] : sheet.cells) {
            // Indexes past the end and repeated uses are passed over: with count 3, cells holding
            // 2, 0, 2 and 5 fill slots 2 and 0, and slot 1 stays null to mark an unused item.
            if (index >= count || out[index].sheet) continue;
            out[index] = {&sheet.name, &ref};
        }
    }
    return out;
}

// The readers and maps settings affect spreadsheets alone. A format value outside the cases gives
// an empty plan, not an error.
Result<std::vector<PartPlan>> plan(Package& package, DocFormat format, SheetReaders readers, CellMaps maps) {
    switch (format.value) {
        case DocFormat::Word: return word_plan(package);
        case DocFormat::Presentation: return presentation_plan(package);
        case DocFormat::Spreadsheet: return spreadsheet_plan(package, readers, maps);
        case DocFormat::OpenDocument: {
            const auto* vocabulary = &scan::opendocument_text();
            return std::vector<PartPlan>{{"content.xml", LocatorSpec::odf_content(), vocabulary},
                                         {"styles.xml", LocatorSpec::odf_styles(), vocabulary}};
        }
    }
    return std::vector<PartPlan>{};
}

Result<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells(std::string_view worksheet) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    SharedStringCellFinder finder(out);
    // Walks the worksheet with the finder alone, without building paragraphs. Cells come out in
    // document order, and a malformed sheet gives an error instead of a partial list.
    if (auto ok = scan::visit(worksheet, finder.visitor); !ok) return Unexpected(ok.error());
    return out;
}

Result<std::vector<std::string>> sheet_names(Package& package) {
    auto main = main_part(package);
    if (!main) return Unexpected(main.error());
    auto xml = package.read(*main);
    if (!xml) return Unexpected(xml.error());
    std::vector<std::string> out;
    // A missing main part gives an empty list, not an error.
    if (!*xml) return out;
    static constexpr Name kName[] = {{Ns::None, "name"}};
    auto rows = scan::attribute_rows(**xml, {Ns::Sheet, "sheet"}, kName);
    if (!rows) return Unexpected(rows.error());
    // Names are taken without following the relationship, so this list can also hold sheets that
    // the plan leaves out, such as chart sheets.
    for (auto& row : *rows)
        if (row[0]) out.push_back(std::move(*row[0]));
    return out;
}

}  // namespace format
}  // namespace ovisto::doc_translate
