// Writing a deck: the slide list and sections rebuilt from the slide order, only the changed
// trees serialised (a large one in pieces, deflated as they come), orphaned parts dropped, and
// the bytes read back and compared before any of them reaches a file (the slides' signatures:
// signature.cpp).
// Index: ordered children; put_tree; flush; sections; verify; to_bytes and save.
#include "core/presentation/presentation.hpp"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/document/package/xml_write.hpp"

namespace ovisto::presentation {

namespace {

std::function<void(package::Package&)>& save_hook() {
    static std::function<void(package::Package&)> hook;
    return hook;
}

// The unprefixed "id" of a slide-id element.
std::optional<std::uint32_t> slide_id_of(const xml::Element& e) {
    auto text = e.qattr("id");
    if (!text) return std::nullopt;
    return parse_u32(*text);
}

constexpr std::string_view kPresentationRanks[] = {
    "sldMasterIdLst", "notesMasterIdLst", "handoutMasterIdLst", "sldIdLst",    "sldSz",
    "notesSz",        "smartTags",        "embeddedFontLst",    "custShowLst", "photoAlbum",
    "custDataLst",    "kinsoku",          "defaultTextStyle",   "modifyVerifier", "extLst",
};

std::optional<std::size_t> rank_of(std::string_view local_name) {
    for (std::size_t i = 0; i < std::size(kPresentationRanks); ++i) {
        if (kPresentationRanks[i] == local_name) return i;
    }
    return std::nullopt;
}

std::string_view local_of(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Markup gathered before it goes to the part's stream.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Writes a tree as xml::serialize does (Element::write: the start tag, the children, the end
// tag, "/>" for none), in pieces of about kPieceBytes that a part stream deflates as they come.
struct PieceWriter {
    package::Package& package;
    const std::string& part;
    RawReader& raw;
    std::string out;
    std::optional<package::PartStream> stream;

    void element(const xml::Element& e) {
        xml::write_start_tag(e, out);
        if (e.children.empty()) {
            out += "/>";
        } else {
            out.push_back('>');
            for (const xml::Node& c : e.children) {
                if (const xml::Element* child = c.as_element()) {
                    element(*child);
                } else if (c.is_raw()) {
                    // A compact slide's shape tree is a run of raw children: the pieces end
                    // between those too.
                    out += raw.markup(c);
                    if (out.size() >= kPieceBytes) hand_over();
                } else {
                    c.write(out);
                    if (out.size() >= kPieceBytes) hand_over();
                }
            }
            out += "</";
            out += e.name;
            out.push_back('>');
        }
        if (out.size() >= kPieceBytes) hand_over();
    }

    void hand_over() {
        if (!stream) stream.emplace(package.stream_part(part));
        out = stream->append(std::move(out));
        // Room for a piece, a spare's or new: the piece after it seldom runs past.
        out.reserve(kPieceBytes + kPieceBytes / 16);
    }
};

}  // namespace

void put_tree(package::Package& package, const std::string& part, const xml::Element& root, RawReader* raw) {
    // A tree that fits one piece grows its string as xml::serialize does and is put whole.
    RawReader own;
    PieceWriter w{package, part, raw ? *raw : own, {}, std::nullopt};
    w.out += xml::kDeclaration;
    w.out.push_back('\n');
    w.element(root);
    if (!w.stream) {
        package.put(part, std::move(w.out));
        return;
    }
    w.out = w.stream->append(std::move(w.out));
    // Should deflating have failed, the markup is put whole, to be deflated with the rest.
    if (!package.put(std::move(*w.stream))) package.put(part, xml::serialize(with_markup(root, w.raw)));
}

void set_save_hook_for_testing(std::function<void(package::Package&)> hook) { save_hook() = std::move(hook); }

xml::Element* find_mut(xml::Element& element, std::string_view local_name) { return element.find_mut(local_name); }

xml::Element& ensure_ordered_child(xml::Element& parent, std::string_view prefix, std::string_view local_name) {
    if (xml::Element* found = parent.child_mut(local_name)) return *found;
    const auto rank = rank_of(local_name);
    std::size_t at = parent.children.size();
    if (rank) {
        for (std::size_t i = 0; i < parent.children.size(); ++i) {
            const xml::Element* e = parent.children[i].as_element();
            if (!e) continue;
            auto r = rank_of(local_of(e->name));
            if (r && *r > *rank) {
                at = i;
                break;
            }
        }
    }
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at), xml::Element(qualified(prefix, local_name)));
    return *parent.children[at].as_element();
}

// --- flush

