// Markdown to the document model. `Reader` sorts lines into blocks and gathers the lines of
// a paragraph; `Inline` turns one paragraph's text into styled runs. Reading never fails:
// what is not recognised stays text.
//
// Every search ahead that a construct needs (an emphasis closer, the "](" of a link, a
// backtick run) is answered from tables made once per paragraph, so a paragraph is read
// in time linear in its length whatever it holds.
#include <algorithm>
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
    bool toggle(bool& flag, std::string_view delimiter, bool underscore);
    std::optional<Bracketed> bracketed(std::size_t start);
    void push(std::string_view s) { paragraph_.push_text(s, style_); }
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
    std::vector<std::size_t> next_link_, next_paren_, next_angle_, next_bracket_;
    std::vector<std::uint32_t> ticks_;  // backticks in a row from each position
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> tick_runs_;  // starts of whole runs, by length
    // An open bold, italic or strike: its delimiter waits as a run of its own, dropped when a
    // closer comes and kept as text when none does.
    struct Opener {
        std::size_t run = kNone;
        std::size_t end = 0;  // the text position just past the delimiter
    };
    Opener openers_[3];
    bool had_opener_ = false;
    Opener& opener_for(const bool& flag) {
        return &flag == &style_.bold ? openers_[0] : &flag == &style_.italic ? openers_[1] : openers_[2];
    }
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

bool Inline::toggle(bool& flag, std::string_view delimiter, bool underscore) {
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
    bool applies = false;
    Opener& opener = opener_for(flag);
    if (flag) {
        // Nothing between opener and closer is no emphasis: both stay text.
        // Emphasis does not reach into a link from outside it: "*[bar*](/url)" has none.
        const bool across = !links_.empty() && opener.end <= links_.back().start;
        applies = right && (!underscore || !left || punct(after)) && pos_ > opener.end && !across;
    } else {
        const std::size_t closer = last_closer(delimiter);
        applies = left && (!underscore || !right || punct(before)) && closer != kNone &&
                  closer > pos_ + delimiter.size();
    }
    if (!applies) return false;
    if (flag) {
        const std::size_t gone = opener.run;
        paragraph_.runs.erase(paragraph_.runs.begin() + static_cast<std::ptrdiff_t>(gone));
        for (Opener& o : openers_) {
            if (o.run != kNone && o.run > gone) --o.run;
        }
        opener = Opener{};
    } else {
        paragraph_.runs.push_back(Run::from_text(std::string(delimiter), style_));
        opener = Opener{paragraph_.runs.size() - 1, pos_ + delimiter.size()};
        had_opener_ = true;
    }
    flag = !flag;
    pos_ += delimiter.size();
    return true;
}

