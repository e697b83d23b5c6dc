// The ODT writing run: choosing between patching the source (a package or a flat file) and a
// new package, the body, the pages and bands, and assembling the parts with what nothing
// references any more pruned.
#include "core/document/odt/odt_writer.hpp"

#include <algorithm>
#include <cmath>

#include "core/document/formats.hpp"
#include "core/document/odt/odt_templates.hpp"

namespace ovisto::document::odt {

namespace {

CoreError missing_text() { return CoreError::convert("not an opendocument text: missing office:text"); }

xml::Element* first_child(xml::Element& e, std::string_view local_name) { return e.child_mut(local_name); }

// Visits the attributes of an element before those of its children, in document order, and
// recurses once per nesting level. The four collectors below and collect_values differ only in
// which attributes their callback picks.
void walk(const xml::Element& e, const std::function<void(const xml::Attribute&)>& visit) {
    for (const auto& a : e.attrs) visit(a);
    for (const xml::Element& c : e.elements()) walk(c, visit);
}

// Compares with a default-constructed PageSetup. A first_page that is present counts as a change
// even when its own bands are empty, because it says that the first page differs from the others.
bool is_default(const Section& s) {
    const PageSetup d;
    return s.page == d && s.header_footer.header.empty() && s.header_footer.footer.empty() && !s.first_page;
}

// A length attribute left alone when it already says the value within 0.01 pt.
void set_length(xml::Element& e, std::string_view name, float target) {
    // Keeps the spelling of the source: for a target of 72 an existing "2.54cm" stays and does not
    // become a value in points. With no edit the styles tree stays equal to its snapshot, and
    // write_with need not replace "styles.xml". A missing or unreadable value is overwritten.
    if (auto v = e.qattr(name)) {
        if (auto l = parse_length(*v); l && std::fabs(*l - target) <= 0.01f) return;
    }
    e.set_attr(name, points(target));
}

// The result points into the parent's child list, so look it up again after inserting or erasing
// siblings. With duplicate names the first one wins.
xml::Element* named_child(xml::Element& parent, std::string_view local_name, std::string_view name) {
    for (xml::Element& c : parent.elements_mut()) {
        if (c.is(local_name) && c.attr("name") == name) return &c;
    }
    return nullptr;
}

// The rank is the position a band takes among its siblings in a master page, from 0 for "header"
// to 5 for "footer-first". Elements that are no band give -1, which page_step uses to stop before
// them.
int band_rank(std::string_view local_name) {
    static constexpr std::string_view kBands[] = {"header",      "header-left", "header-first",
                                                   "footer",      "footer-left", "footer-first"};
    for (int i = 0; i < 6; ++i) {
        if (kBands[i] == local_name) return i;
    }
    return -1;
}

void ensure_namespaces(xml::Element& root) {
    for (const auto& [prefix, uri] : kNamespaces) xml::ensure_namespace(root, prefix, uri);
}

}  // namespace

// --- part bookkeeping

std::string style_key(const xml::Element& style) {
    // The key is the style's XML without its own name, so two styles that differ only in name
    // share one key. Attributes are compared in the order they stand in, so the same ones in
    // another order make another key.
    xml::Element copy(style.name);
    for (const auto& a : style.attrs) {
        if (a.first != "style:name") copy.attrs.push_back(a);
    }
    copy.children = style.children;
    return copy.to_xml();
}

PartStyles PartStyles::of(const std::vector<xml::Node>& children) {
    PartStyles out;
    const xml::Element* automatic = nullptr;
    const xml::Element* faces = nullptr;
    for (const xml::Node& n : children) {
        const xml::Element* e = n.as_element();
        if (!e) continue;
        // Only the first element of each kind counts. The search covers direct children alone,
        // which is why callers pass the children of the part's root.
        if (!automatic && e->is("automatic-styles")) automatic = e;
        if (!faces && e->is("font-face-decls")) faces = e;
    }
    if (automatic) {
        for (const xml::Element& s : automatic->elements()) {
            // When several styles share a key, the name of the last one is kept. For font faces
            // below it is the reverse: emplace keeps the first name met for a family. Styles
            // without a name are left out, since nothing could refer to them.
            if (auto name = s.attr("name")) out.by_key.insert_or_assign(style_key(s), std::string(*name));
        }
    }
    if (faces) {
        for (auto& [name, family] : font_faces(*faces)) out.faces_by_family.emplace(family, name);
    }
    return out;
}

// Finds by local name, so the prefix in `name` matters only for an element that has to be made. A
// new one goes before the first child listed in `successors`, or at the end when there is none:
// with children "styles, body", a new "automatic-styles" whose successors are "master-styles,
// body" lands at index 1, between the two.
xml::Element& ensure_child(xml::Element& parent, std::string_view name, std::span<const std::string_view> successors) {
    const std::string_view local = xml::local(name);
    if (xml::Element* found = parent.child_mut(local)) return *found;
    std::size_t at = parent.children.size();
    for (std::size_t i = 0; i < parent.children.size(); ++i) {
        const xml::Element* c = parent.children[i].as_element();
        if (c && std::find(successors.begin(), successors.end(), xml::local(c->name)) != successors.end()) {
            at = i;
            break;
        }
    }
    // The insertion may move the siblings, so pointers and references into this child list taken
    // earlier must not be used afterwards. The returned reference lasts until the next such
    // change.
    auto it = parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at),
                                     xml::Node(xml::Element(std::string(name))));
    return *it->as_element();
}

