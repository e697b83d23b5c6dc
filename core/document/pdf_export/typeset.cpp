#include "core/document/pdf_export/typeset.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <variant>

#include "core/document/chars.hpp"
#include "core/document/metrics.hpp"

namespace ovisto::document::pdf_export {

namespace {

using Tag = Role::Tag;

float role_size(Role role) {
    switch (role.tag) {
    case Tag::Title: return 26;
    case Tag::Heading: return role.level <= 1 ? 20 : role.level == 2 ? 16 : 13.5f;
    case Tag::Code: return 10;
    case Tag::Body:
    case Tag::Quote: break;
    }
    return 11;
}

// Upper case letter by letter (a letter whose capital is several letters keeps its own).
std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const char32_t c = chars::decode(text, at, &len);
        at += len;
        chars::append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// Composed form, so a decomposed letter draws its precomposed glyph.
std::string nfc(std::string word) {
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return word;
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                                            static_cast<utf8proc_ssize_t>(word.size()), &out,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0 || !out) return word;
    std::string composed(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return composed;
}

struct WordToken {
    std::optional<std::size_t> note;
    std::vector<Typesetter::Part> parts;
};
struct SpaceToken {
    std::string text;
    Look look;
};
struct BreakToken {
    bool page = false;
};

// A drawing a DOCX run keeps as source markup (a text box, a shape): its text stands apart
// from the words around it.
bool kept_drawing(const Run& run) {
    if (!run.native || run.native->format != DocFormat::Docx || run.native->text.empty()) return false;
    const std::string_view m = run.native->markup;
    return m.starts_with("<w:r><w:pict") || m.starts_with("<w:r><w:drawing") || m.starts_with("<w:r><mc:AlternateContent");
}

// A page break a DOCX paragraph keeps as source markup (one whose other properties the model
// does not hold, so it stays whole): it still ends the page.
bool kept_page_break(const Run& run) {
    return run.native && run.native->format == DocFormat::Docx && run.native->markup.starts_with("<w:r><w:br ") &&
           run.native->markup.find("w:type=\"page\"") != std::string::npos &&
           run.native->markup.find("<w:t") == std::string::npos;
}
struct ImageToken {
    std::size_t image;
    float width, height;
};
struct TabToken {
    Look look;
};
using Token = std::variant<WordToken, SpaceToken, BreakToken, ImageToken, TabToken>;

class LineBuilder {
public:
    LineBuilder(Typesetter& ts, const Paragraph& p, const Look& base, float available, float first_indent, float x_offset,
                float image_limit)
        : ts_(ts),
          tabs_(p.inherited.tabs),
          style_(p.style),
          inherited_line_(p.inherited.line_height),
          rtl_(p.inherited.right_to_left),
          base_(base),
          s_(available),
          j0_(first_indent),
          x_offset_(x_offset),
          image_limit_(image_limit) {}

    float limit() const { return std::max(s_ - (lines_.empty() ? j0_ : 0.0f), base_.size); }
    bool has_content() const { return !line_.pieces.empty() || !line_.images.empty(); }
    float pending_width() { return pending_ ? ts_.width(pending_->text, pending_->look) : 0.0f; }

    // A tab: to the next stop past the pen, else as wide as four spaces.
    void tab(const TabToken& t) {
        settle_tab();
        const float pen = width_ + pending_width();
        const float origin = x_offset_ + (lines_.empty() ? j0_ : 0.0f);
        const TabStop* stop = nullptr;
        for (const TabStop& s : tabs_) {
            if (s.position - origin > pen + 0.5f) {
                stop = &s;
                break;
            }
        }
        if (!stop) {
            space(SpaceToken{"    ", t.look});
            return;
        }
        place_pending();
        if (stop->kind == TabStop::Kind::Start) {
            const float to = stop->position - origin;
            fill(width_, to, stop->leader, t.look, line_.pieces.size());
            line_.pieces.push_back({" ", t.look, width_, to - width_, false});
            width_ = to;
            return;
        }
        open_tab_ = OpenTab{line_.pieces.size(), width_, *stop, t.look};
    }

    void space(const SpaceToken& t) {
        if (!has_content()) return;
        if (pending_) pending_->text += t.text;
        else pending_ = t;
    }

