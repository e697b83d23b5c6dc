/*
 * Turns an OpenDocument text into the model's Document. A flat file yields one XML tree holding
 * both styles and content; a package yields content.xml and, when present, styles.xml. A
 * StyleSheet is built over those trees, then a single Reader walks the body and after it the
 * header and footer bands, which is why its images, notes and comments are moved into the Document
 * only at the end. The first styled element of the body picks the master page, and that page
 * decides the bands and the page geometry. Unreadable parts come back as errors, while a missing
 * master page, layout or band leaves defaults in place.
 */
#include "core/document/odt/odt_reader.hpp"

#include <algorithm>

#include "core/document/chars.hpp"
#include "core/document/page_read.hpp"

namespace ovisto::document::odt {

namespace {

CoreError missing(std::string_view what) {
    return CoreError::convert("not an opendocument text: missing " + std::string(what));
}

// Where a flat XML file's markup starts: its first "<" once an optional byte-order mark and
// white space are skipped; none for anything else (a zip package).
std::optional<std::size_t> flat_start(std::string_view bytes) {
    // The mark is three bytes long, so a file of mark plus "<" gives 3 and the parser never sees
    // the mark.
    std::size_t at = bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()) {
        char c = bytes[at];
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') {
            if (c == '<') return at;
            // A zip package starts with the letters "PK", so its first byte ends the scan here.
            return std::nullopt;
        }
        ++at;
    }
    // Empty or all-blank input ends here too, and read_limited then tries it as a package.
    return std::nullopt;
}

// Null when either level is absent, for instance when the body holds a spreadsheet; read_limited
// turns that into an error.
const xml::Element* find_office_text(const xml::Element& content) {
    const xml::Element* body = content.child("body");
    return body ? body->child("text") : nullptr;
}

// The result points into the styles tree, so it lives only as long as that tree. With duplicate
// names the first page wins, and a page without a name matches nothing.
const xml::Element* master_named(const xml::Element& styles_root, std::string_view name) {
    const xml::Element* masters = styles_root.child("master-styles");
    if (!masters) return nullptr;
    for (const xml::Element& m : masters->elements()) {
        if (m.is("master-page") && m.attr("name") == name) return &m;
    }
    return nullptr;
}

// Only the literal "false" hides a band: one with no display attribute counts as shown, an absent
// band does not.
bool shown(const xml::Element* band) { return band && band->attr("display") != "false"; }

// Leaves the target as it was when the attribute is absent or is no length, so callers load their
// fallback into it first.
void set_length(const xml::Element& props, std::string_view name, float& into) {
    if (auto v = props.qattr(name)) {
        if (auto n = parse_length(*v)) into = *n;
    }
}

// Header and footer paragraphs are read outside the body, where the horizontal-rule test is off.
Result<std::vector<Paragraph>> band_paragraphs(Reader& reader, const xml::Element* band) {
    if (!shown(band)) return std::vector<Paragraph>();
    bool was = reader.in_body;
    reader.in_body = false;
    auto out = reader.collect_paragraphs(*band);
    // Put back before the caller looks at the result, so a failed read also leaves the flag as it
    // was found.
    reader.in_body = was;
    return out;
}

// The flags stand apart from the paragraphs because a shown band without any text still takes room
// on the page.
struct Bands {
    Section section;
    bool has_header = false;
    bool has_footer = false;
};

// Without a master page the bands stay empty. A first-page variant is made only when a first-page
// header or footer is shown, and the half that is not shown is filled from the main bands: with
// just a first-page header, page one gets that header and the usual footer.
Result<Bands> read_bands(Reader& reader, const xml::Element* master) {
    Bands b;
    if (!master) return b;
    const xml::Element* header = master->child("header");
    const xml::Element* header_first = master->child("header-first");
    const xml::Element* footer = master->child("footer");
    const xml::Element* footer_first = master->child("footer-first");
    auto h = band_paragraphs(reader, header);
    if (!h) return std::unexpected(h.error());
    auto f = band_paragraphs(reader, footer);
    if (!f) return std::unexpected(f.error());
    b.section.header_footer.header = std::move(*h);
    b.section.header_footer.footer = std::move(*f);
    if (shown(header_first) || shown(footer_first)) {
        HeaderFooter first;
        if (shown(header_first)) {
            auto p = band_paragraphs(reader, header_first);
            if (!p) return std::unexpected(p.error());
            first.header = std::move(*p);
        } else {
            // A copy, since the main bands still need theirs; it is taken from the section because
            // the local result was moved from above.
            first.header = b.section.header_footer.header;
        }
        if (shown(footer_first)) {
            auto p = band_paragraphs(reader, footer_first);
            if (!p) return std::unexpected(p.error());
            first.footer = std::move(*p);
        } else {
            first.footer = b.section.header_footer.footer;
        }
        b.section.first_page = std::move(first);
    }
    // One page setup serves all pages, so a band shown only on the first page also counts.
    b.has_header = shown(header) || shown(header_first);
    b.has_footer = shown(footer) || shown(footer_first);
    return b;
}

