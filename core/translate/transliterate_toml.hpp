// Reading and writing a Transliteration as a TOML table (inside translation history
// entries); apart from transliterate.hpp so that only its users pull in toml++.
#pragma once

#include <toml++/toml.h>

#include "core/base/error.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::translate {

// The keys "language" and "from", each the variant's stored name ("Karakalpak", "Cyrillic").
toml::table transliteration_table(const Transliteration& choice);
// Both keys required, exactly the stored names; other keys are ignored. Errors are Config
// errors naming the expected type, "struct Transliteration".
Result<Transliteration> read_transliteration(const toml::node& node);

}  // namespace ovisto::translate
