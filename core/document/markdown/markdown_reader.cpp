// Markdown to the document model. `Reader` sorts lines into blocks and gathers the lines of
// a paragraph; `Inline` turns one paragraph's text into styled runs. Reading never fails:
// what is not recognised stays text.
//
// Every search ahead that a construct needs (an emphasis closer, a backtick run, the links of
// the paragraph) is answered from tables made once per paragraph, and a link's destination is
// looked for within a bounded window, so a paragraph is read in time linear in its length
// whatever it holds.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/base/ascii.hpp"
#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/html/html.hpp"
#include "core/document/image_info.hpp"
#include "core/document/markdown/markdown.hpp"

namespace ovisto::document::markdown {

namespace {

constexpr std::string_view kLineBreak = "\xE2\x80\xA8";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Leading indentation in columns: a space counts 1, a tab 4.
std::size_t indent_of(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if (c == ' ')
            n += 1;
        else if (c == '\t')
            n += 4;
        else
            break;
    }
    return n;
}

bool has_whitespace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return is_space(c); });
}

bool is_ascii_punct(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The first whitespace-separated word.
std::string_view first_word(std::string_view s) {
    s = trim_start(s);
    std::size_t n = 0;
    while (n < s.size() && !is_space(s[n])) ++n;
    return s.substr(0, n);
}

bool all_of_char(std::string_view s, char c) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// One or more "-", optionally between runs of ":".
bool is_delimiter_cell(std::string_view cell) {
    std::size_t i = 0;
    while (i < cell.size() && cell[i] == ':') ++i;
    std::size_t dashes = 0;
    while (i < cell.size() && cell[i] == '-') ++i, ++dashes;
    while (i < cell.size() && cell[i] == ':') ++i;
    return dashes > 0 && i == cell.size();
}

// The length of an autolink ("<scheme:...>", "<name@host>") or an inline HTML tag ("<a href=...>",
// "</a>", "<!-- ... -->") at the start of `s`, or 0. Both are kept as literal text, so nothing
// inside them is read as emphasis, an escape or a code span.
// Only the first kAngleWindow bytes are looked at, so a paragraph of unclosed "<" is still read
// in linear time; a longer tag is read as ordinary text.
constexpr std::size_t kAngleWindow = 1024;
std::size_t angle_literal(std::string_view s, bool tags_only = false) {
    s = s.substr(0, kAngleWindow);
    if (s.size() < 3 || s[0] != '<') return 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // An autolink: a scheme of 2 to 32 characters, ":", then no white space, "<" or ">".
    if (alpha(s[1]) && !tags_only) {
        std::size_t i = 2;
        auto scheme = [&](char c) { return alpha(c) || digit(c) || c == '+' || c == '.' || c == '-'; };
        while (i < s.size() && i < 34 && scheme(s[i])) ++i;
        if (i >= 3 && i < s.size() && s[i] == ':') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '>' && s[j] != '<' && !is_space(s[j])) ++j;
            if (j < s.size() && s[j] == '>') return j + 1;
        }
        const std::size_t gt = s.find('>');
        const std::size_t at = s.find('@');
        if (gt != std::string_view::npos && at != std::string_view::npos && at < gt &&
            s.substr(1, gt - 1).find_first_of(" \t\n<\\") == std::string_view::npos)
            return gt + 1;
    }
    if (s.starts_with("<!--") && !tags_only) {
        const std::size_t end = s.find("-->", 4);
        return end == std::string_view::npos ? 0 : end + 3;
    }
    // A tag: "<" or "</", a name, attributes (a name, optionally "=" and a quoted or bare value)
    // after white space, optional "/", ">".
    std::size_t i = 1;
    const bool closing = s[i] == '/';
    if (closing) ++i;
    if (i >= s.size() || !alpha(s[i])) return 0;
    while (i < s.size() && (alpha(s[i]) || digit(s[i]) || s[i] == '-')) ++i;
    for (;;) {
        const std::size_t before = i;
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) return 0;
        if (s[i] == '>') return i + 1;
        if (!closing && s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') return i + 2;
        if (closing || i == before) return 0;
        if (!(alpha(s[i]) || s[i] == '_' || s[i] == ':')) return 0;
        auto name = [&](char c) {
            return alpha(c) || digit(c) || std::string_view("_.:-").find(c) != std::string_view::npos;
        };
        while (i < s.size() && name(s[i])) ++i;
        std::size_t k = i;
        while (k < s.size() && is_space(s[k])) ++k;
        if (k < s.size() && s[k] == '=') {
            ++k;
            while (k < s.size() && is_space(s[k])) ++k;
            if (k >= s.size()) return 0;
            if (s[k] == '"' || s[k] == '\'') {
                const std::size_t end = s.find(s[k], k + 1);
                if (end == std::string_view::npos) return 0;
                i = end + 1;
            } else {
                const std::size_t start = k;
                auto bare = [&](char c) {
                    return !is_space(c) && std::string_view("\"'=<>`").find(c) == std::string_view::npos;
                };
                while (k < s.size() && bare(s[k])) ++k;
                if (k == start) return 0;
                i = k;
            }
        }
    }
}

