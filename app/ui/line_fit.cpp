#include "app/ui/line_fit.hpp"

#include <algorithm>
#include <utility>

namespace ovisto::desktop::ui {

namespace {

constexpr std::string_view kDots = "\u2026";

// The length of the UTF-8 sequence that starts at `s[i]` (a stray byte counts alone).
std::size_t sequence_length(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The longest start of `s` no wider than `width`, whole characters, at least one.
std::size_t fitting_prefix(std::string_view s, float width, const std::function<float(std::string_view)>& wide) {
    std::size_t end = 0;
    while (end < s.size()) {
        const std::size_t next = end + sequence_length(s, end);
        if (end > 0 && wide(s.substr(0, next)) > width) break;
        end = next;
    }
    return end;
}

}  // namespace

FittedLines fit_lines(std::string_view text, float width, std::size_t max_lines,
                      const std::function<float(std::string_view)>& wide) {
    max_lines = std::max<std::size_t>(max_lines, 1);
    std::vector<std::string> all;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\n') {
            if (text[at] == '\n' && !line.empty()) all.push_back(std::exchange(line, {}));
            ++at;
            continue;
        }
        std::size_t end = text.find_first_of(" \n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        at = end;
        if (!line.empty()) {
            const std::string joined = line + " " + std::string(word);
            if (wide(joined) <= width) {
                line = joined;
                continue;
            }
            all.push_back(std::exchange(line, {}));
        }
        // A word wider than the box goes on in pieces of whole characters.
        while (wide(word) > width) {
            const std::size_t n = fitting_prefix(word, width, wide);
            if (n >= word.size()) break;
            all.emplace_back(word.substr(0, n));
            word.remove_prefix(n);
        }
        line = std::string(word);
    }
    if (!line.empty()) all.push_back(std::move(line));

    FittedLines out;
    if (all.size() <= max_lines) {
        out.lines = std::move(all);
        return out;
    }
    out.cut = true;
    all.resize(max_lines);
    std::string& last = all.back();
    while (!last.empty() && wide(last + std::string(kDots)) > width) {
        // Back to the start of the character the cut went into.
        std::size_t start = last.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(last[start]) & 0xC0) == 0x80) --start;
        last.resize(start);
    }
    while (!last.empty() && last.back() == ' ') last.pop_back();
    last += kDots;
    out.lines = std::move(all);
    return out;
}

}  // namespace ovisto::desktop::ui
