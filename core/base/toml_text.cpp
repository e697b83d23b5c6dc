/*
 * Turns text and keys into TOML tokens, copying bytes from 0x80 up unchanged without checking that
 * they are valid UTF-8.
 */
#include "core/base/toml_text.hpp"

#include <cstdio>

namespace ovisto {

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test
        // below, so UTF-8 text would be escaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string toml_key(std::string_view key) {
    // An empty key must be quoted, and so must "a.b", whose bare dot would split it in two.
    bool bare = !key.empty();
    for (char c : key)
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-');
    return bare ? std::string(key) : toml_string(key);
}

}  // namespace ovisto
