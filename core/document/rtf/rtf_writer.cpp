// The document model to RTF that our reader reads back into the same model: a fixed header
// with font, colour and style tables, the page setup, headers and footers, then the body.
// Every character from U+0080 on leaves as a "\u" escape, so the output is ASCII except for
// kept RTF fragments written back verbatim. The one fallback character after each escape is a
// question mark written as the escaped byte "\'3f": pandoc drops the character after a
// literal "?" fallback, and every reader skips the escaped byte the same way.
#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include "core/base/ascii.hpp"
#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/image_info.hpp"
#include "core/document/metrics.hpp"
#include "core/document/package/date_field.hpp"
#include "core/document/rtf/rtf.hpp"

namespace ovisto::document::rtf {

namespace {

// Brings a measure to the 32-bit range RTF numbers are written in. NaN becomes 0, and the limits
// are compared as doubles before the cast because casting an out-of-range double is undefined. So
// -2.5 gives -3, and 1e12 gives 2147483647.
std::int64_t saturate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int64_t>(r);
}
// A twip is a twentieth of a point, so a 72 point margin gives 1440. An infinite or huge length
// ends at the 32-bit limit through saturate().
std::int64_t twips(double points) { return saturate(points * 20.0); }

// The image as PNG: decoded (within the pixel cap, checked from its header first) and
// encoded again. None when it cannot be decoded.
std::optional<std::string> to_png(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    auto size = image_pixel_size(bytes);
    if (!size || size->width == 0 || size->height == 0 || !within_pixel_cap(bytes)) return std::nullopt;
    Result<image::Rgba> decoded = image::decode_rgba(bytes);
    if (!decoded) return std::nullopt;
    const int w = int(decoded->width), h = int(decoded->height);
    const std::string& rgba = decoded->pixels;
    std::string png;
    // stb hands the encoded file over in pieces, so the sink appends each one to the string passed
    // as its context. It captures nothing, which lets it convert to the plain function pointer stb
    // takes.
    auto sink = [](void* context, void* chunk, int n) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(chunk), static_cast<std::size_t>(n));
    };
    // Four channels of one byte each make a row w * 4 bytes long, with no padding. A zero result
    // means the encoding failed, and a partly filled string is then thrown away.
    if (!stbi_write_png_to_func(sink, &png, w, h, 4, rgba.data(), w * 4)) return std::nullopt;
    return png;
}

// What a paragraph's role adds. The words go once after "\pard" in paragraph(); the rest is merged
// into each run by run(), where bold and italic are switched on but size and the code font only
// fill in what the run leaves unset.
struct RoleFormat {
    std::string words;
    bool bold = false, italic = false;
    std::optional<float> size;
    bool code = false;
};

// The style numbers and sizes here must agree with the fixed stylesheet in write(): "\s1" is 24
// points here and "\fs48", in half points, there. Heading levels are held to the three styles
// defined, so level 5 gives "\s3\outlinelevel2" at 14 points.
RoleFormat role_format(Role role) {
    switch (role.tag) {
        case Role::Tag::Title: return {"\\s4", true, false, 28.0f, false};
        case Role::Tag::Heading: {
            const int n = std::clamp<int>(role.level, 1, 3);
            return {fmt::format("\\s{}\\outlinelevel{}", n, n - 1), true, false, n == 1 ? 24.0f : n == 2 ? 18.0f : 14.0f,
                    false};
        }
        case Role::Tag::Quote: return {"\\s5", false, true, std::nullopt, false};
        case Role::Tag::Code: return {"\\s6", false, false, std::nullopt, true};
        case Role::Tag::Body: break;
    }
    return {};
}

// Serves one document, once: write() first gathers colours, fonts and authors, then writes the
// header and body into out_, and finally moves out_ away. It keeps a reference to the document,
// which must outlive it.
class Writer {
public:
    explicit Writer(const Document& d) : doc_(d), courier_(Symbol::intern("Courier New")) {}
    std::string write();

    void paragraph(const Paragraph& p, bool in_table, std::string_view terminator);
    std::string style_words(const RunStyle& s, const std::optional<Revision>& revision) const;
    void text(std::string_view t);

private:
    void collect(const Paragraph& p);
    void run(const Run& r, const RoleFormat& role);
    void picture(std::size_t index);
    void footnote(std::size_t index);
    void endnote(std::size_t index);
    void annotation(std::size_t index);
    void table(const Table& t);
    void story(std::string_view word, const std::vector<Paragraph>& ps);
    void note_paragraphs(const std::vector<Paragraph>& ps);
    // The face the source sets body text in where a run names none (its defaults or the
    // first paragraph's style), else Arial.
    std::string_view default_font() const;

    template <class T>
    std::size_t index_of(const std::vector<T>& list, const T& v) const {
        // A value that is not in the list gives list.size(), so callers compare the result with
        // the size before using it as a table number.
        return static_cast<std::size_t>(std::find(list.begin(), list.end(), v) - list.begin());
    }

