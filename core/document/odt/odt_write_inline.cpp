// The paragraph writer: paragraph and text styles, runs with their kept wrappers, links, spans,
// pictures, footnotes, fields and white space; tracked changes and annotations of the runs.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/metrics.hpp"
#include "core/document/odt/odt_inline.hpp"
#include "core/document/odt/odt_templates.hpp"
#include "core/document/odt/odt_writer.hpp"
#include "core/document/package/date_field.hpp"

namespace ovisto::document::odt {

namespace {

// Both constants take three bytes in UTF-8, and text_nodes steps over them with a literal 3.
// Replacing either with a character of another length means changing that step too.
constexpr std::string_view kObjectChar = "\xEF\xBF\xBC";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";

// Each group of three bytes becomes four characters of six bits, and a short last group is filled
// up with "=". Four input bytes reserve (4 + 2) / 3 * 4 = 8 characters: four for the first three
// bytes, then two characters and "==" for the byte left over. Empty input gives an empty string.
std::string base64(std::string_view in) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast through unsigned char matters where char is signed: a byte of 0x80 or more
        // would otherwise extend its sign into the bits of its neighbours.
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out.push_back(k[n >> 18 & 63]);
        out.push_back(k[n >> 12 & 63]);
        out.push_back(i + 1 < in.size() ? k[n >> 6 & 63] : '=');
        out.push_back(i + 2 < in.size() ? k[n & 63] : '=');
    }
    return out;
}

// Writes two lowercase hexadecimal digits per channel, high half first: red 255, green 128, blue 0
// gives "#ff8000".
std::string hex_color(Rgb c) {
    static constexpr char k[] = "0123456789abcdef";
    std::string s = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        s.push_back(k[v >> 4]);
        s.push_back(k[v & 15]);
    }
    return s;
}

// The highlight is an optional inside an optional: the outer one tells whether a style mentions
// it, the inner one whether there is a colour. Both "not mentioned" and "mentioned as none" come
// out as no colour here, which is the form RunStyle uses.
std::optional<Rgb> stated_highlight(const TextProps& t) { return t.highlight ? *t.highlight : std::nullopt; }

// Compares what a run wants with what styles resolve to. Switches that no style states count as
// off, the position as baseline and the case as none. Size, colour and font are compared as
// optionals, so an unstated size matches only another unstated size, not some default.
bool equals(const RunStyle& r, const TextProps& t) {
    return r.bold == t.bold.value_or(false) && r.italic == t.italic.value_or(false) &&
           r.underline == t.underline.value_or(false) && r.strike == t.strike.value_or(false) && r.size == t.size &&
           r.color == t.color && r.font == t.font && r.highlight == stated_highlight(t) &&
           r.vertical == t.vertical.value_or(VerticalAlign::Baseline) && r.hidden == t.hidden.value_or(false) &&
           r.caps == t.caps.value_or(Caps::None);
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The scan moves by bytes, not characters. That is enough because a UTF-8 lead byte never
        // occurs inside another character, so the multi-byte patterns below can match only at the
        // start of a character.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
        // The few White_Space characters outside ASCII: U+0085, U+00A0, U+1680, U+2000..U+200A,
        // U+2028, U+2029, U+202F, U+205F, U+3000.
        std::string_view rest = s.substr(i);
        if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0") || rest.starts_with("\xE1\x9A\x80") ||
            rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80")) {
            return true;
        }
        if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80') {
            unsigned char third = static_cast<unsigned char>(rest[2]);
            if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9) return true;
        }
    }
    return false;
}

const xml::Element* child_element(const xml::Element& e, std::string_view local_name) { return e.child(local_name); }

// The base's element children other than its `skip` properties, in order.
void push_base_children(xml::Element& into, const std::optional<xml::Element>& base, std::string_view skip) {
    // The caller has already merged the skipped properties element into its own copy. Pushing it
    // again here would give the style two of them.
    if (!base) return;
    for (const xml::Element& c : base->elements()) {
        if (!c.is(skip)) into.push(c);
    }
}

// Children are left out of the comparison: the question is only whether an element that is already
// open can also hold the next run.
bool same_head_attrs(const xml::Element& a, const xml::Element& b) { return a.name == b.name && a.attrs == b.attrs; }

// An insertion whose start mark is written and whose end mark is still owed. The id ties the two
// marks to their region, and the author decides whether the next inserted run may join it.
struct OpenInsertion {
    std::string id;
    std::optional<Symbol> author;
};

}  // namespace

// --- numbers

