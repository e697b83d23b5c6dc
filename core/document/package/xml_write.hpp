// The serialiser's start tag, apart, for a writer that hands its markup over between elements
// (a large part written in pieces) and must write every tag as xml::serialize does.
#pragma once

#include <string>

#include "core/document/package/xml.hpp"

namespace ovisto::document::xml {

// "<", the name and the attributes, escaped as Element::write escapes them; not the tag's end.
void write_start_tag(const Element& e, std::string& out);

}  // namespace ovisto::document::xml
