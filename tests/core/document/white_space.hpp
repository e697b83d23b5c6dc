// Text compared the way HTML shows it, for the reader tests that set our text beside another
// program's.
#pragma once

#include <string>
#include <string_view>

namespace ovisto::test {

// Runs of HTML white space as one space, none at the ends.
inline std::string collapsed(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace ovisto::test