// A first page written as a master page of its own that hands over to the next one (how office
// suites save a first-page header): the next page's bands are the main ones, the first page's
// own bands (shown or not) its first-page variant.
Result<Bands> read_first_and_next(Reader& reader, const xml::Element& first, const xml::Element& next) {
    auto b = read_bands(reader, &next);
    if (!b) return b;
    auto f = read_bands(reader, &first);
    if (!f) return f;
    // The first master's own first-page bands win over its plain ones. Hidden bands were read as
    // empty and stay empty here, so page one does not take over the next page's header. This also
    // replaces a first-page variant read from the next master.
    b->section.first_page = std::move(f->section.first_page ? *f->section.first_page : f->section.header_footer);
    b->has_header = b->has_header || f->has_header;
    b->has_footer = b->has_footer || f->has_footer;
    return b;
}

// Works with two meanings of a top margin: the file measures from the page edge to the header, the
// model from the page edge to the body. The bottom margin and the footer mirror this.
PageSetup page_geometry(const xml::Element& styles_root, const xml::Element* master, bool has_header,
                        bool has_footer) {
    PageSetup page;
    const xml::Element* layout = nullptr;
    if (master) {
        if (auto name = master->attr("page-layout-name")) {
            // Layouts are looked up in the same tree as the master pages, so for a package with
            // styles.xml those of content.xml are not consulted.
            if (const xml::Element* automatic = styles_root.child("automatic-styles")) {
                for (const xml::Element& e : automatic->elements()) {
                    if (e.is("page-layout") && e.attr("name") == *name) {
                        layout = &e;
                        break;
                    }
                }
            }
        }
    }
    // Start from the model's defaults, which then stand when there is no layout or a margin is
    // missing.
    float top = page.margin_top, bottom = page.margin_bottom;
    if (layout) {
        if (const xml::Element* props = layout->child("page-layout-properties")) {
            // Sizes and margins clamp to a page of a few metres.
            float width = 0, height = 0;
            set_length(*props, "fo:page-width", width);
            set_length(*props, "fo:page-height", height);
            page.width = page::side_read(width, page.width);
            page.height = page::side_read(height, page.height);
            float left = page.margin_left, right = page.margin_right;
            set_length(*props, "fo:margin-left", left);
            set_length(*props, "fo:margin-right", right);
            set_length(*props, "fo:margin-top", top);
            set_length(*props, "fo:margin-bottom", bottom);
            page.margin_left = page::margin_read(left, page.margin_left);
            page.margin_right = page::margin_read(right, page.margin_right);
            top = page::margin_read(top, page.margin_top);
            bottom = page::margin_read(bottom, page.margin_bottom);
        }
    }
    // The model's margins reach the body: the header and footer bands are inside them.
    const PageSetup defaults;
    // For a margin of 36pt and a header 20pt high with 10pt spacing, the sum handed to margin_read
    // is 66, while the header distance stays 36.
    if (has_header) {
        page.margin_top = page::margin_read(
            top + (layout ? band_extent(*layout, "style:header-style", "fo:margin-bottom") : 0.0f), top);
        page.header_distance = top;
    } else {
        page.margin_top = top;
        page.header_distance = defaults.header_distance;
    }
    if (has_footer) {
        page.margin_bottom = page::margin_read(
            bottom + (layout ? band_extent(*layout, "style:footer-style", "fo:margin-top") : 0.0f), bottom);
        page.footer_distance = bottom;
    } else {
        page.margin_bottom = bottom;
        page.footer_distance = defaults.footer_distance;
    }
    return page;
}

}  // namespace

