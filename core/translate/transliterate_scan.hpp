// What script conversion must leave alone, found before any table runs: web addresses,
// e-mail addresses and domain names; and the NFC form the tables' keys are written in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::transliterate {

// A byte range [begin, end) of a text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

// Web addresses (with a scheme, "mailto:" or starting "www."), e-mail addresses and bare
// domain names ending in a known top-level domain, in text order and not overlapping. One
// pass with a bounded look-back: linear in the text, whatever it holds.
std::vector<Span> address_spans(std::string_view text);

// Whether `label` ("uz", "COM") is a top-level domain a bare domain name may end with.
bool known_top_level_domain(std::string_view label);

// `text` in Unicode normalisation form C. Returns `text` itself when it is already in NFC
// (the usual case, found without copying), else a view of `scratch`. Bytes that are not
// UTF-8 are kept as they are; the text around them is normalised.
std::string_view to_nfc(std::string_view text, std::string& scratch);

}  // namespace ovisto::transliterate