    void place_pending() {
        if (!pending_) return;
        const float w = ts_.width(pending_->text, pending_->look);
        line_.pieces.push_back({std::move(pending_->text), pending_->look, width_, w, true});
        width_ += w;
        pending_.reset();
    }

    void append(std::string_view text, const Look& look, float w) {
        // Text after an open tab stays apart from what came before it, to move on its own.
        const std::size_t first = open_tab_ ? open_tab_->piece : 0;
        if (line_.pieces.size() > first && !line_.pieces.back().stretchable && line_.pieces.back().look == look) {
            line_.pieces.back().text += text;
            line_.pieces.back().width += w;
        } else {
            line_.pieces.push_back({std::string(text), look, width_, w, false});
        }
        width_ += w;
    }

    void push_word(const WordToken& word) {
        float w = 0;
        std::vector<float> widths;
        for (const auto& p : word.parts) widths.push_back(ts_.width(p.text, p.look)), w += widths.back();
        // A word wider than a line starts a line of its own, and is broken only where that one ends.
        if (w > limit() && has_content()) finish_line(true);
        if (w <= limit()) {
            if (has_content() && width_ + pending_width() + w > limit()) finish_line(true);
            place_pending();
            for (std::size_t i = 0; i < word.parts.size(); ++i) append(word.parts[i].text, word.parts[i].look, widths[i]);
        } else {
            for (const auto& p : word.parts) {
                for (std::size_t at = 0; at < p.text.size();) {
                    std::size_t len = 1;
                    chars::decode(p.text, at, &len);
                    const std::string_view c(p.text.data() + at, len);
                    at += len;
                    const float cw = ts_.width(c, p.look);
                    if (has_content() && width_ + pending_width() + cw > limit()) finish_line(true);
                    place_pending();
                    append(c, p.look, cw);
                }
            }
        }
        if (word.note) line_.notes.push_back(*word.note);
    }

    void image(const ImageToken& t) {
        const float m = limit();
        const float scale = std::min({m / t.width, image_limit_ / t.height, 1.0f});
        const float w = t.width * scale, h = t.height * scale;
        if (has_content() && width_ + pending_width() + w > m) finish_line(true);
        place_pending();
        line_.images.push_back({t.image, width_, w, h});
        width_ += w;
    }

    void finish_line(bool justify) {
        pending_.reset();
        settle_tab();
        const float j = lines_.empty() ? j0_ : 0.0f;
        const float slack = std::max(std::max(s_ - j, base_.size) - width_, 0.0f);
        // A right-to-left paragraph starts at the right edge; its first-line indent is there
        // too, and the lines justification leaves alone stand against it.
        Align align = style_.align;
        if (rtl_ && align == Align::Start) align = Align::End;
        else if (rtl_ && align == Align::End) align = Align::Start;
        if (rtl_ && align == Align::Justify &&
            (!justify || std::none_of(line_.pieces.begin(), line_.pieces.end(), [](const Piece& p) { return p.stretchable; })))
            align = Align::End;
        switch (align) {
        case Align::Center:
        case Align::End: {
            const float d = align == Align::Center ? slack / 2 : slack;
            for (Piece& p : line_.pieces) p.x += d;
            for (LineImage& i : line_.images) i.x += d;
            break;
        }
        case Align::Justify: {
            const auto n = std::count_if(line_.pieces.begin(), line_.pieces.end(), [](const Piece& p) { return p.stretchable; });
            if (!justify || n == 0) break;
            const float extra = slack / static_cast<float>(n);
            std::vector<float> stretch_x;
            for (const Piece& p : line_.pieces)
                if (p.stretchable) stretch_x.push_back(p.x);
            for (LineImage& i : line_.images) {
                const auto before = std::count_if(stretch_x.begin(), stretch_x.end(), [&](float x) { return x < i.x; });
                i.x += extra * static_cast<float>(before);
            }
            int seen = 0;
            for (Piece& p : line_.pieces) {
                p.x += extra * static_cast<float>(seen);
                if (p.stretchable) ++seen;
            }
            break;
        }
        case Align::Start: break;
        }
        if (!rtl_) {
            for (Piece& p : line_.pieces) p.x += j;
            for (LineImage& i : line_.images) i.x += j;
        }

        // The tallest single line among the looks, each of its own face's line height.
        float ascent = 0, descent = 0, biggest = base_.line_size * ts_.faces()[base_.face].line;
        auto measure = [&](const Look& l) {
            const Loaded& f = ts_.faces()[l.face];
            ascent = std::max(ascent, f.ascent * l.size - l.shift);
            descent = std::max(descent, f.descent * l.size + l.shift);
            biggest = std::max(biggest, l.line_size * f.line);
        };
        if (line_.pieces.empty()) measure(base_);
        for (const Piece& p : line_.pieces) measure(p.look);
        for (const LineImage& i : line_.images) ascent = std::max(ascent, i.height);
        const float factor = style_.line_height.value_or(inherited_line_.value_or(1.15f));
        line_.height = std::max(ascent + descent, biggest * factor);
        line_.baseline = ascent + (line_.height - ascent - descent) / 2;
        line_.width = width_;
        line_.x_offset = x_offset_;
        line_.available = s_;
        line_.role = style_.role;
        lines_.push_back(std::move(line_));
        line_ = Line{};
        width_ = 0;
    }

