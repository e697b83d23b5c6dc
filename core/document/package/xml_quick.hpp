// The two readers behind xml::parse, apart, for the parser itself and for tests that hold one
// to the other. The quick reader builds the tree from plain UTF-8 XML in one pass and gives up
// (none) on anything else and on every fault; the general parser reads and judges everything
// and gives every fault its message. Both take the bytes with the byte-order mark taken off.
// When the quick reader gives up, the general parser reads the document again from the start,
// and a filter sees its tags again from the depth-0 one on.
#pragma once

#include <optional>
#include <string_view>

#include "core/document/package/xml.hpp"
#include "core/document/package/xml_view.hpp"

namespace ovisto::document::xml::detail {

std::optional<Element> parse_quick(std::string_view bytes, TreeFilter filter = {});
// The same reading into a view tree over `bytes`.
std::optional<ViewTree> parse_quick_view(std::string_view bytes);
Result<Element> parse_general(std::string_view bytes, TreeFilter filter = {});

}  // namespace ovisto::document::xml::detail