// Lets callers write the successors as a brace list. The span only borrows the list, which lives
// until the call has returned.
xml::Element& ensure_child(xml::Element& parent, std::string_view name, std::initializer_list<std::string_view> successors) {
    return ensure_child(parent, name, std::span<const std::string_view>(successors.begin(), successors.size()));
}

// Takes the styles by value and moves their elements into the tree. Each section is made only when
// there is something to put in it, so a part that gained no style is left as it was.
void append_part_styles(xml::Element& root, PartStyles styles) {
    if (!styles.added_faces.empty()) {
        xml::Element& decls =
            ensure_child(root, "office:font-face-decls", {"styles", "automatic-styles", "master-styles", "body"});
        for (xml::Element& f : styles.added_faces) decls.push(std::move(f));
    }
    if (!styles.added_styles.empty()) {
        xml::Element& automatic = ensure_child(root, "office:automatic-styles", {"master-styles", "body"});
        for (xml::Element& s : styles.added_styles) {
            // A field's data style is of the numbers' namespace, declared only where one is used.
            if (s.name.starts_with("number:"))
                xml::ensure_namespace(root, "number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");
            automatic.push(std::move(s));
        }
    }
}

// The pointer leads into `root` and goes stale when the children of the root or of its body are
// rearranged. A caller that still has to add sections does that first, as replace_content does.
Result<xml::Element*> office_text(xml::Element& root) {
    xml::Element* body = root.child_mut("body");
    xml::Element* text = body ? body->child_mut("text") : nullptr;
    if (!text) return std::unexpected(missing_text());
    return text;
}

// Takes names and ids of every kind and prefix into one set. That is wider than any single use
// needs, which is harmless for telling which names are already taken.
void collect_names(const xml::Element& element, NameSet& out) {
    walk(element, [&](const xml::Attribute& a) {
        std::string_view l = xml::local(a.first);
        if (l == "name" || l == "id") out.insert(a.second);
    });
}

void collect_attr_values(const xml::Element& element, std::string_view local_name, NameSet& out) {
    walk(element, [&](const xml::Attribute& a) {
        if (xml::local(a.first) == local_name) out.insert(a.second);
    });
}

// Matching on the ending covers "style-name" itself as well as "parent-style-name",
// "list-style-name" and "data-style-name" with one test.
void collect_references(const xml::Element& element, NameSet& out) {
    walk(element, [&](const xml::Attribute& a) {
        if (xml::local(a.first).ends_with("style-name")) out.insert(a.second);
    });
}

// Only these kinds may be dropped when unreferenced. Others, such as page layouts or styles of
// another family, stay whatever the references say, and prune_automatic counts what they refer to
// as used.
bool prunable(const xml::Element& element) {
    if (element.is("list-style")) return true;
    if (!element.is("style")) return false;
    auto family = element.attr("family");
    return family && (*family == "text" || *family == "paragraph" || *family == "table-column");
}

// --- header and footer bands

