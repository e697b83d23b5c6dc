// Word's fields of the date and time, worked out anew where a document is shown or saved in a
// format that keeps no Word field: the date is the day it is shown, not the day it was saved.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::document::package {

// A date field's instruction ("DATE" or "TIME", with an optional "\@" picture) parsed.
struct DateField {
    bool time = false;         // TIME rather than DATE
    std::string picture;       // Word's picture ("yyyy", "d.MM.yyyy", "HH:mm")
    bool operator==(const DateField&) const = default;
};

// A picture's parts: a run of one of its letters, or text shown as it stands (quoted, or
// neither a letter nor a quote).
struct DatePart {
    char letter = 0;  // 0 for text
    std::size_t count = 0;
    std::string text;
};
// None when a quote is left open.
std::optional<std::vector<DatePart>> date_parts(std::string_view picture);

// The field `instruction` names, when it is a date or time field whose picture has only numbers
// (names of months and days and AM/PM are the source's language, and stay as it wrote them).
std::optional<DateField> date_field(std::string_view instruction);
// The instruction of a Word simple field among a run's wrappers.
std::optional<std::string> field_instruction(const std::optional<Native>& wrapper);
// `field` shown at `now`, in local time.
std::string date_text(const DateField& field, std::chrono::system_clock::time_point now);

}  // namespace ovisto::document::package