    const Document& doc_;
    // Has the fixed place "\f2" in the font table, so collect() keeps it out of fonts_ to avoid a
    // second entry.
    Symbol courier_;
    std::string out_;
    // The position in this list and the two below decides the number written in the text: colour i
    // is i + 1, font i is i + 3, author i is i + 1. They must be complete before the header is
    // written and keep their order afterwards.
    std::vector<Rgb> colours_;
    std::vector<Symbol> fonts_;
    std::vector<Symbol> authors_;

    // The list table: one list for each run of items that numbers on from the one before, its
    // levels as the items' labels show them (a label that does not follow starts a new list).
    struct ListLevel {
        bool bullet = false;
        metrics::NumberFormat format = metrics::NumberFormat::Decimal;
        std::string before, after;
        std::uint32_t start = 1;
        // Whether two levels can share one definition. Bullets all look alike, and the start
        // number is left out because place_item() checks the numbering on its own.
        bool same_look(const ListLevel& o) const {
            return bullet == o.bullet && (bullet || (format == o.format && before == o.before && after == o.after));
        }
    };
    // A level stays empty until an item uses it, so the first item there settles its look and
    // start. list_table() fills the levels still empty with a decimal default.
    struct ListDefinition {
        std::array<std::optional<ListLevel>, 9> levels;
    };
    struct ListState {
        std::optional<std::size_t> list;  // into lists_
        std::array<std::optional<std::uint32_t>, 9> last;  // the number last given at each level
        // Set by paragraph() when it writes a paragraph outside any list, and cleared by the next
        // item. It matters just for numbered items that bring no number of their own.
        bool interrupted = false;
    };
    // The list and level an item goes in; its label text in `label`.
    std::size_t place_item(const Paragraph& p, std::size_t level, std::string& label);
    std::string list_table() const;
    // Lists are added and not removed, so an index handed out stays valid. Index i is written as
    // "\ls", "\listid" and "\listtemplateid" i + 1.
    std::vector<ListDefinition> lists_;
    ListState list_state_;
    // The style each level's labels last numbered in: "V." after "IV." is five, not a letter.
    std::array<std::optional<metrics::NumberFormat>, 9> label_formats_{};
};

// Works out how the item should look and which number it shows, then continues the current list if
// both follow on, or else opens a new one. Labels "1.", "2.", "5." give two lists: 2 is the
// expected 1 + 1, but 5 is not 3, so it opens a list starting at 5. The paragraph must have a list
// style, and level must be below 9.
std::size_t Writer::place_item(const Paragraph& p, std::size_t level, std::string& label) {
    const ListItem& item = *p.style.list;
    ListLevel want;
    std::optional<std::uint32_t> value;
    std::optional<metrics::LabelNumber> parsed;
    if (item.kind == ListKind::Bullet) {
        want.bullet = true;
    } else if (p.inherited.label && p.inherited.label_for == p.style.list &&
               (parsed = metrics::label_number(*p.inherited.label, label_formats_[level]))) {
        label_formats_[level] = parsed->format;
        want.format = parsed->format;
        want.before = parsed->before;
        want.after = parsed->after;
        value = parsed->value;
    } else {
        // A numbered item whose label is absent, belongs to other list settings or cannot be
        // parsed has no value. It is given the plain decimal look "1.", so it continues a list at
        // this level only where the level looks the same or is not yet defined.
        want.after = ".";
    }
    ListState& st = list_state_;
    // The number the list would give next at this level: one more than the last, or the level's
    // start if nothing was numbered since a reset. On a level not yet defined it returns the
    // item's own value, so a first item at a new level cannot conflict with it.
    auto next_of = [&](const ListDefinition& d) -> std::uint32_t {
        if (st.last[level]) return *st.last[level] + 1;
        return d.levels[level] ? d.levels[level]->start : value.value_or(1);
    };
    bool fits = st.list.has_value();
    if (fits) {
        const ListDefinition& d = lists_[*st.list];
        if (d.levels[level] && !d.levels[level]->same_look(want)) fits = false;
        // A numbered item without a label of its own numbers on unless text came between.
        if (!want.bullet && value && next_of(d) != *value) fits = false;
        if (!want.bullet && !value && st.interrupted) fits = false;
    }
    if (!fits) {
        lists_.emplace_back();
        // Replacing the whole state also clears the last numbers of all nine levels, so nothing
        // from the previous list influences the new one.
        st = ListState{lists_.size() - 1, {}, false};
    }
    // Taken after the possible emplace_back() above, which may move the vector's elements and
    // leave an earlier reference dangling.
    ListDefinition& d = lists_[*st.list];
    const std::uint32_t n = want.bullet ? 1 : value.value_or(next_of(d));
    if (!d.levels[level]) {
        // The start is fixed by the first item at the level, so a list whose first label is "c."
        // is written with "\levelstartat3".
        want.start = want.bullet ? 1 : n;
        d.levels[level] = want;
    }
    if (!want.bullet) st.last[level] = n;
    // Word's lists start their deeper levels anew after an item of a higher one.
    for (std::size_t l = level + 1; l < st.last.size(); ++l) st.last[l].reset();
    st.interrupted = false;
    // A bullet's label is written as it stands; a number's as text.
    label = want.bullet ? std::string("\\u8226\\'3f") : want.before + metrics::number_text(want.format, n) + want.after;
    return *st.list;
}