// The end marker of the raw HTML block a line opens ("</pre>", "-->"; empty: the block ends at
// a blank line), or none when the line opens no HTML block. Only blocks that may interrupt a
// paragraph are known: a script, style, pre or textarea element, a comment, and a line that
// starts with a block-level tag.
std::optional<std::string_view> html_block_end(std::string_view trimmed) {
    if (!trimmed.starts_with('<')) return std::nullopt;
    const std::string lower = ascii_lower(trimmed.substr(0, 16));
    for (std::string_view raw : {"pre", "script", "style", "textarea"}) {
        const std::string open = "<" + std::string(raw);
        if (lower.starts_with(open) && (lower.size() == open.size() || lower[open.size()] == '>' ||
                                        is_space(lower[open.size()]))) {
            static const std::string_view ends[] = {"</pre>", "</script>", "</style>", "</textarea>"};
            return raw == "pre" ? ends[0] : raw == "script" ? ends[1] : raw == "style" ? ends[2] : ends[3];
        }
    }
    if (lower.starts_with("<!--")) return std::string_view("-->");
    static const std::string_view kBlockTags[] = {
        "address", "article", "aside", "blockquote", "body", "center", "details", "dialog", "dd", "div",
        "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
        "h6", "header", "hr", "html", "li", "main", "nav", "ol", "p", "section", "summary", "table",
        "tbody", "td", "tfoot", "th", "thead", "tr", "ul"};
    std::size_t at = lower.starts_with("</") ? 2 : 1;
    std::size_t end = at;
    auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    while (end < lower.size() && name_char(lower[end])) ++end;
    const std::string_view name = std::string_view(lower).substr(at, end - at);
    const bool ends_name = end >= lower.size() || is_space(lower[end]) || lower[end] == '>' ||
                           lower.compare(end, 2, "/>") == 0;
    if (!ends_name || name.empty()) return std::nullopt;
    for (std::string_view t : kBlockTags)
        if (t == name) return std::string_view();
    return std::nullopt;
}

// --- inline

struct LinkEnd {
    std::optional<Symbol> saved;
    std::size_t close = 0;  // the "]" of the link text
    std::size_t after = 0;  // just after the ")"
    std::size_t start = 0;  // the "[" of the link text
};

struct Bracketed {
    std::size_t close = 0;
    std::size_t after = 0;
    std::string_view url;
    bool angle = false;  // the address was written in angle brackets
};

class Inline {
public:
    Inline(std::string_view text, Paragraph& paragraph, std::vector<Image>& images, html::NoteLabels& labels)
        : text_(text), paragraph_(paragraph), images_(images), labels_(labels) {}

    void parse();

private:
    // `close_only`: the delimiter may close an opener but opens none.
    bool toggle(int style, std::string_view delimiter, bool underscore, bool close_only = false);
    // The inline link or image whose text opens with the "[" at `open`, if there is one.
    const Bracketed* link_at(std::size_t open);
    void find_links();
    std::optional<Bracketed> destination(std::size_t close);
    // Past the code span whose opening backticks start at `at`, or kNone when they open none.
    std::size_t code_span_end(std::size_t at);
    // Text in the current style; never into an open delimiter's run, which a closer empties,
    // nor into a matched range, whose runs keep their style.
    // A line end between the paragraph's lines is a space of its text.
    void push(std::string_view s) {
        std::string spaced;
        if (s.find('\n') != std::string_view::npos) {
            spaced.assign(s);
            std::replace(spaced.begin(), spaced.end(), '\n', ' ');
            s = spaced;
        }
        if (!s.empty() && paragraph_.runs.size() == delimiter_run_ + 1) {
            paragraph_.runs.push_back(Run::from_text(std::string(s), style_));
        } else {
            paragraph_.push_text(s, style_);
        }
    }
    std::optional<char32_t> char_before(std::size_t at) const;
    std::optional<char32_t> char_at(std::size_t at) const;
    // The first position >= from where `needle` starts, or kNone.
    std::size_t next_of(std::vector<std::size_t>& table, std::string_view needle, std::size_t from);
    std::size_t last_closer(std::string_view delimiter);
    void code_span();
    void image();
    bool tag();

    std::string_view text_;
    std::size_t pos_ = 0;
    RunStyle style_;
    std::vector<LinkEnd> links_;
    Paragraph& paragraph_;
    std::vector<Image>& images_;
    html::NoteLabels& labels_;
    // Lazily built search tables.
    std::vector<std::size_t> next_bracket_;
    std::unordered_map<std::size_t, Bracketed> links_at_;
    bool links_found_ = false;
    std::vector<std::uint32_t> ticks_;  // backticks in a row from each position
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> tick_runs_;  // starts of whole runs, by length
    // Emphasis, CommonMark's way within one flag per style: each style keeps a stack of open
    // delimiters, each waiting as a text run of its own. A closer matches the nearest opener
    // of its character; its run is emptied, and the runs since it are a matched range, kept
    // in the style whatever happens to openers around them. An opener no closer matches is
    // text, and what followed it loses the style but for matched ranges.
    struct Opener {
        std::size_t run = kNone;
        std::size_t end = 0;     // the text position just past the delimiter
        std::size_t length = 0;  // of the whole run of the delimiter's character
        char mark = 0;
        bool both = false;       // the run could close as well as open
    };
    struct Range {
        std::size_t from, to;  // runs [from, to)
    };
    std::vector<Opener> openers_[3];
    std::vector<Range> matched_[3];
    bool had_opener_ = false;
    std::size_t delimiter_run_ = kNone;  // the last opener's run, or the last run of a matched range
    static constexpr bool RunStyle::*kStyles[3] = {&RunStyle::bold, &RunStyle::italic, &RunStyle::strike};
    // Takes the openers of `style` from `index` up off its stack; when none stays below them,
    // the runs after the lowest lose the style, but for matched ranges.
    void drop_openers(int style, std::size_t index);
    void close_unmatched();
    std::size_t closers_[5] = {kNone - 1, kNone - 1, kNone - 1, kNone - 1, kNone - 1};
};

std::optional<char32_t> Inline::char_before(std::size_t at) const {
    if (at == 0) return std::nullopt;
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    return chars::decode(text_, start);
}

