// Speaker notes, written into the body placeholder of a slide's notes slide (created from the
// built-in template, with a notes master when the deck has none), and the blank deck.
#include "core/presentation/presentation.hpp"

#include <fmt/format.h>

#include "core/presentation/templates.hpp"

namespace ovisto::presentation {

namespace {

constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kThemeType = "application/vnd.openxmlformats-officedocument.theme+xml";
constexpr std::string_view kNotesMasterType = "application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml";
constexpr std::string_view kNotesSlideType = "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml";

// kRelBase ends in '/', so a bare kind such as "slide" completes the type.
std::string rel_type(std::string_view kind) { return std::string(kRelBase) + std::string(kind); }

// Uses the same literal test as notes_body, so both agree on which placeholder holds the notes.
bool is_body_placeholder(const xml::Element& e) {
    const xml::Element* ph = placeholder_of(e);
    return ph && ph->attr("type") == "body";
}

}  // namespace

// Works in stages: make the notes slide if the slide has none, make sure it has a body
// placeholder, write the text, then refresh the view. `views` is indexed like `slides`, so the two
// must stay the same length.
Status Presentation::set_notes(std::size_t slide, std::string_view text) {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    // Unchanged text returns before anything is created or marked as changed; setting empty text
    // on a slide whose view is already empty adds no notes slide.
    if (views[slide].notes == text) return {};
    if (!slides[slide].notes) {
        // Read before anything is made, so that a failure leaves the deck as it was.
        if (auto held = relationships(slide); !held) return std::unexpected(held.error());
    }
    SlideEntry& entry = slides[slide];
    if (!entry.notes) {
        // An existing notes master is reused. Either way `master` ends up holding a part name,
        // which the notes slide's relationships need below.
        std::optional<std::string> master = main_rels.by_kind("notesMaster");
        if (!master) {
            // The theme comes first because the new master's relationships must name it.
            const std::string theme = package.unique_name("ppt/theme/theme", "xml");
            package.put(theme, std::string(templates::kTheme));
            // Without an override the part would fall back to the default content type for its
            // extension, which does not identify it as a theme.
            content_types.ensure_override(theme, kThemeType);
            const std::string made = package.unique_name("ppt/notesMasters/notesMaster", "xml");
            package.put(made, std::string(templates::kNotesMaster));
            content_types.ensure_override(made, kNotesMasterType);
            auto master_rels = opc::Relationships::empty(made);
            // Relationship targets resolve against the folder of the part that owns them, so each
            // insert passes that owner's directory: here the master's, further down the main
            // part's, the notes slide's or the slide's.
            master_rels.insert(rel_type("theme"), opc::relative_target(opc::directory(made), theme), false);
            put_relationships(master_rels);
            const std::string id = main_rels.insert(rel_type("notesMaster"), opc::relative_target(opc::directory(main_part), made), false);
            // Copied into a string because prefix_of returns a view into main.name, and `main` is
            // edited next.
            const std::string p(prefix_of(main.name));
            const std::string r = ensure_r_prefix();
            xml::Element& list = ensure_ordered_child(main, p, "notesMasterIdLst");
            // The format allows at most one notes master, so the list is emptied before the new
            // entry goes in. That entry carries the `id` returned by main_rels.insert, which ties
            // it to the relationship.
            list.children.clear();
            list.push(xml::Element(qualified(p, "notesMasterId")).with_attr(qualified(r, "id"), id));
            main_changed = true;
            master = made;
        }
        const std::string part = package.unique_name("ppt/notesSlides/notesSlide", "xml");
        auto root = xml::parse(templates::kNotesSlide);
        if (!root) return std::unexpected(root.error());
        package.put(part, xml::serialize(*root));
        content_types.ensure_override(part, kNotesSlideType);
        auto rels = opc::Relationships::empty(part);
        rels.changed = true;
        rels.insert(rel_type("notesMaster"), opc::relative_target(opc::directory(part), *master), false);
        rels.insert(rel_type("slide"), opc::relative_target(opc::directory(part), entry.part), false);
        // Relationships run one way, so slide and notes slide each need their own link to the
        // other. entry.rels can be dereferenced because relationships(slide) succeeded earlier in
        // this call.
        entry.rels->insert(rel_type("notesSlide"), opc::relative_target(opc::directory(entry.part), part), false);
        // Set last, so a template that fails to parse leaves entry.notes empty.
        entry.notes = Notes{part, std::move(*root), std::move(rels), true};
    }
    auto notes_root = notes_tree(slide);
    if (!notes_root) return std::unexpected(notes_root.error());
    Notes& notes = *entry.notes;
    xml::Element& root = **notes_root;
    if (!notes_body(root)) {
        auto tpl = xml::parse(templates::kNotesSlide);
        if (!tpl) return std::unexpected(tpl.error());
        const xml::Element* tpl_tree = shape_tree(*tpl);
        if (!tpl_tree) return std::unexpected(error("notes template"));
        const xml::Element* body_shape = nullptr;
        for (const xml::Element& e : tpl_tree->elements()) {
            if (is_body_placeholder(e)) {
                body_shape = &e;
                break;
            }
        }
        if (!body_shape) return std::unexpected(error("notes template"));
        xml::Element* tree = shape_tree_mut(root);
        if (!tree) return std::unexpected(error("notes tree"));
        // A copy is needed since body_shape points into `tpl`, which ends with this block.
        xml::Element copy = *body_shape;
        // The copied shape still carries its template id; it gets a fresh one before joining the
        // tree, as shape ids must be unique within a slide.
        set_shape_id(copy.children, next_shape_id(*tree));
        tree->push(std::move(copy));
        notes.changed = true;
    }
    // The shape is looked up afresh, so one loop serves both an existing body and one just pushed,
    // and no element pointer is kept across the push.
    xml::Element* tree = shape_tree_mut(root);
    xml::Element* target = nullptr;
    if (tree) {
        for (xml::Element& e : tree->elements_mut()) {
            if (e.is("sp") && is_body_placeholder(e)) {
                target = &e;
                break;
            }
        }
    }
    if (!target) return std::unexpected(error("notes body"));
    if (set_body_text(ensure_text_body(*target), text)) notes.changed = true;
    // Read back from the tree and not copied from `text`, so the comparison at the top of the next
    // call is against what the notes really hold.
    views[slide].notes = notes_text(root);
    return {};
}

// Built-in parts go through the same load as any other package, then one slide is added. If that
// slide fails, its error is returned and the deck is dropped.
Result<Presentation> Presentation::blank() {
    package::Package pkg;
    for (const auto& [name, bytes] : templates::blank_parts()) pkg.put(std::string(name), std::string(bytes));
    auto deck = load(std::move(pkg));
    if (!deck) return std::unexpected(deck.error());
    auto first = deck->add_slide(std::nullopt, 0);
    if (!first) return std::unexpected(first.error());
    return deck;
}

}  // namespace ovisto::presentation