// Must run after every paragraph has been written, because place_item() fills lists_ along the
// way. With no lists it returns an empty string, so the output gets no empty tables.
std::string Writer::list_table() const {
    if (lists_.empty()) return {};
    // Text of a level's template: plain ASCII as it is, other characters as \u escapes; the
    // count of UTF-16 units it holds.
    auto escaped = [](std::string_view t, std::size_t& units) {
        std::string out;
        for (std::size_t at = 0; at < t.size();) {
            std::size_t len = 1;
            const char32_t c = chars::decode(t, at, &len);
            at += len;
            // The semicolon is dropped because it ends the level text in RTF. Characters above
            // U+FFFF would need two units and are dropped as well. What is skipped here is not
            // counted, so the count matches what is written.
            if (c < 0x20 || c > 0xFFFF || c == 0x7F || c == ';') continue;
            ++units;
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += fmt::format("\\u{}\\'3f", static_cast<std::int16_t>(static_cast<std::uint16_t>(c)));
            }
        }
        return out;
    };
    // Gives the number format code of a level. The bullet is tested first because its format field
    // still holds the Decimal default; formats without a case of their own are written as decimal,
    // 0.
    auto nfc = [](const ListLevel& l) {
        if (l.bullet) return 23;
        switch (l.format) {
            case metrics::NumberFormat::UpperRoman: return 1;
            case metrics::NumberFormat::LowerRoman: return 2;
            case metrics::NumberFormat::UpperLetter: return 3;
            case metrics::NumberFormat::LowerLetter: return 4;
            case metrics::NumberFormat::DecimalZero: return 22;
            case metrics::NumberFormat::None: return 255;
            default: return 0;
        }
    };
    std::string out = "{\\*\\listtable";
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        fmt::format_to(std::back_inserter(out), "\n{{\\list\\listtemplateid{}\\listhybrid", i + 1);
        // All nine levels are written even if the list uses one, since a level's place in the list
        // is what "\ilvl" refers to. Unused levels become decimal with a period.
        for (std::size_t l = 0; l < 9; ++l) {
            ListLevel level;
            if (lists_[i].levels[l]) level = *lists_[i].levels[l];
            else level.after = ".";
            const int kind = nfc(level);
            fmt::format_to(std::back_inserter(out),
                           "{{\\listlevel\\levelnfc{0}\\levelnfcn{0}\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat{1}",
                           kind, level.start);
            if (level.bullet) {
                // The text is one character long and the list of number positions is empty, as a
                // bullet shows no number.
                out += "{\\leveltext\\'01\\u8226\\'3f;}{\\levelnumbers;}";
            } else {
                std::size_t before = 0, after = 0;
                const std::string b = escaped(level.before, before), a = escaped(level.after, after);
                // The text starts with its length in units, and the level's own index stands where
                // the number goes. For "(1)" at level 0, before and after are 1 each: the length
                // is 03, the text is "(", 00, ")", and the number's position, counted from one, is
                // 02.
                fmt::format_to(std::back_inserter(out), "{{\\leveltext\\'{:02x}{}\\'{:02x}{};}}{{\\levelnumbers\\'{:02x};}}",
                               before + 1 + after, b, l, a, before + 1);
            }
            // The same hanging indent paragraph() writes for an item without indents of its own:
            // level 0 has its text at 720 twips and its label 360 to the left.
            fmt::format_to(std::back_inserter(out), "\\fi-360\\li{0}\\lin{0}}}", 720 * (l + 1));
        }
        fmt::format_to(std::back_inserter(out), "{{\\listname ;}}\\listid{}}}", i + 1);
    }
    out += "}\n{\\*\\listoverridetable";
    // Paragraphs refer to an override, not to the list itself, so each list gets one that changes
    // nothing. Both carry the same number, which keeps "\ls" equal to the list index plus one.
    for (std::size_t i = 0; i < lists_.size(); ++i)
        fmt::format_to(std::back_inserter(out), "{{\\listoverride\\listid{0}\\listoverridecount0\\ls{0}}}", i + 1);
    out += "}\n";
    return out;
}

// Notes each colour, font and author once, in the order met. It must see a paragraph before
// write() prints the tables, because style_words() leaves out whatever has no entry.
void Writer::collect(const Paragraph& p) {
    for (const Run& r : p.runs) {
        for (const auto& c : {r.style.color, r.style.highlight})
            if (c && std::find(colours_.begin(), colours_.end(), *c) == colours_.end()) colours_.push_back(*c);
        if (r.style.font && *r.style.font != courier_ &&
            std::find(fonts_.begin(), fonts_.end(), *r.style.font) == fonts_.end())
            fonts_.push_back(*r.style.font);
        if (r.revision && r.revision->author &&
            std::find(authors_.begin(), authors_.end(), *r.revision->author) == authors_.end())
            authors_.push_back(*r.revision->author);
    }
}