std::optional<char32_t> Inline::char_at(std::size_t at) const {
    if (at >= text_.size()) return std::nullopt;
    return chars::decode(text_, at);
}

std::size_t Inline::next_of(std::vector<std::size_t>& table, std::string_view needle, std::size_t from) {
    if (table.empty()) {
        table.assign(text_.size() + 1, kNone);
        for (std::size_t i = text_.size(); i-- > 0;)
            table[i] = text_.compare(i, needle.size(), needle) == 0 ? i : table[i + 1];
    }
    return from < table.size() ? table[from] : kNone;
}

// The last start of `delimiter` whose preceding character is not white space: an opener has
// a possible closer exactly when that start lies beyond the opener.
std::size_t Inline::last_closer(std::string_view delimiter) {
    const std::size_t slot = delimiter == "**" ? 0 : delimiter == "__" ? 1 : delimiter == "*" ? 2 : delimiter == "_" ? 3 : 4;
    if (closers_[slot] != kNone - 1) return closers_[slot];
    std::size_t found = kNone;
    for (std::size_t q = text_.size(); q-- > 1;) {
        if (text_.compare(q, delimiter.size(), delimiter) != 0) continue;
        auto before = char_before(q);
        if (before && !chars::is_white_space(*before)) {
            found = q;
            break;
        }
    }
    closers_[slot] = found;
    return found;
}

bool Inline::toggle(int style, std::string_view delimiter, bool underscore, bool close_only) {
    if (text_.compare(pos_, delimiter.size(), delimiter) != 0) return false;
    // Flanking is decided by the characters around the whole run of the delimiter's
    // character: the second "*" of " **b" is no closer. A very long run is looked into only
    // so far.
    const char mark = delimiter.front();
    std::size_t first = pos_;
    while (first > 0 && text_[first - 1] == mark && pos_ - first < 64) --first;
    std::size_t last = pos_ + delimiter.size();
    while (last < text_.size() && text_[last] == mark && last - pos_ < 64) ++last;
    const auto before = char_before(first);
    const auto after = char_at(last);
    // A run opens when it is left-flanking and closes when it is right-flanking: next to
    // punctuation a run flanks only towards the side where white space, punctuation or the
    // paragraph's edge lies ("a*"foo"*" has no emphasis). An underscore run inside a word
    // neither opens nor closes.
    auto ws = [](const std::optional<char32_t>& c) { return !c || chars::is_white_space(*c); };
    auto punct = [](const std::optional<char32_t>& c) {
        return c && !chars::is_white_space(*c) && !chars::is_alphanumeric(*c);
    };
    const bool left = !ws(after) && (!punct(after) || ws(before) || punct(before));
    const bool right = !ws(before) && (!punct(before) || ws(after) || punct(after));
    const std::size_t length = last - first;
    const bool opens = left && (!underscore || !right || punct(before));
    const bool closes = right && (!underscore || !left || punct(after));
    std::vector<Opener>& stack = openers_[style];
    if (closes) {
        // The nearest opener of the same character that may pair with this closer. Emphasis
        // does not reach into a link from outside it ("*[bar*](/url)" has none). The rule of
        // three: when either run could both open and close, their lengths may not add up to a
        // multiple of three unless both are multiples of three ("*foo**bar*" is one emphasis
        // around "foo**bar").
        const std::size_t link_start = links_.empty() ? 0 : links_.back().start;
        for (std::size_t i = stack.size(); i-- > 0;) {
            const Opener& o = stack[i];
            if (!links_.empty() && o.end <= link_start) break;
            // Nor does a run close what it opened itself.
            if (o.mark != mark || pos_ <= o.end || o.end > first) continue;
            if ((o.both || (left && right)) && (o.length + length) % 3 == 0 && !(o.length % 3 == 0 && length % 3 == 0))
                continue;
            // Openers of other styles opened after this one are text now.
            for (int other = 0; other < 3; ++other) {
                if (other == style) continue;
                std::vector<Opener>& others = openers_[other];
                std::size_t first_inside = others.size();
                while (first_inside > 0 && others[first_inside - 1].run > o.run) --first_inside;
                if (first_inside < others.size()) drop_openers(other, first_inside);
            }
            const std::size_t run = o.run;
            if (i + 1 < stack.size()) stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i) + 1, stack.end());
            stack.pop_back();
            paragraph_.runs[run].text.clear();
            matched_[style].push_back(Range{run + 1, paragraph_.runs.size()});
            style_.*kStyles[style] = !stack.empty();
            delimiter_run_ = paragraph_.runs.size() - 1;  // the range ends here
            pos_ += delimiter.size();
            return true;
        }
    }
    if (close_only) return false;
    // The closer lies past this whole run: a run never closes what it opens.
    const std::size_t closer = opens ? last_closer(delimiter) : kNone;
    if (closer == kNone || closer < std::max(last, pos_ + delimiter.size() + 1)) return false;
    paragraph_.runs.push_back(Run::from_text(std::string(delimiter), style_));
    stack.push_back(Opener{paragraph_.runs.size() - 1, pos_ + delimiter.size(), length, mark, left && right});
    delimiter_run_ = paragraph_.runs.size() - 1;
    style_.*kStyles[style] = true;
    had_opener_ = true;
    pos_ += delimiter.size();
    return true;
}

