// Document families and part plans: which family a file belongs to (by its extension), and
// which XML parts of an opened package carry translatable text, in which order, with which
// locator and vocabulary. The plan fixes the order of sections a user sees and the
// numbering of headers, footers, slides and notes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/package.hpp"
#include "core/doc_translate/scan.hpp"

namespace ovisto::doc_translate {

// The translator's document family (not the document model's DocFormat).
struct DocFormat {
    enum Value : std::uint8_t { Word, Presentation, Spreadsheet, OpenDocument };
    Value value = Word;

    constexpr DocFormat(Value v) : value(v) {}  // NOLINT: a family is its value

    // ASCII case ignored; legacy extensions give none.
    static std::optional<DocFormat> from_extension(std::string_view extension);
    // The text after the file name's last dot ("Report.DOCX" is Word; ".docx" has none).
    static std::optional<DocFormat> from_path(const std::filesystem::path& path);
    // The old binary formats the office suite converts first: doc, dot, ppt, pps, pot, xls, xlt.
    static std::optional<DocFormat> from_legacy_path(const std::filesystem::path& path);
    std::span<const std::string_view> extensions() const;
    std::span<const std::string_view> legacy_extensions() const;
    // "word", "presentation", "spreadsheet", "opendocument".
    std::string_view name() const;

    constexpr bool operator==(const DocFormat&) const = default;
};

namespace format {

// The shared-string cells the planning pass found in each worksheet, in workbook order, kept
// apart until a shared-strings reader asks for them: the locator of the general scan takes them
// as one map, a reader of a plain table looks its few items up without building that map.
struct SharedStringUses {
    struct Sheet {
        std::string name;
        std::vector<std::pair<std::uint64_t, std::string>> cells;  // (index, reference) in document order
    };
    // Where an index is first used; both null when no sheet uses it.
    struct Use {
        const std::string* sheet = nullptr;
        const std::string* reference = nullptr;
    };
    std::vector<Sheet> sheets;

    // Index -> (sheet name, reference) of its first use, the shared-strings locator's map.
    locate::SharedStringCells map() const;
    // The first use of each index below `count`, what map() answers for it.
    std::vector<Use> first_uses(std::size_t count) const;
};

struct PartPlan {
    std::string path;
    locate::LocatorSpec locator;
    const scan::Vocabulary* vocabulary = nullptr;
    // The part's bytes when planning has read them already (a workbook's sheets).
    std::optional<std::string> bytes = std::nullopt;
    // Its paragraphs when planning has scanned it already (a workbook's sheets, scanned in the
    // pass that finds their shared-string cells).
    std::optional<std::vector<scan::Scanned>> scanned = std::nullopt;
    // A shared-strings table planned under CellMaps::Deferred: the cells that use its items,
    // which its locator's map leaves out until the reader builds it.
    std::shared_ptr<const SharedStringUses> uses = nullptr;
};

// Which readers a workbook's worksheets and shared strings go through: the quick ones, which
// hand every part they cannot read as the general scan does to that scan, or the general scan
// alone (what the quick ones are compared with).
enum class SheetReaders : std::uint8_t { Quick, General };

// Whether a workbook's shared-strings entries carry the locator's map of shared-string cells, or
// the cells as each sheet gave them (PartPlan::uses), for a reader that may need no map.
enum class CellMaps : std::uint8_t { Built, Deferred };

Result<std::vector<PartPlan>> plan(package::Package& package, DocFormat format,
                                   SheetReaders readers = SheetReaders::Quick, CellMaps maps = CellMaps::Built);
// The target of the package's first "officeDocument" relationship.
Result<std::string> main_part(package::Package& package);
// Targets of one relationship kind, sorted by (part number, text), duplicates dropped.
std::vector<std::string> targets_of(const std::vector<package::Relationship>& relationships, std::string_view kind);
// The number at the end of a part name's stem: "ppt/slides/slide12.xml" is 12; none is 0.
std::uint64_t part_number(std::string_view name);
// The workbook's sheet names in workbook order.
Result<std::vector<std::string>> sheet_names(package::Package& package);
// (shared-string index, cell reference) of one worksheet's shared-string cells.
Result<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells(std::string_view worksheet);

}  // namespace format
}  // namespace ovisto::doc_translate
