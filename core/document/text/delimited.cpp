/*
 * Splits delimited text in one pass over its characters, collecting bytes into a field, fields
 * into a row and rows into the result. A quoted flag decides whether delimiters and line ends
 * separate or are plain text.
 */
#include "core/document/text/delimited.hpp"

#include "core/document/chars.hpp"

namespace ovisto::document::delimited {

std::vector<std::vector<std::string>> rows(std::string_view text, char32_t delimiter, std::size_t limit) {
    std::vector<std::vector<std::string>> out;
    // Needed up front, since the limit is otherwise tested only after a row has been added.
    if (limit == 0) return out;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1;
        char32_t c = chars::decode(text, at, &len);
        std::string_view raw = text.substr(at, len);
        at += len;
        if (quoted) {
            if (c != U'"') {
                field += raw;
                continue;
            }
            if (at >= text.size()) break;  // the closing mark ends the input
            std::size_t next_len = 1;
            // Two marks inside quotes stand for one: "b ""x""" reads as b "x".
            if (chars::decode(text, at, &next_len) == U'"') {
                field.push_back('"');
                at += next_len;
                continue;
            }
            quoted = false;
            continue;  // the next character is read outside quotes
        }
        if (c == U'"') {
            quoted = true;
        } else if (c == delimiter) {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == U'\r') {
            // dropped outside quotes, so CR LF lines read like LF lines
        } else if (c == U'\n') {
            row.push_back(std::move(field));
            field.clear();
            out.push_back(std::move(row));
            row.clear();
            if (out.size() >= limit) return out;
        } else {
            field += raw;
        }
    }
    // Adds a last line that has no line end. Text ending in a line feed gains no extra row, while
    // "a," still gives two fields, the second empty.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace ovisto::document::delimited