void Inline::drop_openers(int style, std::size_t index) {
    std::vector<Opener>& stack = openers_[style];
    if (index >= stack.size()) return;
    const std::size_t lowest = stack[index].run;
    stack.resize(index);
    if (!stack.empty()) return;
    style_.*kStyles[style] = false;
    // The ranges are in the order they closed, so by their ends; a run is in one exactly when
    // the lowest start among the ranges ending after it lies at or before it. One sweep down
    // to the opener, so each run is looked at once per style however many ranges there are.
    const std::vector<Range>& kept = matched_[style];
    std::size_t next = kept.size();
    std::size_t lowest_from = kNone;
    for (std::size_t r = paragraph_.runs.size(); r-- > lowest + 1;) {
        while (next > 0 && kept[next - 1].to > r) lowest_from = std::min(lowest_from, kept[--next].from);
        if (lowest_from > r) paragraph_.runs[r].style.*kStyles[style] = false;
    }
}

// At the paragraph's end: an opener no closer matched is text, and what followed it is not
// in its style.
void Inline::close_unmatched() {
    if (!had_opener_) return;
    for (int k = 0; k < 3; ++k) drop_openers(k, 0);
    // Emptied delimiters go; neighbours of one style become one run.
    std::vector<Run> merged;
    merged.reserve(paragraph_.runs.size());
    for (Run& run : paragraph_.runs) {
        if (run.is_text_run() && run.text.empty() && !run.wrapper && !run.revision) continue;
        if (!merged.empty()) {
            Run& last = merged.back();
            if (last.is_text_run() && run.is_text_run() && !last.wrapper && !run.wrapper && !last.revision &&
                !run.revision && last.style == run.style) {
                last.text += run.text;
                continue;
            }
        }
        merged.push_back(std::move(run));
    }
    paragraph_.runs = std::move(merged);
}

// A link's destination and title in the parentheses right after the "]" at `close`: an
// address in angle brackets (no "<" or line break inside) or a bare one (no white space,
// parentheses balanced up to 32 deep), then white space and an optional title in quotes or
// parentheses, then ")". Each part is looked for within a bounded window, so a paragraph of
// unclosed brackets is still read in linear time; a longer address is no link and stays text.
std::optional<Bracketed> Inline::destination(std::size_t close) {
    constexpr std::size_t kWindow = 2048;
    const std::size_t n = text_.size();
    std::size_t j = close + 1;
    if (j >= n || text_[j] != '(') return std::nullopt;
    ++j;
    auto skip_space = [&] {
        const std::size_t from = j;
        while (j < n && is_space(text_[j])) ++j;
        return j > from;
    };
    skip_space();
    std::string_view url;
    bool angle = false;
    if (j < n && text_[j] == '<') {
        std::size_t k = j + 1;
        const std::size_t limit = std::min(n, j + kWindow);
        while (k < limit && text_[k] != '>') {
            if (text_[k] == '<' || text_[k] == '\n') return std::nullopt;
            k += text_[k] == '\\' && k + 1 < limit ? 2 : 1;
        }
        if (k >= limit) return std::nullopt;
        url = text_.substr(j + 1, k - j - 1);
        angle = true;
        j = k + 1;
    } else {
        std::size_t k = j;
        // A picture's data address is as long as the picture: its Base64 payload, which no
        // bracket or white space interrupts, is passed over whole, the rest within the window.
        if (n - j > 5 && std::equal(j + text_.begin(), j + text_.begin() + 5, "data:", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            const std::size_t comma = text_.find(',', j);
            if (comma != std::string_view::npos && comma - j < kWindow &&
                text_.substr(j, comma - j).find(";base64") != std::string_view::npos) {
                k = comma + 1;
                while (k < n && (std::isalnum(static_cast<unsigned char>(text_[k])) || text_[k] == '+' ||
                                 text_[k] == '/' || text_[k] == '='))
                    ++k;
            }
        }
        const std::size_t limit = std::min(n, k + kWindow);
        int depth = 0;
        while (k < limit) {
            const char c = text_[k];
            if (c == '\\' && k + 1 < limit && is_ascii_punct(text_[k + 1])) {
                k += 2;
                continue;
            }
            if (is_space(c) || static_cast<unsigned char>(c) < 0x20) break;
            if (c == '(') {
                if (++depth > 32) return std::nullopt;
            } else if (c == ')') {
                if (depth == 0) break;
                --depth;
            }
            ++k;
        }
        if (k >= limit || depth != 0) return std::nullopt;
        url = text_.substr(j, k - j);
        j = k;
    }
    const bool spaced = skip_space();
    if (j < n && text_[j] != ')') {
        // A title, set off from the address by white space.
        const char first = text_[j];
        if (!spaced || (first != '"' && first != '\'' && first != '(')) return std::nullopt;
        const char want = first == '(' ? ')' : first;
        std::size_t k = j + 1;
        const std::size_t limit = std::min(n, j + kWindow);
        while (k < limit && text_[k] != want) {
            if (first == '(' && text_[k] == '(') return std::nullopt;
            k += text_[k] == '\\' && k + 1 < limit ? 2 : 1;
        }
        if (k >= limit) return std::nullopt;
        j = k + 1;
        skip_space();
    }
    if (j >= n || text_[j] != ')') return std::nullopt;
    return Bracketed{close, j + 1, url, angle};
}

std::size_t Inline::code_span_end(std::size_t at) {
    if (ticks_.empty()) {
        ticks_.assign(text_.size() + 1, 0);
        for (std::size_t i = text_.size(); i-- > 0;) ticks_[i] = text_[i] == '`' ? ticks_[i + 1] + 1 : 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (ticks_[i] > 0 && (i == 0 || text_[i - 1] != '`')) tick_runs_[ticks_[i]].push_back(i);
        }
    }
    // The span closes at the next run of exactly as many backticks; a longer or shorter run
    // inside is content.
    const std::uint32_t n = ticks_[at];
    auto it = tick_runs_.find(n);
    if (it == tick_runs_.end()) return kNone;
    auto next = std::lower_bound(it->second.begin(), it->second.end(), at + n);
    return next == it->second.end() ? kNone : *next + n;
}