std::string shortest(float value) {
    // Negative zero compares equal to zero, so it too is written as "0", as are NaN and the
    // infinities, which have no form as a length. The fixed format keeps exponents such as "1e+20"
    // out of the attributes, and 64 characters hold the longest fixed text a float can need.
    if (value == 0 || !std::isfinite(value)) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string points(float value) { return shortest(value) + "pt"; }

// --- white space

// The data style of a date or time field: Word's picture in OpenDocument's parts.
xml::Element date_style(const package::DateField& field) {
    // The parts keep the order of the picture. If date_parts yields no value, the loop runs over
    // an empty list and the style has no parts.
    xml::Element style(field.time ? "number:time-style" : "number:date-style");
    for (const package::DatePart& part : package::date_parts(field.picture).value_or(std::vector<package::DatePart>{})) {
        const char c = part.letter;
        const char* name = c == 'd'               ? "number:day"
                           : c == 'M'             ? "number:month"
                           : c == 'y'             ? "number:year"
                           : c == 'H' || c == 'h' ? "number:hours"
                           : c == 'm'             ? "number:minutes"
                           : c == 's'             ? "number:seconds"
                                                  : nullptr;
        if (!name) {
            // Whatever is not one of the known letters is kept as literal text, such as the
            // separators between day and month.
            style.push(xml::Element("number:text").with_child(xml::Node::text(part.text)));
            continue;
        }
        xml::Element e(name);
        // The long form starts at three letters for the year and at two for the rest: "yy" stays
        // short and "yyyy" is long, while "d" is short and "dd" is long.
        if (c == 'y' ? part.count > 2 : part.count >= 2) e.set_attr("number:style", "long");
        style.push(std::move(e));
    }
    return style;
}

// Turns plain text into nodes that survive OpenDocument's folding of white space. The flag
// after_space says whether the last thing written was a space; it goes in and out by reference, so
// a caller can carry it from run to run. With the flag false, "a  b" becomes the text "a ", one
// text:s and the text "b".
std::vector<xml::Node> text_nodes(std::string_view text, bool& after_space) {
    std::vector<xml::Node> out;
    std::string pending;
    auto flush = [&] {
        // Taking the string by exchange leaves pending empty for the next stretch. Every element
        // pushed below must be preceded by a flush, or the text before it would land after it.
        if (!pending.empty()) out.push_back(xml::Node::text(std::exchange(pending, {})));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with(kObjectChar)) {
            // The placeholder for an object is dropped without touching after_space, so spaces on
            // both sides of it are treated as neighbours.
            i += 3;
            continue;
        }
        const char c = text[i];
        if (c == '\t') {
            flush();
            out.push_back(xml::Element("text:tab"));
            after_space = false;
            ++i;
            continue;
        }
        if (c == '\n' || rest.starts_with(kLineSeparator)) {
            flush();
            out.push_back(xml::Element("text:line-break"));
            after_space = false;
            i += c == '\n' ? 1 : 3;
            continue;
        }
        if (c == ' ') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == ' ') {
                ++n;
                ++i;
            }
            // The first space after something else can stand as a plain character, since readers
            // fold only the spaces that follow it. When a space or the paragraph start came
            // before, this one would vanish too, so the whole run goes into text:s elements.
            if (!after_space) {
                pending.push_back(' ');
                --n;
            }
            // Our reader (and LibreOffice the same way) clamps one "text:s" to the space cap:
            // longer runs are written as several.
            while (n > 0) {
                const std::size_t k = std::min<std::size_t>(n, limits::kOdtMaxSpaceRun);
                flush();
                xml::Element s("text:s");
                // The count may be left out for a single space because one is its default.
                if (k > 1) s.set_attr("text:c", std::to_string(k));
                out.push_back(std::move(s));
                n -= k;
            }
            // Holds for a literal space and for text:s alike: if the next run begins with a space,
            // that one is written as text:s.
            after_space = true;
            continue;
        }
        pending.push_back(c);
        after_space = false;
        ++i;
    }
    flush();
    return out;
}

// Adds a node to the innermost of the first count open elements, or to the paragraph's top level
// when count is zero.
void push_node(std::vector<xml::Element>& open, std::size_t count, std::vector<xml::Node>& root, xml::Node node) {
    if (count > 0) {
        open[count - 1].push(std::move(node));
    } else {
        root.push_back(std::move(node));
    }
}

// Makes the wrapper stack agree with the run's link. Without a link every "a" element goes, and
// the other wrappers stay. With one, the first "a" found gets the new target and keeps its other
// attributes.
void apply_link(std::vector<xml::Element>& stack, const std::optional<Symbol>& link) {
    if (!link) {
        std::erase_if(stack, [](const xml::Element& e) { return e.is("a"); });
        return;
    }
    const std::string target(link->name());
    for (xml::Element& e : stack) {
        if (e.is("a")) {
            e.set_attr("xlink:href", target);
            return;
        }
    }
    // A new link is put outermost, so neighbouring runs with the same target can share it even
    // when their inner wrappers differ.
    stack.insert(stack.begin(), xml::Element("text:a").with_attr("xlink:type", "simple").with_attr("xlink:href", target));
}

// --- tracked changes and annotations

xml::Element change_mark(std::string_view kind, std::string_view id) {
    return xml::Element("text:" + std::string(kind)).with_attr("text:change-id", id);
}

// The flag starts as true because leading white space in a paragraph is dropped by readers; spaces
// at the front therefore become text:s. A line feed inside the text becomes a line break, not a
// second paragraph.
xml::Element text_paragraph(std::string_view text) {
    xml::Element p("text:p");
    bool after_space = true;
    for (xml::Node& n : text_nodes(text, after_space)) p.push(std::move(n));
    return p;
}

// Queues a changed region in new_regions and returns its id, which the marks in the paragraph must
// carry. Insertions pass no text, since their text stays in the paragraph between two marks.
// Deletions pass the removed text, because the region is then the only place that holds it.
std::string Writer::new_region(RevisionKind kind, const std::optional<Symbol>& author,
                               std::optional<std::string_view> text, const std::optional<Symbol>& date) {
    std::string id = unique("ct");
    xml::Element info("office:change-info");
    if (author) info.push(xml::Element("dc:creator").with_text(author->name()));
    std::uint64_t now = 0;
    if (date) {
        // The change keeps the time it was made.
        info.push(xml::Element("dc:date").with_text(date->name()));
    } else if (clock) {
        // The clock, where one is set, replaces the system time, so output can be made independent
        // of the moment of writing.
        now = clock();
    } else {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A system time before 1970 becomes zero; casting a negative count to unsigned would give
        // a huge one.
        now = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    }
    if (!date) info.push(xml::Element("dc:date").with_text(package::iso_timestamp(now)));
    xml::Element change(kind == RevisionKind::Insert ? "text:insertion" : "text:deletion");
    change.push(std::move(info));
    if (text) change.push(text_paragraph(*text));
    // The same id is written as text:id and xml:id, so that readers which look for either
    // attribute find the region.
    new_regions.push_back(xml::Element("text:changed-region")
                              .with_attr("text:id", id)
                              .with_attr("xml:id", id)
                              .with_child(std::move(change)));
    return id;
}

