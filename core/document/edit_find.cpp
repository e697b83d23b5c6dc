#include "core/document/edit_find.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include <re2/re2.h>

#include "core/document/chars.hpp"
#include "core/document/edit_style.hpp"
#include "core/base/limits.hpp"

namespace ovisto::document::edit {

namespace {

enum class Lines { Multi, Single };

// RE2 measures its compiled program in instructions of eight bytes. Its own memory
// budget (the default, 8 MiB) also bounds the DFA cache that keeps matching fast.
constexpr std::size_t kRe2InstructionBytes = 8;
constexpr int kMaxInstructions = static_cast<int>(limits::kFindProgramMaxBytes / kRe2InstructionBytes);

// RE2's \w, \d and \s know only ASCII, so "\w+" would find no Cyrillic word. They
// are rewritten to the Unicode classes users expect (outside brackets all six; inside
// brackets the positive three, as a negated class cannot join a bracket). \b stays
// ASCII: RE2 has no Unicode word boundary.
std::string unicode_classes(std::string_view pattern) {
    static constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}";
    static constexpr std::string_view kDigit = "\\p{Nd}";
    static constexpr std::string_view kSpace = "\\t\\n\\v\\f\\r \\x{85}\\p{Z}";
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    bool quoted = false;  // inside \Q...\E
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (quoted) {
            if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'E') {
                quoted = false;
                out += "\\E";
                ++i;
            } else {
                out.push_back(c);
            }
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            char e = pattern[i + 1];
            ++i;
            std::string_view set;
            bool negated = e == 'W' || e == 'D' || e == 'S';
            switch (e) {
                case 'w':
                case 'W':
                    set = kWord;
                    break;
                case 'd':
                case 'D':
                    set = kDigit;
                    break;
                case 's':
                case 'S':
                    set = kSpace;
                    break;
                case 'Q':
                    quoted = true;
                    break;
                default:
                    break;
            }
            if (set.empty() || (in_class && negated)) {
                out.push_back('\\');
                out.push_back(e);
            } else if (in_class) {
                out += set;
            } else {
                out += negated ? "[^" : "[";
                out += set;
                out += "]";
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out.push_back(c);
            // A "]" right after "[" or "[^" is a member, not the end.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
            continue;
        }
        if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            // A POSIX class such as [:alpha:] inside brackets.
            std::size_t close = pattern.find(":]", i + 2);
            if (close != std::string_view::npos) {
                out.append(pattern.substr(i, close + 2 - i));
                i = close + 1;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out.push_back(c);
    }
    return out;
}

std::unique_ptr<RE2> compile(std::string_view pattern, const SearchOptions& options, Lines lines) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingUTF8);
    o.set_case_sensitive(options.match_case);
    o.set_log_errors(false);
    std::string source = options.regex ? unicode_classes(pattern)
                                       : RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()));
    if (lines == Lines::Multi) source.insert(0, "(?m)");
    auto re = std::make_unique<RE2>(source, o);
    if (!re->ok() || re->ProgramSize() > kMaxInstructions) return nullptr;
    return re;
}

// Sorted byte offsets of every character, with the byte length at the end.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

// Characters before byte offsets asked for in increasing order.
class CharCounter {
public:
    explicit CharCounter(std::string_view text) : text_(text) {}
    std::size_t at(std::size_t byte) {
        if (byte < byte_) byte_ = 0, chars_ = 0;  // out of order: start again
        const std::size_t end = std::min(byte, text_.size());
        for (; byte_ < end; ++byte_)
            if ((static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80) ++chars_;
        return chars_;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0, chars_ = 0;
};

std::size_t to_char(const std::vector<std::size_t>& starts, std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), byte) - starts.begin());
}

