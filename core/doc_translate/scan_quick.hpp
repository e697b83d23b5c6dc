// Quick readers of a workbook's two large parts, over the workbook's quick tag walk: the
// shared-string cells of a worksheet and the plain texts of the shared-strings table, exactly
// as the general scan finds them. Each answers only for a part in the plain XML that walk reads
// and with nothing the general scan would make more of (a worksheet's inline strings, a shared
// string's runs or objects); otherwise it answers none and the caller takes the general scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovisto::doc_translate::scan_quick {

// (shared-string index, cell reference) of each cell of type "s" in document order, what
// format::shared_string_cells gives; none when the worksheet holds a paragraph element (an
// inline string) or needs the general reader.
// A large worksheet is walked in pieces side by side, one thread each.
std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells(std::string_view worksheet);
// The same walked in at most `pieces` pieces, whatever its size and the machine's cores;
// `kept` counts the pieces after the first that were kept (0 when walked in one piece).
std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells_in_pieces(
    std::string_view worksheet, std::size_t pieces, std::size_t* kept = nullptr);

// One item of the table that becomes a paragraph: its position among the items and its text.
struct SharedText {
    std::uint64_t index = 0;
    std::string text;  // unescaped
    bool operator==(const SharedText&) const = default;
};

// The items that become paragraphs, in order; none when an item holds anything but text
// elements and phonetic runs (rich text runs, objects, nested items) or the part needs the
// general reader.
// A large table is walked in pieces side by side, as a large worksheet is.
std::optional<std::vector<SharedText>> plain_shared_strings(std::string_view part);
// The same walked in at most `pieces` pieces, with `kept` as for the worksheet's.
std::optional<std::vector<SharedText>> plain_shared_strings_in_pieces(std::string_view part, std::size_t pieces,
                                                                      std::size_t* kept = nullptr);

}  // namespace ovisto::doc_translate::scan_quick