// Sets, replaces or removes the first child with the given local name, and leaves later children
// of that name alone. No value means removal, or nothing at all when there is no such child. An
// empty but present value is different: it leaves an element without visible text.
void set_text_child(xml::Element& element, std::string_view name, std::optional<std::string_view> value,
                    std::optional<std::string_view> after) {
    const std::string_view local = xml::local(name);
    for (std::size_t i = 0; i < element.children.size(); ++i) {
        xml::Element* c = element.children[i].as_element();
        if (!c || !c->is(local)) continue;
        if (!value) {
            element.children.erase(element.children.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (c->text() != *value) {
            // Reached only when the text differs, so a child whose text is already right keeps its
            // inner structure.
            c->children.clear();
            c->push(xml::Node::text(std::string(*value)));
        }
        return;
    }
    if (!value) return;
    xml::Element fresh = xml::Element(std::string(name)).with_text(*value);
    // A new child goes to the front unless the element named by after is found, in which case it
    // goes right behind that one.
    std::size_t at = 0;
    if (after) {
        const std::string_view after_local = xml::local(*after);
        for (std::size_t i = 0; i < element.children.size(); ++i) {
            const xml::Element* c = element.children[i].as_element();
            if (c && c->is(after_local)) {
                at = i + 1;
                break;
            }
        }
    }
    element.children.insert(element.children.begin() + static_cast<std::ptrdiff_t>(at), xml::Node(std::move(fresh)));
}

// Builds the annotation from the comment in the document, starting from the element kept from the
// source where there is one. If the index points at no comment, the kept element is returned as it
// was; with neither, there is nothing to write.
std::optional<xml::Element> Writer::annotation(const Run& run) const {
    const std::size_t index = run.comment.value_or(0);
    const bool valid = index < document.comments.size();
    std::optional<xml::Element> kept = package::parse_native(run.native, DocFormat::Odt, reuse);
    if (kept && !kept->is("annotation")) kept.reset();
    if (kept && !valid) return kept;
    if (!valid) return std::nullopt;
    const Comment& comment = document.comments[index];
    xml::Element a;
    if (kept) {
        a = std::move(*kept);
        // A kept annotation without a name does not gain one here; only an existing name is
        // brought up to date.
        if (!comment.id.empty() && a.attr("name")) a.set_attr("office:name", comment.id);
        // The author is passed even when empty, which blanks the creator of a kept annotation. The
        // branch for a new one leaves the creator out instead.
        set_text_child(a, "dc:creator", std::string_view(comment.author), std::nullopt);
    } else {
        a = xml::Element("office:annotation");
        if (!comment.id.empty()) a.set_attr("office:name", comment.id);
        set_text_child(a, "dc:creator",
                       comment.author.empty() ? std::nullopt : std::optional<std::string_view>(comment.author),
                       std::nullopt);
    }
    // The creator has to be in place by now, because the date is put behind it. Without a creator
    // the date goes to the front.
    set_text_child(a, "dc:date", comment.date ? std::optional<std::string_view>(*comment.date) : std::nullopt,
                   "dc:creator");
    // The paragraphs are rebuilt only when the text has changed. While it is the same, the kept
    // ones stay, along with formatting that the plain comment text cannot express.
    if (annotation_text(a) != comment.text) {
        std::erase_if(a.children, [](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            return e && (e->is("p") || e->is("h") || e->is("list"));
        });
        if (!comment.text.empty() || kept) {
            std::string_view text = comment.text;
            // Each line becomes a paragraph of its own, and the loop writes at least one. "a\nb"
            // gives two, and a line feed at the end gives an empty last paragraph. On the last
            // line find returns npos, so substr takes all that remains.
            while (true) {
                std::size_t lf = text.find('\n');
                a.push(text_paragraph(text.substr(0, lf)));
                if (lf == std::string_view::npos) break;
                text.remove_prefix(lf + 1);
            }
        }
    }
    return a;
}

// --- fonts, pictures, footnotes

std::string Writer::font_face(std::string_view family) {
    // Font faces belong to the part that uses them. While the styles part of a package is being
    // written they go to its own list; in a single file, all of them share the content list.
    PartStyles& part = styles_part && !single_file ? styles_styles : content_styles;
    if (auto it = part.faces_by_family.find(std::string(family)); it != part.faces_by_family.end()) return it->second;
    std::string name(family);
    // The family name is the preferred face name. It can already belong to the face of another
    // family, and reusing it would make both show the same font, so a unique name is taken then.
    const bool taken = std::any_of(part.faces_by_family.begin(), part.faces_by_family.end(),
                                   [&](const auto& entry) { return entry.second == name; });
    if (taken || name.empty()) name = unique("ZqFont");
    used_names.insert(name);
    sheet.add_font_face(name, std::string(family));
    part.faces_by_family.emplace(std::string(family), name);
    // Quotes are needed only in the value that names the family, where white space may occur. The
    // face name, which styles refer to, is written without them.
    std::string shown = has_white_space(family) ? "'" + std::string(family) + "'" : std::string(family);
    part.added_faces.push_back(
        xml::Element("style:font-face").with_attr("style:name", name).with_attr("svg:font-family", shown));
    return name;
}

// Wraps the picture in a new frame. The index must be within document.images, as it is not tested
// here; the paragraph writer does that before each call.
std::optional<xml::Element> Writer::picture(std::size_t index) {
    const Image& image = document.images[index];
    const std::string ext = package::image_extension(image);
    const std::string type(package::media_type(ext));
    const auto [width, height] = package::image_extent(image);
    xml::Element img("draw:image");
    if (single_file) {
        // A single file has no package to hold picture parts, so the bytes are embedded as base64.
        img.push(xml::Element("office:binary-data").with_text(base64(image.data.view())));
        img.set_attr("draw:mime-type", type);
    } else {
        std::string path;
        // A picture shown several times is stored once: later uses find the path under its index
        // and add nothing to media.
        if (auto it = picture_paths.find(index); it != picture_paths.end()) {
            path = it->second;
        } else {
            // Takes the first number whose path is free, so a name already in the package is not
            // overwritten. The path is then reserved in used_names for the pictures that follow.
            for (std::uint64_t n = 1;; ++n) {
                path = "Pictures/ovisto_image" + std::to_string(n) + "." + ext;
                if (!used_names.contains(path)) break;
            }
            used_names.insert(path);
            picture_paths.emplace(index, path);
            media.push_back(Media{path, std::string(image.data.view()), type});
        }
        img.set_attr("xlink:href", path);
        img.set_attr("xlink:type", "simple");
        img.set_attr("xlink:show", "embed");
        img.set_attr("xlink:actuate", "onLoad");
        img.set_attr("draw:mime-type", type);
    }
    xml::Element frame("draw:frame");
    // The name is unique per frame, not per picture, so two uses of one picture get two names.
    frame.set_attr("draw:name", unique("ZqImage"));
    // Anchored as a character, the frame stays at the place of its run in the text.
    frame.set_attr("text:anchor-type", "as-char");
    frame.set_attr("svg:width", points(width));
    frame.set_attr("svg:height", points(height));
    frame.set_attr("draw:z-index", "0");
    frame.push(std::move(img));
    return frame;
}

// Writes a note from its current paragraphs, reusing the attributes of the kept element, its
// citation and its body. An index without a note gives an empty result, not an error; errors come
// only from writing the paragraphs.
Result<std::optional<xml::Element>> Writer::footnote(std::size_t index) {
    if (index >= document.notes.size()) return std::optional<xml::Element>();
    const Note& note = document.notes[index];
    std::optional<xml::Element> kept = package::parse_native(note.native, DocFormat::Odt, reuse);
    if (kept && !kept->is("note")) kept.reset();
    xml::Element element = kept ? kept->shallow()
                                : xml::Element("text:note").with_attr("text:id", "").with_attr("text:note-class", "footnote");
    std::string id(element.attr("id").value_or(""));
    // A new note starts with an empty id and so always gets one here. A kept id is used the first
    // time only: if the same note is written twice, the second copy gets a fresh id and ids stay
    // unique.
    if (id.empty() || used_footnote_ids.contains(id)) {
        id = unique("ftn");
        element.set_attr("text:id", id);
    }
    used_footnote_ids.insert(id);
    // Counted before the body is written and also for notes with a label of their own, so a
    // labelled note still takes up a number.
    ++footnote_counter;
    const xml::Element* kept_citation = kept ? kept->child("note-citation") : nullptr;
    xml::Element citation = kept_citation ? kept_citation->shallow() : xml::Element("text:note-citation");
    // An explicit label is the text of the citation and wins over the running number.
    if (auto label = citation.attr("label")) {
        citation.push(xml::Node::text(std::string(*label)));
    } else {
        citation.push(xml::Node::text(std::to_string(footnote_counter)));
    }
    const xml::Element* kept_body = kept ? kept->child("note-body") : nullptr;
    xml::Element body = kept_body ? kept_body->shallow() : xml::Element("text:note-body");
    auto content = sequence(std::span<const Paragraph>(note.paragraphs));
    if (!content) return std::unexpected(content.error());
    for (xml::Element& e : *content) body.push(std::move(e));
    element.push(std::move(citation));
    element.push(std::move(body));
    return std::optional<xml::Element>(std::move(element));
}

// --- the paragraph

Result<xml::Element> Writer::paragraph(const Paragraph& p, bool break_before, bool break_after) {
    // When the runs form a block object, that element takes the place of the paragraph, and none
    // of the style and run handling below takes place.
    if (auto object = block_object(p.runs)) return std::move(*object);
    KeptParagraph kept = paragraph_native(p);

    Role role = p.style.role;
    std::uint8_t level = 0;
    if (role.tag == Role::Tag::Heading) {
        // Levels are held within 1 to 3: 0 becomes 1 and 7 becomes 3. The role gets the same
        // value, so the comparison with the kept role and the choice of style both see the limited
        // level.
        level = role.level < 1 ? 1 : role.level > 3 ? 3 : role.level;
        role.level = level;
    }
    const ParagraphStyle& ps = p.style;
    // Tells whether a resolved style already gives the paragraph everything it wants. Alignment,
    // indents and breaks fall back to defaults when unstated. Line height and spacing are compared
    // as optionals, so an unstated space before does not match a stated 0.
    auto same_as = [&](const StyleProps& s) {
        return s.align.value_or(Align::Start) == ps.align && s.line_height == ps.line_height &&
               s.space_before == ps.space_before && s.space_after == ps.space_after &&
               s.indent_left.value_or(0.0f) == ps.indent_left && s.indent_right.value_or(0.0f) == ps.indent_right &&
               s.indent_first.value_or(0.0f) == ps.indent_first && s.break_before.value_or(false) == break_before &&
               s.break_after.value_or(false) == break_after;
    };

    std::optional<std::string> style_name;
    const bool same_role = kept.style && kept.role == role;
    // The cheapest case: the source's style still gives the wanted result, so its name is kept and
    // no new style is made.
    if (same_role && same_as(sheet.resolve_with(*kept.style, false))) {
        style_name = kept.style;
    } else if (!kept.style && role.tag == Role::Tag::Body && !break_before && !break_after &&
               ps.align == Align::Start && !ps.line_height && !ps.space_before && !ps.space_after &&
               ps.indent_left == 0 && ps.indent_right == 0 && ps.indent_first == 0) {
        // No style at all.
    } else {
        // A new style is needed from here on. It has a parent, and only the properties that differ
        // from that parent are written into it.
        std::optional<std::string> parent;
        std::optional<xml::Element> base;
        if (same_role) {
            if (const StyleEntry* e = sheet.get("paragraph", *kept.style)) {
                // A named style can serve as the parent directly. An automatic one cannot be
                // inherited from, so its own parent is used, and whatever it holds beyond the
                // modelled properties is carried along as base.
                if (!e->automatic) {
                    parent = kept.style;
                } else {
                    parent = e->parent;
                    base = strip_modeled(e->element);
                }
            }
        }
        if (!parent) {
            parent = sheet.role_style(role);
            // The style for a role is defined on first use if the sheet lacks it. For body text
            // nothing is defined, even when the name is unknown.
            if (role.tag != Role::Tag::Body && !sheet.get("paragraph", *parent)) {
                sheet.register_style(role_definition(*parent, role, level), false);
                role_styles.insert_or_assign(*parent, role);
            }
        }
        // The parent is resolved only after a missing role style has been registered, since every
        // comparison below measures against the result.
        const StyleProps par = sheet.resolve_with(*parent, false);
        xml::Element style("style:style");
        style.set_attr("style:family", "paragraph");
        style.set_attr("style:parent-style-name", *parent);
        if (base) {
            for (const auto& a : base->attrs) style.attrs.push_back(a);
        }
        const xml::Element* base_props = base ? child_element(*base, "paragraph-properties") : nullptr;
        xml::Element props = base_props ? *base_props : xml::Element("style:paragraph-properties");
        if (ps.align != par.align.value_or(Align::Start)) {
            static constexpr std::string_view kAlign[] = {"start", "center", "end", "justify"};
            // The table is indexed by the value of the enum, so its order must follow Align. The
            // mask keeps the index within the four entries.
            props.set_attr("fo:text-align", kAlign[static_cast<std::size_t>(ps.align) & 3]);
        }
        if (ps.line_height && (!par.line_height || *par.line_height != *ps.line_height)) {
            // Rounds to a tenth of a percent, which hides the noise of binary fractions: 1.15
            // becomes 1150, then 115 and is written as "115%"; 1.125 gives "112.5%".
            const double n = std::round(static_cast<double>(*ps.line_height) * 1000.0);
            props.set_attr("fo:line-height", shortest(static_cast<float>(n / 10.0)) + "%");
        }
        if (ps.space_before && par.space_before != ps.space_before) props.set_attr("fo:margin-top", points(*ps.space_before));
        if (ps.space_after && par.space_after != ps.space_after) props.set_attr("fo:margin-bottom", points(*ps.space_after));
        if (ps.indent_left != par.indent_left.value_or(0.0f)) props.set_attr("fo:margin-left", points(ps.indent_left));
        if (ps.indent_right != par.indent_right.value_or(0.0f)) props.set_attr("fo:margin-right", points(ps.indent_right));
        if (ps.indent_first != par.indent_first.value_or(0.0f)) props.set_attr("fo:text-indent", points(ps.indent_first));
        // Leaving the attribute out would let a break of the parent through, so a break that is
        // not wanted has to be switched off with "auto".
        if (break_before != par.break_before.value_or(false)) props.set_attr("fo:break-before", break_before ? "page" : "auto");
        if (break_after != par.break_after.value_or(false)) props.set_attr("fo:break-after", break_after ? "page" : "auto");
        if (!props.attrs.empty() || !props.children.empty()) style.push(std::move(props));
        push_base_children(style, base, "paragraph-properties");
        style_name = register_style(std::move(style), "ZqP");
    }

    xml::Element element(role.tag == Role::Tag::Heading ? "text:h" : "text:p");
    if (style_name) element.set_attr("text:style-name", *style_name);
    if (role.tag == Role::Tag::Heading) element.set_attr("text:outline-level", std::to_string(level));

    // This is what the text looks like without any span. Step 4 starts from it, so it must be
    // resolved after the paragraph's style is settled.
    const TextProps paragraph_text = sheet.resolve_with(style_name, false).text;
    // The elements open around the current position, outermost first. They are held apart and
    // joined to their parent only when closed, so content can still be added to the innermost one.
    // With none open, nodes go to root.
    std::vector<xml::Element> open;
    std::vector<xml::Node> root;
    bool after_space = true;
    std::optional<OpenInsertion> insertion;
    std::optional<std::string> kept_deleted;
    // Needs an open insertion. The end mark goes inside the wrappers open at that moment.
    auto close_insertion = [&] {
        push_node(open, open.size(), root, change_mark("change-end", insertion->id));
        insertion.reset();
    };
    auto close_one = [&] {
        xml::Element done = std::move(open.back());
        open.pop_back();
        push_node(open, open.size(), root, std::move(done));
    };

    const Run* date_group = nullptr;  // the first run of the date field being written
    for (std::size_t index = 0; index < p.runs.size(); ++index) {
        const Run& run = p.runs[index];
        // Another format's date field, whose result may stand in several runs: the first run
        // holds the field with their text, office suites show it with the day they show it.
        std::optional<package::DateField> date;
        if (run.wrapper && run.is_text_run()) {
            // The first run of this field already holds the text of all of them. The test needs
            // the same wrapper without a gap, because any other run resets date_group below.
            if (date_group && run.wrapper == date_group->wrapper) continue;
            if (auto instruction = package::field_instruction(run.wrapper)) date = package::date_field(*instruction);
        }
        date_group = date ? &run : nullptr;
        // A change mark kept from the source. Such a run is written as it stands and gets no new
        // region, even if it also carries a revision.
        std::optional<xml::Element> marker;
        if (run.native) {
            if (auto e = package::parse_native(run.native, DocFormat::Odt, reuse)) {
                if (e->is("change-start") || e->is("change-end") || e->is("change")) marker = std::move(e);
            }
        }
        const bool inserted = !marker && run.revision && run.revision->kind == RevisionKind::Insert;
        const bool deleted = !marker && run.revision && run.revision->kind == RevisionKind::Delete;
        const std::optional<Symbol> author = run.revision ? run.revision->author : std::nullopt;

        // 1. A deletion the source already holds in a kept mark is not written twice.
        std::optional<std::string> repeated = std::exchange(kept_deleted, std::nullopt);
        // The text remembered from a kept deletion mark counts only for the run right after that
        // mark, since the exchange has already cleared it. If that run is a deletion of the same
        // text, the mark stands for it and the run is left out.
        if (deleted && repeated && *repeated == run.text.str()) continue;
        // Done before the wrappers change, so that the end mark stays within those of the inserted
        // text. An insertion goes on only over inserted runs of the same author; a different date
        // alone does not end it.
        if (insertion && (!inserted || inside_kept_insertion || insertion->author != author)) close_insertion();

        // 2. The run's wrappers, reconciled with those open.
        std::vector<xml::Element> stack;
        std::optional<std::string> source_span;
        if (auto chain = package::parse_native(run.wrapper, DocFormat::Odt, reuse)) {
            // The kept wrappers form a chain, one inside the other. It is followed through the
            // first child element at each level and laid out flat, outermost first.
            const xml::Element* e = &*chain;
            while (e) {
                stack.push_back(e->shallow());
                auto children = e->elements();
                e = children.empty() ? nullptr : &*children.begin();
            }
            // The innermost span only carried the text style. It is taken off the stack and its
            // style name is judged again in step 4, as the run's formatting may have changed.
            // Spans further out stay as wrappers.
            if (!stack.empty() && stack.back().is("span")) {
                if (auto s = stack.back().attr("style-name")) source_span = std::string(*s);
                stack.pop_back();
            }
        }
        apply_link(stack, run.style.link);
        std::size_t prefix = 0;
        while (prefix < open.size() && prefix < stack.size() && same_head_attrs(open[prefix], stack[prefix])) ++prefix;
        while (open.size() > prefix) close_one();
        // Only the part that differs is reopened. With a link and span A open and the same link
        // with span B wanted, prefix is 1: A is closed, the link stays open and B is opened inside
        // it.
        for (std::size_t k = prefix; k < stack.size(); ++k) open.push_back(stack[k].shallow());

        // 3. Insertion regions and deletion marks.
        if (inserted && !insertion && !inside_kept_insertion) {
            // Opened after the wrappers, so the start mark stands inside them next to the inserted
            // text. Text within an insertion kept from the source needs no region, as its own
            // marks already cover it.
            std::string id = new_region(RevisionKind::Insert, author, std::nullopt, run.revision->date);
            push_node(open, open.size(), root, change_mark("change-start", id));
            insertion = OpenInsertion{std::move(id), author};
        }
        if (deleted) {
            // The removed text moves into the region, and the paragraph gets a single point mark.
            // Skipping the rest of the loop also leaves after_space alone, since nothing visible
            // was written.
            std::string id = new_region(RevisionKind::Delete, author, run.text.str(), run.revision->date);
            push_node(open, open.size(), root, change_mark("change", id));
            continue;
        }

        // 4. The text style.
        TextProps inherited = paragraph_text;
        // Open spans add their styles from the outside in, each on top of the result so far, as a
        // reader would apply them.
        for (const xml::Element& w : open) {
            if (!w.is("span")) continue;
            if (auto s = w.attr("style-name")) inherited = sheet.span(*s, inherited);
        }
        std::optional<std::string> text_style;
        std::optional<xml::Element> base;
        if (source_span) {
            const StyleEntry* e = sheet.get("text", *source_span);
            // If the source span names a style that is not in the sheet, it is taken to change
            // nothing. Its name is then kept as long as the run looks like its surroundings.
            const TextProps candidate = e ? sheet.span(*source_span, inherited) : inherited;
            if (equals(run.style, candidate)) {
                text_style = source_span;
            } else if (e && e->automatic) {
                // The source style no longer fits, but an automatic one may hold settings that
                // RunStyle does not model. Those are carried into the new style unless nothing is
                // left after stripping.
                xml::Element stripped = strip_modeled(e->element);
                if (!adds_nothing(stripped)) base = std::move(stripped);
            }
        }
        // A base forces a style even when the run equals its surroundings, because the settings it
        // carries would be lost without a span.
        if (!text_style && (base || !equals(run.style, inherited))) {
            const RunStyle& r = run.style;
            xml::Element style("style:style");
            style.set_attr("style:family", "text");
            if (base) {
                for (const auto& a : base->attrs) style.attrs.push_back(a);
            }
            const xml::Element* base_props = base ? child_element(*base, "text-properties") : nullptr;
            xml::Element props = base_props ? *base_props : xml::Element("style:text-properties");
            // OpenDocument keeps weight and posture separately for Western, Asian and complex
            // scripts. All three are set, so the run looks the same whatever script it contains.
            auto triple = [&](std::string_view a, std::string_view b, std::string_view c, std::string_view v) {
                props.set_attr(a, v);
                props.set_attr(b, v);
                props.set_attr(c, v);
            };
            // From here on only differences from the surroundings are written. Switching something
            // off needs a value of its own, such as "normal" or "none", because a missing
            // attribute would let the inherited setting show.
            if (r.bold != inherited.bold.value_or(false)) {
                triple("fo:font-weight", "style:font-weight-asian", "style:font-weight-complex", r.bold ? "bold" : "normal");
            }
            if (r.italic != inherited.italic.value_or(false)) {
                triple("fo:font-style", "style:font-style-asian", "style:font-style-complex", r.italic ? "italic" : "normal");
            }
            if (r.underline != inherited.underline.value_or(false)) {
                if (r.underline) {
                    props.set_attr("style:text-underline-style", "solid");
                    props.set_attr("style:text-underline-width", "auto");
                    props.set_attr("style:text-underline-color", "font-color");
                } else {
                    props.set_attr("style:text-underline-style", "none");
                }
            }
            if (r.strike != inherited.strike.value_or(false)) {
                props.set_attr("style:text-line-through-style", r.strike ? "solid" : "none");
            }
            if (r.size && inherited.size != r.size) props.set_attr("fo:font-size", points(*r.size));
            if (r.color && inherited.color != r.color) props.set_attr("fo:color", hex_color(*r.color));
            if (r.font && inherited.font != r.font) props.set_attr("style:font-name", font_face(r.font->name()));
            const std::optional<Rgb> inherited_highlight = stated_highlight(inherited);
            if (r.highlight != inherited_highlight && (r.highlight || inherited_highlight)) {
                props.set_attr("fo:background-color", r.highlight ? hex_color(*r.highlight) : "transparent");
            }
            if (r.vertical != inherited.vertical.value_or(VerticalAlign::Baseline)) {
                static constexpr std::string_view kPosition[] = {"0% 100%", "super 58%", "sub 58%"};
                // The table is indexed by the enum value, so its order must follow VerticalAlign.
                props.set_attr("style:text-position", kPosition[static_cast<std::size_t>(r.vertical) % 3]);
            }
            if (r.hidden != inherited.hidden.value_or(false)) props.set_attr("text:display", r.hidden ? "none" : "true");
            // One of the two only: office suites keep a single case setting, which either sets.
            if (r.caps == Caps::All && inherited.caps != Caps::All) {
                props.set_attr("fo:text-transform", "uppercase");
            } else if (r.caps == Caps::Small && inherited.caps != Caps::Small) {
                props.set_attr("fo:font-variant", "small-caps");
            } else if (r.caps == Caps::None && inherited.caps.value_or(Caps::None) != Caps::None) {
                // Undoes the case setting through the same attribute that sets it: inherited
                // capitals need "none" on the transform, inherited small capitals need "normal" on
                // the variant.
                props.set_attr(inherited.caps == Caps::All ? "fo:text-transform" : "fo:font-variant",
                               inherited.caps == Caps::All ? "none" : "normal");
            }
            if (!props.attrs.empty() || !props.children.empty()) style.push(std::move(props));
            push_base_children(style, base, "text-properties");
            text_style = register_style(std::move(style), "ZqT");
        }

        // 5. The content.
        std::vector<xml::Node> content;
        // Set when the run stands for something other than text. It clears after_space below, so a
        // space right after the object can be written as a plain character.
        bool object = false;
        if (run.image) {
            object = true;
            if (*run.image < document.images.size()) {
                const Image& image = document.images[*run.image];
                if (auto frame = package::parse_native(image.native, DocFormat::Odt, reuse)) {
                    // A kept frame follows a size that was changed in the document. Sizes of zero
                    // or less count as unknown and leave the frame as it is.
                    if (image.width > 0 && image.height > 0) {
                        auto fit = [&](std::string_view name, float want) {
                            auto have = frame->attr(xml::local(name));
                            auto length = have ? parse_length(*have) : std::nullopt;
                            // Lengths within 0.01 pt count as equal, so a value such as "2.54cm"
                            // keeps its unit and spelling when the wanted width is 72 points.
                            if (!length || std::fabs(*length - want) > 0.01f) frame->set_attr(name, points(want));
                        };
                        fit("svg:width", image.width);
                        fit("svg:height", image.height);
                    }
                    content.emplace_back(std::move(*frame));
                } else if (auto made = picture(*run.image)) {
                    content.emplace_back(std::move(*made));
                }
            }
        } else if (run.note) {
            object = true;
            auto note = footnote(*run.note);
            if (!note) return std::unexpected(note.error());
            if (*note) content.emplace_back(std::move(**note));
        } else if (run.endnote && *run.endnote < document.endnotes.size() &&
                   !(run.native && run.native->format == DocFormat::Odt)) {
            // Another format's endnote: a note of the endnote class, numbered as they are drawn.
            object = true;
            xml::Element note("text:note");
            note.set_attr("text:id", unique("edn"));
            note.set_attr("text:note-class", "endnote");
            // The index counts from zero and the number shown from one: index 3 gives 4 and so
            // "iv".
            note.push(xml::Element("text:note-citation")
                          .with_child(xml::Node::text(metrics::number_text(metrics::NumberFormat::LowerRoman, *run.endnote + 1))));
            xml::Element body("text:note-body");
            auto paragraphs = sequence(std::span<const Paragraph>(document.endnotes[*run.endnote].paragraphs));
            if (!paragraphs) return std::unexpected(paragraphs.error());
            for (xml::Element& e : *paragraphs) body.push(std::move(e));
            note.push(std::move(body));
            content.emplace_back(std::move(note));
        } else if (run.comment) {
            object = true;
            if (auto a = annotation(run)) content.emplace_back(std::move(*a));
        } else if (run.field) {
            object = true;
            auto kept_field = package::parse_native(run.native, DocFormat::Odt, reuse);
            // The kept element is used only while it still reads as the field the run asks for.
            // After a change from page number to page count, for instance, a new one is made.
            if (kept_field && field_of(*kept_field).field == run.field) {
                content.emplace_back(std::move(*kept_field));
            } else if (*run.field == Field::Pages) {
                content.emplace_back(xml::Element("text:page-count"));
            } else {
                content.emplace_back(xml::Element("text:page-number").with_attr("text:select-page", "current"));
            }
        } else if (run.native) {
            if (auto e = package::parse_native(run.native, DocFormat::Odt, reuse)) {
                // A change mark takes no room: white space runs on across it, as readers see it
                // (a plain space after it would be folded into the one before).
                object = !marker;
                content.emplace_back(std::move(*e));
            } else {
                // The native object does not parse as OpenDocument, so its plain text stands in
                // for it and follows the same white space rules as an ordinary run.
                content = text_nodes(run.native->text, after_space);
                // Another format's object (a text box): the pictures inside it follow its text.
                for (std::size_t i : run.shown_images) {
                    if (i >= document.images.size()) continue;
                    if (auto made = picture(i)) {
                        content.emplace_back(std::move(*made));
                        object = true;
                    }
                }
            }
        } else if (date) {
            object = true;
            std::string shown;
            // Gathers the text of all neighbouring text runs with this wrapper, which are the very
            // runs that the test on date_group skips afterwards. The two conditions must stay in
            // step, or text would be lost or written twice.
            for (std::size_t k = index; k < p.runs.size() && p.runs[k].wrapper == run.wrapper && p.runs[k].is_text_run(); ++k)
                shown += p.runs[k].text.str();
            xml::Element field(date->time ? "text:time" : "text:date");
            // The field refers to its format by name, so the data style is registered first and
            // the name it gets is used here.
            field.set_attr("style:data-style-name", register_style(date_style(*date), "ZqN"));
            field.push(xml::Node::text(std::move(shown)));
            content.emplace_back(std::move(field));
        } else {
            content = text_nodes(run.text.str(), after_space);
        }
        if (object) after_space = false;

        // 6. Emitted, in a span when the run has a text style.
        if (text_style && !content.empty()) {
            // A run without content gets no span, so runs that yield nothing leave no empty
            // elements behind.
            xml::Element span("text:span");
            span.set_attr("text:style-name", *text_style);
            span.children = std::move(content);
            push_node(open, open.size(), root, std::move(span));
        } else {
            for (xml::Node& n : content) push_node(open, open.size(), root, std::move(n));
        }

        // 7. Kept marks of the source's own regions.
        if (marker) {
            // A mark whose id is not among the source's regions counts as kind Other. It is still
            // written, but changes none of the state below.
            const std::string id(marker->attr("change-id").value_or(""));
            auto it = source_regions.find(id);
            const Region::Kind kind = it != source_regions.end() ? it->second.kind : Region::Kind::Other;
            if (marker->is("change") && kind == Region::Kind::Deletion) {
                // Remembers the text of the kept region for the next run, where step 1 compares
                // it.
                kept_deleted = it->second.text;
            } else if (marker->is("change-start") && kind == Region::Kind::Insertion) {
                // The flag belongs to the writer, not to this call, so an insertion of the source
                // that runs over several paragraphs keeps its effect until its end mark comes.
                inside_kept_insertion = true;
            } else if (marker->is("change-end")) {
                inside_kept_insertion = false;
            }
        }
    }
    // A new insertion ends with its paragraph at the latest. It is closed before the wrappers,
    // while the innermost of them can still take the end mark.
    if (insertion) close_insertion();
    while (!open.empty()) close_one();

    // The kept markers stand directly in the paragraph, outside any link or span, on the side of
    // the content where they were recorded.
    for (const xml::Element& m : kept.markers.before) element.push(m);
    for (xml::Node& n : root) element.push(std::move(n));
    for (const xml::Element& m : kept.markers.after) element.push(m);
    return element;
}

}  // namespace ovisto::document::odt
