// A document's text as LibreOffice's text export shows it, for comparing what our readers
// found with what the office suite reads from the same file: white space collapsed to single
// spaces, note references as their numbers, list labels dropped from the export.
#pragma once

#include <regex>
#include <sstream>
#include <string>

#include "core/document/chars.hpp"
#include "core/document/model.hpp"

namespace ovisto::test {

// Runs of white space (and byte-order marks) become one space; none at either end.
inline std::string collapse(const std::string& text) {
    std::string out;
    bool space = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        char32_t c = document::chars::decode(text, at, &len);
        if (document::chars::is_white_space(c) || c == 0xFEFF) {
            space = !out.empty();
        } else {
            if (space) out.push_back(' ');
            space = false;
            out.append(text, at, len);
        }
        at += len;
    }
    return out;
}

// One paragraph's visible text and a line break: a note reference is the number LibreOffice
// prints, a kept object its own text.
inline void paragraph_text(const document::Paragraph& p, std::string& out) {
    for (const document::Run& r : p.runs) {
        if (r.note) {
            out += std::to_string(*r.note + 1);
        } else if (r.native) {
            out += r.native->text;
        } else if (r.is_text_run()) {
            out += r.text.str();
        }
    }
    out += "\n";
}

// LibreOffice's text export without the list labels it prints, collapsed.
inline std::string without_list_labels(const std::string& exported) {
    std::istringstream in(exported);
    static const std::regex label(R"(^\s*(\d+\.|\xE2\x80\xA2|\xE2\x97\xA6|\xE2\x96\xAA)\s+)");
    std::string out, line;
    while (std::getline(in, line)) out += std::regex_replace(line, label, "") + "\n";
    return collapse(out);
}

}  // namespace ovisto::test