// --- tracked changes, master pages, bands

Regions changed_regions(const xml::Element& office_text) {
    Regions out;
    const xml::Element* list = office_text.child("tracked-changes");
    if (!list) return out;
    for (const xml::Element& region : list->elements()) {
        if (!region.is("changed-region")) continue;
        auto id = region.attr("id");
        // Marks in the body refer to a region by its id, so one without an id could not be found
        // again.
        if (!id) continue;
        auto kinds = region.elements();
        if (kinds.empty()) continue;
        // The first child element alone decides the kind; a format change, for example, ends up as
        // Other.
        const xml::Element& kind = *kinds.begin();
        Region r;
        r.kind = kind.is("insertion") ? Region::Kind::Insertion
                 : kind.is("deletion") ? Region::Kind::Deletion
                                       : Region::Kind::Other;
        if (const xml::Element* info = kind.child("change-info")) {
            if (const xml::Element* creator = info->child("creator")) r.author = Symbol::intern(creator->text());
        }
        bool first = true;
        for (const xml::Element& c : kind.elements()) {
            if (c.is("change-info")) continue;
            // The separator depends on elements seen, not on text gathered, so an empty paragraph
            // keeps its place: "a", "" and "b" give two separators between the letters.
            if (!first) r.text += "\u2028";
            first = false;
            r.text += visible_text(c);
        }
        // A repeated id keeps the last region.
        out.insert_or_assign(std::string(*id), std::move(r));
    }
    return out;
}

// Searches depth first in document order. Lists and sections are only looked through, while a
// table is itself the answer and its cells are not searched. Other elements, such as the
// tracked-changes list, give null and the caller tries the next sibling.
const xml::Element* first_styled(const xml::Element& e) {
    if (e.is("p") || e.is("h") || e.is("table")) return &e;
    if (e.is("list") || e.is("section") || e.is("list-item") || e.is("list-header")) {
        for (const xml::Element& c : e.elements()) {
            if (const xml::Element* hit = first_styled(c)) return hit;
        }
    }
    return nullptr;
}

std::optional<std::string> chosen_master(const xml::Element& styles_root, const std::optional<std::string>& wanted) {
    const xml::Element* masters = styles_root.child("master-styles");
    if (!masters) return std::nullopt;
    const xml::Element* chosen = nullptr;
    const xml::Element* standard = nullptr;
    const xml::Element* first = nullptr;
    for (const xml::Element& m : masters->elements()) {
        if (!m.is("master-page")) continue;
        if (!first) first = &m;
        auto name = m.attr("name");
        // The first match is kept, in line with master_named, which later looks the returned name
        // up again.
        if (wanted && !chosen && name == *wanted) chosen = &m;
        if (!standard && name == "Standard") standard = &m;
    }
    if (!chosen) chosen = standard ? standard : first;
    if (!chosen) return std::nullopt;
    auto name = chosen->attr("name");
    // The fallback to the first page can meet one without a name; the caller then goes on without
    // a master page.
    if (!name) return std::nullopt;
    return std::string(*name);
}

// A fixed height goes before a minimum height. With 20pt height and 10pt spacing the result is 30,
// or 20 when the spacing is dynamic.
float band_extent(const xml::Element& layout, std::string_view band, std::string_view spacing) {
    const xml::Element* style = layout.child(xml::local(band));
    if (!style) return 0;
    const xml::Element* props = style->child("header-footer-properties");
    if (!props) return 0;
    float height = 0;
    // The length is tested within the condition so that an unreadable fixed height still falls
    // through to the minimum height.
    if (auto h = props->qattr("svg:height"); h && parse_length(*h)) {
        height = *parse_length(*h);
    } else if (auto m = props->qattr("fo:min-height"); m && parse_length(*m)) {
        height = *parse_length(*m);
    }
    float space = 0;
    if (auto s = props->qattr(spacing)) space = parse_length(*s).value_or(0.0f);
    // With dynamic spacing the band's height already holds its spacing (that is how office
    // suites save a header imported from a word-processing file): adding it again would push
    // the body down by the spacing.
    if (props->qattr("style:dynamic-spacing") == "true") return std::max(height, space);
    return height + space;
}

