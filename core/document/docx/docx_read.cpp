// What lies outside the body's flow (comments, footnotes, the section with its headers and
// footers) and the reading entry that turns DOCX bytes into a document.
#include "core/document/docx/docx_reader.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"

namespace ovisto::document::docx {

using xml::Element;

bool is_regular_note(const Element& element) {
    if (!element.is("footnote")) return false;
    auto type = element.attr("type");
    return !type || *type == "normal";
}

std::uint64_t max_annotation_id(const Element& element) {
    std::uint64_t best = 0;
    if (auto id = element.qattr("w:id")) best = parse_u64(*id).value_or(0);
    for (const Element& c : element.elements()) best = std::max(best, max_annotation_id(c));
    return best;
}

Result<Extras> Reader::extras(const Element* section_properties) {
    Extras out;

    // Comments.
    if (auto name = parts.rels.by_type(kCommentsType)) {
        auto bytes = package.read(*name);
        if (!bytes) return std::unexpected(bytes.error());
        if (*bytes) {
            auto root = xml::parse(**bytes);
            if (!root) return std::unexpected(root.error());
            for (const Element& c : root->elements()) {
                if (!c.is("comment")) continue;
                Comment comment;
                comment.id = std::string(c.attr("id").value_or(""));
                comment.author = std::string(c.attr("author").value_or(""));
                if (auto date = c.attr("date")) comment.date = std::string(*date);
                comment.text = visible_text(c);
                comment_ids.insert_or_assign(comment.id, out.comments.size());
                out.comments.push_back(std::move(comment));
            }
        }
    }

    // Footnotes, with the reference mark of each set aside.
    if (auto name = parts.rels.by_type(kFootnotesType)) {
        auto root = enter(*name);
        if (!root) return std::unexpected(root.error());
        if (*root) {
            for (const Element& note : (*root)->elements()) {
                if (!is_regular_note(note)) continue;
                Element copy = note;
                std::optional<Element> mark;
                if (Element* first_p = copy.child_mut("p")) {
                    auto& kids = first_p->children;
                    for (auto it = kids.begin(); it != kids.end(); ++it) {
                        const Element* r = it->as_element();
                        if (r && r->is("r") && r->child("footnoteRef")) {
                            mark = *r;
                            kids.erase(it);
                            break;
                        }
                    }
                }
                auto blocks_read = blocks(copy, true);
                if (!blocks_read) return std::unexpected(blocks_read.error());
                Note n;
                n.paragraphs = paragraphs(std::move(*blocks_read));
                Element head = note.shallow();
                if (mark) head.push(std::move(*mark));
                n.native = package::structural(DocFormat::Docx, head);
                if (auto id = note.attr("id")) note_ids.insert_or_assign(std::string(*id), out.notes.size());
                out.notes.push_back(std::move(n));
            }
            rels.reset();
            flow.reset();
        }
    }

    // The section: page settings, then the default and first-page headers and footers.
    if (!section_properties) return out;
    const Element& sect = *section_properties;
    if (const Element* title = sect.child("titlePg"); title && is_on(*title)) out.section.first_page = HeaderFooter{};
    out.section.page = read_page(sect);
    for (const Element& ref : sect.elements()) {
        const bool header = ref.is("headerReference");
        if (!header && !ref.is("footerReference")) continue;
        const std::string_view type = ref.attr("type").value_or("default");
        HeaderFooter* target = nullptr;
        if (type == "default") {
            target = &out.section.header_footer;
        } else if (type == "first" && out.section.first_page) {
            target = &*out.section.first_page;
        }
        if (!target) continue;
        auto id = ref.attr("id");
        auto part = id ? parts.rels.target(*id) : std::nullopt;
        if (!part) continue;
        auto root = enter(*part);
        if (!root) return std::unexpected(root.error());
        if (!*root) continue;
        auto blocks_read = blocks(**root, true);
        if (!blocks_read) return std::unexpected(blocks_read.error());
        rels.reset();
        flow.reset();
        (header ? target->header : target->footer) = paragraphs(std::move(*blocks_read));
    }
    return out;
}

Result<Document> read(SharedBytes bytes) {
    auto opened = package::Package::open(bytes.buffer());
    if (!opened) return std::unexpected(opened.error());
    package::Package& package = *opened;
    auto parts = Parts::locate(package);
    if (!parts) return std::unexpected(parts.error());
    auto main_bytes = package.read(parts->main);
    if (!main_bytes) return std::unexpected(main_bytes.error());
    if (!*main_bytes) return std::unexpected(missing(parts->main));
    // The main part is only looked at: a view tree over its bytes, which stay while it is read.
    auto tree = xml::parse_view(**main_bytes);
    if (!tree) return std::unexpected(tree.error());
    const xml::ViewElement& root = tree->root();
    const xml::ViewElement* body = root.child("body");
    if (!body) return std::unexpected(missing("w:body"));

    Reader reader(package, *parts);
    const xml::ViewElement* section = nullptr;
    for (const xml::ViewElement& c : body->elements()) {
        if (c.is("sectPr")) section = &c;
    }
    const std::optional<Element> section_copy = section ? std::optional<Element>(section->copy()) : std::nullopt;
    auto extras = reader.extras(section_copy ? &*section_copy : nullptr);
    if (!extras) return std::unexpected(extras.error());
    // The images outside the body, which are all there are so far.
    Previous previous{extras->section, extras->notes, reader.images};
    auto blocks = reader.blocks(*body, false);
    if (!blocks) return std::unexpected(blocks.error());

    // A save over this source starts from what was found here.
    remember_source(bytes.buffer(), SourceParse{std::move(*parts), main_part(root), std::move(previous)});

    Document doc;
    doc.blocks = std::move(*blocks);
    doc.images = std::move(reader.images);
    doc.section = std::move(extras->section);
    doc.notes = std::move(extras->notes);
    doc.comments = std::move(extras->comments);
    doc.source = std::move(bytes);
    doc.format = DocFormat::Docx;
    return doc;
}

}  // namespace ovisto::document::docx
