// The inline reader: text with its white-space rules, spans, links, notes, comments, pictures,
// page fields and tracked-change marks; every element it does not model is kept whole.
#include "core/document/odt/odt_inline.hpp"

#include <algorithm>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/odt/odt_reader.hpp"

namespace ovisto::document::odt {

namespace {

// A break inside a paragraph gets its own character, so append_visible's '\n' between paragraphs
// stays distinct from it.
constexpr std::string_view kLineSeparator = "\u2028";

// Serialises the element with all its children into the native's markup. The text argument is what
// the element shows as plain text and stays empty for wrappers and note shells.
Native kept(const xml::Element& e, std::string text = {}) {
    Native n;
    n.format = DocFormat::Odt;
    e.write(n.markup);
    n.text = std::move(text);
    return n;
}

// Exact match on the local name. These elements carry no text of their own: inline_element sends
// them to the collector's markers instead of making a run, and they leave after_space as it was.
bool is_marker(std::string_view name) {
    static constexpr std::string_view kMarkers[] = {
        "bookmark",
        "bookmark-start",
        "bookmark-end",
        "reference-mark",
        "reference-mark-start",
        "reference-mark-end",
        "toc-mark",
        "toc-mark-start",
        "toc-mark-end",
        "user-index-mark",
        "user-index-mark-start",
        "user-index-mark-end",
        "alphabetical-index-mark",
        "alphabetical-index-mark-start",
        "alphabetical-index-mark-end",
    };
    return std::find(std::begin(kMarkers), std::end(kMarkers), name) != std::end(kMarkers);
}

// Standard Base64 with padding; none on any other byte.
std::optional<std::string> decode_base64(std::string_view s) {
    // '=' also gives -1, so padding outside the places accepted below ends the decoding with none.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Empty input passes this test and decodes to an empty string, not to none. White space is not
    // skipped here, so the caller has to strip it first.
    if (s.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(s.size() / 4 * 3);
    for (std::size_t i = 0; i < s.size(); i += 4) {
        const bool last = i + 4 == s.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i + static_cast<std::size_t>(k)];
            // Padding counts only in the third and fourth place of the final group. "TQ==" gives
            // 19, 16, 0, 0 with pad 2, hence n = 0x4D0000 and the single byte 'M'.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, written high byte first; each padding character drops
        // one low byte. "TWE=" gives 0x4D6100 with pad 1, so 'M' and 'a' come out and the last
        // byte does not.
        const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

// Only a name inside the package: a URL, an absolute path or a way out of the package is
// never looked up (and never read from disk).
bool inside_package(std::string_view name) {
    if (name.empty() || name.starts_with('/') || name.starts_with('\\')) return false;
    if (name.find("://") != std::string_view::npos) return false;
    std::size_t at = 0;
    // Splits at both kinds of slash and refuses a segment only when it is exactly "..": "a/../b"
    // fails, "a/..b" passes. The bound includes size() so that an empty last segment is still
    // visited; at then becomes size() + 1 and the loop ends.
    while (at <= name.size()) {
        std::size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// Data whose pixel size cannot be read counts as not too large. The product is taken in 64 bits
// because 65536 by 65536 would wrap to 0 in 32.
bool too_many_pixels(std::string_view data) {
    auto px = package::image_pixel_size(data);
    return px && static_cast<std::uint64_t>(px->first) * px->second > limits::kImageMaxDeclaredPixels;
}

}  // namespace

// --- context and collector

std::vector<xml::Element> Inline::enclosing() const {
    // Works on a copy, so siblings read later still see the unchanged context. The span goes last
    // because the chain runs from the outermost element inward.
    std::vector<xml::Element> out = chain;
    if (span_style) out.push_back(xml::Element("text:span").with_attr("text:style-name", *span_style));
    return out;
}

// Does not touch the run's revision: callers set it before handing the run over.
void Collector::attach(Run run, const Inline& context, const StyleSheet& styles) {
    const TextProps& t = context.props;
    RunStyle& s = run.style;
    s.size = t.size;
    s.font = t.font;
    s.color = t.color;
    // An optional within an optional: a highlight that was never set and one explicitly set to
    // none both leave the run without a highlight.
    s.highlight = t.highlight ? *t.highlight : std::nullopt;
    // From here on unset properties fall to their plain defaults, so a run holds resolved values
    // and no longer tells "unset" from "off".
    s.bold = t.bold.value_or(false);
    s.italic = t.italic.value_or(false);
    s.underline = t.underline.value_or(false);
    s.strike = t.strike.value_or(false);
    s.vertical = t.vertical.value_or(VerticalAlign::Baseline);
    s.hidden = t.hidden.value_or(false);
    s.caps = t.caps.value_or(Caps::None);
    s.link = context.link;

    std::vector<xml::Element> chain;
    if (!context.chain.empty()) chain = context.chain;
    if (context.span_style) {
        bool represented = false;
        // The span element may be left out only if the chain does not already end in a span and
        // its style is automatic, parentless and bare; the run's own properties then stand for it.
        // A style name the sheet does not know gives null, and the span is kept.
        if (chain.empty() || xml::local(chain.back().name) != "span") {
            const StyleEntry* e = styles.get("text", *context.span_style);
            represented = e && e->automatic && !e->parent && e->bare;
        }
        if (!represented) chain.push_back(xml::Element("text:span").with_attr("text:style-name", *context.span_style));
    }
    // The test for an empty chain also protects size() - 1 below from wrapping around.
    if (!chain.empty()) {
        // Nests the flat chain from the inside out: with [a, b, c], c moves into b, then b with
        // its child into a. The other direction would move elements before they had received their
        // children. Afterwards the front element holds the whole nest.
        for (std::size_t i = chain.size() - 1; i > 0; --i) chain[i - 1].children.emplace_back(std::move(chain[i]));
        run.wrapper = kept(chain.front());
    }
    runs.push_back(std::move(run));
}

void Collector::place_later_markers() {
    // From the last one back, so that the indexes of those before stay valid.
    for (auto it = later_markers.rbegin(); it != later_markers.rend(); ++it) {
        const auto [index, before] = *it;
        // A marker whose run count equals runs.size() has nothing after it and stays in
        // markers.after. With runs A and B, a marker recorded at 1 lands between them, while one
        // recorded at 2 stays. This holds only once the paragraph's last run is attached, so call
        // it after that.
        if (before >= runs.size() || index >= markers.after.size()) continue;
        // The run is built before the erase below removes the element it reads. It does not pass
        // through attach, so it gets no context style, wrapper or revision.
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(before), object_run(markers.after[index]));
        markers.after.erase(markers.after.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Emptied so that a second call cannot apply stale indexes.
    later_markers.clear();
}

// The run's text is just the placeholder character; the element's readable text goes into the
// native instead. Style and revision are left to the caller.
Run object_run(const xml::Element& element) {
    Run r;
    r.text = std::string(chars::kObject);
    r.native = kept(element, visible_text(element));
    return r;
}

// --- text functions

std::size_t space_count(const xml::Element& element) {
    // A missing or unparsable count means one space. An explicit 0 stays 0, and inline_element
    // then adds no run. The clamp keeps a huge number in a short attribute from growing the text
    // without limit.
    auto v = element.attr("c");
    if (!v) return 1;
    auto n = parse_unsigned(*v);
    if (!n) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*n, limits::kOdtMaxSpaceRun));
}

namespace {

// The settings part of an index ("text:table-of-content-source", "text:bibliography-source",
// "text:alphabetical-index-source"...): the index body after it holds what is shown.
bool index_source(const xml::Element& e) {
    // Matches by suffix, so the text of any element whose local name ends in "-source" is left out
    // of the visible text.
    const std::string_view name = xml::local(e.name);
    return name.ends_with("-source") || name == "index-title-template";
}

}  // namespace

// Judges the element itself, while append_visible judges its children; the two call each other
// down the tree, so notes and annotations are caught at each depth. Passing a "text:s" or
// "text:tab" directly gives an empty string, since only the loop over its parent's children turns
// it into blanks.
std::string visible_text(const xml::Element& element) {
    if (element.is("annotation")) return {};
    if (element.is("note")) {
        // Only the citation is read: the note's body never enters the surrounding text, and a note
        // without a citation shows nothing.
        const xml::Element* citation = element.child("note-citation");
        return citation ? citation->text() : std::string();
    }
    std::string out;
    append_visible(element, out);
    return out;
}

void append_visible(const xml::Element& element, std::string& text) {
    for (const xml::Node& n : element.children) {
        if (const std::string* t = n.as_text()) {
            text += *t;
            continue;
        }
        const xml::Element* c = n.as_element();
        if (!c) continue;
        if (c->is("p") || c->is("h")) {
            // A line feed is added only after text that does not already end in one, so empty
            // paragraphs collapse: "a", "" and "b" give "a\nb".
            if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
            append_visible(*c, text);
        } else if (c->is("s")) {
            text.append(space_count(*c), ' ');
        } else if (c->is("tab")) {
            text.push_back('\t');
        } else if (c->is("line-break")) {
            text += kLineSeparator;
        } else if (index_source(*c)) {
            // how the index is generated (its title template, entry templates): never shown
        } else if (c->is("binary-data")) {
            // a picture's bytes written into the file: drawn, never read as text
        } else {
            text += visible_text(*c);
        }
    }
}

std::string annotation_text(const xml::Element& annotation) {
    std::string out;
    bool first = true;
    for (const xml::Element& c : annotation.elements()) {
        // Creator, date and other children are passed over here; inline_element reads the first
        // two into fields of their own.
        if (!c.is("p") && !c.is("h") && !c.is("list")) continue;
        // A flag rather than a test for empty output, so an empty first paragraph still counts as
        // a line: "" and "b" give "\nb".
        if (!first) out.push_back('\n');
        first = false;
        out += visible_text(c);
    }
    return out;
}

FieldOf field_of(const xml::Element& e) {
    // Canonical means that the field alone is enough to describe the element. Otherwise the caller
    // also keeps the markup, so extra attributes are not lost.
    if (e.is("page-count")) return {Field::Pages, e.attrs.empty()};
    if (e.is("page-number")) {
        // The attribute is compared with its prefix, so any other spelling merely makes the field
        // non-canonical.
        bool canonical = e.attrs.size() == 1 && e.attrs[0].first == "text:select-page" && e.attrs[0].second == "current";
        return {Field::Page, canonical};
    }
    return {};
}

// --- the inline reader

Status Reader::read_inline(const xml::Element& element, const Inline& context, Collector& collector) {
    // Nested calls share one collector, so white space collapses across element borders: "a "
    // followed by a span holding " b" gives the runs "a " and "b".
    for (const xml::Node& n : element.children) {
        if (const std::string* t = n.as_text()) {
            std::string text;
            text.reserve(t->size());
            const std::string_view v = *t;
            std::size_t at = 0;
            while (at < v.size()) {
                // Each pass copies the word up to the next blank and then handles that blank. "  a
                // \n b" at the start of a paragraph becomes "a b", because after_space begins as
                // true and drops leading blanks.
                std::size_t blank = v.find_first_of(" \t\n\r", at);
                if (blank != at) {
                    text.append(v, at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
                    collector.after_space = false;
                    // Needed before the step below: npos + 1 wraps to 0 and would start the text
                    // over.
                    if (blank == std::string_view::npos) break;
                }
                if (!collector.after_space) {
                    text.push_back(' ');
                    collector.after_space = true;
                }
                at = blank + 1;
            }
            // Text made only of blanks that follow a space leaves nothing, and then no run is
            // added.
            if (!text.empty()) {
                Run r = Run::from_text(std::move(text));
                r.revision = collector.revision;
                collector.attach(std::move(r), context, styles);
            }
            continue;
        }
        if (const xml::Element* e = n.as_element()) {
            if (auto s = inline_element(*e, context, collector); !s) return s;
        }
    }
    return {};
}

Status Reader::inline_element(const xml::Element& e, const Inline& context, Collector& collector) {
    // A revision the run already has wins over the collector's current one.
    auto add = [&](Run r) {
        if (!r.revision) r.revision = collector.revision;
        collector.attach(std::move(r), context, styles);
    };
    std::string_view name = xml::local(e.name);

    // Dropped without touching after_space, so blanks on both sides of it still collapse into one.
    if (name == "soft-page-break") return {};
    if (name == "span") {
        auto style = e.attr("style-name");
        // A span without a style changes nothing, so its content is read in the outer context and
        // the element itself is not kept.
        if (!style) return read_inline(e, context, collector);
        Inline inner;
        // The outer span moves into the chain and the new one becomes the current style. For span
        // B inside span A the chain is [A] with style B, and attach keeps both because the chain
        // ends in a span.
        inner.chain = context.enclosing();
        inner.span_style = std::string(*style);
        inner.props = styles.span(*style, context.props);
        inner.link = context.link;
        return read_inline(e, inner, collector);
    }
    if (name == "a") {
        Inline inner;
        // Starts from the outer link, so an anchor without an href does not clear it.
        std::optional<Symbol> link = context.link;
        if (auto href = e.attr("href")) link = Symbol::intern(*href);
        bool plain = std::all_of(e.attrs.begin(), e.attrs.end(), [](const xml::Attribute& a) {
            return a.first == "xlink:href" || (a.first == "xlink:type" && a.second == "simple");
        });
        if (plain) {
            // For a plain anchor the link alone is enough. The whole context is copied, span_style
            // included, so the span stays pending for attach.
            inner = context;
        } else {
            // enclosing() has already put the current span into the chain, so span_style stays
            // unset here; setting it too would wrap the runs in that span twice.
            inner.chain = context.enclosing();
            inner.chain.push_back(e.shallow());
            inner.props = context.props;
        }
        inner.link = link;
        return read_inline(e, inner, collector);
    }
    if (name == "change" || name == "change-start" || name == "change-end") {
        change_mark(e, context, collector);
        return {};
    }
    if (is_marker(name)) {
        // Recorded before the push, while the size of markers.after is still the index this marker
        // will take.
        if (!collector.runs.empty())
            collector.later_markers.emplace_back(collector.markers.after.size(), collector.runs.size());
        collector.markers.push(e, !collector.runs.empty());
        return {};
    }

    // Everything below stands for content of its own, after which white space counts again.
    collector.after_space = false;
    if (name == "s") {
        std::size_t count = space_count(e);
        if (count > 0) add(Run::from_text(std::string(count, ' ')));
        return {};
    }
    if (name == "tab") {
        add(Run::from_text("\t"));
        return {};
    }
    if (name == "line-break") {
        add(Run::from_text(std::string(kLineSeparator)));
        return {};
    }
    if (name == "note" && e.attr("note-class") == "footnote") {
        Note note;
        const xml::Element* body = e.child("note-body");
        if (body) {
            // in_body is off while the note's paragraphs are collected and is restored before the
            // error check, so both ways out leave it as it was.
            bool was = in_body;
            in_body = false;
            auto paragraphs = collect_paragraphs(*body);
            in_body = was;
            if (!paragraphs) return std::unexpected(paragraphs.error());
            note.paragraphs = std::move(*paragraphs);
        }
        // Only the shells of the note, its citation and its body are kept as markup; the text
        // lives in note.paragraphs and is not stored twice.
        xml::Element skeleton = e.shallow();
        if (const xml::Element* citation = e.child("note-citation")) skeleton.children.emplace_back(citation->shallow());
        if (body) skeleton.children.emplace_back(body->shallow());
        note.native = kept(skeleton);
        notes.push_back(std::move(note));
        Run r;
        r.text = std::string(chars::kObject);
        r.note = notes.size() - 1;
        add(std::move(r));
        return {};
    }
    if (name == "note" && e.attr("note-class") == "endnote") {
        Note note;
        if (const xml::Element* body = e.child("note-body")) {
            bool was = in_body;
            in_body = false;
            auto paragraphs = collect_paragraphs(*body);
            in_body = was;
            if (!paragraphs) return std::unexpected(paragraphs.error());
            note.paragraphs = std::move(*paragraphs);
        }
        endnotes.push_back(std::move(note));
        // Unlike a footnote, an endnote keeps its complete element on the run, beside the
        // paragraphs collected from it.
        Run r = object_run(e);
        r.endnote = endnotes.size() - 1;
        add(std::move(r));
        return {};
    }
    if (name == "annotation") {
        Comment c;
        c.id = std::string(e.attr("name").value_or(""));
        if (const xml::Element* creator = e.child("creator")) c.author = creator->text();
        if (const xml::Element* date = e.child("date")) c.date = date->text();
        c.text = annotation_text(e);
        comments.push_back(std::move(c));
        Run r = object_run(e);
        r.comment = comments.size() - 1;
        add(std::move(r));
        return {};
    }
    if (name == "frame") return frame(e, context, collector);
    if (name == "page-number" || name == "page-count") {
        FieldOf f = field_of(e);
        Run r;
        r.text = std::string(chars::kObject);
        r.field = f.field;
        if (!f.canonical) r.native = kept(e, visible_text(e));
        add(std::move(r));
        return {};
    }
    // Whatever no branch above took ends here, including a note whose class is neither "footnote"
    // nor "endnote".
    add(object_run(e));
    return {};
}

// Three outcomes: an error when the package read fails, an empty optional when the frame has no
// picture that can be used, and otherwise the image. On the empty one, frame() falls back to an
// object run.
Result<std::optional<Image>> Reader::frame_image(const xml::Element& e) {
    const xml::Element* image = e.child("image");
    if (!image) return std::optional<Image>();
    std::string data;
    std::string format;
    if (auto href = image->attr("href")) {
        if (href->find("://") != std::string_view::npos) return std::optional<Image>();
        std::string_view name = *href;
        while (name.starts_with("./")) name.remove_prefix(2);
        if (!package || !inside_package(name)) return std::optional<Image>();
        auto bytes = package->read(name);
        if (!bytes) return std::unexpected(bytes.error());
        // The read worked but the package has no such entry, which is not an error.
        if (!*bytes) return std::optional<Image>();
        data = std::move(**bytes);
        format = package::extension_of(name);
    } else {
        const xml::Element* binary = image->child("binary-data");
        if (!binary) return std::optional<Image>();
        std::string encoded;
        // Encoded data is often broken into lines, and decode_base64 refuses blanks, so they are
        // removed first.
        for (const xml::Node& n : binary->children) {
            if (const std::string* t = n.as_text()) {
                for (char c : *t) {
                    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') encoded.push_back(c);
                }
            }
        }
        // A picture that would decode past the package entry cap is refused before decoding.
        if (encoded.size() / 4 * 3 > limits::kZipMaxEntryBytes) return std::optional<Image>();
        auto decoded = decode_base64(encoded);
        if (!decoded) return std::optional<Image>();
        data = std::move(*decoded);
        // Embedded data has no file name to take an extension from, so the bytes decide the
        // format.
        format = std::string(package::guess_image_extension(data));
    }
    // A header claiming more pixels than anything could decode is no picture we take on.
    if (too_many_pixels(data)) return std::optional<Image>();

    Image im;
    im.data = SharedBytes(std::move(data));
    im.format = std::move(format);
    // The whole frame is kept, not just its image child. A width or height that does not parse
    // becomes 0.
    im.native = kept(e);
    if (auto w = e.attr("width")) im.width = parse_length(*w).value_or(0.0f);
    if (auto h = e.attr("height")) im.height = parse_length(*h).value_or(0.0f);
    return std::optional<Image>(std::move(im));
}

namespace {

// The picture frames inside a text box (a caption's frame holds its picture there), in order.
void boxed_frames(const xml::Element& e, std::vector<const xml::Element*>& out) {
    for (const xml::Element& c : e.elements()) {
        // A frame with a picture is not searched further; a frame without one is, so pictures in
        // nested text boxes are found too.
        if (c.is("frame") && c.child("image")) out.push_back(&c);
        else boxed_frames(c, out);
    }
}

}  // namespace

Status Reader::frame(const xml::Element& e, const Inline& context, Collector& collector) {
    if (!e.child("image")) {
        // A text box stays one kept object; the pictures inside it are drawn after its text and
        // written by the other formats' writers.
        Run r = object_run(e);
        if (!r.revision) r.revision = collector.revision;
        if (const xml::Element* box = e.child("text-box")) {
            std::vector<const xml::Element*> frames;
            boxed_frames(*box, frames);
            for (const xml::Element* f : frames) {
                auto im = frame_image(*f);
                if (!im) return std::unexpected(im.error());
                // An unusable picture is only left out of the drawn ones; its markup is still in
                // the run's kept element.
                if (!*im) continue;
                images.push_back(std::move(**im));
                r.shown_images.push_back(images.size() - 1);
            }
        }
        collector.attach(std::move(r), context, styles);
        return {};
    }
    auto im = frame_image(e);
    if (!im) return std::unexpected(im.error());
    if (!*im) {
        Run r = object_run(e);
        if (!r.revision) r.revision = collector.revision;
        collector.attach(std::move(r), context, styles);
        return {};
    }
    images.push_back(std::move(**im));
    // This run needs no native of its own, because the frame's markup is stored with the image.
    Run r;
    r.text = std::string(chars::kObject);
    r.image = images.size() - 1;
    r.revision = collector.revision;
    collector.attach(std::move(r), context, styles);
    return {};
}

void Reader::change_mark(const xml::Element& mark, const Inline& context, Collector& collector) {
    // Attached before the revision changes, and without a revision, so the mark itself does not
    // count as inserted or deleted text.
    collector.attach(object_run(mark), context, styles);
    std::string id(mark.attr("change-id").value_or(""));
    static const Region kNone;
    auto it = regions.find(id);
    // An unknown change-id gives the empty region. The static object keeps the reference valid.
    const Region& region = it != regions.end() ? it->second : kNone;
    if (mark.is("change-start")) {
        if (region.kind == Region::Kind::Insertion) {
            open_insertions.emplace_back(id, Revision{RevisionKind::Insert, region.author});
        } else if (region.kind == Region::Kind::Deletion) {
            // Current office suites leave deleted text in place between a start and an end
            // mark instead of moving it into the region: it is marked deleted, not shown as
            // ordinary text.
            open_insertions.emplace_back(id, Revision{RevisionKind::Delete, region.author});
        }
    } else if (mark.is("change-end")) {
        // Removes by id, not from the top, so changes that overlap without nesting close
        // correctly.
        std::erase_if(open_insertions, [&](const auto& entry) { return entry.first == id; });
    } else if (region.kind == Region::Kind::Deletion && !region.text.empty()) {
        // A plain "change" mark stands where text was taken out: the text stored in the region
        // returns here as a deleted run, in the style of the surrounding content.
        Run r = Run::from_text(region.text);
        r.revision = Revision{RevisionKind::Delete, region.author};
        collector.attach(std::move(r), context, styles);
    }
    // The change opened last wins. With insertion A open and deletion B started inside it, runs
    // count as deleted until B ends, then as inserted until A ends. The list belongs to the
    // reader, not the collector, so open changes outlast a paragraph.
    collector.revision =
        open_insertions.empty() ? std::nullopt : std::optional<Revision>(open_insertions.back().second);
}

}  // namespace ovisto::document::odt