    void line_break(bool page) {
        finish_line(false);
        if (page) lines_.back().page_after = true;
    }

    void end() {
        if (has_content() || lines_.empty()) finish_line(false);
    }

    std::vector<Line>& lines() { return lines_; }

private:
    // A tab to a stop the text after it ends at or is centred on: settled at the next tab or
    // the line's end, when that text's width is known.
    struct OpenTab {
        std::size_t piece;  // the first piece after the tab
        float from;         // where the tab began
        TabStop stop;
        Look look;
    };
    std::optional<OpenTab> open_tab_;

    // Moves the text after an open tab to its stop, and fills the gap.
    void settle_tab() {
        if (!open_tab_) return;
        const OpenTab t = *std::exchange(open_tab_, std::nullopt);
        const float target = t.stop.position - x_offset_ - (lines_.empty() ? j0_ : 0.0f);
        const float after = width_ - t.from;
        const float start = t.stop.kind == TabStop::Kind::End ? target - after : target - after / 2;
        const float shift = start - t.from;
        if (shift <= 0) return;
        for (std::size_t i = t.piece; i < line_.pieces.size(); ++i) line_.pieces[i].x += shift;
        width_ += shift;
        fill(t.from, start, t.stop.leader, t.look, t.piece);
    }
    // The leader characters between two positions, ending at `to`.
    void fill(float from, float to, char32_t leader, const Look& look, std::size_t at) {
        if (!leader) return;
        std::string one;
        chars::append_utf8(one, leader);
        const float w = ts_.width(one, look);
        if (w <= 0) return;
        const int n = static_cast<int>(std::floor((to - from - 2) / w));
        if (n <= 0) return;
        std::string text;
        for (int i = 0; i < n; ++i) text += one;
        const float width = w * static_cast<float>(n);
        line_.pieces.insert(line_.pieces.begin() + static_cast<std::ptrdiff_t>(at), Piece{text, look, to - width - 1, width, false});
    }

