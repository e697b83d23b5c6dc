// A stable text dump of a document, one line per paragraph, run group or block, so
// that reader and writer tests compare structure at a glance.
#pragma once

#include <string>

#include "core/document/model.hpp"

namespace ovisto::document {

// Paragraph lines: "P <role>[ list=<kind><level>][ align=<a>]..." then one indented
// line per run: the text in quotes, then its formatting and references. Tables nest
// rows ("R") and cells ("C"); other blocks are "PAGEBREAK", "RULE", "NATIVE". The
// section, notes, comments and images follow the body.
std::string dump(const Document& document);
std::string dump(const Paragraph& paragraph, int indent = 0);

}  // namespace ovisto::document
