// Where the children of a slide's shape tree end, found in a part that comes in pieces.
#include "core/presentation/tree_cutter.hpp"

#include <algorithm>

#include "core/document/package/xml.hpp"

namespace ovisto::presentation {

namespace xml = document::xml;

namespace {

constexpr auto npos = std::string_view::npos;

enum class Mark : unsigned char { start, empty, end, other, refused };

struct Lexed {
    Mark mark = Mark::other;
    std::size_t end = npos;  // past the token; npos while its last byte has not come
};

// The markup token at `at` (a '<') of `b`. An unfinished one leaves in `seen` how far it was
// looked through and in `quote` the quote open there, so that the next call goes on from
// there instead of the token's start; both are reset once a token is whole.
Lexed lex(std::string_view b, std::size_t at, std::size_t& seen, char& quote) {
    auto past = [&](std::string_view close, std::size_t from, Mark mark) {
        from = std::max(from, seen > close.size() ? seen - (close.size() - 1) : from);
        const std::size_t found = b.find(close, from);
        if (found == npos) {
            seen = b.size();
            return Lexed{mark, npos};
        }
        seen = 0;
        return Lexed{mark, found + close.size()};
    };
    if (b.size() - at < 2) return Lexed{};
    const char next = b[at + 1];
    if (next == '?') return past("?>", at + 2, Mark::other);
    if (next == '!') {
        constexpr std::string_view kComment = "<!--", kData = "<![CDATA[";
        const std::string_view here = b.substr(at, kData.size());
        if (here.starts_with(kComment)) return past("-->", at + kComment.size(), Mark::other);
        if (here.starts_with(kData)) return past("]]>", at + kData.size(), Mark::other);
        // Not yet long enough to tell.
        if (kComment.starts_with(here) || kData.starts_with(here)) return Lexed{};
        return Lexed{Mark::refused, npos};  // a document type, or a fault
    }
    if (next == '/') return past(">", at + 2, Mark::end);
    // A start tag: its '>' is the first outside the quoted values.
    std::size_t i = std::max(at + 1, seen);
    char q = quote;
    for (; i < b.size(); ++i) {
        const char c = b[i];
        if (q) {
            if (c == q) q = 0;
        } else if (c == '"' || c == '\'') {
            q = c;
        } else if (c == '>') {
            break;
        }
    }
    if (i >= b.size()) {
        seen = b.size();
        quote = q;
        return Lexed{};
    }
    seen = 0;
    quote = 0;
    return Lexed{b[i - 1] == '/' ? Mark::empty : Mark::start, i + 1};
}

std::string_view tag_name(std::string_view b, std::size_t at) {
    const std::size_t end = b.find_first_of(" \t\r\n/>", at + 1);
    return b.substr(at + 1, end == npos ? npos : end - at - 1);
}

}  // namespace

void ShapeTreeCutter::feed(std::string_view bytes) {
    const std::size_t before = fed_;
    fed_ += bytes.size();
    switch (where_) {
        case Where::head:
            rest_.append(bytes);
            head();
            return;
        case Where::tree:
        case Where::child:
            if (carry_.empty()) {
                base_ = before;
                cut(bytes, nullptr);
            } else {
                // The child carried over, its scan going on where it stopped.
                std::string joined = std::move(carry_);
                carry_.clear();
                joined.append(bytes);
                cut(joined, &joined);
            }
            return;
        case Where::tail:
            rest_.append(bytes);
            return;
        case Where::given_up:
            return;
    }
}

// Up to the shape tree's start tag, all kept: the root, the first "cSld" at depth 1 and the
// first "spTree" in it at depth 2, as the quick reading's locator finds them.
void ShapeTreeCutter::head() {
    const std::string_view b = rest_;
    while (scan_ < b.size()) {
        if (b[scan_] != '<') {
            const std::size_t lt = b.find('<', scan_);
            scan_ = lt == npos ? b.size() : lt;
            continue;
        }
        const Lexed t = lex(b, scan_, seen_, quote_);
        if (t.mark == Mark::refused) {
            where_ = Where::given_up;
            return;
        }
        if (t.end == npos) return;
        const std::size_t at = scan_;
        scan_ = t.end;
        if (t.mark == Mark::end) {
            if (depth_ == 0) {
                where_ = Where::given_up;
                return;
            }
            if (--depth_ == 1) in_slide_ = false;
            continue;
        }
        if (t.mark == Mark::other) continue;
        const std::size_t d = depth_;
        if (t.mark == Mark::start) ++depth_;
        if (d == 1) {
            in_slide_ = !slide_seen_ && xml::is_local(tag_name(b, at), "cSld");
            slide_seen_ = slide_seen_ || in_slide_;
            if (t.mark == Mark::empty) in_slide_ = false;
        } else if (d == 2 && in_slide_ && xml::is_local(tag_name(b, at), "spTree")) {
            // The first shape tree of the first cSld; an empty one has no children to cut.
            if (t.mark == Mark::empty) {
                where_ = Where::given_up;
                return;
            }
            at_ = t.end;
            std::string after = rest_.substr(at_);
            rest_.resize(at_);
            where_ = Where::tree;
            scan_ = seen_ = 0;
            quote_ = 0;
            depth_ = 0;
            base_ = at_;
            cut(after, &after);
            return;
        }
    }
}

// Inside the tree: blanks, children and at last the tree's end tag, from which on all is kept.
void ShapeTreeCutter::cut(std::string_view b, std::string* own) {
    std::size_t from = 0;  // the child's start in `b`
    std::size_t at = 0;
    if (where_ == Where::child) at = scan_;  // a carried child starts `b`
    while (where_ == Where::tree || where_ == Where::child) {
        if (where_ == Where::tree) {
            const std::size_t blank = at;
            while (at < b.size() && (b[at] == ' ' || b[at] == '\t' || b[at] == '\n' || b[at] == '\r')) ++at;
            blanks_.append(b.substr(blank, at - blank));
            if (at == b.size()) return;
            if (b[at] != '<') {
                where_ = Where::given_up;
                return;
            }
            where_ = Where::child;
            from = at;
            depth_ = 0;
            seen_ = 0;
            quote_ = 0;
        }
        if (at == from) {
            if (b.size() - from < 2) break;
            if (b[from + 1] == '/') {
                rest_.append(b.substr(from));
                where_ = Where::tail;
                return;
            }
            if (!xml::detail::raw_name_start(b[from + 1])) {
                where_ = Where::given_up;
                return;
            }
        }
        // The child's tokens, up to the one that closes it.
        bool whole = false;
        while (at < b.size()) {
            if (b[at] != '<') {
                const std::size_t lt = b.find('<', at);
                at = lt == npos ? b.size() : lt;
                continue;
            }
            const Lexed t = lex(b, at, seen_, quote_);
            if (t.mark == Mark::refused) {
                where_ = Where::given_up;
                return;
            }
            if (t.end == npos) break;
            at = t.end;
            if (t.mark == Mark::start) {
                ++depth_;
            } else if (t.mark == Mark::end) {
                // An end tag too many ends the child early; its reading alone then fails.
                if (depth_ == 0 || --depth_ == 0) {
                    whole = true;
                    break;
                }
            } else if (t.mark == Mark::empty && depth_ == 0) {
                whole = true;
                break;
            }
        }
        if (!whole) break;
        child_(b.substr(from, at - from), base_ + from, blanks_);
        blanks_.clear();
        where_ = Where::tree;
    }
    // The child unfinished: carried over, its scan to go on from where it stopped. A child
    // that runs over many pieces is moved on, not copied again with each.
    if (own) {
        own->erase(0, from);
        carry_ = std::move(*own);
    } else {
        carry_.assign(b.substr(from));
    }
    base_ += from;
    scan_ = at - from;
    if (seen_ > 0) seen_ -= from;
}

std::optional<ShapeTreeCutter::Rest> ShapeTreeCutter::finish() && {
    if (where_ != Where::tail) return std::nullopt;
    return Rest{std::move(rest_), at_, std::move(blanks_)};
}

}  // namespace ovisto::presentation