    Typesetter& ts_;
    const std::vector<TabStop>& tabs_;
    const ParagraphStyle& style_;
    std::optional<float> inherited_line_;
    bool rtl_;
    Look base_;
    float s_, j0_, x_offset_, image_limit_;
    std::vector<Line> lines_;
    Line line_;
    float width_ = 0;
    std::optional<SpaceToken> pending_;
};

bool breaks_line(char32_t c) { return c == U'\n' || c == 0x0B || c == 0x2028; }


// The direction a character sets, by its bidirectional class: right to left (Hebrew, Arabic...),
// left to right, a number, or neither.
enum class Strong : std::uint8_t { Left, Right, Number, Neutral };
Strong strong_of(char32_t c) {
    switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->bidi_class) {
        case UTF8PROC_BIDI_CLASS_L: return Strong::Left;
        case UTF8PROC_BIDI_CLASS_R:
        case UTF8PROC_BIDI_CLASS_AL: return Strong::Right;
        case UTF8PROC_BIDI_CLASS_EN:
        case UTF8PROC_BIDI_CLASS_AN: return Strong::Number;
        default: return Strong::Neutral;
    }
}

// The levels of a line's units by the bidirectional algorithm, simplified to what a line of
// words needs: a number after left-to-right text (or at the start of a left-to-right paragraph)
// goes left to right; neutrals between two units of one direction take it (numbers counting as
// right to left), others the paragraph's; then left to right is an even level, right to left
// odd, and numbers sit above right-to-left text.
std::vector<int> bidi_levels(std::vector<Strong> t, bool rtl_paragraph) {
    const Strong base = rtl_paragraph ? Strong::Right : Strong::Left;
    Strong last = base;
    for (Strong& d : t) {
        if (d == Strong::Left || d == Strong::Right) last = d;
        else if (d == Strong::Number && last == Strong::Left) d = Strong::Left;
    }
    auto as_strong = [](Strong d) { return d == Strong::Number ? Strong::Right : d; };
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] != Strong::Neutral) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && t[j] == Strong::Neutral) ++j;
        const Strong before = i > 0 ? as_strong(t[i - 1]) : base, after = j < t.size() ? as_strong(t[j]) : base;
        for (std::size_t k = i; k < j; ++k) t[k] = before == after ? before : base;
        i = j;
    }
    std::vector<int> levels;
    levels.reserve(t.size());
    for (Strong d : t) {
        if (d == Strong::Number) levels.push_back(2);
        else if (d == Strong::Right) levels.push_back(1);
        else levels.push_back(rtl_paragraph ? 2 : 0);
    }
    return levels;
}

// A line laid out from left to right in the order of its text, put in the order it is seen:
// from the highest level down, each stretch at that level or above is mirrored within the room
// it takes, so that a left-to-right line keeps its right-to-left stretches in their place and a
// right-to-left paragraph's line keeps the place its alignment gave it. A piece holding
// right-to-left text keeps its characters in reading order and is marked to be drawn right to
// left (joined and mirrored where its script asks).
template <class Width>
void visual_order(Line& line, bool rtl_paragraph, Width&& width) {
    auto right_to_left = [](std::string_view t) {
        for (std::size_t at = 0; at < t.size();) {
            if (static_cast<unsigned char>(t[at]) < 0x80) {
                ++at;
                continue;
            }
            std::size_t len = 1;
            if (strong_of(chars::decode(t, at, &len)) == Strong::Right) return true;
            at += len;
        }
        return false;
    };
    if (!rtl_paragraph &&
        std::none_of(line.pieces.begin(), line.pieces.end(), [&](const Piece& p) { return right_to_left(p.text); }))
        return;
    // Pieces come apart into characters (digits kept together), which find their levels one by
    // one: a word's closing stop may go another way than its letters.
    struct Unit {
        Piece piece;
        Strong dir;
        std::size_t source;
    };
    std::vector<Unit> units;
    for (std::size_t s = 0; s < line.pieces.size(); ++s) {
        Piece& p = line.pieces[s];
        if (p.stretchable) {
            units.push_back({std::move(p), Strong::Neutral, s});
            continue;
        }
        // Each character at its share of the piece's width (shaped text is narrower or wider
        // than its letters alone).
        std::vector<std::pair<std::string_view, float>> letters;
        float natural = 0;
        for (std::size_t at = 0; at < p.text.size();) {
            std::size_t len = 1;
            chars::decode(p.text, at, &len);
            letters.emplace_back(std::string_view(p.text).substr(at, len), width(std::string_view(p.text).substr(at, len), p.look));
            natural += letters.back().second;
            at += len;
        }
        const float scale = natural > 0 ? p.width / natural : 1.0f;
        float x = p.x;
        for (const auto& [bytes, natural_width] : letters) {
            std::size_t len = 1;
            const Strong d = strong_of(chars::decode(bytes, 0, &len));
            const float w = natural_width * scale;
            if (d == Strong::Number && !units.empty() && units.back().dir == Strong::Number && units.back().source == s) {
                units.back().piece.text.append(bytes);
                units.back().piece.width += w;
            } else {
                units.push_back({Piece{std::string(bytes), p.look, x, w, false}, d, s});
            }
            x += w;
        }
    }
    std::vector<Strong> dirs;
    for (const Unit& u : units) dirs.push_back(u.dir);
    const std::vector<int> found = bidi_levels(std::move(dirs), rtl_paragraph);
    // Characters of one piece at one level stay together, in reading order.
    std::vector<Unit> merged;
    std::vector<int> levels;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!merged.empty() && merged.back().source == units[i].source && levels.back() == found[i] &&
            !units[i].piece.stretchable && !merged.back().piece.stretchable) {
            merged.back().piece.text += units[i].piece.text;
            merged.back().piece.width += units[i].piece.width;
        } else {
            merged.push_back(std::move(units[i]));
            levels.push_back(found[i]);
        }
    }
    const int top = merged.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    std::vector<std::size_t> order(merged.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int level = top; level >= 1; --level) {
        for (std::size_t i = 0; i < order.size();) {
            if (levels[order[i]] < level) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < order.size() && levels[order[end]] >= level) ++end;
            const Piece& first = merged[order[i]].piece;
            const Piece& last = merged[order[end - 1]].piece;
            const float left = first.x, right = last.x + last.width;
            for (std::size_t k = i; k < end; ++k) {
                Piece& p = merged[order[k]].piece;
                p.x = left + right - p.x - p.width;
            }
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
        }
    }
    line.pieces.clear();
    for (std::size_t i : order) {
        merged[i].piece.right_to_left = levels[i] % 2 == 1;
        line.pieces.push_back(std::move(merged[i].piece));
    }
}

}  // namespace