void write_band_extent(xml::Element& layout, std::string_view band_style, std::string_view spacing,
                       std::initializer_list<std::string_view> successors, float extent) {
    // The extent is the distance from the band's outer edge to the body text, split into the
    // band's height and the spacing next to the text. With an extent of 36 and a height of 14 the
    // spacing becomes 22; with a height of 50 it is held at 0, as a negative one is never written.
    xml::Element& style = ensure_child(layout, band_style, successors);
    xml::Element& props = ensure_child(style, "style:header-footer-properties", {});
    // "svg:height" takes precedence over "fo:min-height". When the chosen value is missing or no
    // length, the height counts as 0 and the whole extent goes into the spacing.
    auto chosen = props.qattr("svg:height");
    if (!chosen) chosen = props.qattr("fo:min-height");
    std::optional<float> height = chosen ? parse_length(*chosen) : std::nullopt;
    if (!height) {
        props.set_attr("fo:min-height", "0pt");
        height = 0.0f;
    }
    set_length(props, spacing, std::max(0.0f, extent - *height));
}

// Writes the page setup and bands of one section to one master page and its layout. `root` is the
// tree that holds the master pages: the styles part of a package, or the whole flat file.
Status Writer::page_step(xml::Element& root, std::span<const xml::Element> body) {
    // Nothing here sets this back, so the body has to go through `sequence` before this step runs,
    // as it does in write_with.
    styles_part = true;
    std::optional<std::string> wanted;
    // Only the first element that has a styled element in it is asked. Its style may lead to no
    // master page, and then `wanted` stays empty and chosen_master decides without it.
    for (const xml::Element& e : body) {
        if (const xml::Element* styled = first_styled(e)) {
            wanted = sheet.master_page(styled);
            break;
        }
    }
    const Section section = linked_last_section(document);
    std::optional<std::string> master = chosen_master(root, wanted);
    // Without a master page there is nothing to adjust. A section with default settings then
    // leaves the tree untouched, while any other setting needs a master page to hang on.
    if (!master) {
        if (is_default(section)) return {};
        ensure_child(root, "office:master-styles", {"body"})
            .push(xml::Element("style:master-page").with_attr("style:name", "Standard"));
        master = "Standard";
    }

    // The page layout of the master page, made when it has none.
    std::optional<std::string> layout_name;
    // Becomes true only when the layout exists among the automatic styles. A master page that
    // names a layout which is not there is treated like one that names none, and gets a new one.
    bool found = false;
    if (xml::Element* masters = first_child(root, "master-styles")) {
        if (xml::Element* m = named_child(*masters, "master-page", *master)) {
            if (auto ln = m->attr("page-layout-name")) {
                layout_name = std::string(*ln);
                if (xml::Element* automatic = first_child(root, "automatic-styles")) {
                    found = named_child(*automatic, "page-layout", *layout_name) != nullptr;
                }
            }
        }
    }
    if (!found) {
        // The new layout is linked from the master page in the loop below. Only the first master
        // page of that name is changed, the same one that named_child returns.
        layout_name = unique("ZqPage");
        ensure_child(root, "office:automatic-styles", {"master-styles", "body"})
            .push(xml::Element("style:page-layout")
                      .with_attr("style:name", *layout_name)
                      .with_child(xml::Element("style:page-layout-properties")));
        xml::Element& masters = ensure_child(root, "office:master-styles", {"body"});
        for (xml::Element& m : masters.elements_mut()) {
            if (m.attr("name") == *master) {
                m.set_attr("style:page-layout-name", *layout_name);
                break;
            }
        }
    }

    const HeaderFooter& hf = section.header_footer;
    const std::optional<HeaderFooter>& first = section.first_page;
    // A header on the first page alone is enough: the layout belongs to the whole master page, so
    // room for the band has to be made there for all its pages.
    const bool has_header = !hf.header.empty() || (first && !first->header.empty());
    const bool has_footer = !hf.footer.empty() || (first && !first->footer.empty());
    const PageSetup& page = section.page;

    xml::Element& automatic = ensure_child(root, "office:automatic-styles", {"master-styles", "body"});
    if (xml::Element* layout = named_child(automatic, "page-layout", *layout_name)) {
        xml::Element& props = ensure_child(*layout, "style:page-layout-properties", {"header-style", "footer-style"});
        set_length(props, "fo:page-width", page.width);
        set_length(props, "fo:page-height", page.height);
        // A square page counts as portrait, since only a strictly greater width gives landscape.
        const std::string_view orientation = page.width > page.height ? "landscape" : "portrait";
        if (props.qattr("style:print-orientation") != orientation) props.set_attr("style:print-orientation", orientation);
        set_length(props, "fo:margin-left", page.margin_left);
        set_length(props, "fo:margin-right", page.margin_right);
        // In OpenDocument the header lies between the page margin and the body, so the margin
        // reaches only to the band and the band's extent covers the rest. With a top margin of 72
        // and a header distance of 36, the layout gets a margin of 36 and a header extent of 36,
        // and the text still starts at 72. Without a header the margin is the full 72.
        set_length(props, "fo:margin-top", has_header ? page.header_distance : page.margin_top);
        set_length(props, "fo:margin-bottom", has_footer ? page.footer_distance : page.margin_bottom);
        if (has_header) {
            write_band_extent(*layout, "style:header-style", "fo:margin-bottom", {"footer-style"},
                              page.margin_top - page.header_distance);
        }
        if (has_footer) {
            write_band_extent(*layout, "style:footer-style", "fo:margin-top", {}, page.margin_bottom - page.footer_distance);
        }
    }

    // The bands: what each holds is written first, then the master page is changed.
    xml::Element* master_page = named_child(ensure_child(root, "office:master-styles", {"body"}), "master-page", *master);
    if (!master_page) return {};
    const bool had_header_first = master_page->child("header-first") != nullptr;
    const bool had_footer_first = master_page->child("footer-first") != nullptr;
    // A first-page footer is written when it differs from the ordinary one, or when the source
    // already had the element, which must then be brought up to date.
    const bool footer_first = first && (first->footer != hf.footer || had_footer_first);
    // `paragraphs` is borrowed from `section` or from `none`, so both have to outlive the array.
    // It is never null.
    struct Band {
        std::string_view name;
        bool written;
        const std::vector<Paragraph>* paragraphs;
    };
    const std::vector<Paragraph> none;
    const Band bands[] = {
        {"style:header", !hf.header.empty(), &hf.header},
        {"style:header-first", first && (first->header != hf.header || had_header_first || !footer_first),
         first ? &first->header : &none},
        {"style:footer", !hf.footer.empty(), &hf.footer},
        {"style:footer-first", footer_first, first ? &first->footer : &none},
    };
    // Runs parallel to `bands`, as does `keep`. An empty optional means that the band is not
    // wanted and an old one goes; an empty vector means a band without content.
    std::vector<std::optional<std::vector<xml::Element>>> contents;
    std::vector<char> keep;
    for (const Band& band : bands) {
        keep.push_back(0);
        if (!band.written) {
            contents.emplace_back();
            continue;
        }
        // A band of the source that still reads as the document's stays as it is: rewriting
        // it would only change how its fields and spaces are spelled, and "styles.xml" with it.
        if (reuse) {
            if (const xml::Element* old = master_page->child(xml::local(band.name))) {
                // The old band is read with a reader of its own and compared with the paragraphs
                // to be written. Images, notes or comments in it rule out reuse, since they are
                // gathered beside the paragraphs and the comparison does not cover them. A band
                // that cannot be read is no error here; it is simply written anew.
                Reader reader(sheet);
                reader.regions = source_regions;
                reader.in_body = false;
                auto read_back = reader.collect_paragraphs(*old);
                if (read_back && *read_back == *band.paragraphs && reader.images.empty() && reader.notes.empty() &&
                    reader.comments.empty()) {
                    keep.back() = 1;
                    // Only a placeholder that keeps the indexes in step. The `keep` test in the
                    // loop below comes before any look at the contents, so this empty vector does
                    // not clear the band.
                    contents.emplace_back(std::vector<xml::Element>());
                    continue;
                }
            }
        }
        auto made = sequence(std::span<const Paragraph>(*band.paragraphs));
        if (!made) return std::unexpected(made.error());
        contents.emplace_back(std::move(*made));
    }
    master_page = named_child(ensure_child(root, "office:master-styles", {"body"}), "master-page", *master);
    if (!master_page) return {};
    for (std::size_t b = 0; b < 4; ++b) {
        const std::string_view local = xml::local(bands[b].name);
        // Searched again for each band, because the erase or insert of an earlier round
        // invalidates iterators into the child list.
        auto existing = std::find_if(master_page->children.begin(), master_page->children.end(), [&](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            return e && e->is(local);
        });
        if (keep[b]) continue;
        if (!contents[b]) {
            // A band marked as not displayed shows nothing anyway, so it may stay. Any other old
            // band would bring back a header or footer that the document no longer has.
            if (existing != master_page->children.end() && existing->as_element()->attr("display") != "false") {
                master_page->children.erase(existing);
            }
            continue;
        }
        xml::Element band = existing != master_page->children.end() ? existing->as_element()->shallow()
                                                                     : xml::Element(std::string(bands[b].name));
        for (xml::Element& e : *contents[b]) band.push(std::move(e));
        // An empty first page's band holds one empty paragraph: LibreOffice shows no header or
        // footer on any page of a master page whose first-page band has no content at all.
        if (band.children.empty()) band.push(xml::Element("text:p"));
        if (existing != master_page->children.end()) {
            *existing = xml::Node(std::move(band));
            continue;
        }
        const int rank = band_rank(local);
        // Finds the first sibling that must follow the new band: one of higher rank, or an element
        // that is no band at all. Adding "header-first", rank 2, to a page with "header" and
        // "footer" passes over the header and stops at the footer, rank 3, so it lands between
        // them.
        auto at = std::find_if(master_page->children.begin(), master_page->children.end(), [&](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            if (!e || e->is("header")) return false;
            const int r = band_rank(xml::local(e->name));
            return r < 0 || r > rank;
        });
        master_page->children.insert(at, xml::Node(std::move(band)));
    }
    return {};
}

