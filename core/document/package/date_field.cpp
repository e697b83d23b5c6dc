/*
 * Turns a Word DATE or TIME field into text for a given moment. field_instruction digs the
 * instruction out of a run's kept markup, date_field parses it, and date_text renders the result.
 * The last two both split the picture with date_parts, and date_field refuses pictures that
 * date_text has no numbers for, so a DateField should come from date_field before it is rendered.
 */
#include "core/document/package/date_field.hpp"

#include <time.h>

#include "core/base/ascii.hpp"
#include "core/document/package/package.hpp"

namespace ovisto::document::package {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether every letter of the picture is one whose number we give.
bool numbers_only(const std::vector<DatePart>& parts) {
    for (const DatePart& part : parts) {
        switch (part.letter) {
            case 0: break;
            case 'd':
            case 'M':
                // Three or more of these letters ask for a name, as in "ddd" or "MMMM"; one or two
                // ask for a number.
                if (part.count > 2) return false;
                break;
            case 'y':
            case 'h':
            case 'H':
            case 'm':
            case 's':
                break;
            // Refusing here matters because date_text would silently drop an unknown letter: a
            // letter's part carries no text.
            default: return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<DatePart>> date_parts(std::string_view picture) {
    std::vector<DatePart> out;
    auto text = [&](char c) {
        // Neighbouring literal characters share one part; a new one starts at the beginning or
        // after a letter run.
        if (out.empty() || out.back().letter != 0) out.emplace_back();
        out.back().text.push_back(c);
    };
    bool quoted = false;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (quoted || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            text(c);
        } else {
            // Case counts, since M is the month and m the minute. "d.MM.yyyy" gives d once, ".", M
            // twice, ".", y four times.
            std::size_t run = 1;
            while (i + run < picture.size() && picture[i + run] == c) ++run;
            out.push_back(DatePart{c, run, {}});
            i += run - 1;
        }
    }
    if (quoted) return std::nullopt;
    return out;
}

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
    // The first "\@" wins, because the loop breaks once it has read a picture.
    for (std::size_t i = end; i + 1 < instruction.size(); ++i) {
        if (instruction[i] != '\\' || instruction[i + 1] != '@') continue;
        std::size_t p = i + 2;
        while (p < instruction.size() && is_space(instruction[p])) ++p;
        if (p < instruction.size() && instruction[p] == '"') {
            const std::size_t close = instruction.find('"', p + 1);
            if (close == std::string_view::npos) return std::nullopt;
            out.picture = std::string(instruction.substr(p + 1, close - p - 1));
        } else {
            // An unquoted picture ends at white space. Nothing after "\@" leaves it empty, which
            // is refused below.
            std::size_t q = p;
            while (q < instruction.size() && !is_space(instruction[q])) ++q;
            out.picture = std::string(instruction.substr(p, q - p));
        }
        break;
    }
    const auto parts = date_parts(out.picture);
    if (out.picture.empty() || !parts || !numbers_only(*parts)) return std::nullopt;
    return out;
}

std::optional<std::string> field_instruction(const std::optional<Native>& wrapper) {
    // A cheap text search that spares most markup the parse.
    if (!wrapper || wrapper->format != DocFormat::Docx || wrapper->markup.find("fldSimple") == std::string::npos)
        return std::nullopt;
    const std::optional<xml::Element> chain = parse_native(wrapper, DocFormat::Docx, true);
    // Follows the first child element at each depth, as wrappers nest one inside the other;
    // siblings are not searched.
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
    auto number = [&](int value, std::size_t width) {
        std::string digits = std::to_string(value);
        // Width pads but does not cut: 7 at width 2 gives "07", 12 at width 1 stays "12".
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        out += digits;
    };
    for (const DatePart& part : date_parts(field.picture).value_or(std::vector<DatePart>{})) {
        const std::size_t width = part.count >= 2 ? 2 : 1;
        switch (part.letter) {
            case 'd': number(tm.tm_mday, width); break;
            case 'M': number(tm.tm_mon + 1, width); break;
            case 'y':
                // For 2005, "y" and "yy" give "05" and longer runs give "2005".
                if (part.count <= 2) number((tm.tm_year + 1900) % 100, 2);
                else number(tm.tm_year + 1900, 4);
                break;
            case 'H': number(tm.tm_hour, width); break;
            // Hours 0 and 12 both show as 12, and 15 shows as 3.
            case 'h': number(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, width); break;
            case 'm': number(tm.tm_min, width); break;
            case 's': number(tm.tm_sec, width); break;
            default: out += part.text;
        }
    }
    return out;
}

}  // namespace ovisto::document::package