// The first paragraph among the blocks decides alone: tables and other blocks before it are passed
// over, and if it has no inherited font name the search stops and Arial is used, whatever later
// paragraphs hold.
std::string_view Writer::default_font() const {
    for (const Block& b : doc_.blocks) {
        const Paragraph* p = as_paragraph(b);
        if (!p) continue;
        if (p->inherited.font && !p->inherited.font->name().empty()) return p->inherited.font->name();
        break;
    }
    return "Arial";
}

// Appends text to out_ with RTF's special characters escaped. Text taken from the document must go
// through here, or a brace in it would open or close a group and unbalance the file.
void Writer::text(std::string_view t) {
    for (std::size_t at = 0; at < t.size();) {
        std::size_t len = 1;
        const char32_t c = chars::decode(t, at, &len);
        at += len;
        if (c == '\\' || c == '{' || c == '}') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else if (c == '\n' || c == 0x2028) {
            // The space ends the control word and is swallowed by the reader. Without it a
            // following "a" would turn the word into "\linea".
            out_ += "\\line ";
        } else if (c == '\t') {
            out_ += "\\tab ";
        } else if (c < 0x20 || c == 0x7F) {
            // dropped
        } else if (c < 0x80) {
            out_ += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            fmt::format_to(std::back_inserter(out_), "\\u{}\\'3f", static_cast<std::int16_t>(static_cast<std::uint16_t>(c)));
        } else {
            const char32_t v = c - 0x10000;
            const auto hi = static_cast<std::uint16_t>(0xD800 + (v >> 10));
            const auto lo = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
            fmt::format_to(std::back_inserter(out_), "\\u{}\\'3f\\u{}\\'3f", static_cast<std::int16_t>(hi),
                           static_cast<std::int16_t>(lo));
        }
    }
}

// Builds the control words for a run without a closing space, so the caller can tell an empty
// result and leave the group out. Words are left out for a colour, font or author that is in none
// of the lists.
std::string Writer::style_words(const RunStyle& s, const std::optional<Revision>& revision) const {
    std::string w;
    if (s.bold) w += "\\b";
    if (s.italic) w += "\\i";
    if (s.underline) w += "\\ul";
    if (s.strike) w += "\\strike";
    if (s.hidden) w += "\\v";
    if (s.caps == Caps::All) w += "\\caps";
    if (s.caps == Caps::Small) w += "\\scaps";
    if (s.vertical == VerticalAlign::Superscript) w += "\\super";
    if (s.vertical == VerticalAlign::Subscript) w += "\\sub";
    // Font sizes are in half points, so 10.5 points becomes "\fs21".
    if (s.size) w += fmt::format("\\fs{}", saturate(*s.size * 2.0));
    if (s.font) {
        if (*s.font == courier_) {
            w += "\\f2";
        } else {
            const std::size_t i = index_of(fonts_, *s.font);
            // Entries 0 to 2 of the font table are fixed in write(), so the collected fonts start
            // at 3.
            if (i < fonts_.size()) w += fmt::format("\\f{}", i + 3);
        }
    }
    if (s.color && index_of(colours_, *s.color) < colours_.size())
        w += fmt::format("\\cf{}", index_of(colours_, *s.color) + 1);
    if (s.highlight && index_of(colours_, *s.highlight) < colours_.size()) {
        const std::size_t k = index_of(colours_, *s.highlight) + 1;
        // Written in both forms because readers differ in which background word they honour; both
        // use the same colour number.
        w += fmt::format("\\cb{}\\highlight{}", k, k);
    }
    if (revision) {
        const bool insert = revision->kind == RevisionKind::Insert;
        w += insert ? "\\revised" : "\\deleted";
        if (revision->author) {
            const std::size_t i = index_of(authors_, *revision->author);
            if (i < authors_.size()) w += fmt::format("{}{}", insert ? "\\revauth" : "\\revauthdel", i + 1);
        }
    }
    return w;
}

void Writer::picture(std::size_t index) {
    // The index is not checked here; run() compares it with the number of images before each call.
    const Image& img = doc_.images[index];
    const std::string format = ascii_lower(img.format);
    std::string_view word;
    // Declared outside the branches because bytes may end up as a view into it and is read until
    // the end of the method.
    std::optional<std::string> converted;
    std::string_view bytes = img.data.view();
    // A metafile's extent is in hundredths of a millimetre, a bitmap's in pixels.
    double unit = 0.75;
    if (format == "jpeg" || format == "jpg") {
        word = "jpegblip";
    } else if (format == "png") {
        word = "pngblip";
    } else if (is_metafile(bytes) && bytes.size() >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
        word = "emfblip";
        unit = 72.0 / 2540.0;
    } else if (is_metafile(bytes)) {
        // RTF carries a Windows metafile without the placeable header some files begin with.
        if (bytes.starts_with("\xD7\xCD\xC6\x9A")) bytes.remove_prefix(std::min<std::size_t>(22, bytes.size()));
        word = "wmetafile8";
        unit = 72.0 / 2540.0;
    } else {
        converted = to_png(bytes);
        // Nothing has been written yet, so a picture that cannot be converted disappears without
        // leaving an open group behind.
        if (!converted) return;
        word = "pngblip";
        bytes = *converted;
    }
    fmt::format_to(std::back_inserter(out_), "{{\\pict\\{}\\picw{}\\pich{}\\picwgoal{}\\pichgoal{}\n", word,
                   saturate(img.width / unit), saturate(img.height / unit), twips(img.width), twips(img.height));
    static constexpr char kHex[] = "0123456789abcdef";
    // Puts 64 bytes, or 128 digits, on a line. Readers ignore line breaks in picture data, so the
    // breaks just keep lines short.
    for (std::size_t i = 0; i < bytes.size(); i += 64) {
        const std::size_t end = std::min(bytes.size(), i + 64);
        for (std::size_t k = i; k < end; ++k) {
            const auto b = static_cast<unsigned char>(bytes[k]);
            out_ += kHex[b >> 4];
            out_ += kHex[b & 15];
        }
        out_ += '\n';
    }
    out_ += '}';
}

