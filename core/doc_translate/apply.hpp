// Writing a translated document: the source bytes analysed again (the same bytes number
// their paragraphs the same way), every translation restored into the runs of its
// paragraph, translated sheet names carried through the workbook, and a new package in
// which every untouched entry is the source's own.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "core/base/error.hpp"
#include "core/doc_translate/doc_translate.hpp"

namespace ovisto::doc_translate {

using Translations = std::map<SegmentId, std::string>;

// The new package bytes and the report. `bytes` are only read.
Result<std::pair<std::string, TranslationReport>> apply(const std::string& bytes, DocFormat format,
                                                        const Translations& translations,
                                                        format::SheetReaders readers = format::SheetReaders::Quick);
// The same over the package opened over those bytes and its analysis.
Result<std::pair<std::string, TranslationReport>> apply(package::Package& package, const Analysis& analysis,
                                                        const Translations& translations);

}  // namespace ovisto::doc_translate
