#include "core/document/package/date_field.hpp"

#include <time.h>

#include "core/base/ascii.hpp"
#include "core/document/package/package.hpp"

namespace ovisto::document::package {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether every letter of the picture is one whose number we give.
bool numbers_only(std::string_view picture) {
    bool quoted = false;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        switch (c) {
            case 'd':
            case 'M':
                if (run > 2) return false;
                break;
            case 'y':
            case 'h':
            case 'H':
            case 'm':
            case 's':
                break;
            default:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
        }
        i += run - 1;
    }
    return !quoted;
}

}  // namespace

std::optional<DateField> date_field(std::string_view instruction) {
    std::size_t at = 0;
    while (at < instruction.size() && is_space(instruction[at])) ++at;
    std::size_t end = at;
    while (end < instruction.size() && !is_space(instruction[end])) ++end;
    const std::string_view word = instruction.substr(at, end - at);
    DateField out;
    if (equal_ignoring_ascii_case(word, "TIME")) {
        out.time = true;
    } else if (!equal_ignoring_ascii_case(word, "DATE")) {
        return std::nullopt;
    }
    // Word's own pictures where the field names none.
    out.picture = out.time ? "H:mm" : "M/d/yyyy";
    for (std::size_t i = end; i + 1 < instruction.size(); ++i) {
        if (instruction[i] != '\\' || instruction[i + 1] != '@') continue;
        std::size_t p = i + 2;
        while (p < instruction.size() && is_space(instruction[p])) ++p;
        if (p < instruction.size() && instruction[p] == '"') {
            const std::size_t close = instruction.find('"', p + 1);
            if (close == std::string_view::npos) return std::nullopt;
            out.picture = std::string(instruction.substr(p + 1, close - p - 1));
        } else {
            std::size_t q = p;
            while (q < instruction.size() && !is_space(instruction[q])) ++q;
            out.picture = std::string(instruction.substr(p, q - p));
        }
        break;
    }
    if (out.picture.empty() || !numbers_only(out.picture)) return std::nullopt;
    return out;
}

std::optional<std::string> field_instruction(const std::optional<Native>& wrapper) {
    if (!wrapper || wrapper->format != DocFormat::Docx || wrapper->markup.find("fldSimple") == std::string::npos)
        return std::nullopt;
    const std::optional<xml::Element> chain = parse_native(wrapper, DocFormat::Docx, true);
    for (const xml::Element* e = chain ? &*chain : nullptr; e;) {
        if (e->is("fldSimple")) {
            if (auto instr = e->attr("instr")) return std::string(*instr);
            return std::nullopt;
        }
        auto children = e->elements();
        e = children.empty() ? nullptr : &*children.begin();
    }
    return std::nullopt;
}

std::string date_text(const DateField& field, std::chrono::system_clock::time_point now) {
    const time_t t = std::chrono::system_clock::to_time_t(now);
    struct tm tm {};
    localtime_r(&t, &tm);
    std::string out;
    const std::string_view picture = field.picture;
    auto number = [&](int value, std::size_t width) {
        std::string digits = std::to_string(value);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        out += digits;
    };
    bool quoted = false;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            out.push_back(c);
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        const std::size_t width = run >= 2 ? 2 : 1;
        switch (c) {
            case 'd': number(tm.tm_mday, width); break;
            case 'M': number(tm.tm_mon + 1, width); break;
            case 'y':
                if (run <= 2) number((tm.tm_year + 1900) % 100, 2);
                else number(tm.tm_year + 1900, 4);
                break;
            case 'H': number(tm.tm_hour, width); break;
            case 'h': number(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, width); break;
            case 'm': number(tm.tm_min, width); break;
            case 's': number(tm.tm_sec, width); break;
            default: out.append(run, c);
        }
        i += run - 1;
    }
    return out;
}

}  // namespace ovisto::document::package
