#include "core/presentation/presentation.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/zip.hpp"
#include "core/document/package/package_file.hpp"

namespace ovisto::presentation {

namespace {

std::string_view last_segment(std::string_view type) {
    auto slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// The elements of a slide's shape tree, groups counted with what they hold.
std::uint64_t tree_items(const xml::Element& root) {
    const xml::Element* tree = shape_tree(root);
    if (!tree) return 0;
    std::uint64_t n = 0;
    std::vector<const xml::Element*> stack{tree};
    while (!stack.empty()) {
        const xml::Element* e = stack.back();
        stack.pop_back();
        for (const xml::Element& c : e->elements()) {
            ++n;
            if (c.is("grpSp")) stack.push_back(&c);
        }
    }
    return n;
}

// A password-protected PPTX is a compound file holding the encrypted package as a stream
// named "EncryptedPackage" (UTF-16 in its directory).
bool is_encrypted_package(std::string_view bytes) {
    constexpr std::string_view kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (!bytes.starts_with(kCompound)) return false;
    static constexpr char16_t kStream[] = u"EncryptedPackage";
    std::string wide;
    for (char16_t c : std::u16string_view(kStream)) {
        wide += static_cast<char>(c & 0xFF);
        wide += static_cast<char>(c >> 8);
    }
    return bytes.find(wide) != std::string_view::npos;
}

// Whether the file begins as a compound file does (the container of a protected deck).
bool starts_as_compound_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    return in.gcount() == sizeof head &&
           std::string_view(head, sizeof head) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

// What the notice of an unreadable part says: the part and the failure.
std::string unreadable_text(const CoreError& e) {
    constexpr std::string_view kOwn = "presentation: ";
    return e.text.starts_with(kOwn) ? e.text.substr(kOwn.size()) : e.text;
}

// Whether a package read failed on the entry's own bytes (they do not inflate, or not to what
// they should), which spoils that part alone; a read past the package's caps spoils every
// read after it.
bool damaged_entry(const CoreError& e) {
    return e.text.ends_with(": CRC error") || e.text.ends_with(": Compressed data invalid");
}

// The relationships of a part; a failure names the relationships part.
Result<opc::Relationships> load_rels(package::Package& package, std::string_view source) {
    auto rels = opc::Relationships::load(package, source);
    if (!rels) return std::unexpected(error(fmt::format("{}: {}", opc::relationships_path(source), rels.error().text)));
    return rels;
}


// The target of the first internal relationship whose type ends in `kind`.
std::optional<std::string> first_of_kind(const opc::Relationships& rels, std::string_view kind) {
    return rels.by_kind(kind);
}

}  // namespace

static std::size_t& streamed_check_bytes() {
    // Below this a slide's tree costs less than reading it twice (once quickly to check it and
    // find its shapes, then shape by shape) takes.
    static std::size_t bytes = std::size_t{1} << 20;
    return bytes;
}

std::size_t set_streamed_check_bytes_for_testing(std::size_t bytes) { return std::exchange(streamed_check_bytes(), bytes); }

CoreError error(std::string_view message) { return CoreError::convert(fmt::format("presentation: {}", message)); }

namespace {

// The part's bytes parsed; a failure names the part.
Result<xml::Element> parse_part(std::string_view part, std::string_view bytes) {
    auto root = xml::parse(bytes);
    if (!root) return std::unexpected(error(fmt::format("{}: {}", part, root.error().text)));
    return root;
}

}  // namespace

Result<std::optional<xml::Element>> read_xml(package::Package& package, std::string_view part) {
    auto bytes = package.read(part);
    // The zip layer's errors name their entry already.
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<xml::Element>();
    auto root = parse_part(part, **bytes);
    if (!root) return std::unexpected(root.error());
    return std::optional<xml::Element>(std::move(*root));
}

Result<std::optional<xml::Element>> read_slide(package::Package& package, std::string_view part, std::string& bytes,
                                               std::vector<RawOrigin>& origins) {
    bytes.clear();
    origins.clear();
    auto read = package.read(part);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<xml::Element>();
    bytes = std::move(**read);
    if (bytes.size() >= streamed_check_bytes()) {
        if (auto compact = compact_slide(bytes)) {
            if (compact->children.items > kDeckMaxItems) {
                return std::unexpected(error(fmt::format("more than {} slides and shapes", kDeckMaxItems)).keyed("slides_editor.open_too_large"));
            }
            origins = std::move(compact->origins);
            return std::optional<xml::Element>(std::move(compact->root));
        }
    }
    auto root = parse_part(part, bytes);
    if (!root) return std::unexpected(root.error());
    return std::optional<xml::Element>(std::move(*root));
}

Result<std::optional<xml::Element>> read_slide(package::Package& package, std::string_view part, HeldChildren* held) {
    if (held) *held = HeldChildren();
    // A slide of many shapes to be held compact is read a piece at a time, never held whole.
    if (const auto declared = package.declared_size(part); held && declared && *declared >= streamed_check_bytes()) {
        auto pieced = compact_slide_in_pieces(package, part);
        if (!pieced) return std::unexpected(pieced.error());
        if (*pieced) {
            *held = std::move((*pieced)->held);
            return std::optional<xml::Element>(std::move((*pieced)->root));
        }
    }
    std::string bytes;
    std::vector<RawOrigin> origins;
    auto root = read_slide(package, part, bytes, origins);
    if (!root || !*root || origins.empty()) return root;
    if (!held) {
        RawReader raw(bytes, origins);
        return std::optional<xml::Element>(with_markup(**root, raw));
    }
    held->markup = std::make_shared<const HeldMarkup>(bytes);
    held->origins = std::move(origins);
    return root;
}

// --- opening and loading

Result<Presentation> Presentation::open(const std::filesystem::path& path) {
    // The package is held (read or mapped) while the deck is open, so the file gets the cap the
    // zip layer puts on everything it may inflate; a larger file is refused before it is read.
    constexpr std::uint64_t cap = limits::kZipMaxTotalBytes;
    std::error_code ec;
    const auto on_disk = std::filesystem::file_size(path, ec);
    auto too_large = [&](std::uint64_t size) {
        return std::unexpected(error(fmt::format("the file is {} bytes, more than the {} bytes a deck may have", size, cap)));
    };
    if (!ec && on_disk > cap) return too_large(on_disk);
    // A zip is found from its end record; a file without one is refused from its last 64 KiB,
    // not read whole first. Only a compound file, which may be a protected deck, is read to
    // say so.
    if (!ec && !starts_as_compound_file(path)) {
        auto ended = zip::has_end_record(path);
        if (ended && !*ended)
            return std::unexpected(error("not a zip package").keyed("slides_editor.open_not_pptx"));
    }
    // A large zip is mapped, so that its parts left unread (media, mostly) cost nothing.
    auto bytes = document::package_file_bytes(path, cap);
    if (!bytes) {
        if (bytes.error().is(ErrorKind::Io) && bytes.error().io_error == std::errc::file_too_large) {
            return too_large(ec ? cap + 1 : std::max<std::uint64_t>(on_disk, cap + 1));
        }
        return std::unexpected(bytes.error());
    }
    const std::string_view view = bytes->view();
    if (view.size() < 2 || !view.starts_with("PK")) {
        if (is_encrypted_package(view)) return std::unexpected(error("the deck is protected by a password").keyed("slides_editor.open_encrypted"));
        return std::unexpected(error("not a zip package").keyed("slides_editor.open_not_pptx"));
    }
    auto pkg = package::Package::open_shared(*bytes);
    if (!pkg) return std::unexpected(pkg.error());
    return load(std::move(*pkg));
}

Result<Presentation> Presentation::load(package::Package package, bool with_views) {
    return load(std::move(package), with_views, nullptr);
}

Result<Presentation> Presentation::load(package::Package package, bool with_views, const Presentation* source) {
    Presentation deck;
    deck.package = std::move(package);
    if (auto twice = deck.package.repeated_name()) {
        return std::unexpected(error(fmt::format("the package holds two entries named {}", *twice)).keyed("slides_editor.open_damaged"));
    }
    // An entry stored the same in both packages reads as the same bytes, which parse as the
    // same tree: the one `source` read, while it has not changed it.
    auto stored_as_in_source = [&](std::string_view part) {
        return source && deck.package.same_stored_part(part, source->package);
    };
    if (stored_as_in_source(opc::kContentTypesPart) && !source->types().changed) {
        deck.content_types_of_source = &source->types();
    } else {
        auto types = opc::ContentTypes::load(deck.package);
        if (!types) return std::unexpected(error(fmt::format("{}: {}", opc::kContentTypesPart, types.error().text)));
        if (!*types) return std::unexpected(error("missing content types"));
        deck.content_types = std::move(**types);
    }

    auto root_rels = load_rels(deck.package, "");
    if (!root_rels) return std::unexpected(root_rels.error());
    auto main_part = first_of_kind(*root_rels, "officeDocument");
    if (!main_part) return std::unexpected(error("missing main part"));
    const bool same_main_part = source && source->main_part == *main_part;
    if (same_main_part && !source->main_changed && stored_as_in_source(*main_part)) {
        deck.main_of_source = &source->main_tree();
    } else {
        auto main = read_xml(deck.package, *main_part);
        if (!main) return std::unexpected(main.error());
        if (!*main) return std::unexpected(error("missing main part"));
        deck.main = std::move(**main);
    }
    deck.main_part = std::move(*main_part);
    if (same_main_part && !source->main_relationships().changed &&
        stored_as_in_source(opc::relationships_path(deck.main_part))) {
        deck.main_rels_of_source = &source->main_relationships();
    } else {
        auto main_rels = load_rels(deck.package, deck.main_part);
        if (!main_rels) return std::unexpected(main_rels.error());
        deck.main_rels = std::move(*main_rels);
    }
    const xml::Element& main = deck.main_tree();
    const opc::Relationships& main_rels = deck.main_relationships();

    if (const xml::Element* sz = main.child("sldSz")) deck.size = {emu(*sz, "cx"), emu(*sz, "cy")};

    // A master or layout listed twice would be loaded once per mention, and a part listed many
    // times would make a small file ask for the memory of thousands: each is listed once (a
    // layout once by each master), and masters and layouts count in the deck's budget of items
    // as slides do.
    auto listed_twice = [](std::string_view what, std::string_view part) {
        return std::unexpected(error(fmt::format("{} part {} is listed more than once", what, part))
                                   .keyed("slides_editor.open_damaged"));
    };
    auto too_many = [] {
        return std::unexpected(error(fmt::format("more than {} slides and shapes", kDeckMaxItems))
                                   .keyed("slides_editor.open_too_large"));
    };
    std::unordered_set<std::string> listed_masters;
    std::uint64_t items = 0;
    if (const xml::Element* list = main.child("notesMasterIdLst")) {
        std::unordered_set<std::string> listed_notes_masters;
        for (const xml::Element& entry : list->elements()) {
            auto id = r_id(entry);
            if (!id) continue;
            auto part = main_rels.target(*id);
            if (part && !listed_notes_masters.insert(*part).second)
                return listed_twice("notes master", *part);
        }
    }
    if (const xml::Element* list = main.child("sldMasterIdLst")) {
        for (const xml::Element& entry : list->elements()) {
            auto id = r_id(entry);
            if (!id) continue;
            auto master_part = main_rels.target(*id);
            if (!master_part) continue;
            if (!listed_masters.insert(*master_part).second)
                return listed_twice("slide master", *master_part);
            auto master = read_xml(deck.package, *master_part);
            if (!master) {
                deck.unreadable.push_back(unreadable_text(master.error()));
                continue;
            }
            if (!*master) continue;
            items += 1 + tree_items(**master);
            if (items > kDeckMaxItems) return too_many();
            auto master_rels = load_rels(deck.package, *master_part);
            if (!master_rels) return std::unexpected(master_rels.error());
            if (const xml::Element* layouts = (*master)->child("sldLayoutIdLst")) {
                // Once per master: a layout two masters list is an entry under each.
                std::unordered_set<std::string> listed_layouts;
                for (const xml::Element& le : layouts->elements()) {
                    auto lid = r_id(le);
                    if (!lid) continue;
                    auto layout_part = master_rels->target(*lid);
                    if (!layout_part) continue;
                    if (!listed_layouts.insert(*layout_part).second)
                        return listed_twice("slide layout", *layout_part);
                    auto layout = read_xml(deck.package, *layout_part);
                    if (!layout) {
                        deck.unreadable.push_back(unreadable_text(layout.error()));
                        continue;
                    }
                    if (!*layout) continue;
                    items += 1 + tree_items(**layout);
                    if (items > kDeckMaxItems) return too_many();
                    LayoutEntry e;
                    e.part = *layout_part;
                    if (const xml::Element* c_sld = (*layout)->child("cSld")) e.name = c_sld->attr("name").value_or("");
                    e.kind = (*layout)->attr("type").value_or("");
                    e.xml = std::move(**layout);
                    e.master = *master_part;
                    auto layout_rels = load_rels(deck.package, *layout_part);
                    if (!layout_rels) return std::unexpected(layout_rels.error());
                    e.rels = std::move(*layout_rels);
                    deck.layout_entries.push_back(std::move(e));
                }
            }
            std::optional<xml::Element> theme;
            if (auto theme_part = first_of_kind(*master_rels, "theme")) {
                if (auto t = read_xml(deck.package, *theme_part)) {
                    theme = std::move(*t);
                } else {
                    deck.unreadable.push_back(unreadable_text(t.error()));
                }
            }
            const xml::Element* color_map = (*master)->child("clrMap");
            deck.palettes.insert_or_assign(*master_part, Palette::load(theme ? &*theme : nullptr, color_map));
            if (!deck.masters.contains(*master_part)) deck.master_order.push_back(*master_part);
            deck.masters.insert_or_assign(*master_part, std::move(**master));
            deck.master_rels.insert_or_assign(*master_part, std::move(*master_rels));
        }
    }

    if (Status s = deck.load_slides(with_views, items); !s) return std::unexpected(s.error());
    // The main part's relationships just read, not a second tree of them: a large deck's
    // name every slide.
    const opc::Relationships* read_rels[] = {&main_rels};
    auto reach = reachable(deck.package, read_rels);
    if (!reach) return std::unexpected(reach.error());
    deck.reachable_parts = std::move(*reach);
    // The content types just read, not a second tree of them: a large deck lists thousands.
    auto found = issues(deck.package, &deck.types(), read_rels);
    if (!found) return std::unexpected(found.error());
    deck.baseline_issues = std::move(*found);
    deck.build_backdrops();
    return deck;
}

Status Presentation::load_slides(bool with_views, std::uint64_t items) {
    slides.clear();
    views.clear();
    signatures.clear();
    const xml::Element* list = main_tree().child("sldIdLst");
    if (!list) return {};
    std::vector<std::pair<std::uint32_t, std::string>> pairs;
    std::unordered_set<std::string> listed;
    for (const xml::Element& entry : list->elements()) {
        auto id_text = entry.qattr("id");
        if (!id_text) continue;
        auto id = parse_u32(*id_text);
        auto rel = r_id(entry);
        if (!id || !rel) continue;
        pairs.emplace_back(*id, std::move(*rel));
    }
    // Sized once: grown by doubling, the lists of a large deck would hold up to twice their room.
    if (with_views) {
        slides.reserve(pairs.size());
        views.reserve(pairs.size());
    } else {
        signatures.reserve(pairs.size());
    }
    // One walk over the relationships: a lookup per slide would make loading quadratic.
    const auto targets = main_relationships().targets_by_id();
    for (auto& [id, rel] : pairs) {
        std::optional<std::string> part;
        if (auto it = targets.find(rel); it != targets.end()) part = it->second;
        if (!part) return std::unexpected(error(fmt::format("slide relationship {} has no target", rel)));
        // One part shown as two slides would be two slides that edit each other.
        if (!listed.insert(*part).second) {
            return std::unexpected(error(fmt::format("slide part {} is listed more than once", *part)).keyed("slides_editor.open_damaged"));
        }
        // The slide's relationships and notes: read after its part, or before it when the check
        // reads the part in pieces.
        std::optional<opc::Relationships> rels;
        SlideEntry entry;
        auto describe = [&]() -> Status {
            auto read_rels = load_rels(package, *part);
            if (!read_rels) return std::unexpected(read_rels.error());
            rels = std::move(*read_rels);
            if (auto notes_part = rels->by_kind("notesSlide")) {
                auto notes_xml = read_xml(package, *notes_part);
                if (!notes_xml) {
                    unreadable.push_back(unreadable_text(notes_xml.error()));
                } else if (*notes_xml) {
                    // Read to be checked; like the slide's, they stay in the package until needed.
                    auto notes_rels = load_rels(package, *notes_part);
                    if (!notes_rels) return std::unexpected(notes_rels.error());
                    entry.notes = Notes{*notes_part, std::move(**notes_xml), std::nullopt, false};
                }
            }
            entry.rel_id = rel;
            entry.part = *part;
            entry.layout_part = rels->by_kind("slideLayout").value_or(std::string());
            entry.id = id;
            return {};
        };
        auto too_many = [] {
            return std::unexpected(error(fmt::format("more than {} slides and shapes", kDeckMaxItems)).keyed("slides_editor.open_too_large"));
        };
        // A slide that cannot be read is shown empty and named, as an unreadable master is: the
        // deck opens to be viewed instead of being refused for one slide. Only a deck read to be
        // shown: one read back to check a save must read whole.
        auto broken = [&](const CoreError& e) -> Status {
            unreadable.push_back(unreadable_text(e));
            if (!rels) {
                if (auto r = load_rels(package, *part)) rels = std::move(*r);
            }
            entry.rel_id = rel;
            entry.part = *part;
            entry.id = id;
            entry.layout_part = rels ? rels->by_kind("slideLayout").value_or(std::string()) : std::string();
            const xml::Element* notes_root = entry.notes && entry.notes->xml ? &*entry.notes->xml : nullptr;
            views.push_back(view_of(entry, rels ? *rels : opc::Relationships::empty(*part), nullptr, notes_root));
            if (entry.notes) entry.notes->xml.reset();
            slides.push_back(std::move(entry));
            if (++items > kDeckMaxItems) return too_many();
            return {};
        };
        // A slide of many shapes is read a piece at a time where it can be, never held whole:
        // compact, held deflated as it comes, to be viewed; for its signature alone in a deck
        // read back to be checked.
        if (const auto declared = package.declared_size(*part); declared && *declared >= streamed_check_bytes()) {
            if (Status s = describe(); !s) {
                if (!with_views) return s;
                if (Status b = broken(s.error()); !b) return b;
                continue;
            }
            const xml::Element* notes_root = entry.notes && entry.notes->xml ? &*entry.notes->xml : nullptr;
            if (!with_views) {
                auto pieced = pieced_signature(entry, *rels, notes_root);
                if (!pieced) return std::unexpected(pieced.error());
                if (*pieced) {
                    items += 1 + (*pieced)->items;
                    if (items > kDeckMaxItems) return too_many();
                    signatures.push_back(std::move((*pieced)->signature));
                    continue;
                }
            } else {
                auto pieced = compact_slide_in_pieces(package, *part);
                if (!pieced && !damaged_entry(pieced.error())) {
                    return std::unexpected(pieced.error());
                }
                if (!pieced) {
                    if (Status b = broken(pieced.error()); !b) return b;
                    continue;
                }
                if (*pieced) {
                    items += 1 + (*pieced)->items;
                    if (items > kDeckMaxItems) return too_many();
                    RawReader raw((*pieced)->held);
                    views.push_back(view_of(entry, *rels, &(*pieced)->root, notes_root, &raw));
                    find_previews(views.back(), *rels);
                    if (entry.notes) entry.notes->xml.reset();
                    slides.push_back(std::move(entry));
                    continue;
                }
            }
        }
        // Else read whole, and shape by shape where it can be.
        auto read = package.read(*part);
        if (!read) {
            if (!with_views || !damaged_entry(read.error())) return std::unexpected(read.error());
            if (Status b = broken(read.error()); !b) return b;
            continue;
        }
        if (!*read) return std::unexpected(error(fmt::format("missing slide part {}", *part)));
        std::string bytes = std::move(**read);
        // A slide of many shapes is read compact to be viewed, and shape by shape to be checked.
        std::optional<ShapeTreeChildren> children;
        std::optional<xml::Element> tree;
        // A compact tree's children are read from the bytes, kept until it is viewed.
        std::vector<RawOrigin> origins;
        if (bytes.size() >= streamed_check_bytes()) {
            if (!with_views) {
                children = locate_shape_tree_children(bytes);
            } else if (auto compact = compact_slide(bytes)) {
                children = std::move(compact->children);
                tree = std::move(compact->root);
                origins = std::move(compact->origins);
            }
        }
        if (!children) {
            auto parsed = parse_part(*part, bytes);
            if (!parsed) {
                if (!with_views) return std::unexpected(parsed.error());
                std::string().swap(bytes);
                if (Status b = broken(parsed.error()); !b) return b;
                continue;
            }
            tree = std::move(*parsed);
            std::string().swap(bytes);
        }
        items += 1 + (children ? children->items : tree_items(*tree));
        if (items > kDeckMaxItems) return too_many();
        if (!rels) {
            if (Status s = describe(); !s) {
                if (!with_views) return s;
                if (Status b = broken(s.error()); !b) return b;
                continue;
            }
        }
        const xml::Element* notes_root = entry.notes && entry.notes->xml ? &*entry.notes->xml : nullptr;
        if (!tree) {
            // What the read-back check needs of the slide is its signature: the deck that wrote
            // it keeps its own slides (adopt).
            auto signature = streamed_signature(entry, *rels, bytes, *children, notes_root);
            if (signature) {
                signatures.push_back(std::move(*signature));
                continue;
            }
            // A child that does not read alone: the whole tree, which the quick reading took.
            auto parsed = parse_part(entry.part, bytes);
            if (!parsed) return std::unexpected(parsed.error());
            tree = std::move(*parsed);
        }
        // Viewed from the tree just read; the tree itself is read again only when edited.
        RawReader raw(bytes, origins);
        Slide shown = view_of(entry, *rels, &*tree, notes_root, &raw);
        find_previews(shown, *rels);
        tree.reset();
        std::string().swap(bytes);
        if (entry.notes) entry.notes->xml.reset();
        if (with_views) {
            views.push_back(std::move(shown));
            slides.push_back(std::move(entry));
        } else {
            signatures.push_back(slide_signature(shown));
        }
    }
    return {};
}

Result<xml::Element*> Presentation::tree(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    SlideEntry& entry = slides[index];
    if (!entry.xml) {
        auto read = read_slide(package, entry.part, &entry.held);
        if (!read) return std::unexpected(read.error());
        if (!*read) return std::unexpected(error(fmt::format("missing slide part {}", entry.part)));
        entry.xml = std::move(**read);
    }
    return &*entry.xml;
}

Result<opc::Relationships*> Presentation::relationships(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    SlideEntry& entry = slides[index];
    if (!entry.rels) {
        auto read = load_rels(package, entry.part);
        if (!read) return std::unexpected(read.error());
        entry.rels = std::move(*read);
    }
    return &*entry.rels;
}

Result<opc::Relationships> Presentation::relationships_copy(const SlideEntry& entry) {
    if (entry.rels) return *entry.rels;
    return load_rels(package, entry.part);
}

Result<opc::Relationships> Presentation::notes_relationships_copy(const Notes& notes) {
    if (notes.rels) return *notes.rels;
    return load_rels(package, notes.part);
}

Result<xml::Element*> Presentation::notes_tree(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    SlideEntry& entry = slides[index];
    if (!entry.notes) return std::unexpected(error(fmt::format("slide {} has no notes", index)));
    if (!entry.notes->xml) {
        auto read = read_xml(package, entry.notes->part);
        if (!read) return std::unexpected(read.error());
        if (!*read) return std::unexpected(error(fmt::format("missing notes part {}", entry.notes->part)));
        entry.notes->xml = std::move(**read);
    }
    return &*entry.notes->xml;
}

Result<xml::Element> Presentation::tree_copy(std::size_t index) {
    if (index >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", index)));
    if (const SlideEntry& s = slides[index]; s.xml) {
        if (s.held.empty()) return *s.xml;
        RawReader raw(s.held);
        return with_markup(*s.xml, raw);
    }
    auto read = read_slide(package, slides[index].part);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected(error(fmt::format("missing slide part {}", slides[index].part)));
    return std::move(**read);
}

Presentation::Presentation(const Presentation& other) : Presentation(other, false) {}

Presentation Presentation::copy_to_write() const { return Presentation(*this, Copy::to_check); }

Presentation::Presentation(const Presentation& other, bool for_writing)
    : Presentation(other, for_writing ? Copy::to_write : Copy::whole) {}

Presentation::Presentation(const Presentation& other, Copy kind)
    : content_types(kind == Copy::to_write ? opc::ContentTypes() : other.types()),
      content_types_of_source(kind == Copy::to_write ? &other.types() : nullptr),
      main_part(other.main_part),
      main(other.main_tree()),
      main_rels(other.main_relationships()),
      slides(kind == Copy::to_write ? std::vector<SlideEntry>() : other.slides),
      layout_entries(other.layout_entries),
      masters(other.masters),
      palettes(other.palettes),
      master_rels(other.master_rels),
      backdrops(other.backdrops),
      master_order(other.master_order),
      views(kind == Copy::whole ? other.views : std::vector<Slide>()),
      size(other.size),
      main_changed(other.main_changed),
      reachable_parts(other.reachable_parts),
      baseline_issues(other.baseline_issues),
      unreadable(other.unreadable),
      signatures(other.signatures) {
    // The copy shares the deck's archive: cloning cannot fail.
    auto copy = other.package.clone();
    if (!copy) std::abort();
    package = std::move(*copy);
    if (kind == Copy::to_check && !other.views.empty()) {
        signatures.clear();
        signatures.reserve(other.views.size());
        for (const Slide& v : other.views) signatures.push_back(slide_signature(v));
    }
    if (kind != Copy::to_write) return;
    // A copy to be written holds no slide trees: the changed ones are serialised into its
    // package straight from the deck, the others are copied as their parts are. Relationships
    // are written only when changed, so only those are copied.
    auto rels_to_write = [](const std::optional<opc::Relationships>& rels) {
        return rels && rels->changed ? rels : std::nullopt;
    };
    slides.reserve(other.slides.size());
    for (const SlideEntry& s : other.slides) {
        SlideEntry e;
        e.rel_id = s.rel_id;
        e.part = s.part;
        if (s.changed && s.xml) {
            RawReader raw(s.held);
            put_tree(package, s.part, *s.xml, &raw);
        }
        e.rels = rels_to_write(s.rels);
        e.layout_part = s.layout_part;
        if (s.notes) {
            if (s.notes->changed && s.notes->xml) put_tree(package, s.notes->part, *s.notes->xml);
            e.notes = Notes{s.notes->part, std::nullopt, rels_to_write(s.notes->rels), false};
        }
        e.id = s.id;
        e.added = s.added;
        slides.push_back(std::move(e));
    }
}

opc::ContentTypes& Presentation::types_to_change() {
    if (content_types_of_source) {
        content_types = *content_types_of_source;
        content_types_of_source = nullptr;
    }
    return content_types;
}

Presentation& Presentation::operator=(const Presentation& other) {
    if (this != &other) *this = Presentation(other);
    return *this;
}

std::vector<Layout> Presentation::layouts() const {
    std::vector<Layout> out;
    out.reserve(layout_entries.size());
    for (const LayoutEntry& e : layout_entries) out.push_back({e.part, e.name, e.kind});
    return out;
}

std::optional<std::string> Presentation::part_bytes(std::string_view part) {
    auto bytes = package.read(part);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

Unsupported Presentation::unsupported() {
    Unsupported u;
    for (const auto& t : main_rels.internal_targets()) {
        if (last_segment(t.type) == "vbaProject") u.macros = true;
    }
    std::set<std::string, std::less<>> seen;
    for (const SlideEntry& s : slides) {
        // Relationships that no longer read name nothing here; the load read them all once.
        auto rels = relationships_copy(s);
        if (!rels) continue;
        for (const auto& t : rels->internal_targets()) {
            if (!seen.insert(t.part).second) continue;
            std::string_view kind = last_segment(t.type);
            if (kind == "chart") {
                ++u.charts;
            } else if (kind == "diagramData") {
                ++u.diagrams;
            } else if (kind == "oleObject" || kind == "package") {
                ++u.embedded;
            } else if (kind == "video" || kind == "audio" || kind == "media") {
                ++u.media;
            }
        }
    }
    return u;
}

void Presentation::refresh_all() {
    views.clear();
    views.reserve(slides.size());
    for (std::size_t i = 0; i < slides.size(); ++i) views.push_back(view(i));
}

// --- package checks

namespace {

// Of the relationships already read, those of `source` (the part at `path` for issues).
const opc::Relationships* read_before(std::span<const opc::Relationships* const> read, std::string_view path) {
    for (const opc::Relationships* r : read) {
        if (r && r->path == path) return r;
    }
    return nullptr;
}

}  // namespace

Result<std::set<std::string, std::less<>>> reachable(package::Package& package,
                                                     std::span<const opc::Relationships* const> read) {
    std::set<std::string, std::less<>> found;
    std::deque<std::string> queue{std::string()};
    while (!queue.empty()) {
        std::string source = std::move(queue.front());
        queue.pop_front();
        const std::string path = opc::relationships_path(source);
        if (!package.contains(path)) continue;
        std::optional<opc::Relationships> loaded;
        const opc::Relationships* rels = read_before(read, path);
        if (!rels) {
            auto r = load_rels(package, source);
            if (!r) return std::unexpected(r.error());
            rels = &loaded.emplace(std::move(*r));
        }
        // The targets internal_targets gives, without copying the ids and types.
        for (const xml::Element& e : rels->root.elements()) {
            if (!e.is("Relationship") || !opc::is_internal(e) || !e.attr("Id") || !e.attr("Type")) continue;
            auto target = e.attr("Target");
            if (!target) continue;
            std::string part = opc::resolve_target(rels->base, *target);
            if (!package.contains(part) || found.contains(part)) continue;
            found.insert(part);
            queue.push_back(std::move(part));
        }
    }
    return found;
}

Result<std::set<std::string, std::less<>>> issues(package::Package& package, const opc::ContentTypes* loaded,
                                                  std::span<const opc::Relationships* const> read_rels) {
    std::set<std::string, std::less<>> out;
    std::optional<opc::ContentTypes> read;
    if (!loaded) {
        auto types = opc::ContentTypes::load(package);
        if (!types) return std::unexpected(types.error());
        if (!*types) {
            out.insert("missing content types");
            return out;
        }
        read = std::move(**types);
        loaded = &*read;
    }
    const opc::ContentTypes& ct = *loaded;
    // Lookups keyed by the lower-cased name, first entry winning as in ContentTypes itself, so a
    // package of many parts and many overrides is checked in n log n time. A key is the name
    // itself where it holds no upper-case letter, else a lower-cased copy: a deck of many
    // parts is not held twice more while it is checked. Sorted lists of views, not hash
    // tables: a deck of 20,000 slides has some 80,000 names.
    std::deque<std::string> lowered_copies;
    auto lowered_view = [&](std::string_view text) -> std::string_view {
        if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return text;
        return lowered_copies.emplace_back(ascii_lower(text));
    };
    // Keyed without the PartName's leading '/', which a package name lacks.
    std::vector<std::pair<std::string_view, bool>> override_typed;
    std::unordered_map<std::string, bool> default_typed;
    for (const xml::Element& e : ct.root.elements()) {
        if (e.is("Override")) {
            if (auto p = e.attr("PartName"); p && p->starts_with('/')) {
                override_typed.emplace_back(lowered_view(p->substr(1)), e.attr("ContentType").has_value());
            }
        } else if (e.is("Default")) {
            if (auto x = e.attr("Extension")) default_typed.try_emplace(ascii_lower(*x), e.attr("ContentType").has_value());
        }
    }
    // Stable: of equal names the first stays first, and a lookup finds it.
    std::stable_sort(override_typed.begin(), override_typed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto override_is_typed = [&](std::string_view key) {
        auto it = std::lower_bound(override_typed.begin(), override_typed.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
        return it != override_typed.end() && it->first == key && it->second;
    };
    auto default_is_typed = [&](const std::string& key) {
        auto it = default_typed.find(key);
        return it != default_typed.end() && it->second;
    };
    std::vector<std::string_view> names = package.name_views();
    std::erase_if(names, [](std::string_view n) { return n.ends_with('/'); });
    std::vector<std::string_view> lowered;
    lowered.reserve(names.size());
    for (std::string_view n : names) lowered.push_back(lowered_view(n));
    std::sort(lowered.begin(), lowered.end());
    for (std::string_view name : names) {
        if (name == opc::kContentTypesPart) continue;
        if (!override_is_typed(ascii_lower(name))) {
            auto dot = name.rfind('.');
            if (dot == std::string::npos || !default_is_typed(ascii_lower(name.substr(dot + 1)))) {
                out.insert(fmt::format("no content type for {}", name));
            }
        }
        if (!name.ends_with(".rels")) continue;
        auto source = opc::source_of_relationships(name);
        if (!source) continue;
        // Relationships read before from this package are the tree parsing the part gives.
        std::optional<xml::Element> parsed;
        const xml::Element* root = nullptr;
        if (const opc::Relationships* known = read_before(read_rels, name)) {
            root = &known->root;
        } else {
            auto bytes = package.read(name);
            if (!bytes) return std::unexpected(bytes.error());
            if (*bytes) {
                if (auto p = xml::parse(**bytes)) root = &parsed.emplace(std::move(*p));
            }
        }
        if (!root) {
            out.insert(fmt::format("unreadable {}", name));
            continue;
        }
    const std::string_view base = opc::directory(*source);
        for (const xml::Element& rel : root->elements()) {
            if (!opc::is_internal(rel)) continue;
            std::string target = opc::resolve_target(base, rel.attr("Target").value_or(""));
            if (!package.contains(target)) out.insert(fmt::format("{} points to missing {}", name, target));
        }
    }
    for (const xml::Element& e : ct.root.elements()) {
        if (!e.is("Override")) continue;
        std::string_view part = e.attr("PartName").value_or("");
        while (part.starts_with('/')) part.remove_prefix(1);
        if (!std::binary_search(lowered.begin(), lowered.end(), std::string_view(ascii_lower(part)))) out.insert(fmt::format("content type for missing {}", part));
    }
    return out;
}

}  // namespace ovisto::presentation