std::string PageFields::text(PageField kind) const { return std::to_string(kind == PageField::Count ? count : number); }

Look Typesetter::look(Role role, const RunStyle& style) {
    Look l;
    const bool strong = role.is(Tag::Title) || role.is(Tag::Heading);
    l.bold = style.bold || strong;
    l.face = faces_.resolve(style.font, role.is(Tag::Code) ? std::optional(fonts::Generic::Mono) : std::nullopt, l.bold,
                            style.italic || role.is(Tag::Quote));
    if (style.color) l.color = *style.color;
    else if (style.link) l.color = {26, 95, 214};
    else if (role.is(Tag::Title)) l.color = {31, 35, 40};
    const float s = style.size.value_or(role_size(role));
    const bool raised = style.vertical != VerticalAlign::Baseline;
    l.line_size = s;
    l.size = raised ? 0.65f * s : s;
    l.shift = style.vertical == VerticalAlign::Superscript ? -0.35f * s : style.vertical == VerticalAlign::Subscript ? 0.15f * s : 0;
    l.underline = style.underline || style.link.has_value();
    l.strike = style.strike;
    l.highlight = style.highlight;
    l.link = style.link;
    return l;
}

std::vector<Typesetter::Part> Typesetter::parts(std::string_view text, const Look& look) {
    std::vector<Part> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const char32_t c = chars::decode(text, at, &len);
        const FaceIndex f = faces_.covering(look.face, c);
        if (!out.empty() && out.back().look.face == f) {
            out.back().text.append(text.substr(at, len));
        } else {
            Look l = look;
            l.face = f;
            out.push_back({std::string(text.substr(at, len)), l});
        }
        at += len;
    }
    return out;
}

float Typesetter::width(std::string_view text, const Look& look) {
    float em = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const char32_t c = chars::decode(text, at, &len);
        if (joining(c)) return faces_.shaped_advance(look.face, text) * look.size;
        em += faces_.glyph(look.face, c).advance;
        at += len;
    }
    return em * look.size;
}