Status Presentation::flush() {
    const std::string p(prefix_of(main.name));
    const std::string r = ensure_r_prefix();

    std::map<std::uint32_t, xml::Element> old;
    if (const xml::Element* list = main.child("sldIdLst")) {
        for (const xml::Element& e : list->elements()) {
            if (auto id = slide_id_of(e)) old.insert_or_assign(*id, e);
        }
    }
    std::vector<xml::Element> entries;
    entries.reserve(slides.size());
    for (const SlideEntry& s : slides) {
        auto it = old.find(s.id);
        if (it != old.end() && r_id(it->second) == s.rel_id) {
            entries.push_back(it->second);
            continue;
        }
        xml::Element e(qualified(p, "sldId"));
        e.set_attr("id", std::to_string(s.id));
        e.set_attr(qualified(r, "id"), s.rel_id);
        entries.push_back(std::move(e));
    }
    if (!entries.empty()) {
        xml::Element& list = ensure_ordered_child(main, p, "sldIdLst");
        list.children.clear();
        list.extend_elements(std::move(entries));
    } else {
        std::erase_if(main.children, [](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            return e && e->is("sldIdLst");
        });
    }
    if (update_sections()) main_changed = true;

    if (main_changed) put_tree(package, main_part, main);
    for (const SlideEntry& s : slides) {
        if (s.changed && s.xml) {
            RawReader raw(s.held);
            put_tree(package, s.part, *s.xml, &raw);
        }
        if (s.rels && s.rels->changed) put_relationships(*s.rels);
        if (s.notes) {
            if (s.notes->changed && s.notes->xml) put_tree(package, s.notes->part, *s.notes->xml);
            if (s.notes->rels && s.notes->rels->changed) put_relationships(*s.notes->rels);
        }
    }
    if (main_rels.changed) put_relationships(main_rels);

    auto now = reachable(package);
    if (!now) return std::unexpected(now.error());
    for (const std::string& part : reachable_parts) {
        if (now->contains(part)) continue;
        const std::string rels = opc::relationships_path(part);
        package.remove(part);
        package.remove(rels);
        types_to_change().remove_override(part);
        types_to_change().remove_override(rels);
    }
    if (types().changed) put_tree(package, std::string(opc::kContentTypesPart), types().root);
    return {};
}

// --- sections

bool Presentation::update_sections() {
    xml::Element* section_list = main.find_mut("sectionLst");
    if (!section_list) return false;
    std::vector<xml::Element*> lists;
    for (xml::Element& section : section_list->elements_mut()) {
        if (!section.is("section")) continue;
        if (xml::Element* list = section.child_mut("sldIdLst")) lists.push_back(list);
    }
    if (lists.empty()) return false;

    std::map<std::uint32_t, std::size_t> old_section;
    std::vector<std::vector<std::uint32_t>> old_ids(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (const xml::Element& e : lists[i]->elements()) {
            auto id = slide_id_of(e);
            if (!id) continue;
            old_section[*id] = i;
            old_ids[i].push_back(*id);
        }
    }
    std::vector<std::vector<std::uint32_t>> new_ids(lists.size());
    std::size_t current = 0;
    for (const SlideEntry& s : slides) {
        if (!s.added) {
            auto it = old_section.find(s.id);
            if (it != old_section.end()) current = std::max(current, it->second);
        }
        new_ids[current].push_back(s.id);
    }
    bool changed = false;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (old_ids[i] == new_ids[i]) continue;
        xml::Element& list = *lists[i];
        std::string name = qualified(prefix_of(list.name), "sldId");
        for (const xml::Element& e : list.elements()) {
            name = e.name;
            break;
        }
        list.children.clear();
        for (std::uint32_t id : new_ids[i]) list.push(xml::Element(name).with_attr("id", std::to_string(id)));
        changed = true;
    }
    return changed;
}

// --- verification

Result<Presentation> Presentation::verify(const std::string& bytes) const {
    return verify(std::make_shared<const std::string>(bytes));
}

Result<Presentation> Presentation::verify(std::shared_ptr<const std::string> bytes) const {
    if (bytes->size() < 2 || bytes->compare(0, 2, "PK") != 0) return std::unexpected(error("not a zip package"));
    auto pkg = package::Package::open(std::move(bytes));
    if (!pkg) return std::unexpected(pkg.error());
    auto back = load(std::move(*pkg), false, this);
    if (!back) return std::unexpected(back.error());
    // A copied slide keeps its links, those to parts the source already lacked too: a target
    // missing before is not a new fault, whichever part now points to it.
    constexpr std::string_view kMissing = " points to missing ";
    std::set<std::string_view> missing_before;
    for (const std::string& issue : baseline_issues) {
        if (auto at = issue.find(kMissing); at != std::string::npos) missing_before.insert(std::string_view(issue).substr(at + kMissing.size()));
    }
    std::vector<std::string> added;
    for (const std::string& issue : back->baseline_issues) {
        if (baseline_issues.contains(issue)) continue;
        auto at = issue.find(kMissing);
        if (at != std::string::npos && missing_before.contains(std::string_view(issue).substr(at + kMissing.size()))) continue;
        added.push_back(issue);
    }
    if (!added.empty()) {
        std::sort(added.begin(), added.end());
        return std::unexpected(error(fmt::format("refusing to save an inconsistent package: {}", fmt::join(added, "; ")))
                                   .keyed("slides_editor.save_inconsistent"));
    }
    // A copy made to be written holds the signatures of the views it was copied without.
    const bool own = views.empty() && !signatures.empty();
    const std::size_t count = own ? signatures.size() : views.size();
    bool same = back->signatures.size() == count;
    for (std::size_t i = 0; same && i < count; ++i) {
        same = own ? signatures[i] == back->signatures[i] : has_signature(views[i], back->signatures[i]);
    }
    if (!same) return std::unexpected(error("saved slides do not match the edited slides"));
    return back;
}

