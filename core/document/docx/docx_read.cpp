// What lies outside the body's flow (comments, footnotes, the section with its headers and
// footers) and the reading entry that turns DOCX bytes into a document.
#include "core/document/docx/docx_reader.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"

#include <future>
#include <system_error>

namespace ovisto::document::docx {

using xml::Element;

bool is_regular_note(const Element& element) {
    if (!element.is("footnote")) return false;
    auto type = element.attr("type");
    return !type || *type == "normal";
}

bool is_regular_endnote(const Element& element) {
    if (!element.is("endnote")) return false;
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

    // Endnotes, for display: their part stays as it was in the source.
    static constexpr std::string_view kEndnotesType =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
    if (auto name = parts.rels.by_type(kEndnotesType)) {
        auto root = enter(*name);
        if (!root) return std::unexpected(root.error());
        if (*root) {
            for (const Element& note : (*root)->elements()) {
                if (!is_regular_endnote(note)) continue;
                auto blocks_read = blocks(note, true);
                if (!blocks_read) return std::unexpected(blocks_read.error());
                Note n;
                n.paragraphs = paragraphs(std::move(*blocks_read));
                // The reference mark is drawn by the layout.
                for (Paragraph& p : n.paragraphs) {
                    std::erase_if(p.runs, [](const Run& run) {
                        return run.native && run.native->markup.find("endnoteRef") != std::string::npos;
                    });
                }
                if (auto id = note.attr("id")) endnote_ids.insert_or_assign(std::string(*id), out.endnotes.size());
                out.endnotes.push_back(std::move(n));
            }
            rels.reset();
            flow.reset();
        }
    }

    // The section: page settings, then the default, first-page and even-page headers and footers.
    if (!section_properties) return out;
    auto read = section(*section_properties, nullptr);
    if (!read) return std::unexpected(read.error());
    out.section = std::move(*read);
    if (const Element* type = section_properties->child("type"))
        out.section_new_page = type->attr("val") != std::optional<std::string_view>("continuous");
    return out;
}

Result<Section> Reader::section(const Element& sect, const Section* previous) {
    Section out;
    if (const Element* title = sect.child("titlePg"); title && is_on(*title)) out.first_page = HeaderFooter{};
    if (even_headers) out.even_page = HeaderFooter{};
    out.page = read_page(sect);
    if (previous) {
        out.header_footer = previous->header_footer;
        out.story_tables = previous->story_tables;
        if (out.first_page && previous->first_page) out.first_page = previous->first_page;
        if (out.even_page && previous->even_page) out.even_page = previous->even_page;
    }
    // Reading a header's part must not end the lists of the part being read, nor count among
    // the body's list items.
    std::vector<std::string>* const saved_lists = std::exchange(body_lists, nullptr);
    const ListFlow saved_flow = flow;
    const ListLabels saved_labels = labels;
    const std::optional<opc::Relationships> saved_rels = rels;
    for (const Element& ref : sect.elements()) {
        const bool header = ref.is("headerReference");
        if (!header && !ref.is("footerReference")) continue;
        const std::string_view type = ref.attr("type").value_or("default");
        HeaderFooter* target = nullptr;
        if (type == "default") {
            target = &out.header_footer;
        } else if (type == "first" && out.first_page) {
            target = &*out.first_page;
        } else if (type == "even" && out.even_page) {
            target = &*out.even_page;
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
        std::vector<Paragraph> read_paragraphs = paragraphs(std::move(*blocks_read));
        if (auto st = show_kept_pictures(read_paragraphs); !st) return std::unexpected(st.error());
        // The part's tables, kept as they stand for its writer, are read as tables too, for the
        // layout to set out as tables.
        std::vector<const Paragraph*> kept_tables;
        for (const Paragraph& p : read_paragraphs)
            if (p.runs.size() == 1 && p.runs[0].native && p.runs[0].native->format == DocFormat::Docx &&
                p.runs[0].native->markup.starts_with("<w:tbl"))
                kept_tables.push_back(&p);
        if (!kept_tables.empty()) {
            auto tables = story_tables(**root);
            if (!tables) return std::unexpected(tables.error());
            if (tables->size() == kept_tables.size())
                for (std::size_t i = 0; i < kept_tables.size(); ++i)
                    out.story_tables.push_back({kept_tables[i]->runs[0].native->text, std::move((*tables)[i])});
        }
        (header ? target->header : target->footer) = std::move(read_paragraphs);
    }
    rels = saved_rels;
    flow = saved_flow;
    labels = saved_labels;
    body_lists = saved_lists;
    return out;
}

namespace {

// Main parts from this size on are parsed on a thread of their own while the body is read.
constexpr std::size_t kStreamedFrom = std::size_t{256} << 10;

// A package opened over the bytes with its main part's bytes, and its parts located, or
// still being parsed on a thread of their own.
struct Opened {
    package::Package package;
    std::optional<Parts> parts;  // once parsed
    std::string main;
    std::optional<std::future<Result<Parts>>> parsing;

    // Waits for the parts when they are still being parsed.
    Status settle_parts() {
        if (!parsing) return {};
        auto parsed = parsing->get();
        parsing.reset();
        if (!parsed) return std::unexpected(parsed.error());
        parts = std::move(*parsed);
        return {};
    }
};

// A main part from `parallel_from` bytes on is inflated while the styles and the numbering are
// parsed on a thread of their own, which may go on while the main part is parsed too
// (Opened::settle_parts); the package stays on this one. A fault of the parts comes before
// one of the main part, as when they are parsed first.
Result<Opened> open_main(const SharedBytes& bytes, std::size_t parallel_from) {
    auto opened = package::Package::open_shared(bytes);
    if (!opened) return std::unexpected(opened.error());
    auto found = Parts::find(*opened);
    if (!found) return std::unexpected(found.error());
    const std::string main = found->main;
    const auto entry = opened->declared_size(main);
    std::optional<std::future<Result<Parts>>> parsing;
    if (entry && *entry >= parallel_from) {
        parsing.emplace(std::async(std::launch::async, [f = std::move(*found)]() mutable { return Parts::parse(std::move(f)); }));
    }
    auto main_bytes = opened->read(main);
    if (!parsing || !main_bytes || !*main_bytes) {
        auto parts = parsing ? parsing->get() : Parts::parse(std::move(*found));
        if (!parts) return std::unexpected(parts.error());
        if (!main_bytes) return std::unexpected(main_bytes.error());
        if (!*main_bytes) return std::unexpected(missing(main));
        return Opened{std::move(*opened), std::move(*parts), std::move(**main_bytes), std::nullopt};
    }
    return Opened{std::move(*opened), std::nullopt, std::move(**main_bytes), std::move(parsing)};
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The last "w:sectPr" of the body as the main part's bytes end: a section element with
// content, then only blanks and the body's end tag. None when the part ends otherwise (the
// body's section properties are then found once the whole part is read).
std::optional<std::string_view> trailing_section(std::string_view main) {
    const std::size_t body_close = main.rfind("body>");
    if (body_close == std::string_view::npos) return std::nullopt;
    const std::size_t body_open = main.rfind("</", body_close);
    if (body_open == std::string_view::npos) return std::nullopt;
    const std::string_view body_name = main.substr(body_open + 2, body_close + 4 - (body_open + 2));
    if (body_name != "body" && !body_name.ends_with(":body")) return std::nullopt;
    std::size_t end = body_open;
    while (end > 0 && blank(main[end - 1])) --end;
    const std::string_view before = main.substr(0, end);
    if (!before.ends_with("sectPr>")) return std::nullopt;
    const std::size_t close = before.rfind("</");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = before.substr(close + 2, end - 1 - (close + 2));
    if (name != "sectPr" && !name.ends_with(":sectPr")) return std::nullopt;
    for (std::size_t at = close; at > 0;) {
        at = before.rfind(name, at - 1);
        if (at == std::string_view::npos || at == 0) return std::nullopt;
        const char after = before[at + name.size()];
        if (before[at - 1] == '<' && (blank(after) || after == '>' || after == '/')) {
            return before.substr(at - 1);
        }
    }
    return std::nullopt;
}

// The body's section properties: the last "sectPr" among its children.
const xml::ViewElement* body_section(const xml::ViewElement& body) {
    const xml::ViewElement* section = nullptr;
    for (const xml::ViewElement& c : body.elements()) {
        if (c.is("sectPr")) section = &c;
    }
    return section;
}

// What every reading ends with: a save over this source starts from what was found here.
Document finished(const SharedBytes& bytes, Parts parts, MainPart main, Reader& reader, Extras extras,
                  std::vector<Block> blocks, Previous previous, std::string main_bytes) {
    Document doc;
    doc.blocks = std::move(blocks);
    doc.images = std::move(reader.images);
    doc.section = std::move(extras.section);
    doc.notes = std::move(extras.notes);
    if (!reader.sections.empty()) {
        doc.sections = std::move(reader.sections);
        doc.sections.push_back({extras.section, extras.section_new_page});
    }
    doc.endnotes = std::move(extras.endnotes);
    doc.comments = std::move(extras.comments);
    doc.source = bytes;
    doc.format = DocFormat::Docx;

    // The body's pieces a save may copy, by what they made as read. The main part's bytes move
    // with their buffer, so the pieces still point into them.
    BodyPieces body;
    if (reader.body_pieces && !reader.body_pieces->empty() && reader.body_pieces->back().last == doc.blocks.size()) {
        body.pieces = std::move(*reader.body_pieces);
        body.blocks = doc.blocks.size();
        // Each piece's list items take their ids in order, while the items read are the items made.
        const bool lists_known = reader.body_lists && list_items(doc.blocks) == reader.body_lists->size();
        if (lists_known) body.list_ids = std::move(*reader.body_lists);
        const std::span<const Block> all(doc.blocks);
        std::vector<std::size_t> items(body.pieces.size());
        const auto look = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                BodyPiece& piece = body.pieces[i];
                const std::span<const Block> made = all.subspan(piece.first, piece.last - piece.first);
                items[i] = list_items(made);
                if (!piece.copyable) continue;
                piece.copyable = copyable_blocks(made) && (items[i] == 0 || lists_known);
                if (piece.copyable) piece.fingerprint = fingerprint(made, doc.images);
            }
        };
        look_in_halves(body.pieces, doc.blocks.size(), look);
        std::size_t lists = 0;
        for (std::size_t i = 0; i < body.pieces.size(); ++i) {
            body.pieces[i].lists = lists;
            lists += items[i];
        }
        body.main = std::make_shared<const std::string>(std::move(main_bytes));
    }
    remember_source(bytes.buffer(), SourceParse{std::move(parts), std::move(main), std::move(previous), std::move(body)});
    return doc;
}

// Reading as it always went: the whole main part parsed, then its body read.
Result<Document> read_in_turn(const SharedBytes& bytes, Opened& opened) {
    if (auto st = opened.settle_parts(); !st) return std::unexpected(st.error());
    // The main part is only looked at: a view tree over its bytes, which stay while it is read.
    auto tree = xml::parse_view(opened.main);
    if (!tree) return std::unexpected(tree.error());
    const xml::ViewElement& root = tree->root();
    const xml::ViewElement* body = root.child("body");
    if (!body) return std::unexpected(missing("w:body"));

    Reader reader(opened.package, *opened.parts);
    std::vector<BodyPiece> pieces;
    std::vector<std::string> lists;
    const xml::ViewElement* section = body_section(*body);
    const std::optional<Element> section_copy = section ? std::optional<Element>(section->copy()) : std::nullopt;
    auto extras = reader.extras(section_copy ? &*section_copy : nullptr);
    if (!extras) return std::unexpected(extras.error());
    // The images outside the body, which are all there are so far.
    Previous previous{extras->section, extras->notes, reader.images};
    reader.body_pieces = &pieces;
    reader.body_bytes = opened.main;
    reader.body_lists = &lists;
    auto blocks = reader.blocks(*body, false);
    if (!blocks) return std::unexpected(blocks.error());
    MainPart main = main_part(root);
    return finished(bytes, std::move(*opened.parts), std::move(main), reader, std::move(*extras), std::move(*blocks),
                    std::move(previous), std::move(opened.main));
}

// The same reading with the main part parsed on a thread of its own while the parts outside
// the body and then the body's children are read as they come: the body's section
// properties, which the parts outside the body need first, are taken from the end of the
// bytes and held to the parsed body's once the parse is done. None when the reading does not
// hold (the quick parser gave up, or the section was not the body's): the caller then reads
// in turn, from a package opened afresh, and finds what it always found, faults included.
std::optional<Result<Document>> read_streamed(const SharedBytes& bytes, Opened& opened) {
    const std::optional<std::string_view> section_bytes = trailing_section(opened.main);
    if (!section_bytes) return std::nullopt;
    auto section_copy = xml::parse(*section_bytes);
    if (!section_copy) return std::nullopt;
    // What a save starts from is taken from the tree on the stream's thread, while the body is
    // read here; the largest ids of the body's children as their tags are read.
    MainPart main;
    SeenChildren seen;
    // What an earlier read of this buffer kept is replaced once this one is done: its trees are
    // freed on the stream's thread once the parse is, while the body is still being read here.
    std::shared_ptr<const SourceParse> earlier = forget_source(bytes.buffer());
    xml::ViewStream stream(
        opened.main, "body",
        [&main, &seen, earlier = std::move(earlier)](const xml::ViewTree& tree) mutable {
            main = main_part(tree.root(), seen);
            earlier.reset();
        },
        [&seen](std::span<const xml::ViewNode> batch) { seen.see(batch); }, seen.watch());

    // The parse's own verdict comes first, as it does when the whole part is parsed first.
    auto settled = [&]() {
        auto tree = stream.finish();
        if (!tree) return false;
        const xml::ViewElement* body = tree->root().child("body");
        if (!body) return false;
        const xml::ViewElement* section = body_section(*body);
        return section && section->markup.data() == section_bytes->data() &&
               section->markup.size() == section_bytes->size() && section->copy() == *section_copy;
    };

    // The parts the reader needs, parsed meanwhile; the stream reads on while they are awaited.
    // A fault of theirs is found again by reading in turn, as it always was.
    if (!opened.settle_parts()) return std::nullopt;
    Reader reader(opened.package, *opened.parts);
    auto extras = reader.extras(&*section_copy);
    if (!extras) {
        if (!settled()) return std::nullopt;
        return std::unexpected(extras.error());
    }
    Previous previous{extras->section, extras->notes, reader.images};
    std::vector<BodyPiece> pieces;
    std::vector<std::string> lists;
    reader.body_pieces = &pieces;
    reader.body_bytes = opened.main;
    reader.body_lists = &lists;
    // Office files spend from about 400 bytes to a kilobyte of markup on a block: room for the
    // most spares moving every block read so far once the list outgrows it.
    auto blocks = reader.blocks(stream, opened.main.size() / 384);
    if (!settled()) return std::nullopt;
    if (!blocks) return std::unexpected(blocks.error());
    return finished(bytes, std::move(*opened.parts), std::move(main), reader, std::move(*extras), std::move(*blocks),
                    std::move(previous), std::move(opened.main));
}

}  // namespace

Result<Document> read_streamed_from(SharedBytes bytes, std::size_t streamed_from, bool* streamed) {
    if (streamed) *streamed = false;
    auto opened = open_main(bytes, streamed_from);
    if (!opened) return std::unexpected(opened.error());
    if (opened->main.size() >= streamed_from) {
        if (auto doc = read_streamed(bytes, *opened)) {
            if (streamed) *streamed = true;
            return std::move(*doc);
        }
        opened = open_main(bytes, streamed_from);
        if (!opened) return std::unexpected(opened.error());
    }
    return read_in_turn(bytes, *opened);
}

Result<Document> read(SharedBytes bytes) { return read_streamed_from(std::move(bytes), kStreamedFrom); }

}  // namespace ovisto::document::docx
