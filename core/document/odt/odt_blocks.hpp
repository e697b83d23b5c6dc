// Helpers of the OpenDocument block reader that the writer uses too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/document/odt/odt_styles.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// The row elements of a table in order, each with whether it is a header row.
std::vector<std::pair<const xml::Element*, bool>> table_rows(const xml::Element& table, bool header);
// The table's child elements whose local name contains "column".
std::vector<const xml::Element*> column_elements(const xml::Element& table);
// The heading level (1 to 3) that an "h" element's attributes give.
std::uint8_t outline_level(const std::vector<xml::Attribute>& attrs);
// The name the writer gives a list style of these kinds: "ZqL" and one letter per level.
std::string generated_list_name(const ListKinds& kinds);

}  // namespace ovisto::document::odt