// --- the run

namespace {

// Where a flat file's markup starts; none when the bytes are no flat file.
std::optional<std::size_t> flat_start(std::string_view bytes) {
    // A UTF-8 byte order mark is passed over before the blanks, so a mark, a newline and "<" give
    // offset 4. Any other first character ends the search, so the "PK" of a package gives none,
    // and so does blank or empty input.
    std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()) {
        char c = bytes[at];
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return c == '<' ? std::optional(at) : std::nullopt;
        ++at;
    }
    return std::nullopt;
}

// A missing package is what marks a flat file throughout the run; `styles` and `manifest` are then
// left unfilled, and `content` is the whole document. `opened` is false for a flat file too, so it
// must not be used to tell whether there was a source.
struct Source {
    std::optional<package::Package> package;  // none for flat XML
    bool opened = false;                       // the package is the source's
    xml::Element content;
    xml::Element styles;
    xml::Element manifest;
};

// Has three outcomes: an error when reading or parsing fails, an empty optional when the package
// lacks the part, and otherwise the parsed root. Callers need the difference, as a lacking part
// can be replaced by a template and a broken one cannot.
Result<std::optional<xml::Element>> read_part(package::Package& pkg, std::string_view name) {
    auto bytes = pkg.read(name);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<xml::Element>();
    auto root = xml::parse(**bytes);
    if (!root) return std::unexpected(root.error());
    return std::optional<xml::Element>(std::move(*root));
}

