// Whole-slide operations: adding from a layout, duplicating with the parts a slide owns,
// deleting with the references to it, and moving. The slide list of the presentation part is
// rebuilt from `slides` on save, so none of these touch "sldIdLst".
#include "core/presentation/presentation.hpp"

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/presentation/templates.hpp"

namespace ovisto::presentation {

namespace {

constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kSlideType = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
constexpr std::string_view kNotesSlideType = "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml";
// PresentationML lets slide ids run from 256 up to one below 2^31. Both bounds are inclusive here,
// and next_slide_id hands out nothing outside them.
constexpr std::uint32_t kFirstSlideId = 256;
constexpr std::uint32_t kLastSlideId = 2147483647;

std::string rel_type(std::string_view kind) { return std::string(kRelBase) + std::string(kind); }

// Keeps what follows the last slash, so a type ending in "/relationships/notesSlide" gives
// "notesSlide". Comparing this short form means the match does not depend on the namespace in
// front of it. A type without a slash comes back whole.
std::string_view kind_of(std::string_view type) {
    auto slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

constexpr std::string_view kRelationshipsType = "application/vnd.openxmlformats-package.relationships+xml";

}  // namespace

// An override names one part exactly, so it wins over the default for the extension. The result is
// empty when neither applies, and also when the name has no dot to take an extension from.
std::optional<std::string> content_type_of(const opc::ContentTypes& types, std::string_view part) {
    if (auto t = types.override_type(part)) return t;
    auto dot = part.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return types.default_type(part.substr(dot + 1));
}

// Stores the relationships under their own path, replacing whatever is there. An override is added
// only when no content type covers that path yet, so a package with a default for the extension
// gains no extra entry.
void Presentation::put_relationships(const opc::Relationships& rels) {
    package.put(rels.path, xml::serialize(rels.root));
    // Packages that type every relationships part by an override (LibreOffice writes them so)
    // have no default to cover a new one.
    if (!content_type_of(types(), rels.path)) types_to_change().ensure_override(rels.path, kRelationshipsType);
}

// Returns an id that no slide uses, normally one above the largest. Ids 256 and 300 give 301,
// while an empty deck, or one whose ids all lie below the range, gives 256. The id is not
// reserved: the caller has to store it in the new entry before asking for another.
Result<std::uint32_t> Presentation::next_slide_id() const {
    // Ids come both from the list in the main part and from `slides`, because that list is not
    // updated until save and the two can differ in between. Text that is not a number is skipped.
    std::set<std::uint32_t> used;
    if (const xml::Element* list = main.child("sldIdLst")) {
        for (const xml::Element& e : list->elements()) {
            if (auto text = e.qattr("id")) {
                if (auto id = parse_u32(*text)) used.insert(*id);
            }
        }
    }
    for (const SlideEntry& s : slides) used.insert(s.id);
    if (used.empty()) return kFirstSlideId;
    const std::uint32_t top = *used.rbegin();
    if (top < kLastSlideId) return std::max(top + 1, kFirstSlideId);
    // Above the largest id there is no room: take the lowest free one instead of repeating an
    // id already in the deck.
    std::uint32_t candidate = kFirstSlideId;
    // The set is sorted, so the walk goes on only while the ids are consecutive and stops at the
    // first gap. With 256, 257 and 2147483647 in use, candidate moves to 257, then 258, and the
    // mismatch with the next id ends the loop at 258.
    for (auto it = used.lower_bound(kFirstSlideId); it != used.end() && *it == candidate; ++it) {
        if (candidate == kLastSlideId) return std::unexpected(error("no free slide id"));
        ++candidate;
    }
    return candidate;
}

// Links a slide into the main part's relationships and into both `slides` and `views`, which must
// stay parallel. The caller has already stored or prepared the parts. index may equal the number
// of slides, which appends.
void Presentation::insert_entry(std::size_t index, std::string part, xml::Element xml, opc::Relationships rels,
                                std::optional<Notes> notes) {
    const std::string target = opc::relative_target(opc::directory(main_part), part);
    std::string rel = main_rels.insert(rel_type("slide"), target, false);
    SlideEntry entry;
    entry.rel_id = std::move(rel);
    entry.part = std::move(part);
    entry.xml = std::move(xml);
    // Has to be read before rels is moved into the entry on the next line. A slide without a
    // layout relationship gets an empty name.
    entry.layout_part = rels.by_kind("slideLayout").value_or(std::string());
    entry.rels = std::move(rels);
    entry.notes = std::move(notes);
    // A placeholder: both callers write the real id after this returns, and then build the view
    // again because the one made below saw the zero.
    entry.id = 0;
    entry.changed = true;
    entry.added = true;
    slides.insert(slides.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    // view(index) looks up the entry by position, so the entry must already be in `slides`.
    views.insert(views.begin() + static_cast<std::ptrdiff_t>(index), view(index));
    main_changed = true;
}

// Builds a slide from the template and gives it an empty shape for each placeholder taken over
// from the layout. No `after` puts it first, and a position past the end is clamped to the end.
// Every check that can fail comes before the first write to the package, so an error leaves
// nothing behind.
Result<std::size_t> Presentation::add_slide(std::optional<std::size_t> after, std::size_t layout) {
    const std::size_t at = after ? std::min(*after + 1, slides.size()) : 0;
    if (layout >= layout_entries.size()) return std::unexpected(error(fmt::format("no layout {}", layout)));
    auto slide_id = next_slide_id();
    if (!slide_id) return std::unexpected(slide_id.error());
    const LayoutEntry entry = layout_entries[layout];
    auto root = xml::parse(templates::kSlide);
    if (!root) return std::unexpected(root.error());
    xml::Element* tree = shape_tree_mut(*root);
    if (!tree) return std::unexpected(error("slide template"));
    // Numbering continues from the ids the template's tree already uses, and goes up by one per
    // placeholder, which keeps shape ids distinct within the slide.
    std::uint32_t id = next_shape_id(*tree);
    if (const xml::Element* layout_tree = shape_tree(entry.xml)) {
        for (const xml::Element& sp : layout_tree->elements()) {
            if (!sp.is("sp")) continue;
            const xml::Element* ph = placeholder_of(sp);
            if (!ph) continue;
            auto type = ph->attr("type");
            // Slide number, footer and date placeholders are not carried over to the slide. A
            // placeholder with no type attribute compares unequal to all three and is kept.
            if (type == "sldNum" || type == "ftr" || type == "dt") continue;
            std::string name;
            for (const xml::Element& c : sp.elements()) {
                if (const xml::Element* c_nv = c.child("cNvPr")) {
                    name = c_nv->attr("name").value_or("");
                    break;
                }
            }
            xml::Element new_ph("p:ph");
            // These attributes, type and idx above all, tie the slide's placeholder to the one in
            // the layout. One that is absent there stays absent here, so its default meaning is
            // kept.
            for (std::string_view a : {"type", "orient", "sz", "idx"}) {
                if (auto v = ph->attr(a)) new_ph.set_attr(a, *v);
            }
            xml::Element nv("p:nvSpPr");
            nv.push(xml::Element("p:cNvPr").with_attr("id", std::to_string(id)).with_attr("name", name));
            nv.push(xml::Element("p:cNvSpPr").with_child(xml::Element("a:spLocks").with_attr("noGrp", "1")));
            nv.push(xml::Element("p:nvPr").with_child(std::move(new_ph)));
            xml::Element shape("p:sp");
            shape.push(std::move(nv));
            // Left empty on purpose: without a transform of its own, the placeholder takes its
            // position and size from the layout.
            shape.push(xml::Element("p:spPr"));
            shape.push(empty_text_body("p", "a"));
            tree->push(std::move(shape));
            ++id;
        }
    }
    std::string part = package.unique_name("ppt/slides/slide", "xml");
    package.put(part, xml::serialize(*root));
    content_types.ensure_override(part, kSlideType);
    auto rels = opc::Relationships::empty(part);
    rels.insert(rel_type("slideLayout"), opc::relative_target(opc::directory(part), entry.part), false);
    insert_entry(at, std::move(part), std::move(*root), std::move(rels), std::nullopt);
    slides[at].id = *slide_id;
    views[at] = view(at);
    return at;
}

// Copies a part's relationships for new_part, and also copies the parts they lead to, recursively,
// unless those are shared. renames maps old part names to new ones across the whole duplication.
// The result is returned rather than stored, so the caller decides when it is written. On an
// error, parts already copied stay in the package until the caller removes them.
Result<opc::Relationships> Presentation::copy_relationships(const opc::Relationships& source, std::string_view new_part,
                                                            std::map<std::string, std::string, std::less<>>& renames) {
    opc::Relationships copy = opc::Relationships::empty(new_part);
    copy.root = source.root;
    copy.changed = true;
    // Comments are not carried over to the copy. Their ids are gathered first because removing a
    // relationship while walking the elements would disturb the walk.
    std::vector<std::string> comments;
    for (const xml::Element& r : copy.root.elements()) {
        if (r.is("Relationship") && kind_of(r.attr("Type").value_or("")) == "comments") comments.emplace_back(r.attr("Id").value_or(""));
    }
    for (const std::string& id : comments) copy.remove(id);
    copy.changed = true;

    for (const opc::InternalTarget& t : copy.internal_targets()) {
        // Checked before the shared kinds, so a relationship from the slide to itself, or from its
        // notes back to it, leads to the copy, although "slide" is a shared kind. A part reached
        // twice is copied once.
        if (auto it = renames.find(t.part); it != renames.end()) {
            copy.retarget(t.id, it->second);
            continue;
        }
        // Targets of these kinds are not duplicated: the copy points at the same layout, picture
        // or linked slide as the original.
        static constexpr std::string_view kShared[] = {"slideLayout", "slideMaster", "notesMaster", "image", "audio",
                                                       "video",       "media",       "slide",       "hyperlink"};
        const std::string_view kind = kind_of(t.type);
        if (std::find(std::begin(kShared), std::end(kShared), kind) != std::end(kShared)) continue;
        auto bytes = package.read(t.part);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) continue;
        std::string ext;
        std::string_view stem = t.part;
        if (auto dot = t.part.rfind('.'); dot != std::string::npos) {
            ext = ascii_lower(std::string_view(t.part).substr(dot + 1));
            const std::string suffix = "." + ext;
            if (stem.ends_with(suffix)) stem.remove_suffix(suffix.size());
        }
        while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.remove_suffix(1);
        // The extension and trailing digits were cut off so that the new name follows the old
        // pattern: "ppt/charts/chart3.xml" leaves the stem "ppt/charts/chart" and the extension
        // "xml". Keeping the extension also lets a default content type cover the copy when there
        // is no override.
        std::string fresh = package.unique_name(stem, ext);
        package.put(fresh, std::move(**bytes));
        if (auto type = content_types.override_type(t.part)) content_types.ensure_override(fresh, *type);
        // Must be recorded before the recursion below. Parts can refer back to each other, and
        // without this entry such a cycle would be copied without end.
        renames.emplace(t.part, fresh);
        const std::string own_rels = opc::relationships_path(t.part);
        if (package.contains(own_rels)) {
            auto inner = opc::Relationships::load(package, t.part);
            if (!inner) return std::unexpected(inner.error());
            auto copied = copy_relationships(*inner, fresh, renames);
            if (!copied) return std::unexpected(copied.error());
            put_relationships(*copied);
        }
        copy.retarget(t.id, fresh);
    }
    return copy;
}

// Inserts the copy directly after the original and returns its index. Everything is read first,
// then the parts are stored, and the slide list changes last, after the final step that can fail.
Result<std::size_t> Presentation::duplicate_slide(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    auto slide_id = next_slide_id();
    if (!slide_id) return std::unexpected(slide_id.error());
    const SlideEntry& old = slides[index];
    auto copied = tree_copy(index);
    if (!copied) return std::unexpected(copied.error());
    auto old_rels = relationships_copy(old);
    if (!old_rels) return std::unexpected(old_rels.error());
    std::optional<opc::Relationships> old_notes_rels;
    std::optional<xml::Element> notes_xml;
    if (old.notes) {
        auto read = notes_relationships_copy(*old.notes);
        if (!read) return std::unexpected(read.error());
        old_notes_rels = std::move(*read);
        if (old.notes->xml) {
            notes_xml = *old.notes->xml;
        } else {
            auto read = read_xml(package, old.notes->part);
            if (!read) return std::unexpected(read.error());
            notes_xml = std::move(*read);
        }
    }
    // What the copy stores is taken back if a later step fails, so a failed copy leaves the
    // package as it was.
    const std::vector<std::string> names_before = package.names();
    const opc::ContentTypes types_before = content_types;
    // Removes every part whose name was not there before and restores the content types as a
    // whole. This relies on the copy storing its parts under new names only; an overwritten part
    // would not be brought back.
    auto roll_back = [&](CoreError e) -> Result<std::size_t> {
        const std::set<std::string, std::less<>> keep(names_before.begin(), names_before.end());
        for (const std::string& n : package.names()) {
            if (!keep.contains(n)) package.remove(n);
        }
        content_types = types_before;
        return std::unexpected(std::move(e));
    };

    std::string part = package.unique_name("ppt/slides/slide", "xml");
    package.put(part, xml::serialize(*copied));
    if (auto type = content_type_of(content_types, old.part)) content_types.ensure_override(part, *type);
    // Seeded with the slide itself, so that the notes' relationship back to their slide is
    // redirected to the copy.
    std::map<std::string, std::string, std::less<>> renames{{old.part, part}};
    std::optional<Notes> notes;
    if (old.notes && notes_xml) {
        std::string notes_part = package.unique_name("ppt/notesSlides/notesSlide", "xml");
        package.put(notes_part, xml::serialize(*notes_xml));
        content_types.ensure_override(notes_part, kNotesSlideType);
        // Notes are handled before the slide's own relationships. With this entry in place, the
        // slide's relationship to its notes is only retargeted, and the notes are not copied a
        // second time.
        renames.emplace(old.notes->part, notes_part);
        auto rels = copy_relationships(*old_notes_rels, notes_part, renames);
        if (!rels) return roll_back(rels.error());
        notes = Notes{notes_part, std::move(notes_xml), std::move(*rels), true};
    }
    auto rels = copy_relationships(*old_rels, part, renames);
    if (!rels) return roll_back(rels.error());
    // Inserting into `slides` can move its elements, so the reference `old` must not be used from
    // here on.
    insert_entry(index + 1, std::move(part), std::move(*copied), std::move(*rels), std::move(notes));
    slides[index + 1].id = *slide_id;
    views[index + 1] = view(index + 1);
    return index + 1;
}

// Removes, at any depth, slide entries and click or hover links whose relationship id is exactly
// id. Ids are unique only within one part, so element must come from the part that owns the
// relationship. Without a reader from the caller, an empty one is used and passed down.
void remove_references(xml::Element& element, std::string_view id, RawReader* raw) {
    // A raw child (a compact slide's shape) that names the id is parsed to be searched.
    RawReader own;
    if (!raw) raw = &own;
    for (std::size_t i = 0; i < element.children.size(); ++i) {
        if (!element.children[i].is_raw()) continue;
        // A plain text search that may match too much: looking for "rId1" also finds "rId12". That
        // only costs a parse, since the exact comparison below decides what is erased.
        if (raw->markup(element.children[i]).find(id) != std::string_view::npos) expand(element, i, raw);
    }
    std::erase_if(element.children, [&](const xml::Node& n) {
        const xml::Element* e = n.as_element();
        return e && (e->is("sld") || e->is("hlinkClick") || e->is("hlinkHover")) && r_id(*e) == id;
    });
    for (xml::Element& child : element.elements_mut()) remove_references(child, id, raw);
}

// Removes the slide, its notes and the links to it from other slides. All reading that can fail is
// done in the first loop; after that no step returns an error.
Status Presentation::delete_slide(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    // The slides that link to this one lose those links, in their trees too: read them and
    // their relationships first, so that a failure leaves the deck as it was.
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (i == index) continue;
        auto rels = relationships_copy(slides[i]);
        if (!rels) return std::unexpected(rels.error());
        for (const opc::InternalTarget& t : rels->internal_targets()) {
            if (t.part != slides[index].part) continue;
            // Loads the tree into the entry, which is what allows s.xml to be dereferenced further
            // down.
            if (auto read = tree(i); !read) return std::unexpected(read.error());
            if (!slides[i].rels) slides[i].rels = std::move(*rels);
            break;
        }
    }
    // Moved out before the erase, because its part name, relationship id and notes are still
    // needed below.
    SlideEntry gone = std::move(slides[index]);
    slides.erase(slides.begin() + static_cast<std::ptrdiff_t>(index));
    views.erase(views.begin() + static_cast<std::ptrdiff_t>(index));
    main_rels.remove(gone.rel_id);
    remove_references(main, gone.rel_id);
    auto drop = [&](const std::string& part) {
        const std::string rels = opc::relationships_path(part);
        package.remove(part);
        package.remove(rels);
        content_types.remove_override(part);
        content_types.remove_override(rels);
    };
    drop(gone.part);
    if (gone.notes) drop(gone.notes->part);
    for (std::size_t i = 0; i < slides.size(); ++i) {
        SlideEntry& s = slides[i];
        // Only the linking slides hold their relationships (above).
        if (!s.rels) continue;
        // One slide may link to the deleted one through several relationships, so all the ids are
        // collected before any is removed. A slide whose relationships were held but do not lead
        // there yields none and is not touched.
        std::vector<std::string> ids;
        for (const opc::InternalTarget& t : s.rels->internal_targets()) {
            if (t.part == gone.part) ids.push_back(t.id);
        }
        for (const std::string& id : ids) {
            s.rels->remove(id);
            RawReader raw(s.held);
            remove_references(*s.xml, id, &raw);
        }
        if (!ids.empty()) touch(i);
    }
    main_changed = true;
    return {};
}

// `to` is the index the slide has afterwards, counted with the slide already taken out. In A B C
// D, moving 1 to 3 gives A C D B, and moving 3 to 1 gives A D B C. Equal positions return early
// without marking the main part as changed.
Status Presentation::move_slide(std::size_t from, std::size_t to) {
    if (from >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", from)));
    if (to >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", to)));
    if (from == to) return {};
    SlideEntry e = std::move(slides[from]);
    // The view travels with its entry instead of being rebuilt, so both lists need the same erase
    // and insert.
    Slide v = std::move(views[from]);
    slides.erase(slides.begin() + static_cast<std::ptrdiff_t>(from));
    views.erase(views.begin() + static_cast<std::ptrdiff_t>(from));
    slides.insert(slides.begin() + static_cast<std::ptrdiff_t>(to), std::move(e));
    views.insert(views.begin() + static_cast<std::ptrdiff_t>(to), std::move(v));
    main_changed = true;
    return {};
}

}  // namespace ovisto::presentation
