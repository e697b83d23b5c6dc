// One translation run of a document: the chosen segments grouped into units (one per
// section, a slide with its notes), translated unit by unit with 1000 progress steps each
// and a cancellation check between units, put back by apply, and written beside the source
// under a name no other file has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/doc_translate/apply.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "core/doc_translate/engine.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::doc_translate {

using Selection = std::set<SegmentId>;
using Unit = std::vector<const DocSegment*>;

inline constexpr std::uint64_t kUnitSteps = 1000;

struct Edges {
    std::string_view leading;
    std::string_view core;
    std::string_view trailing;
};

// The chosen segments by unit, in the order each unit's section first had one; the notes
// of slide n join the unit of slide n.
std::vector<Unit> selected_units(const Extraction& extraction, const Selection& selection);

// A context for one unit: the run's token, and the unit's step reports mapped onto its
// 1000-step slice of the run (offset + 1000 × min(done, total) / total). Other reports pass.
JobContext unit_context(const JobContext& context, std::uint64_t offset, std::uint64_t total);

// Leading white space, the trimmed core, trailing white space (Unicode White_Space).
Edges split_edges(std::string_view text);

// (id, translated text) per segment of the unit, with each segment's own edges kept.
Result<std::vector<std::pair<SegmentId, std::string>>> translate_unit(const Unit& unit,
                                                                      const engine::SegmentTranslator& translator,
                                                                      const JobContext& context);

struct RunOutcome {
    std::filesystem::path output;  // the file written: `output`, else "name (2).ext"...
    TranslationReport report;
};

// Translates the selection of `source` (a modern package) into a new file beside it. When
// `prepared_sha256` is given, a source whose digest differs fails with "document changed
// since it was prepared" before anything is translated. Nothing is ever replaced: the
// output takes the first free name of `output`, "stem (2).ext", "stem (3).ext"...; a failed
// or cancelled run leaves no file behind.
Result<RunOutcome> translate_selected(const std::filesystem::path& source, const std::filesystem::path& output,
                                      const Selection& selection, const engine::SegmentTranslator& translator,
                                      const JobContext& context, std::string_view prepared_sha256 = {});

// "dir/report.kaa.docx" and 3 -> "dir/report.kaa (3).docx"; 1 gives the path itself.
std::filesystem::path numbered_name(const std::filesystem::path& path, std::uint32_t n);

// Writes `bytes` to a synced sibling temporary, then links it under the first free numbered
// name of `path`. `context.commit()` runs right before the name is taken; a cancel up to
// then, or any failure, removes the temporary.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                             const JobContext& context);

}  // namespace ovisto::doc_translate