// The source to patch, or nothing when the document gets a new package.
Result<std::optional<Source>> open_source(const Document& document) {
    // A document of another format has source bytes that are no use as a base for patching, so it
    // gets a new package.
    if (!document.source || (document.format != DocFormat::Odt && document.format != DocFormat::None)) {
        return std::optional<Source>();
    }
    const std::string_view bytes = document.source->view();
    if (auto start = flat_start(bytes)) {
        // Parsed from its first "<", as the reader does: a declaration after blank lines would
        // otherwise fail a file the reader opened.
        auto root = xml::parse(bytes.substr(*start));
        if (!root) return std::unexpected(root.error());
        Source s;
        s.content = std::move(*root);
        if (!office_text(s.content)) return std::unexpected(missing_text());
        return std::optional<Source>(std::move(s));
    }
    // Bytes that are no package, a package that does not open and one without "content.xml" all
    // fall back to a new package. Once "content.xml" is there, a parse failure or a missing text
    // is reported as an error instead.
    if (bytes.size() < 2 || !bytes.starts_with("PK")) return std::optional<Source>();
    auto opened = package::Package::open_shared(*document.source);
    if (!opened) return std::optional<Source>();
    Source s;
    s.package = std::move(*opened);
    s.opened = true;
    auto content = read_part(*s.package, "content.xml");
    if (!content) return std::unexpected(content.error());
    if (!*content) return std::optional<Source>();
    s.content = std::move(**content);
    if (!office_text(s.content)) return std::unexpected(missing_text());
    auto styles = read_part(*s.package, "styles.xml");
    if (!styles) return std::unexpected(styles.error());
    s.styles = *styles ? std::move(**styles) : styles_template();
    auto manifest = read_part(*s.package, "META-INF/manifest.xml");
    if (!manifest) return std::unexpected(manifest.error());
    s.manifest = *manifest ? std::move(**manifest) : manifest_template();
    return std::optional<Source>(std::move(s));
}

