// core/workbook: the spreadsheet model; here the rules for sheet names and the renaming of
// sheet references inside formula text. Pure string work, no input or output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::workbook::names {

// Lower-cased old sheet name -> new sheet name, exactly as it is to be written.
using RenameMap = std::unordered_map<std::string, std::string>;

// Full Unicode lower-casing, the form rename maps are keyed by.
std::string lower(std::string_view text);

// A sheet name made from any text: forbidden characters (* / : ? [ \ ] and control
// characters) dropped, blanks and apostrophes trimmed, at most 31 characters; "history"
// in any case becomes empty. May be empty.
std::string clean(std::string_view text);

// The new text of one sheet span ("Sheet1" or "Sheet1:Sheet3"), quoted when a piece needs
// it; none when no piece is in the map.
std::optional<std::string> rename_span(std::string_view span, const RenameMap& renames);

// The formula with every sheet prefix naming a mapped sheet rewritten; none when nothing
// changed. String literals and references into other workbooks ("[1]Sheet1!A1") are kept.
std::optional<std::string> rename_references(std::string_view formula, const RenameMap& renames);

// Success, or why the candidate cannot name a sheet beside the existing names.
Status validate(std::string_view candidate, const std::vector<std::string>& existing);

}  // namespace ovisto::workbook::names