std::vector<Line> Typesetter::paragraph_lines(const Paragraph& p, bool numbered, std::size_t number, const TypesetContext& ctx,
                                              float width) {
    const ParagraphStyle& ps = p.style;
    const Role role = ps.role;
    // The source's own label and indent, while the item is still the one they were given for.
    const bool labelled = ps.list && p.inherited.label && p.inherited.label_for == ps.list;
    const float list_indent = !ps.list                                             ? 0.0f
                              : labelled && p.inherited.label_indent && ps.indent_left == 0 ? *p.inherited.label_indent
                                                                                           : static_cast<float>(ps.list->level + 1) * 18.0f;
    const float quote_indent = role.is(Tag::Quote) ? 24.0f : 0.0f;
    // A right-to-left paragraph's start indents (its own, its list's) are on the right.
    const bool rtl = p.inherited.right_to_left;
    const float x_offset = rtl ? ps.indent_right : quote_indent + list_indent + ps.indent_left;
    const float j0 = ps.list ? 0.0f : ps.indent_first;
    auto sized = [&](RunStyle s) {
        if (!s.size) s.size = p.inherited.size ? p.inherited.size : ctx.default_size;
        if (!s.font) s.font = p.inherited.font;
        s.bold = s.bold || p.inherited.bold;
        s.italic = s.italic || p.inherited.italic;
        s.hidden = s.hidden || p.inherited.hidden;
        if (s.caps == Caps::None) s.caps = p.inherited.caps;
        return s;
    };
    const Look base = look(role, sized(p.runs.empty() ? RunStyle{} : p.runs.front().style));
    const float s = std::max(width - quote_indent - list_indent - ps.indent_left - ps.indent_right, base.size);

    std::vector<Token> tokens;
    for (const Run& run : p.runs) {
        if ((run.revision && run.revision->kind == RevisionKind::Delete) || run.comment || sized(run.style).hidden) continue;
        if (kept_page_break(run)) {
            tokens.emplace_back(BreakToken{true});
            continue;
        }
        if (run.image) {
            if (*run.image < doc_->images.size()) {
                const Image& img = doc_->images[*run.image];
                if (img.width > 0 && img.height > 0) tokens.emplace_back(ImageToken{*run.image, img.width, img.height});
            }
            continue;
        }
        if (run.field) {
            const PageField kind = *run.field == Field::Pages ? PageField::Count : PageField::Number;
            Look l = look(role, sized(run.style));
            std::string text = "00";
            if (ctx.fields) text = ctx.fields->text(kind);
            else l.field = kind;
            tokens.emplace_back(WordToken{std::nullopt, parts(text, l)});
            continue;
        }
        if (run.endnote) {
            RunStyle st = sized(run.style);
            st.vertical = VerticalAlign::Superscript;
            tokens.emplace_back(WordToken{std::nullopt, parts(endnote_mark(*run.endnote), look(role, st))});
            continue;
        }
        if (run.note) {
            RunStyle st = sized(run.style);
            st.vertical = VerticalAlign::Superscript;
            tokens.emplace_back(WordToken{*run.note, parts(std::to_string(*run.note + 1), look(role, st))});
            continue;
        }
        const Look l = look(role, sized(run.style));
        std::string_view text = run.native ? std::string_view(run.native->text) : std::string_view(run.text.str());
        const bool apart = kept_drawing(run);
        if (apart) tokens.emplace_back(SpaceToken{" ", l});
        std::string upper;
        const Caps caps = sized(run.style).caps;
        if (caps != Caps::None) {
            upper = upper_case(text);
            text = upper;
        }
        // Small capitals: the lower-case letters as capitals four fifths as tall.
        Look small = l;
        small.size = 0.8f * l.size;
        const std::string_view source = run.native ? std::string_view(run.native->text) : std::string_view(run.text.str());
        std::string word;
        // Small capitals cut a word where letters change between lower and upper case.
        std::vector<Part> word_parts;
        bool word_small = false;
        auto cut = [&] {
            if (word.empty()) return;
            for (Part& part : parts(nfc(std::move(word)), word_small ? small : l)) word_parts.push_back(std::move(part));
            word.clear();
        };
        auto end_word = [&] {
            cut();
            if (word_parts.empty()) return;
            tokens.emplace_back(WordToken{std::nullopt, std::move(word_parts)});
            word_parts.clear();
        };
        const bool small_caps = caps == Caps::Small;
        for (std::size_t at = 0, from = 0; at < text.size();) {
            std::size_t len = 1;
            const char32_t c = chars::decode(text, at, &len);
            const std::string_view bytes = text.substr(at, len);
            at += len;
            if (small_caps) {
                std::size_t source_len = 1;
                const char32_t was = from < source.size() ? chars::decode(source, from, &source_len) : c;
                from += source_len;
                const bool lower = was != c;
                if (lower != word_small) cut();
                word_small = lower;
            }
            if (c == chars::kObjectChar) continue;
            if (c == U'\t') {
                end_word();
                tokens.emplace_back(TabToken{l});
            } else if (breaks_line(c)) {
                end_word();
                tokens.emplace_back(BreakToken{});
            } else if (is_white_space(c)) {
                end_word();
                tokens.emplace_back(SpaceToken{std::string(bytes), l});
            } else {
                word.append(bytes);
            }
        }
        end_word();
        if (apart) tokens.emplace_back(SpaceToken{" ", l});
        for (std::size_t i : run.shown_images) {
            if (i >= doc_->images.size()) continue;
            const Image& img = doc_->images[i];
            if (img.width > 0 && img.height > 0) tokens.emplace_back(ImageToken{i, img.width, img.height});
        }
    }

    // A word that goes on into the next run (its formatting changes inside it) is one word, with
    // a note's mark right after it: lines break only where there is space.
    std::vector<Token> words;
    words.reserve(tokens.size());
    for (Token& t : tokens) {
        auto* w = std::get_if<WordToken>(&t);
        auto* last = words.empty() ? nullptr : std::get_if<WordToken>(&words.back());
        if (w && last && !(w->note && last->note)) {
            if (!last->note) last->note = w->note;
            for (Part& part : w->parts) last->parts.push_back(std::move(part));
            continue;
        }
        words.push_back(std::move(t));
    }
    tokens = std::move(words);

    LineBuilder b(*this, p, base, s, j0, x_offset, ctx.image_limit);
    for (const Token& t : tokens) {
        if (const auto* w = std::get_if<WordToken>(&t)) b.push_word(*w);
        else if (const auto* sp = std::get_if<SpaceToken>(&t)) b.space(*sp);
        else if (const auto* im = std::get_if<ImageToken>(&t)) b.image(*im);
        else if (const auto* tab = std::get_if<TabToken>(&t)) b.tab(*tab);
        else if (const auto* br = std::get_if<BreakToken>(&t)) b.line_break(br->page);
    }
    b.end();
    std::vector<Line> lines = std::move(b.lines());
    for (Line& line : lines) visual_order(line, rtl, [this](std::string_view t, const Look& l) { return this->width(t, l); });
    if (ps.list && !lines.empty()) {
        const std::string marker =
            labelled ? *p.inherited.label
                     : metrics::list_marker(ps.list->kind, ps.list->level, numbered ? std::optional<std::size_t>(number) : std::nullopt);
        // A label wider than the hanging indent stands further out, clear of the text.
        const float marker_width = this->width(marker, base);
        const float hang = std::max(18.0f, marker_width + 4.0f);
        float x = rtl ? s + hang - marker_width : -hang;  // in a right-to-left item, right of the text
        for (Part& part : parts(marker, base)) {
            const float w = this->width(part.text, part.look);
            lines.front().pieces.push_back({std::move(part.text), part.look, x, w, false});
            x += w;
        }
    }
    return lines;
}

std::string endnote_mark(std::size_t index) { return metrics::number_text(metrics::NumberFormat::LowerRoman, index + 1); }

std::vector<Line> Typesetter::note_lines(std::size_t note, const TypesetContext& ctx, float width) {
    if (note >= doc_->notes.size()) return {};
    return note_lines(doc_->notes[note], std::to_string(note + 1), ctx, width);
}

std::vector<Line> Typesetter::note_lines(const Note& note, const std::string& label, const TypesetContext& ctx, float width) {
    std::vector<Paragraph> paragraphs = note.paragraphs;
    RunStyle mark;
    mark.vertical = VerticalAlign::Superscript;
    Run run = Run::from_text(label, mark);
    if (paragraphs.empty()) {
        Paragraph p;
        p.runs.push_back(std::move(run));
        paragraphs.push_back(std::move(p));
    } else {
        paragraphs.front().runs.insert(paragraphs.front().runs.begin(), std::move(run));
    }
    std::vector<Line> out;
    for (const Paragraph& p : paragraphs) {
        std::vector<Line> lines = paragraph_lines(p, false, 0, ctx, width);
        std::move(lines.begin(), lines.end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace ovisto::document::pdf_export