// Builds the least that the rest of the run relies on: content with an automatic-styles section
// and an empty text, plus the two templates. `opened` stays false, which later makes write_with
// store the styles and the manifest in any case.
Source new_package() {
    Source s;
    s.package.emplace();
    s.package->put("mimetype", std::string(kMimeType));
    s.content = root("office:document-content");
    s.content.push(xml::Element("office:automatic-styles"));
    s.content.push(xml::Element("office:body").with_child(xml::Element("office:text")));
    s.styles = styles_template();
    s.manifest = manifest_template();
    return s;
}

// Names the children of the text element that carry declarations and not body blocks.
// replace_content carries them over from the source, as the new body does not contain them.
bool kept_in_text(std::string_view local_name) {
    static constexpr std::string_view kKept[] = {
        "forms",           "page-sequence",      "sequence-decls",       "variable-decls",
        "tracked-changes", "user-field-decls",   "dde-connection-decls", "alphabetical-index-auto-mark-file",
    };
    return std::find(std::begin(kKept), std::end(kKept), local_name) != std::end(kKept);
}

Status replace_content(xml::Element& content, Writer& w, std::vector<xml::Element> body, const NameSet& change_ids) {
    // Has to come before office_text: adding this section can move the body, and a pointer into it
    // taken earlier would go stale.
    ensure_child(content, "office:automatic-styles", {"master-styles", "body"});
    auto text = office_text(content);
    if (!text) return std::unexpected(text.error());
    std::vector<xml::Node> kept;
    for (const xml::Element& c : (*text)->elements()) {
        // Copied, not referenced, because the child list they come from is replaced as a whole
        // further down.
        if (kept_in_text(xml::local(c.name))) kept.emplace_back(c);
    }
    auto named = [&](std::string_view local_name) {
        return std::find_if(kept.begin(), kept.end(), [&](const xml::Node& n) { return n.as_element()->is(local_name); });
    };
    if (!w.new_regions.empty() && named("tracked-changes") == kept.end()) {
        auto forms = named("forms");
        // The list of changes goes right after the forms when there are any, otherwise to the
        // front, so that it precedes the other declarations and the body.
        auto at = forms == kept.end() ? kept.begin() : forms + 1;
        kept.insert(at, xml::Node(xml::Element("text:tracked-changes")));
    }
    if (auto tc = named("tracked-changes"); tc != kept.end()) {
        xml::Element& list = *tc->as_element();
        for (xml::Element& r : w.new_regions) list.push(std::move(r));
        // Runs after the new regions are added, so old and new ones meet the same test: a region
        // stays only while a change mark in the body or in a master page carries its id. Once a
        // change is accepted or rejected and its marks are gone, its region goes as well.
        std::erase_if(list.children, [&](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            if (!e || !e->is("changed-region")) return false;
            auto id = e->attr("id");
            return !id || !change_ids.contains(std::string(*id));
        });
    }
    w.new_regions.clear();
    (*text)->children = std::move(kept);
    for (xml::Element& e : body) (*text)->push(std::move(e));
    return {};
}

