// Translated sheet names carried through a workbook: the renames that can be applied, and
// every part that can name a sheet (formulas, defined names, validations, hyperlinks, pivot
// caches, the document properties) rewritten by splicing, so the workbook computes the same.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/xml.hpp"
#include "core/workbook/names.hpp"

namespace ovisto::doc_translate::sheets {

using Renames = workbook::names::RenameMap;
using Escape = void (*)(std::string_view text, std::string& out);

struct Decided {
    Renames renames;
    std::uint64_t translated = 0;  // sheet names that had a translation, applied or not
};

// The renames of the translated names, in workbook order: a name that cleans to nothing,
// equals the old name or collides (ignoring case) with another sheet keeps the old one.
Decided decide(const std::vector<std::pair<std::uint32_t, std::string>>& sheet_list,
               const std::map<std::uint32_t, std::string>& translations);

// The entries ("xl/....xml" and "docProps/app.xml") that can name a sheet, in the given order.
std::vector<std::string> affected_parts(const std::vector<std::string>& names);

// The part with every sheet name it holds renamed; none when nothing changes. The workbook
// code's rename pass does the formulas, defined names, hyperlinks and pivot sources; the
// translator adds the sheet list's names and the document properties' titles (lpstr).
Result<std::optional<std::string>> rewrite(std::string_view part, const Renames& renames);

// '&', '<', '>', '\'' and '"' escaped.
void escape_attribute_into(std::string_view text, std::string& out);

}  // namespace ovisto::doc_translate::sheets