std::vector<Range> find_compiled(std::string_view text, const RE2& re, const SearchOptions& options) {
    std::vector<Range> bytes;
    re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    re2::StringPiece m;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
        std::size_t b = static_cast<std::size_t>(m.data() - text.data());
        std::size_t e = b + m.size();
        if (e > b) {
            bytes.push_back({b, e});
            pos = e;
        } else {
            // Empty matches are dropped; go on after the next character.
            std::size_t len = 1;
            chars::decode(text, b, &len);
            pos = b + std::max<std::size_t>(len, 1);
        }
    }
    if (bytes.empty()) return {};
    // The matches are in order, so one walk over the text counts the characters before each
    // (a table of every character's offset would cost eight bytes per byte of text).
    CharCounter count(text);
    std::vector<Range> out;
    out.reserve(bytes.size());
    for (const auto& r : bytes) {
        Range c{count.at(r.start), count.at(r.end)};
        if (options.whole_word) {
            std::size_t before = r.start;
            while (before > 0 && (static_cast<unsigned char>(text[--before]) & 0xC0) == 0x80) {
            }
            bool word_before = r.start > 0 && chars::is_word_char(chars::decode(text, before));
            bool word_after = r.end < text.size() && chars::is_word_char(chars::decode(text, r.end));
            if (word_before || word_after) continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string_view char_slice(std::string_view text, Range r) {
    if (r.end <= r.start) return {};
    std::size_t b = chars::byte_offset(text, r.start);
    std::size_t e = b + chars::byte_offset(text.substr(b), r.end - r.start);
    return text.substr(b, e - b);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of group `name` (a number when all digits); empty when it does not exist
// or took no part.
std::string_view group(const RE2& re, std::span<const re2::StringPiece> groups, std::string_view name) {
    std::optional<std::size_t> index;
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::size_t n = 0;
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (ec == std::errc() && ptr == name.data() + name.size()) index = n;
    } else {
        const auto& named = re.NamedCapturingGroups();
        if (auto it = named.find(std::string(name)); it != named.end())
            index = static_cast<std::size_t>(it->second);
    }
    if (!index || *index >= groups.size() || groups[*index].data() == nullptr) return {};
    return {groups[*index].data(), groups[*index].size()};
}

std::string expand(const RE2& re, std::span<const re2::StringPiece> groups, std::string_view replacement) {
    std::string out;
    out.reserve(replacement.size());
    std::size_t i = 0;
    while (i < replacement.size()) {
        char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        char next = replacement[i + 1];
        if (next == '$') {
            out.push_back('$');
            i += 2;
        } else if (next == '{') {
            std::size_t close = replacement.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) {
                out.push_back('$');
                ++i;
            } else {
                out += group(re, groups, replacement.substr(i + 2, close - i - 2));
                i = close + 1;
            }
        } else if (is_name_char(next)) {
            std::size_t end = i + 1;
            while (end < replacement.size() && is_name_char(replacement[end])) ++end;
            out += group(re, groups, replacement.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out.push_back('$');
            ++i;
        }
    }
    return out;
}

std::string expand_with(const RE2* single_line, std::string_view text, Range match,
                        std::string_view replacement, const SearchOptions& options) {
    if (!options.regex || single_line == nullptr) return std::string(replacement);
    std::string_view matched = char_slice(text, match);
    int n = single_line->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
    re2::StringPiece input(matched.data(), matched.size());
    if (!single_line->Match(input, 0, matched.size(), RE2::UNANCHORED, groups.data(), n))
        return std::string(replacement);
    return expand(*single_line, groups, replacement);
}

}  // namespace

std::vector<Range> find_with(std::string_view text, std::string_view pattern, const SearchOptions& options) {
    if (pattern.empty()) return {};
    auto re = compile(pattern, options, Lines::Multi);
    if (!re) return {};
    return find_compiled(text, *re, options);
}

bool is_valid_pattern(std::string_view pattern, const SearchOptions& options) {
    if (!options.regex) return true;
    return compile(pattern, options, Lines::Multi) != nullptr;
}

std::string expand_replacement(std::string_view text, Range match, std::string_view pattern,
                               std::string_view replacement, const SearchOptions& options) {
    if (!options.regex) return std::string(replacement);
    auto re = compile(pattern, options, Lines::Single);
    return expand_with(re.get(), text, match, replacement, options);
}

std::size_t replace_all_with(Flow& flow, std::string_view pattern, std::string_view replacement,
                             const SearchOptions& options, std::vector<Replaced>* replaced) {
    std::string text = flow_text(flow);
    std::vector<Range> matches = find_with(text, pattern, options);
    if (matches.empty()) return 0;
    if (replaced) replaced->resize(matches.size());
    // One compilation for every match instead of one per expansion.
    std::unique_ptr<RE2> single_line;
    if (options.regex) single_line = compile(pattern, options, Lines::Single);
    // Matches are replaced from the last to the first, and a replacement changes only
    // its own paragraph from the match on and the paragraphs after it. So every
    // position an earlier match needs is still where the untouched flow had it, and
    // one table of paragraph starts replaces a walk of the flow per match.
    std::vector<std::size_t> starts;
    starts.reserve(flow.size());
    std::size_t g = 0;
    for (const auto& p : flow) {
        starts.push_back(g);
        g += p.char_len() + 1;
    }
    auto locate_fast = [&](std::size_t position) {
        auto it = std::upper_bound(starts.begin(), starts.end(), position);
        auto k = static_cast<std::size_t>(it - starts.begin()) - 1;
        return Location{k, position - starts[k]};
    };
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        Location first = locate_fast(it->start + 1);
        RunStyle style = detail::style_in(flow[first.paragraph], first.offset);
        std::string fresh = expand_with(single_line.get(), text, *it, replacement, options);
        Location a = locate_fast(it->start);
        detail::delete_between(flow, a, locate_fast(it->end));
        detail::insert_at(flow, a, it->start, fresh, style);
        if (replaced) (*replaced)[static_cast<std::size_t>(matches.rend() - it) - 1] = {*it, chars::count(fresh)};
    }
    return matches.size();
}

Range follow_replacements(Range range, std::span<const Replaced> replaced) {
    // `shift` is what the matches wholly before a position added or took away.
    auto place = [&](std::size_t at, bool& cut, std::size_t& cut_at) {
        std::ptrdiff_t shift = 0;
        for (const Replaced& r : replaced) {
            if (r.was.start >= at) break;
            if (r.was.end > at) {
                cut = true;
                cut_at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.was.start) + shift);
                return cut_at;
            }
            shift += static_cast<std::ptrdiff_t>(r.length) - static_cast<std::ptrdiff_t>(r.was.end - r.was.start);
        }
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
    };
    bool cut = false;
    std::size_t cut_at = 0;
    const std::size_t start = place(range.start, cut, cut_at);
    if (cut) return {cut_at, cut_at};
    const std::size_t end = place(range.end, cut, cut_at);
    if (cut) return {cut_at, cut_at};
    return {start, end};
}

std::vector<Range> char_ranges(std::string_view text, std::span<const Range> byte_ranges) {
    std::vector<std::size_t> starts = char_starts(text);
    std::vector<Range> out;
    out.reserve(byte_ranges.size());
    for (const auto& r : byte_ranges) out.push_back({to_char(starts, r.start), to_char(starts, r.end)});
    return out;
}

}  // namespace ovisto::document::edit