// Drops the automatic styles of "content.xml" (or of a flat file) that nothing refers to.
// A surviving style's own references count too, so a kept paragraph style keeps its list style.
void prune_automatic(xml::Element& content, const PartStyles& added) {
    // The starting references come from the body, the master pages (present here in a flat file)
    // and the added styles. The added styles are not in the tree yet, so they are no candidates
    // for removal, but what they refer to must survive.
    NameSet refs;
    if (const xml::Element* body = content.child("body")) collect_references(*body, refs);
    if (const xml::Element* masters = content.child("master-styles")) collect_references(*masters, refs);
    for (const xml::Element& s : added.added_styles) collect_references(s, refs);
    xml::Element* automatic = content.child_mut("automatic-styles");
    if (!automatic) return;
    auto referenced = [&](const xml::Element& e) {
        auto name = e.attr("name");
        return name && refs.contains(std::string(*name));
    };
    for (const xml::Element& e : automatic->elements()) {
        if (!prunable(e)) collect_references(e, refs);
    }
    // Repeats until a pass finds no new name, as a style may stand before the one that refers to
    // it. If the body names P1, P1 names L1 and L1 names T1, and they are stored as T1, L1, P1,
    // the first pass adds L1, the second T1, and the third ends the loop. The set only grows, so
    // the loop ends; styles that refer only to each other are still dropped.
    for (bool grew = true; grew;) {
        grew = false;
        const std::size_t before = refs.size();
        for (const xml::Element& e : automatic->elements()) {
            if (prunable(e) && referenced(e)) collect_references(e, refs);
        }
        grew = refs.size() != before;
    }
    std::erase_if(automatic->children, [&](const xml::Node& n) {
        const xml::Element* e = n.as_element();
        return e && prunable(*e) && !referenced(*e);
    });
}

// Every attribute value of the tree, for telling which pictures a part still names.
void collect_values(const xml::Element& e, NameSet& out) {
    walk(e, [&](const xml::Attribute& a) {
        std::string_view v = a.second;
        while (v.starts_with("./")) v.remove_prefix(2);
        out.insert(std::string(v));
    });
}

// A picture the user deleted must not stay inside the saved file: "Pictures/" entries that no
// XML part names any more go, with their manifest entries. True when any went.
Result<bool> drop_unused_pictures(package::Package& pkg, const xml::Element& content, const xml::Element& styles,
                                  xml::Element& manifest) {
    std::vector<std::string> pictures;
    std::vector<std::string> others;
    for (const std::string& name : pkg.names()) {
        if (name.starts_with("Pictures/")) {
            pictures.push_back(name);
        } else if (name.ends_with(".xml") && name != "content.xml" && name != "styles.xml" &&
                   name != "META-INF/manifest.xml") {
            others.push_back(name);
        }
    }
    if (pictures.empty()) return false;
    NameSet named;
    collect_values(content, named);
    collect_values(styles, named);
    std::vector<std::string> unused;
    for (const std::string& p : pictures) {
        if (!named.contains(p)) unused.push_back(p);
    }
    if (unused.empty()) return false;
    for (const std::string& part : others) {
        auto bytes = pkg.read(part);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) continue;
        // Other XML parts are searched as plain text, without parsing. A name that merely occurs
        // somewhere in one is enough to keep the picture, so doubt leads to keeping and not to
        // removal.
        std::erase_if(unused, [&](const std::string& p) { return (*bytes)->find(p) != std::string::npos; });
    }
    for (const std::string& p : unused) {
        pkg.remove(p);
        std::erase_if(manifest.children, [&](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            return e && e->is("file-entry") && e->attr("full-path") == std::string_view(p);
        });
    }
    // May be false even here, when the other parts turned out to name all the candidates. Only the
    // manifest tree has been changed by now; the caller writes it when this returns true.
    return !unused.empty();
}

}  // namespace