// --- reading

Result<Document> read_limited(SharedBytes bytes, zip::Limits limits) {
    // These three outlive everything below: the Reader keeps a pointer to the package, and the
    // element pointers lead into the two trees.
    std::optional<package::Package> pkg;
    std::optional<xml::Element> styles_part;
    xml::Element content;
    if (auto start = flat_start(bytes.view())) {
        // The parser would refuse an XML declaration after blank lines, which editors and
        // scripts leave in front of flat files: the markup is parsed from its first "<".
        auto root = xml::parse(bytes.view().substr(*start));
        if (!root) return std::unexpected(root.error());
        content = std::move(*root);
    } else {
        auto opened = package::Package::open_shared(bytes, limits);
        if (!opened) return std::unexpected(opened.error());
        pkg = std::move(*opened);
        auto content_bytes = pkg->read("content.xml");
        if (!content_bytes) return std::unexpected(content_bytes.error());
        // A read has three outcomes: an error, no such entry, or bytes. A missing content.xml is
        // fatal, a missing styles.xml is not.
        if (!*content_bytes) return std::unexpected(missing("content.xml"));
        auto styles_bytes = pkg->read("styles.xml");
        if (!styles_bytes) return std::unexpected(styles_bytes.error());
        if (*styles_bytes) {
            auto root = xml::parse(**styles_bytes);
            if (!root) return std::unexpected(root.error());
            styles_part = std::move(*root);
        }
        auto root = xml::parse(**content_bytes);
        if (!root) return std::unexpected(root.error());
        content = std::move(*root);
    }

    std::vector<const xml::Element*> roots;
    // Order matters: the sheet lets later entries replace earlier ones, so a style in content.xml
    // wins over one of the same family and name in styles.xml.
    if (styles_part) roots.push_back(&*styles_part);
    roots.push_back(&content);
    const StyleSheet sheet = StyleSheet::build(roots);
    const xml::Element& styles_root = styles_part ? *styles_part : content;

    const xml::Element* office_text = find_office_text(content);
    if (!office_text) return std::unexpected(missing("office:text"));

    Reader reader(sheet);
    // Must be filled before the body is walked, because the change marks met there name their
    // region by id.
    reader.regions = changed_regions(*office_text);
    reader.package = pkg ? &*pkg : nullptr;
    auto blocks = reader.blocks(*office_text, std::nullopt);
    if (!blocks) return std::unexpected(blocks.error());

    std::optional<std::string> wanted;
    for (const xml::Element& c : office_text->elements()) {
        if (const xml::Element* styled = first_styled(c)) {
            wanted = sheet.master_page(styled);
            // Stops at the first styled element even when its style names no master page;
            // chosen_master then falls back.
            break;
        }
    }
    const xml::Element* master = nullptr;
    if (auto name = chosen_master(styles_root, wanted)) master = master_named(styles_root, *name);
    const xml::Element* next = nullptr;
    if (master) {
        auto next_name = master->attr("next-style-name");
        // A page that names itself as its successor simply repeats, so it is read as a single
        // master. A successor that cannot be found is treated the same way.
        if (next_name && !next_name->empty() && *next_name != master->attr("name")) {
            next = master_named(styles_root, *next_name);
        }
    }
    auto bands = next ? read_first_and_next(reader, *master, *next) : read_bands(reader, master);
    if (!bands) return std::unexpected(bands.error());

    Document doc;
    doc.blocks = std::move(*blocks);
    doc.section = std::move(bands->section);
    // The geometry follows the page that supplies the main bands, while the flags also cover the
    // first page.
    doc.section.page = page_geometry(styles_root, next ? next : master, bands->has_header, bands->has_footer);
    doc.images = std::move(reader.images);
    doc.notes = std::move(reader.notes);
    doc.endnotes = std::move(reader.endnotes);
    doc.comments = std::move(reader.comments);
    // The caller's buffer is shared, not copied: the writer patches this very package.
    doc.source = std::move(bytes);
    doc.format = DocFormat::Odt;
    return doc;
}

Result<Document> read(SharedBytes bytes) { return read_limited(std::move(bytes), zip::Limits{}); }

}  // namespace ovisto::document::odt