// At the paragraph's end: an opener no closer matched is text, and what followed it is not
// in its style.
void Inline::close_unmatched() {
    if (!had_opener_) return;
    bool RunStyle::*const flags[3] = {&RunStyle::bold, &RunStyle::italic, &RunStyle::strike};
    for (int k = 0; k < 3; ++k) {
        if (openers_[k].run == kNone) continue;
        for (std::size_t r = openers_[k].run + 1; r < paragraph_.runs.size(); ++r) paragraph_.runs[r].style.*flags[k] = false;
        style_.*flags[k] = false;
        openers_[k] = Opener{};
    }
    std::vector<Run> merged;
    merged.reserve(paragraph_.runs.size());
    for (Run& run : paragraph_.runs) {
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

// What may follow a link's address before its ")": nothing, or a title in quotes or
// parentheses without an unescaped closing character inside.
bool is_link_title(std::string_view title) {
    if (title.empty()) return true;
    const char first = title.front();
    const char want = first == '(' ? ')' : first;
    if (title.size() < 2 || (first != '"' && first != '\'' && first != '(') || title.back() != want)
        return false;
    for (std::size_t i = 1; i + 1 < title.size(); ++i) {
        if (title[i] == '\\') {
            if (i + 2 == title.size()) return false;  // the closing character is escaped
            ++i;
        } else if (title[i] == want || (first == '(' && title[i] == '(')) {
            return false;
        }
    }
    return true;
}

std::optional<Bracketed> Inline::bracketed(std::size_t start) {
    const std::size_t close = next_of(next_link_, "](", start);
    if (close == kNone) return std::nullopt;
    const std::size_t open = close + 2;
    // An address in angle brackets may hold spaces and parentheses, but no "<" and no escaped
    // ">" at its end; one that does not close so is no link.
    if (open < text_.size() && text_[open] == '<') {
        const std::size_t gt = next_of(next_angle_, ">", open + 1);
        if (gt == kNone || text_[gt - 1] == '\\') return std::nullopt;
        const std::string_view url = text_.substr(open + 1, gt - open - 1);
        if (url.find('<') != std::string_view::npos) return std::nullopt;
        const std::size_t paren = next_of(next_paren_, ")", gt + 1);
        if (paren == kNone || !is_link_title(trim(text_.substr(gt + 1, paren - gt - 1)))) return std::nullopt;
        return Bracketed{close, paren + 1, url, true};
    }
    std::size_t paren = next_of(next_paren_, ")", open);
    if (paren == kNone) return std::nullopt;
    // A bare address holds no white space; after it only a title may follow ("[link](/my uri)"
    // is no link and stays text). A title in parentheses ends at the ")" before the link's.
    std::string_view inside = trim(text_.substr(open, paren - open));
    std::size_t gap = 0;
    while (gap < inside.size() && !is_space(inside[gap])) ++gap;
    std::string_view title = trim(inside.substr(gap));
    if (title.starts_with('(')) {
        const std::size_t next = next_of(next_paren_, ")", paren + 1);
        if (next == kNone) return std::nullopt;
        title = trim(text_.substr(open, next - open)).substr(gap);
        title = trim(title);
        paren = next;
    }
    if (!is_link_title(title)) return std::nullopt;
    return Bracketed{close, paren + 1, text_.substr(open, paren - open), false};
}

void Inline::image() {
    auto link = bracketed(pos_ + 2);
    if (!link) {
        push("!");
        ++pos_;
        return;
    }
    const std::string_view url = link->angle ? link->url : first_word(link->url);
    const std::string_view alt = text_.substr(pos_ + 2, link->close - pos_ - 2);
    if (auto uri = html::parse_data_uri(url)) {
        auto size = image_pixel_size(uri->first);
        if (!size || std::uint64_t{size->width} * size->height <= limits::kImageMaxPixels) {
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
    if (ticks_.empty()) {
        ticks_.assign(text_.size() + 1, 0);
        for (std::size_t i = text_.size(); i-- > 0;) ticks_[i] = text_[i] == '`' ? ticks_[i + 1] + 1 : 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (ticks_[i] > 0 && (i == 0 || text_[i - 1] != '`')) tick_runs_[ticks_[i]].push_back(i);
        }
    }
    // The span closes at the next run of exactly as many backticks; a longer or shorter run
    // inside is content.
    const std::uint32_t n = ticks_[pos_];
    const std::size_t from = pos_ + n;
    std::size_t at = kNone;
    if (auto it = tick_runs_.find(n); it != tick_runs_.end()) {
        auto next = std::lower_bound(it->second.begin(), it->second.end(), from);
        if (next != it->second.end()) at = *next;
    }
    if (at == kNone) {
        push(text_.substr(pos_, n));
        pos_ = from;
        return;
    }
    std::string_view content = text_.substr(from, at - from);
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != std::string_view::npos)
        content = content.substr(1, content.size() - 2);
    push(content);
    pos_ = at + n;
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
                if (pos_ + 1 < n && text_[pos_ + 1] == c && toggle(style_.bold, std::string_view(pair, 2), underscore))
                    continue;
                if (toggle(style_.italic, std::string_view(pair, 1), underscore)) continue;
                break;
            }
            case '~':
                if (toggle(style_.strike, "~~", false)) continue;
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
                if (auto link = bracketed(pos_ + 1)) {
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
    std::vector<std::size_t> list_indents_;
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
    blocks_.push_back(std::move(p));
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
            joined += line.substr(0, line.size() - 1);
            joined += kLineBreak;
        } else if (line.ends_with("  ")) {
            joined += trim_end(line);
            joined += kLineBreak;
        } else {
            joined += trim_end(line);
            joined += ' ';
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
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (trim(line).empty() || line.find('|') == std::string_view::npos) break;
        if (i == first + 1) continue;  // the delimiter row
        Row row;
        for (const std::string& s : split_row(line)) row.cells.push_back(cell(s));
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
        if (marker) {
            flush();
            if (quote) template_.role = Role::quote();
            while (!list_indents_.empty() && list_indents_.back() >= indent) list_indents_.pop_back();
            const std::size_t level = std::min<std::size_t>(list_indents_.size(), 255);
            list_indents_.push_back(indent);
            template_.list = marker->second;
            template_.level = static_cast<std::uint8_t>(level);
            pending_.push_back(trim_start(item.substr(marker->first)));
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