Result<std::string> write_with(const Document& document, const WriteOptions& options) {
    auto opened = open_source(document);
    if (!opened) return std::unexpected(opened.error());
    const bool patched = opened->has_value();
    Source source = patched ? std::move(**opened) : new_package();
    const bool flat = !source.package;

    // Taken before anything touches the tree. The comparison near the end tells whether
    // "styles.xml" has to be replaced or can keep its original bytes.
    std::string styles_before;
    if (!flat) source.styles.write(styles_before);

    std::vector<const xml::Element*> roots;
    if (!flat) roots.push_back(&source.styles);
    roots.push_back(&source.content);
    Writer w(document, StyleSheet::build(roots));
    // Gathers names from both parts and the package entries before anything is written, so that
    // new names can be checked against all of them, picture paths included.
    collect_names(source.content, w.used_names);
    if (!flat) {
        collect_names(source.styles, w.used_names);
        for (std::string& n : source.package->names()) w.used_names.insert(std::move(n));
    }
    w.content_styles = PartStyles::of(source.content.children);
    if (!flat) w.styles_styles = PartStyles::of(source.styles.children);
    {
        auto text = office_text(source.content);
        if (!text) return std::unexpected(text.error());
        // Has to be read while the text still has its source content, as replace_content rebuilds
        // the list of regions.
        w.source_regions = changed_regions(**text);
    }
    w.reuse = patched;
    w.single_file = flat;
    w.clock = options.clock;

    // The body comes first because page_step looks in it for the master page that its first styled
    // element asks for.
    auto body = w.sequence(std::span<const Block>(document.blocks));
    if (!body) return std::unexpected(body.error());

    xml::Element& masters_root = flat ? source.content : source.styles;
    if (auto s = w.page_step(masters_root, *body); !s) return std::unexpected(s.error());

    // Waits until both the body and the bands are written, since either may call for a role style.
    if (!w.role_styles.empty()) {
        xml::Element& common = ensure_child(masters_root, "office:styles", {"automatic-styles", "master-styles", "body"});
        for (const auto& [name, role] : w.role_styles) common.push(role_definition(name, role, role.level));
    }
    if (!flat) {
        append_part_styles(source.styles, std::move(w.styles_styles));
        w.styles_styles = PartStyles{};
    }

    // Collected before the body is moved away below, and after page_step, so that changes marked
    // inside a header or footer keep their regions.
    NameSet change_ids;
    for (const xml::Element& e : *body) collect_attr_values(e, "change-id", change_ids);
    if (const xml::Element* masters = masters_root.child("master-styles")) collect_attr_values(*masters, "change-id", change_ids);

    if (auto s = replace_content(source.content, w, std::move(*body), change_ids); !s) return std::unexpected(s.error());
    // The order matters: pruning needs the new body for its references, and the added styles join
    // the tree only afterwards. The namespaces come last, when the tree is complete.
    prune_automatic(source.content, w.content_styles);
    append_part_styles(source.content, std::move(w.content_styles));
    ensure_namespaces(source.content);

    if (flat) return xml::serialize(source.content);

    package::Package& pkg = *source.package;
    pkg.put("content.xml", xml::serialize(source.content));
    // The namespaces are added only inside this branch, after the comparison, so that declaring
    // them does not by itself count as a change and cause a rewrite.
    if (source.styles.to_xml() != styles_before || !source.opened || !pkg.contains("styles.xml")) {
        ensure_namespaces(source.styles);
        pkg.put("styles.xml", xml::serialize(source.styles));
    }
    for (Media& m : w.media) {
        source.manifest.push(xml::Element("manifest:file-entry")
                                 .with_attr("manifest:full-path", m.path)
                                 .with_attr("manifest:media-type", m.media_type));
        // Only the bytes are moved out, so the list keeps its length and the test for new media
        // below still works.
        pkg.put(m.path, std::move(m.bytes));
    }
    bool manifest_changed = false;
    // Runs when the content is final and the new pictures are stored, so those are judged by the
    // same rule. A new package needs no such pass, as it holds no pictures from a source.
    if (source.opened) {
        auto dropped = drop_unused_pictures(pkg, source.content, source.styles, source.manifest);
        if (!dropped) return std::unexpected(dropped.error());
        manifest_changed = *dropped;
    }
    if (!w.media.empty() || manifest_changed || !source.opened || !pkg.contains("META-INF/manifest.xml")) {
        pkg.put("META-INF/manifest.xml", xml::serialize(source.manifest));
    }
    // OpenDocument wants the "mimetype" entry uncompressed, so that the type can be read straight
    // from the start of the file. Finishing uses up the package.
    const std::string stored[] = {"mimetype"};
    return std::move(pkg).finish(stored);
}

Result<std::string> write(const Document& document) { return write_with(document, {}); }

}  // namespace ovisto::document::odt