// Writes the paragraphs of a footnote, endnote or comment. Only the numbering state is set aside
// and put back: lists opened inside the note stay in lists_, because their numbers are already in
// the text and need entries in the list table.
void Writer::note_paragraphs(const std::vector<Paragraph>& ps) {
    // A note's lists are lists of their own; the body's numbering goes on after it.
    const ListState saved = std::exchange(list_state_, ListState{});
    // The last paragraph has no "\par", as the closing brace of the note ends it; another one
    // would leave an empty paragraph at the end of the note.
    for (std::size_t i = 0; i < ps.size(); ++i) paragraph(ps[i], false, i + 1 < ps.size() ? "\\par" : "");
    list_state_ = saved;
}

// The mark is written twice: in the running text, and at the head of the note. "\plain" cancels
// the superscript inherited from the outer group, and the second mark has its own group so the
// note's text stays at normal height. An index out of range or an empty note still yields a mark,
// with an empty paragraph.
void Writer::footnote(std::size_t index) {
    out_ += "{\\super\\chftn{\\footnote\\plain{\\super\\chftn}";
    if (index < doc_.notes.size() && !doc_.notes[index].paragraphs.empty())
        note_paragraphs(doc_.notes[index].paragraphs);
    else
        out_ += "\\pard ";
    out_ += "}}";
}

// An endnote is a note of the other class; its marks number in small roman numerals.
void Writer::endnote(std::size_t index) {
    // "\ftnalt" is what makes this note an endnote. The index was checked by run() before the
    // call, unlike a footnote's.
    out_ += "{\\super\\chftn{\\footnote\\ftnalt\\plain{\\super\\chftn}";
    if (!doc_.endnotes[index].paragraphs.empty())
        note_paragraphs(doc_.endnotes[index].paragraphs);
    else
        out_ += "\\pard ";
    out_ += "}}";
}