// --- to_bytes and save

namespace {

struct Written {
    // Shared with the package of the deck read back, which is not given a copy.
    std::shared_ptr<std::string> bytes;
    Presentation deck;
};

Result<Written> write_verified(const Presentation& deck) {
    if (deck.view_only()) {
        return std::unexpected(error(fmt::format("refusing to save a deck with unreadable parts: {}", fmt::join(deck.unreadable, "; ")))
                                   .keyed("slides_editor.save_view_only"));
    }
    package::Package written;
    {
        // The copy is gone before its package is zipped, so that the new archive is not made
        // beside the copy's trees and slide list, and a save holds two decks at most.
        Presentation copy(deck, true);
        if (Status s = copy.flush(); !s) return std::unexpected(s.error());
        if (save_hook()) save_hook()(copy.package);
        written = std::move(copy.package);
    }
#if defined(__GLIBC__)
    // The copy was many small blocks: their pages go back before the new archive is made beside
    // the old (it is fresh pages of its own), instead of staying resident in the allocator's free
    // lists under it.
    malloc_trim(0);
#endif
    // The large parts (slides, embedded media put anew) are deflated side by side.
    auto finished = std::move(written).finish({}, zip::Deflation::parallel);
    if (!finished) return std::unexpected(finished.error());
    auto bytes = std::make_shared<std::string>(std::move(*finished));
#if defined(__GLIBC__)
    // And the pieces the package wrote, before the check reads the written slides.
    malloc_trim(0);
#endif
    auto back = deck.verify(bytes);
    if (!back) return std::unexpected(back.error());
    return Written{std::move(bytes), std::move(*back)};
}

}  // namespace

Result<std::string> Presentation::to_bytes() const {
    auto written = write_verified(*this);
    if (!written) return std::unexpected(written.error());
    // The deck read back goes first: the bytes are then held here alone and given out
    // without a copy.
    const std::shared_ptr<std::string> bytes = std::move(written->bytes);
    written.value().deck = Presentation();
    if (bytes.use_count() != 1) return *bytes;
    return std::move(*bytes);
}

Result<std::string> Presentation::bytes_to_convert() const {
    if (!view_only()) return to_bytes();
    // A deck shown view-only is never edited; one that was would be written over the broken
    // parts, which only a save may refuse.
    const bool edited = main_changed || std::any_of(slides.begin(), slides.end(), [](const SlideEntry& s) {
                            return s.changed || s.added || (s.notes && s.notes->changed);
                        });
    if (edited) return to_bytes();
    auto copy = package.clone();
    if (!copy) return std::unexpected(copy.error());
    return std::move(*copy).finish();
}

Status Presentation::save(const std::filesystem::path& path) {
    // The check needs the views alone; on success the trees are dropped (adopt).
    auto written = write_verified(*this);
    if (!written) return std::unexpected(written.error());
    if (Status s = write_atomic(path, *written->bytes); !s) return s;
    adopt(std::move(written->deck));
    return {};
}

void Presentation::adopt(Presentation&& written) {
    // The slides and views are those the bytes were written from and match them, slide by
    // slide, as verify found: they stay, with nothing left to write and no trees or
    // relationships held, the written parts now holding them. A compact tree is the
    // exception: it costs about its compressed markup, is what its part now holds, and kept,
    // spares the next edit reading the part again.
    std::vector<SlideEntry> own = std::move(slides);
    std::vector<Slide> shown = std::move(views);
    // What the deck read back took of this one (load) stays, as it was and is still stored.
    std::optional<opc::ContentTypes> own_types;
    std::optional<xml::Element> own_main;
    std::optional<opc::Relationships> own_main_rels;
    if (written.content_types_of_source) own_types = std::move(content_types);
    if (written.main_of_source) own_main = std::move(main);
    if (written.main_rels_of_source) own_main_rels = std::move(main_rels);
    *this = std::move(written);
    if (own_types) content_types = std::move(*own_types);
    if (own_main) main = std::move(*own_main);
    if (own_main_rels) main_rels = std::move(*own_main_rels);
    content_types_of_source = nullptr;
    main_of_source = nullptr;
    main_rels_of_source = nullptr;
    for (SlideEntry& s : own) {
        if (s.held.empty()) s.xml.reset();
        s.rels.reset();
        s.changed = s.added = false;
        if (s.notes) {
            s.notes->xml.reset();
            s.notes->rels.reset();
            s.notes->changed = false;
        }
    }
    slides = std::move(own);
    views = std::move(shown);
    signatures.clear();
}

}  // namespace ovisto::presentation
