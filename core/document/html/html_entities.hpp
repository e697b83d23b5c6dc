// The HTML named character references, as one table sorted by name (byte order).
#pragma once

#include <span>
#include <string_view>

namespace ovisto::document::html {

struct NamedReference {
    std::string_view name;  // as written after "&": "amp;", and the legacy "amp" without ";"
    std::string_view text;  // UTF-8; one or two code points
};

// All 2,231 names; generated data (scripts/gen_html_entities.py).
std::span<const NamedReference> named_references();

}  // namespace ovisto::document::html
