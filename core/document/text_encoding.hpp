// How a text file was encoded, so that it can be written back the same way.
#pragma once

#include <cstdint>
#include <string>

namespace ovisto::document::text {

enum class LineEnding : std::uint8_t { Lf = 0, CrLf = 1, Cr = 2 };

struct TextEncoding {
    // The canonical name of a WHATWG encoding: "UTF-8", "UTF-16LE", "windows-1251"...
    std::string encoding = "UTF-8";
    LineEnding line_ending = LineEnding::Lf;
    // Whether the file began with the encoding's byte-order mark.
    bool bom = false;

    bool operator==(const TextEncoding&) const = default;
};

}  // namespace ovisto::document::text
