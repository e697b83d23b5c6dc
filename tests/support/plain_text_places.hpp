// Where a text loop that passes over plain text eight or sixteen bytes at a time is to find a
// character that needs care: at every character boundary of the first 34 bytes of a stretch of
// ASCII and of one of two-byte characters.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ovisto::test {

// The plain ASCII stretch the places are in first.
inline const std::string kPlainAscii = "abcdefghijklmnopqrstuvw ";

// Each place as the text before it and the text after it.
inline std::vector<std::pair<std::string, std::string>> plain_text_places() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& plain : {kPlainAscii, std::string("абвгдежзийклмнопрстуфхцчшщ ")}) {
        for (std::size_t at = 0; at <= 34 && at < plain.size(); ++at) {
            if ((static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80) continue;
            out.emplace_back(plain.substr(0, at), plain.substr(at));
        }
    }
    return out;
}

}  // namespace ovisto::test