void Writer::annotation(std::size_t index) {
    const Comment& c = doc_.comments[index];
    std::string initials;
    {
        // The initials are the first character of each word, so "Text Team" gives "TT". Characters
        // are decoded whole, so an accented initial is copied with all its bytes.
        bool start = true;
        for (std::size_t at = 0; at < c.author.size();) {
            std::size_t len = 1;
            const char32_t ch = chars::decode(c.author, at, &len);
            if (chars::is_white_space(ch)) {
                start = true;
            } else if (start) {
                initials.append(c.author, at, len);
                start = false;
            }
            at += len;
        }
    }
    out_ += "{{\\*\\atnid ";
    text(initials);
    out_ += "}{\\*\\atnauthor ";
    text(c.author);
    out_ += "}\\chatn{\\*\\annotation{\\*\\atnref ";
    text(c.id);
    out_ += '}';
    if (c.date) {
        // Two forms are accepted: a whole number, written as the packed date it already is, and a
        // text date with its parts at fixed positions. Anything else leaves the date out and keeps
        // the comment.
        std::string_view d = *c.date;
        while (!d.empty() && (d.front() == ' ' || d.front() == '\t' || d.front() == '\n' || d.front() == '\r')) d.remove_prefix(1);
        while (!d.empty() && (d.back() == ' ' || d.back() == '\t' || d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
        std::optional<std::int64_t> n;
        {
            std::string_view s = d;
            // from_chars does not accept a leading plus sign. The whole string must be consumed
            // and fit 64 bits, otherwise it is not taken as a number.
            if (s.starts_with('+')) s.remove_prefix(1);
            std::int64_t v = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) n = v;
        }
        // Sixteen characters reach exactly to the end of the minutes, so every substr() below
        // stays in range. Only the digits are checked; the separators, seconds and zone are not
        // looked at.
        if (!n && d.size() >= 16) {
            auto piece = [&](std::size_t from, std::size_t len) -> std::optional<std::int64_t> {
                const std::string_view s = d.substr(from, len);
                for (char ch : s)
                    if (ch < '0' || ch > '9') return std::nullopt;
                std::int64_t v = 0;
                for (char ch : s) v = v * 10 + (ch - '0');
                return v;
            };
            auto minute = piece(14, 2), hour = piece(11, 2), day = piece(8, 2), month = piece(5, 2), year = piece(0, 4);
            // Packs the parts into one number: minutes in the lowest 6 bits, then 5 for the hour,
            // 5 for the day, 4 for the month and 9 for the years since 1900. The masks keep a part
            // from spilling into its neighbour. 14:07 contributes 14 * 64 + 7 = 903.
            if (minute && hour && day && month && year)
                n = (*minute & 0x3F) | ((*hour & 0x1F) << 6) | ((*day & 0x1F) << 11) | ((*month & 0x0F) << 16) |
                    (((*year - 1900) & 0x1FF) << 20);
        }
        if (n) fmt::format_to(std::back_inserter(out_), "{{\\*\\atndate {}}}", *n);
    }
    out_ += "\\plain";
    std::vector<Paragraph> ps;
    std::string_view rest = c.text;
    // Splits the text at line feeds and makes at least one paragraph, even from empty text. A
    // final line feed gives a last empty paragraph.
    while (true) {
        const std::size_t lf = rest.find('\n');
        ps.push_back(Paragraph::plain(std::string(rest.substr(0, lf))));
        if (lf == std::string_view::npos) break;
        rest = rest.substr(lf + 1);
    }
    note_paragraphs(ps);
    out_ += "}}";
}

// The order of the tests decides what a run with several properties becomes: picture, endnote,
// kept fragment, then field, footnote, comment or text. Pictures, endnotes and kept fragments
// return before any character formatting is written.
void Writer::run(const Run& r, const RoleFormat& role) {
    if (r.image) {
        if (*r.image < doc_.images.size()) picture(*r.image);
        return;
    }
    // Another format's endnote reference: its note goes with it.
    if (r.endnote && *r.endnote < doc_.endnotes.size()) {
        endnote(*r.endnote);
        return;
    }
    // A fragment that came from RTF goes out unescaped and without the run's style, since it is
    // markup already. From any other format only its plain text can be used, and that is escaped.
    if (r.native) {
        if (r.native->format == DocFormat::Rtf) {
            out_ += r.native->markup;
            return;
        }
        text(r.native->text);
        // Another format's object (a text box): the pictures inside it follow its text.
        for (std::size_t i : r.shown_images)
            if (i < doc_.images.size()) picture(i);
        return;
    }
    // The role's look is written out on each run because "\s" merely names a style in RTF and does
    // not apply its formatting.
    RunStyle s = r.style;
    if (role.bold) s.bold = true;
    if (role.italic) s.italic = true;
    if (role.size && !s.size) s.size = role.size;
    if (role.code && !s.font) s.font = courier_;
    const std::string words = style_words(s, r.revision);
    // The group confines the formatting to this run, so the next one starts from the paragraph's
    // defaults without words to switch anything off. The space ends the last control word.
    if (!words.empty()) {
        out_ += '{';
        out_ += words;
        out_ += ' ';
    }
    if (r.field) {
        out_ += *r.field == Field::Page ? "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}"
                                        : "{\\field{\\*\\fldinst NUMPAGES}{\\fldrslt 1}}";
    } else if (r.note) {
        footnote(*r.note);
    } else if (r.comment) {
        if (*r.comment < doc_.comments.size()) annotation(*r.comment);
    } else {
        text(r.text.str());
    }
    if (!words.empty()) out_ += '}';
}

// Writes one paragraph: reset, role, alignment, list or indents, spacing, runs, terminator. The
// terminator is chosen by the caller: "\par", "\cell" for the last paragraph of a table cell, or
// nothing at the end of a note.
void Writer::paragraph(const Paragraph& p, bool in_table, std::string_view terminator) {
    const ParagraphStyle& st = p.style;
    out_ += "\\pard";
    if (in_table) out_ += "\\intbl";
    const RoleFormat role = role_format(st.role);
    out_ += role.words;
    switch (st.align) {
        case Align::Center: out_ += "\\qc"; break;
        case Align::End: out_ += "\\qr"; break;
        case Align::Justify: out_ += "\\qj"; break;
        case Align::Start: break;
    }
    if (!st.list) {
        list_state_.interrupted = true;
        // Zero indents can be left out because "\pard" has just reset them.
        if (twips(st.indent_left) != 0) fmt::format_to(std::back_inserter(out_), "\\li{}", twips(st.indent_left));
        if (twips(st.indent_right) != 0) fmt::format_to(std::back_inserter(out_), "\\ri{}", twips(st.indent_right));
        if (twips(st.indent_first) != 0) fmt::format_to(std::back_inserter(out_), "\\fi{}", twips(st.indent_first));
    } else {
        // The list table has nine levels, 0 to 8, so deeper items are put on the last one.
        const std::size_t level = std::min<std::size_t>(st.list->level, 8);
        std::string label;
        const std::size_t list = place_item(p, level, label);
        // The list by its entry in the list table; the label as it reads, for readers without one.
        fmt::format_to(std::back_inserter(out_), "\\ls{}\\ilvl{}\n{{\\listtext\\pard\\plain\\f0 ", list + 1, level);
        if (st.list->kind == ListKind::Bullet) out_ += label;
        else text(label);
        out_ += "\\tab}";
        // The paragraph's own indents are added to those of its list level. With none of its own,
        // an item at level 1 gets "\fi-360\li1440".
        fmt::format_to(std::back_inserter(out_), "\\fi{}\\li{}", twips(st.indent_first) - 360,
                       twips(st.indent_left) + static_cast<std::int64_t>(level) * 720 + 720);
        if (twips(st.indent_right) != 0) fmt::format_to(std::back_inserter(out_), "\\ri{}", twips(st.indent_right));
    }
    if (st.space_before) fmt::format_to(std::back_inserter(out_), "\\sb{}", twips(*st.space_before));
    if (st.space_after) fmt::format_to(std::back_inserter(out_), "\\sa{}", twips(*st.space_after));
    // With "\slmult1" the value is a multiple of single spacing, which is 240, so a line height of
    // 1.5 gives "\sl360".
    if (st.line_height) fmt::format_to(std::back_inserter(out_), "\\sl{}\\slmult1", saturate(*st.line_height * 240.0));
    out_ += ' ';
    // Takes neighbouring runs with the same link together, so a link whose text changes style
    // midway stays one field. Runs without a link form stretches of their own, written with no
    // field around them.
    for (std::size_t i = 0; i < p.runs.size();) {
        const auto link = p.runs[i].style.link;
        std::size_t end = i;
        while (end < p.runs.size() && p.runs[end].style.link == link) ++end;
        if (link) {
            out_ += "{\\field{\\*\\fldinst{HYPERLINK \"";
            text(link->name());
            out_ += "\"}}{\\fldrslt{";
        }
        while (i < end) {
            // Another format's date field, whose result may stand in several runs: written as
            // the field around them, which office suites show with the day they show it.
            const Run& first = p.runs[i];
            const std::optional<std::string> instruction =
                first.wrapper && first.is_text_run() ? package::field_instruction(first.wrapper) : std::nullopt;
            if (!instruction || !package::date_field(*instruction)) {
                run(p.runs[i++], role);
                continue;
            }
            out_ += "{\\field{\\*\\fldinst{";
            text(*instruction);
            out_ += "}}{\\fldrslt{";
            // The first run meets this condition itself, so at least one run is consumed and the
            // outer loop moves on. A change of wrapper or a run that is not text closes the field.
            for (; i < end && p.runs[i].wrapper == first.wrapper && p.runs[i].is_text_run(); ++i) run(p.runs[i], role);
            out_ += "}}}";
        }
        if (link) out_ += "}}}";
    }
    out_ += terminator;
    out_ += '\n';
}

void Writer::table(const Table& t) {
    if (t.rows.empty()) return;
    // A span read from a file may claim any number of columns: the grid stops at the cap.
    const auto span_of = [](const Cell& c) { return std::min<std::size_t>(c.effective_span(), limits::kOdtMaxTableColumns); };
    // Starts at 1 so that rows without cells do not lead to a division by zero in the widths
    // below.
    std::size_t columns = 1;
    for (const Row& r : t.rows) {
        std::size_t sum = 0;
        for (const Cell& c : r.cells) sum = std::min<std::size_t>(sum + span_of(c), limits::kOdtMaxTableColumns);
        columns = std::max(columns, sum);
    }
    // The table's own widths count only if there is exactly one for each column. Otherwise 468
    // points are shared evenly, which is 117 each for four columns.
    const std::vector<float> widths =
        t.widths.size() == columns ? t.widths : std::vector<float>(columns, 468.0f / static_cast<float>(columns));
    for (const Row& r : t.rows) {
        out_ += "\\trowd\\trgaph108";
        // Counts the grid columns passed so far. "\cellx" takes the right edge of a cell, not its
        // width: widths of 100 and 50 points give 2000 and 3000. Summing in points from the left
        // each time keeps rounding errors from adding up.
        std::size_t p = 0;
        for (const Cell& c : r.cells) {
            p = std::min(p + span_of(c), widths.size());
            double sum = 0;
            for (std::size_t k = 0; k < p; ++k) sum += widths[k];
            fmt::format_to(std::back_inserter(out_), "\\cellx{}", twips(sum));
        }
        out_ += '\n';
        for (const Cell& c : r.cells) {
            // An empty cell still needs its "\cell", because a reader matches the cell ends with
            // the "\cellx" edges by order.
            if (c.paragraphs.empty()) {
                out_ += "\\pard\\intbl \\cell\n";
                continue;
            }
            for (std::size_t k = 0; k < c.paragraphs.size(); ++k)
                paragraph(c.paragraphs[k], true, k + 1 < c.paragraphs.size() ? "\\par" : "\\cell");
        }
        out_ += "\\row\n";
    }
}

// Writes one header or footer as its own group; word is the destination name without the
// backslash. An empty list writes nothing, so no blank header is created.
void Writer::story(std::string_view word, const std::vector<Paragraph>& ps) {
    if (ps.empty()) return;
    out_ += "{\\";
    out_ += word;
    out_ += "\\plain ";
    for (const Paragraph& p : ps) paragraph(p, false, "\\par");
    out_ += "}\n";
}

// Works in two passes: the first collects what the tables need, since RTF wants them ahead of the
// text, and the second writes. One section supplies the page setup, headers and footers for the
// whole output.
std::string Writer::write() {
    const Section sec = linked_last_section(doc_);
    for (const Block& b : doc_.blocks)
        for (const Paragraph* p : Document::block_paragraphs(b)) collect(*p);
    for (const Paragraph& p : sec.header_footer.header) collect(p);
    for (const Paragraph& p : sec.header_footer.footer) collect(p);
    if (sec.first_page) {
        for (const Paragraph& p : sec.first_page->header) collect(p);
        for (const Paragraph& p : sec.first_page->footer) collect(p);
    }
    for (const Note& n : doc_.notes)
        for (const Paragraph& p : n.paragraphs) collect(p);

    out_ += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n";
    out_ += "{\\fonttbl{\\f0\\fnil\\fcharset0 ";
    text(default_font());
    out_ += ";}{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\fmodern\\fcharset0 Courier New;}";
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        fmt::format_to(std::back_inserter(out_), "{{\\f{}\\fnil\\fcharset0 ", i + 3);
        text(fonts_[i].name());
        out_ += ";}";
    }
    // The semicolon right after "\colortbl" is the empty entry 0, the automatic colour, which is
    // why collected colours are numbered from 1.
    out_ += "}\n{\\colortbl;";
    for (const Rgb& c : colours_) fmt::format_to(std::back_inserter(out_), "\\red{}\\green{}\\blue{};", c.r, c.g, c.b);
    out_ += "}\n";
    out_ +=
        "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0\\b\\fs48 heading 1;}{\\s2\\outlinelevel1\\b\\fs36 heading 2;}"
        "{\\s3\\outlinelevel2\\b\\fs28 heading 3;}{\\s4\\b\\fs56 Title;}{\\s5\\i Quote;}{\\s6\\f2 Code;}}\n";
    // Kept as an offset because out_ goes on growing and may move, which would invalidate a
    // pointer or iterator.
    const std::size_t list_table_at = out_.size();
    if (!authors_.empty()) {
        // "Unknown" takes entry 0, so the collected authors start at 1, as style_words() numbers
        // them.
        out_ += "{\\*\\revtbl{Unknown;}";
        for (const Symbol& a : authors_) {
            out_ += '{';
            text(a.name());
            out_ += ";}";
        }
        out_ += "}\n";
    }
    const auto& page = sec.page;
    fmt::format_to(std::back_inserter(out_), "\\paperw{}\\paperh{}\\margl{}\\margr{}\\margt{}\\margb{}", twips(page.width),
                   twips(page.height), twips(page.margin_left), twips(page.margin_right), twips(page.margin_top),
                   twips(page.margin_bottom));
    if (page.width > page.height) out_ += "\\landscape";
    if (!doc_.endnotes.empty()) out_ += "\\aenddoc\\aftnnrlc";
    fmt::format_to(std::back_inserter(out_), "\n\\sectd\\headery{}\\footery{}", twips(page.header_distance),
                   twips(page.footer_distance));
    // Without this word readers do not use the separate first-page header and footer written
    // below.
    if (sec.first_page) out_ += "\\titlepg";
    out_ += '\n';
    story("header", sec.header_footer.header);
    story("footer", sec.header_footer.footer);
    if (sec.first_page) {
        story("headerf", sec.first_page->header);
        story("footerf", sec.first_page->footer);
    }
    for (const Block& b : doc_.blocks) {
        if (const auto* p = as_paragraph(b)) {
            paragraph(*p, false, "\\par");
        } else if (const auto* t = as_table(b)) {
            table(*t);
        } else if (std::holds_alternative<PageBreak>(b)) {
            out_ += "\\page\n";
        } else if (std::holds_alternative<Rule>(b)) {
            out_ += "{\\pard\\brdrb\\brdrs\\brdrw10\\brsp20 \\par}\n";
        } else if (const auto* n = std::get_if<Native>(&b)) {
            if (n->format == DocFormat::Rtf) {
                out_ += n->markup;
                out_ += '\n';
            } else {
                // Another format's block survives as its text, one paragraph for each line, with a
                // carriage return at the line's end removed. Empty text writes nothing, and a
                // final line feed adds no empty paragraph.
                std::string_view rest = n->text;
                while (!rest.empty()) {
                    std::size_t lf = rest.find('\n');
                    std::string_view line = rest.substr(0, lf);
                    if (line.ends_with('\r')) line.remove_suffix(1);
                    out_ += "\\pard ";
                    text(line);
                    out_ += "\\par\n";
                    if (lf == std::string_view::npos) break;
                    rest = rest.substr(lf + 1);
                }
            }
        }
    }
    out_ += '}';
    // The list table belongs before the document's text; its lists are known once that is written.
    out_.insert(list_table_at, list_table());
    // out_ is a member, so a plain return would copy the whole text. The move leaves the writer
    // spent.
    return std::move(out_);
}

}  // namespace

std::string write(const Document& document) { return Writer(document).write(); }

}  // namespace ovisto::document::rtf