// Every inline link and image of the paragraph, found in one pass as CommonMark matches
// brackets: a "]" closes the nearest open "[" and makes a link when a destination follows;
// code spans, autolinks and inline HTML bind tighter than brackets, so a "]" inside them
// closes nothing; a link holds no other link, at any depth, while an image may.
void Inline::find_links() {
    links_found_ = true;
    struct Open {
        std::size_t at;
        bool image;
        std::size_t links_before;  // links found before this bracket opened
    };
    std::vector<Open> open;
    std::size_t links = 0;
    const std::size_t n = text_.size();
    for (std::size_t i = 0; i < n;) {
        const char c = text_[i];
        if (c == '\\') {
            i += i + 1 < n && (is_ascii_punct(text_[i + 1]) || text_[i + 1] == '\n') ? 2 : 1;
        } else if (c == '`') {
            const std::size_t end = code_span_end(i);
            i = end != kNone ? end : i + ticks_[i];
        } else if (c == '<') {
            const std::size_t len = angle_literal(text_.substr(i));
            i += len ? len : 1;
        } else if (c == '[' || (c == '!' && i + 1 < n && text_[i + 1] == '[')) {
            const bool image = c == '!';
            const std::size_t at = image ? i + 1 : i;
            if (!image && at + 1 < n && text_[at + 1] == '^') {
                const std::size_t end = text_.find(']', at + 2);
                const std::string_view label =
                    end == std::string_view::npos ? std::string_view() : text_.substr(at + 2, end - at - 2);
                if (!label.empty() && !has_whitespace(label)) {
                    i = end + 1;
                    continue;
                }
            }
            open.push_back(Open{at, image, links});
            i = at + 1;
        } else if (c == ']' && !open.empty()) {
            const Open o = open.back();
            open.pop_back();
            auto link = destination(i);
            if (link && (o.image || links == o.links_before)) {
                links_at_.emplace(o.at, *link);
                if (!o.image) ++links;
                i = link->after;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
}

const Bracketed* Inline::link_at(std::size_t open) {
    if (!links_found_) find_links();
    auto it = links_at_.find(open);
    return it == links_at_.end() ? nullptr : &it->second;
}

void Inline::image() {
    const Bracketed* link = link_at(pos_ + 1);
    if (!link) {
        push("!");
        ++pos_;
        return;
    }
    const std::string_view url = link->angle ? link->url : first_word(link->url);
    const std::string_view alt = text_.substr(pos_ + 2, link->close - pos_ - 2);
    if (auto uri = html::parse_data_uri(url)) {
        auto size = image_pixel_size(uri->first);
        if (!size || std::uint64_t{size->width} * size->height <= limits::kImageMaxDeclaredPixels) {
            images_.push_back(Image::from_data(SharedBytes(std::move(uri->first)), std::move(uri->second)));
            paragraph_.runs.push_back(Run::image_run(images_.size() - 1));
            pos_ = link->after;
            return;
        }
    }
    Run run;
    run.text = chars::kObject;
    run.native = Native{DocFormat::Markdown, std::string(text_.substr(pos_, link->after - pos_)), std::string(alt)};
    paragraph_.runs.push_back(std::move(run));
    pos_ = link->after;
}

bool Inline::tag() {
    const std::string window = ascii_lower(text_.substr(pos_, 6));
    auto is = [&](std::string_view t) { return std::string_view(window).starts_with(t) ? t.size() : 0; };
    std::size_t n = 0;
    if ((n = is("<br />")) || (n = is("<br/>")) || (n = is("<br>"))) {
        push(kLineBreak);
    } else if ((n = is("<u>"))) {
        style_.underline = true;
    } else if ((n = is("</u>"))) {
        style_.underline = false;
    } else if ((n = is("<sup>"))) {
        style_.vertical = VerticalAlign::Superscript;
    } else if ((n = is("<sub>"))) {
        style_.vertical = VerticalAlign::Subscript;
    } else if ((n = is("</sup>")) || (n = is("</sub>"))) {
        style_.vertical = VerticalAlign::Baseline;
    } else {
        return false;
    }
    pos_ += n;
    return true;
}

void Inline::code_span() {
    const std::size_t end = code_span_end(pos_);
    const std::uint32_t n = ticks_[pos_];
    if (end == kNone) {
        push(text_.substr(pos_, n));
        pos_ += n;
        return;
    }
    // Line ends inside a span are spaces; one space at each end is dropped when both are
    // there and the content is not all spaces.
    std::string content(text_.substr(pos_ + n, end - n - pos_ - n));
    std::replace(content.begin(), content.end(), '\n', ' ');
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != std::string::npos)
        content = content.substr(1, content.size() - 2);
    push(content);
    pos_ = end;
}

void Inline::parse() {
    const std::size_t n = text_.size();
    while (pos_ < n) {
        if (!links_.empty() && pos_ == links_.back().close) {
            style_.link = links_.back().saved;
            pos_ = links_.back().after;
            links_.pop_back();
            continue;
        }
        const char c = text_[pos_];
        switch (c) {
            case '!':
                if (pos_ + 1 < n && text_[pos_ + 1] == '[') {
                    image();
                    continue;
                }
                break;
            case '&':
                if (auto e = html::decode_entity(text_.substr(pos_), html::RefRules::CommonMark)) {
                    push(e->text);
                    pos_ += e->length;
                    continue;
                }
                break;
            case '*':
            case '_': {
                const bool underscore = c == '_';
                const char pair[2] = {c, c};
                // A run closes the innermost opener first: in "***x***" and "**a *b***" the
                // single one, then the pair; the pair first would leave the single one as text.
                std::vector<Opener>& pairs = openers_[0];
                std::vector<Opener>& singles = openers_[1];
                // A run of three opened as a pair, then a single: a closing run of two or more
                // takes its pair from the opener's inner end, as CommonMark does ("***a** b*" is
                // emphasis around strong "a"), so the two trade places first.
                if (pos_ + 1 < n && text_[pos_ + 1] == c && !pairs.empty() && !singles.empty() &&
                    pairs.back().mark == c && singles.back().mark == c && singles.back().run == pairs.back().run + 1 &&
                    singles.back().end == pairs.back().end + 1) {
                    Opener& pair = pairs.back();
                    Opener& single = singles.back();
                    const std::size_t start = pair.end - 2;
                    Run& outer = paragraph_.runs[pair.run];
                    Run& inner = paragraph_.runs[single.run];
                    outer.text = std::string(1, c);
                    inner.text = std::string(2, c);
                    inner.style.bold = outer.style.bold;
                    inner.style.italic = true;
                    std::swap(pair.run, single.run);
                    single.end = start + 1;
                    pair.end = start + 3;
                }
                if (!singles.empty() && singles.back().mark == c &&
                    (pairs.empty() || pairs.back().mark != c || pairs.back().run < singles.back().run) &&
                    toggle(1, std::string_view(pair, 1), underscore, true))
                    continue;
                if (pos_ + 1 < n && text_[pos_ + 1] == c && toggle(0, std::string_view(pair, 2), underscore))
                    continue;
                if (toggle(1, std::string_view(pair, 1), underscore)) continue;
                break;
            }
            case '~':
                if (toggle(2, "~~", false)) continue;
                break;
            case '<':
                if (tag()) continue;
                if (const std::size_t len = angle_literal(text_.substr(pos_))) {
                    push(text_.substr(pos_, len));
                    pos_ += len;
                    continue;
                }
                break;
            case '[': {
                if (pos_ + 1 < n && text_[pos_ + 1] == '^') {
                    const std::size_t end = next_of(next_bracket_, "]", pos_ + 2);
                    if (end != kNone) {
                        const std::string_view label = text_.substr(pos_ + 2, end - pos_ - 2);
                        if (!label.empty() && !has_whitespace(label)) {
                            paragraph_.runs.push_back(Run::note_run(labels_.id(label)));
                            pos_ = end + 1;
                            continue;
                        }
                    }
                }
                if (const Bracketed* link = link_at(pos_)) {
                    links_.push_back(LinkEnd{style_.link, link->close, link->after, pos_});
                    std::string_view url = link->angle ? link->url : first_word(link->url);
                    if (!link->angle) {
                        while (!url.empty() && url.front() == '<') url.remove_prefix(1);
                        while (!url.empty() && url.back() == '>') url.remove_suffix(1);
                    }
                    if (!url.empty()) style_.link = Symbol::intern(url);
                    ++pos_;
                    continue;
                }
                break;
            }
            case '\\':
                // A backslash at a line's end is a hard break (inside a code span it is text).
                if (pos_ + 1 < n && text_[pos_ + 1] == '\n') {
                    push(kLineBreak);
                    pos_ += 2;
                    continue;
                }
                if (pos_ + 1 < n && is_ascii_punct(text_[pos_ + 1])) {
                    push(text_.substr(pos_ + 1, 1));
                    pos_ += 2;
                    continue;
                }
                break;
            case '`':
                code_span();
                continue;
            default: {
                // A stretch of ordinary bytes at once, up to the next character that may
                // start a construct or the end of the open link's text.
                std::size_t end = pos_ + 1;
                const std::size_t stop = links_.empty() ? n : std::min(n, std::max(links_.back().close, pos_ + 1));
                while (end < stop && std::string_view("!&*_~<[\\`").find(text_[end]) == std::string_view::npos) ++end;
                push(text_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
        }
        // The character is text.
        std::size_t len = 1;
        chars::decode(text_, pos_, &len);
        push(text_.substr(pos_, len));
        pos_ += len;
    }
    close_unmatched();
}

// --- blocks

struct Template {
    Role role;
    std::optional<ListKind> list;
    std::uint8_t level = 0;
};

class Reader {
public:
    Document read(std::string_view text);

private:
    void flush();
    std::size_t table(const std::vector<std::string_view>& lines, std::size_t first);
    Cell cell(std::string_view text);
    void place(Paragraph p);

    std::vector<Block> blocks_;
    std::vector<Image> images_;
    std::vector<std::string_view> pending_;
    Template template_;
    // The open list items, outermost first: the marker's indentation and the content's column.
    struct Item {
        std::size_t indent, content;
    };
    std::vector<Item> list_indents_;
    html::NoteLabels labels_;
    std::string_view fence_;
    bool in_note_ = false;
};

void Reader::place(Paragraph p) {
    if (in_note_) {
        if (auto* note = labels_.current()) {
            note->push_back(std::move(p));
            return;
        }
    }
    blocks_.emplace_back(std::in_place_type<Paragraph>, std::move(p));
}

void Reader::flush() {
    const Template t = template_;
    template_ = Template{};
    if (pending_.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        std::string_view line = pending_[i];
        if (i + 1 == pending_.size()) {
            joined += trim_end(line);
            break;
        }
        std::size_t slashes = 0;
        while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) {
            joined += line;
            joined += '\n';
        } else if (line.ends_with("  ")) {
            joined += trim_end(line);
            joined += kLineBreak;
        } else {
            // The line end stays for the inline reader (an address in angle brackets holds
            // none); it reads as a space.
            joined += trim_end(line);
            joined += '\n';
        }
    }
    pending_.clear();
    Paragraph p;
    p.style.role = t.role;
    if (t.list) p.style.list = ListItem{*t.list, t.level};
    Inline(joined, p, images_, labels_).parse();
    place(std::move(p));
}

Cell Reader::cell(std::string_view text) {
    Cell c;
    c.paragraphs.clear();
    text = trim(text);
    if (text.empty()) return c;
    const std::string lower = ascii_lower(text);
    std::size_t start = 0;
    while (true) {
        std::size_t best = std::string::npos, len = 0;
        for (std::string_view form : {"<br>", "<br/>", "<br />"}) {
            std::size_t at = lower.find(form, start);
            if (at != std::string::npos && (at < best)) best = at, len = form.size();
        }
        const std::string_view piece = trim(text.substr(start, best == std::string::npos ? std::string_view::npos : best - start));
        Paragraph p;
        Inline(piece, p, images_, labels_).parse();
        c.paragraphs.push_back(std::move(p));
        if (best == std::string::npos) break;
        start = best + len;
    }
    return c;
}

std::size_t Reader::table(const std::vector<std::string_view>& lines, std::size_t first) {
    Table t;
    std::size_t i = first;
    // Each column's alignment, from the colons of the delimiter row.
    std::vector<Align> aligns;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (trim(line).empty() || line.find('|') == std::string_view::npos) break;
        if (i == first + 1) {
            for (const std::string& s : split_row(line)) {
                const std::string_view d = trim(s);
                const bool left = d.starts_with(':'), right = d.size() > 1 && d.ends_with(':');
                aligns.push_back(left && right ? Align::Center : right ? Align::End : Align::Start);
            }
            for (Row& row : t.rows)
                for (std::size_t c = 0; c < row.cells.size() && c < aligns.size(); ++c)
                    for (Paragraph& p : row.cells[c].paragraphs) p.style.align = aligns[c];
            continue;
        }
        Row row;
        for (const std::string& s : split_row(line)) row.cells.push_back(cell(s));
        for (std::size_t c = 0; c < row.cells.size() && c < aligns.size(); ++c)
            for (Paragraph& p : row.cells[c].paragraphs) p.style.align = aligns[c];
        t.rows.push_back(std::move(row));
    }
    blocks_.push_back(std::move(t));
    list_indents_.clear();
    return i - first;
}

// A list marker at the start of `item`: its length, and whether it is numbered.
std::optional<std::pair<std::size_t, ListKind>> list_marker(std::string_view item) {
    std::size_t n = 0;
    ListKind kind = ListKind::Bullet;
    if (!item.empty() && (item[0] == '-' || item[0] == '*' || item[0] == '+')) {
        n = 1;
    } else {
        while (n < item.size() && item[n] >= '0' && item[n] <= '9') ++n;
        // At most nine digits: a longer number ("1234567890. not ok") is text.
        if (n == 0 || n > 9 || n >= item.size() || (item[n] != '.' && item[n] != ')')) return std::nullopt;
        ++n;
        kind = ListKind::Numbered;
    }
    if (n < item.size() && item[n] != ' ' && item[n] != '\t') return std::nullopt;
    return std::pair{n, kind};
}

Document Reader::read(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const std::string_view raw = lines[li];
        const std::string_view trimmed = trim(raw);
        // 1. fenced code
        if (!fence_.empty()) {
            // The closing fence: the opening's character, at least as many, nothing after.
            const std::string_view closing = trim_end(trimmed);
            if (indent_of(raw) <= 3 && closing.size() >= fence_.size() && all_of_char(closing, fence_[0])) {
                fence_ = {};
                continue;
            }
            Paragraph p;
            p.style.role = Role::code();
            if (!raw.empty()) p.runs.push_back(Run::from_text(std::string(raw)));
            place(std::move(p));
            continue;
        }
        // 2. blank line
        if (trimmed.empty()) {
            flush();
            continue;
        }
        // 3. leaving a note
        if (in_note_ && pending_.empty() && indent_of(raw) <= 3) in_note_ = false;
        // 4. note definition
        if (indent_of(raw) <= 3 && trimmed.size() >= 2 && trimmed.starts_with("[^")) {
            const std::size_t colon = trimmed.find("]:", 2);
            if (colon != std::string_view::npos) {
                const std::string_view label = trimmed.substr(2, colon - 2);
                if (!label.empty() && !has_whitespace(label)) {
                    flush();
                    labels_.define(label);
                    in_note_ = true;
                    const std::string_view rest = trim(trimmed.substr(colon + 2));
                    if (!rest.empty()) pending_.push_back(rest);
                    continue;
                }
            }
        }
        // 5. fences and page breaks
        if (trimmed.size() >= 3) {
            const std::size_t run = trimmed.find_first_not_of(trimmed[0]);
            const std::size_t fence = run == std::string_view::npos ? trimmed.size() : run;
            // A backtick fence's info string holds no backtick (else the line is a code span).
            if (fence >= 3 && (trimmed[0] == '`' || trimmed[0] == '~') && indent_of(raw) <= 3 &&
                (trimmed[0] == '~' || trimmed.find('`', fence) == std::string_view::npos)) {
                flush();
                fence_ = trimmed.substr(0, fence);
                continue;
            }
            if (trimmed == "\\pagebreak" ||
                (trimmed.size() > 3 && trimmed.starts_with("<div") && trimmed.find("page-break") != std::string_view::npos)) {
                flush();
                blocks_.push_back(PageBreak{});
                continue;
            }
        }
        // 5b. a raw HTML block: its lines, up to its end marker or a blank line, are one
        // paragraph of literal text (nothing in it is read as Markdown).
        if (indent_of(raw) <= 3) {
            auto end = html_block_end(trimmed);
            // Outside a paragraph, a line that is one whole tag of any other name opens a block
            // too, up to a blank line.
            if (!end && pending_.empty() && angle_literal(trimmed, true) == trimmed.size())
                end = std::string_view();
            if (end) {
                flush();
                std::string literal;
                for (; li < lines.size(); ++li) {
                    const std::string_view line = trim(lines[li]);
                    if (end->empty() && line.empty()) break;
                    if (!literal.empty()) literal += ' ';
                    literal += line;
                    if (!end->empty() && ascii_lower(line).find(*end) != std::string::npos) break;
                }
                place(Paragraph::plain(std::move(literal)));
                continue;
            }
        }
        // 6. setext underline
        // A quote's paragraph has no underline: a lazy "===" after it is its text.
        if (!pending_.empty() && !template_.list && !template_.role.is(Role::Tag::Quote) &&
            (all_of_char(trimmed, '=') || all_of_char(trimmed, '-'))) {
            template_.role = Role::heading(trimmed[0] == '=' ? 1 : 2);
            flush();
            continue;
        }
        // 7. thematic break
        if (is_thematic_break(trimmed)) {
            flush();
            blocks_.push_back(Rule{});
            continue;
        }
        // 8. ATX heading
        {
            std::size_t hashes = 0;
            while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
            if (hashes >= 1 && hashes <= 6 &&
                (hashes == trimmed.size() || trimmed[hashes] == ' ' || trimmed[hashes] == '\t')) {
                std::string_view content = trim(trimmed.substr(hashes));
                std::size_t closing = 0;
                while (closing < content.size() && content[content.size() - 1 - closing] == '#') ++closing;
                if (closing == content.size()) {
                    content = {};
                } else if (closing > 0 && content[content.size() - 1 - closing] == ' ') {
                    content = trim_end(content.substr(0, content.size() - closing));
                }
                flush();
                list_indents_.clear();
                template_.role = Role::heading(static_cast<std::uint8_t>(std::min<std::size_t>(hashes, 3)));
                pending_.push_back(content);
                flush();
                continue;
            }
        }
        // 9. pipe table
        if (li + 1 < lines.size() && trimmed.find('|') != std::string_view::npos &&
            lines[li + 1].find('|') != std::string_view::npos) {
            const auto cells = split_row(lines[li + 1]);
            if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return is_delimiter_cell(c); })) {
                flush();
                li += table(lines, li) - 1;
                continue;
            }
        }
        // 10. quote
        std::string_view line = raw;
        bool quote = false;
        if (trimmed.starts_with('>')) {
            quote = true;
            line = trimmed.substr(1);
            if (line.starts_with(' ')) line.remove_prefix(1);
            if (trim(line).empty()) {
                flush();
                continue;
            }
            if (!pending_.empty() && !template_.role.is(Role::Tag::Quote)) flush();
        }
        // 11. list item
        const std::size_t indent = indent_of(line);
        const std::string_view item = trim_start(line);
        auto marker = list_marker(item);
        // Only an item with text, a bullet or one numbered 1, breaks into a running paragraph;
        // any other marker line ("14. doors", a lone "*") continues it as text.
        if (marker && !pending_.empty() && !template_.list && !quote &&
            (trim(item.substr(marker->first)).empty() ||
             (marker->second == ListKind::Numbered && !item.starts_with("1.") && !item.starts_with("1)"))))
            marker.reset();
        // A marker opens an item nested in the innermost open item whose content column it
        // reaches, else a sibling; indented four columns past its container's content it is no
        // marker (a continuation line, or what CommonMark reads as indented code).
        std::size_t open_items = list_indents_.size();
        if (marker) {
            while (open_items > 0 && list_indents_[open_items - 1].content > indent) --open_items;
            const std::size_t container = open_items > 0 ? list_indents_[open_items - 1].content : 0;
            if (indent >= container + 4) marker.reset();
        }
        if (marker) {
            flush();
            if (quote) template_.role = Role::quote();
            list_indents_.resize(open_items);
            const std::size_t level = std::min<std::size_t>(list_indents_.size(), 255);
            const std::string_view after = item.substr(marker->first);
            const std::size_t spaces = after.size() - trim_start(after).size();
            const std::size_t gap = spaces == 0 || spaces > 4 || trim(after).empty() ? 1 : spaces;
            list_indents_.push_back(Item{indent, indent + marker->first + gap});
            template_.list = marker->second;
            template_.level = static_cast<std::uint8_t>(level);
            pending_.push_back(trim_start(after));
            continue;
        }
        // 12. paragraph line
        if (pending_.empty() && indent == 0) list_indents_.clear();
        if (quote) template_.role = Role::quote();
        pending_.push_back(item);
    }
    flush();
    Document doc;
    doc.notes = std::move(labels_).resolve(blocks_);
    doc.blocks = std::move(blocks_);
    doc.images = std::move(images_);
    return doc;
}

}  // namespace

std::vector<std::string> split_row(std::string_view row) {
    row = trim(row);
    if (row.starts_with('|')) row.remove_prefix(1);
    if (row.ends_with('|') && !(row.size() >= 2 && row[row.size() - 2] == '\\')) row.remove_suffix(1);
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\') {
            cell += row[i];
            if (i + 1 < row.size()) cell += row[++i];
        } else if (row[i] == '|') {
            cells.emplace_back(trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    cells.emplace_back(trim(cell));
    return cells;
}

bool is_thematic_break(std::string_view trimmed) {
    std::string s;
    for (char c : trimmed)
        if (!is_space(c)) s += c;
    return s.size() >= 3 && (all_of_char(s, '-') || all_of_char(s, '*') || all_of_char(s, '_'));
}

Document read(std::string_view text) { return Reader().read(text); }

}  // namespace ovisto::document::markdown
