// core/presentation: PPTX decks held as their package, with the parts the editor changes
// parsed as XML trees and a read-only view of every slide.
//
// A deck is not translated into a model of its own: the package stays what it is on disk,
// the presentation part, masters, layouts and themes are XML trees, and every other part
// travels through untouched. A slide or notes slide is parsed from its part when it is viewed
// or first edited, and only the trees of edited slides are held, until a save writes them:
// a deck costs its package, its views and the slides being edited, not every slide's tree.
// A slide of many shapes is held compact (compact_slide): its shapes stay markup until an
// edit reaches one.
//
// Index: records; Presentation; loading helpers (read_xml, issues, reachable); the slide view
// (view.cpp: walk, text_shape, palettes, prefixes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"
#include "core/presentation/color.hpp"
#include "core/presentation/edit.hpp"
#include "core/presentation/lookups.hpp"
#include "core/presentation/outline.hpp"
#include "core/presentation/runs.hpp"
#include "core/presentation/table.hpp"
#include "core/presentation/view_types.hpp"

namespace ovisto::presentation {

namespace package = document::package;
namespace opc = document::opc;

// --- the slide view

// A linear gradient fill: its stops (positions in [0, 1], in order) and the angle of its
// direction, degrees clockwise from left to right.
struct LinearGradient {
    std::vector<std::pair<float, Rgb>> stops;
    float angle = 0;
    bool operator==(const LinearGradient&) const = default;
};

// One "sp": text box, placeholder or plain shape, with what it inherits resolved.
struct TextShape {
    std::uint32_t id = 0;
    std::string name;
    std::optional<Frame> frame;
    bool placeholder = false;
    PlaceholderRole role = PlaceholderRole::Other;
    std::vector<TextParagraph> paragraphs;
    std::optional<float> size;  // points, before run formatting
    std::optional<Rgb> color;
    std::optional<Rgb> fill;
    float fill_opacity = 1.0f;  // the solid fill's "alpha"
    // A linear gradient fill, drawn in place of `fill` (its first stop) where the outline is a box.
    std::optional<LinearGradient> fill_gradient;
    std::optional<Rgb> line;
    // The outline's width ("ln" "w", EMU); none for the thinnest line.
    std::optional<std::int64_t> line_width;
    TextAlign align = TextAlign::Left;
    TextAnchor anchor = TextAnchor::Top;
    edit::Geometry geometry = edit::Geometry::Rect;
    // For geometry Other: the outline drawn, in fractions of the frame; none draws no outline.
    std::vector<Figure> outline;
    std::vector<std::size_t> path;  // child-node indices from the shape tree down
    bool hidden = false;            // "hidden" on the shape or a group around it: kept, not drawn
    // Its place among the shapes, objects and tables in the walk of the shape tree: what lies
    // later is drawn over it.
    std::uint32_t order = 0;
    // What the file's shrink-on-overflow asks for: text sizes times font_scale, line spacing
    // less spacing_reduction (fractions).
    float font_scale = 1.0f;
    float spacing_reduction = 0.0f;

    std::string text() const;
    bool is_empty() const;
    bool operator==(const TextShape&) const = default;
};

// A picture or graphic the editor shows but cannot edit.
struct SlideObject {
    std::optional<Frame> frame;
    std::optional<std::string> image;  // part name of a picture's image
    ObjectKind kind = ObjectKind::Other;
    bool hidden = false;
    std::uint32_t order = 0;  // as TextShape::order
    std::optional<std::string> chart;  // part name of a chart's part
    bool operator==(const SlideObject&) const = default;
};

struct Slide {
    std::string part;
    std::string layout;  // the layout's name, empty when not found
    std::string layout_part;
    // The background that applies (the slide's, else its layout's, else its master's): a colour
    // (a gradient by its first stop, a theme reference by its colour) or a picture's part.
    std::optional<Rgb> background;
    std::optional<std::string> background_image;
    // A linear gradient background; `background` is its first stop.
    using Gradient = LinearGradient;
    std::optional<Gradient> background_gradient;
    // Whether the layout's and master's own shapes show under the slide's ("showMasterSp").
    bool master_shapes = true;
    std::vector<TextShape> shapes;
    std::vector<SlideObject> objects;
    std::vector<SlideTable> tables;
    std::vector<edit::SlideItem> items;
    // As the walk's lists hold them, until the deck looks their pictures up (find_previews).
    std::vector<std::pair<std::size_t, std::string>> ole_shapes;
    std::string notes;
    std::uint32_t id = 0;
    bool hidden = false;
    bool operator==(const Slide&) const = default;
};

// --- records

struct Notes {
    std::string part;
    // Held from the first edit until a save (see SlideEntry::xml).
    std::optional<xml::Element> xml;
    // Held when made or changed here; none while they are only in the package.
    std::optional<opc::Relationships> rels;
    bool changed = false;
};

// Where a raw child of a compact slide's shape tree lies in the slide's part.
struct RawOrigin {
    std::size_t at = 0;
    std::size_t size = 0;
};

// A compact slide's part held once for its tree and every copy of that tree, deflated in
// blocks: a child's markup is inflated from its block when a view, a lookup or an edit reads
// it, so that an edited slide of many shapes costs its compressed markup, not the markup.
class HeldMarkup {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{128} << 10;
    explicit HeldMarkup(std::string_view bytes);
    // Held as the part comes in pieces: append each, then finish once.
    HeldMarkup() = default;
    // Takes the part's next bytes, deflating each block as it fills.
    void append(std::string_view bytes);
    // Deflates the last, shorter block.
    void finish();
    std::size_t size() const { return size_; }
    std::size_t deflated_size() const { return deflated_.size(); }
    // Block `index` (kBlockBytes of the part, the last one shorter) into `out`; false past the
    // last block or should it not inflate.
    bool inflate(std::size_t index, std::string& out) const;

private:
    std::string deflated_;
    std::vector<std::size_t> ends_;  // where each block's deflated bytes end in deflated_
    std::size_t size_ = 0;
    std::string pending_;  // the block being filled, while appended to
    void deflate_block(std::string_view block);
};

// The raw children of a compact slide's shape tree that stand for their markup in the held
// part: each such node holds "\0" and the index of its origin.
struct HeldChildren {
    std::shared_ptr<const HeldMarkup> markup;
    std::vector<RawOrigin> origins;
    bool empty() const { return !markup; }
};

// The node standing for origin `index`.
xml::Node held_node(std::size_t index);
// The origin a node stands for; none for any other node.
std::optional<std::size_t> held_index(const xml::Node& node);

// Reads the markup of raw nodes of one tree: a node's own, or for a node standing for its
// markup, the slice of the part (held deflated, or the part's bytes while they are at hand).
// Reading the children in order inflates each block once.
class RawReader {
public:
    RawReader() = default;
    explicit RawReader(const HeldChildren& held) : held_(held.markup.get()), origins_(&held.origins) {}
    RawReader(std::string_view bytes, const std::vector<RawOrigin>& origins) : bytes_(bytes), origins_(&origins) {}
    // Empty for a node that is neither raw nor held, and for one whose markup cannot be read.
    // Valid until the next call.
    std::string_view markup(const xml::Node& node);

private:
    std::string_view bytes_;
    const HeldMarkup* held_ = nullptr;
    const std::vector<RawOrigin>* origins_ = nullptr;
    std::size_t block_ = static_cast<std::size_t>(-1);
    std::string inflated_, joined_;
};

struct SlideEntry {
    std::string rel_id;
    std::string part;
    // The parsed slide, held from its first edit (Presentation::tree) until a save writes it
    // (a compact one past the save too, see adopt); none for a slide whose part is read again
    // whenever it is needed. A changed slide holds it.
    std::optional<xml::Element> xml;
    // The slide's relationships, held from their first use (Presentation::relationships) until
    // a save writes them; none while they are only in the package, as an untouched slide's are.
    std::optional<opc::Relationships> rels;
    std::optional<Notes> notes;
    std::uint32_t id = 0;
    bool changed = false;
    bool added = false;
    // The slide layout its relationships name, kept for the palette without holding them.
    std::string layout_part;
    // For a compact tree, the part its children stand for.
    HeldChildren held;
};

// The content type a part has now: its override, else the default of its extension.
std::optional<std::string> content_type_of(const opc::ContentTypes& types, std::string_view part);

struct LayoutEntry {
    std::string part;
    std::string name;  // "name" of its "cSld"
    std::string kind;  // "type" of the layout root
    xml::Element xml;
    std::string master;
    opc::Relationships rels;
};

// An entry of the layout menu.
struct Layout {
    std::string part;
    std::string name;
    std::string kind;
    bool operator==(const Layout&) const = default;
};

// What the deck holds that the editor keeps but cannot edit.
struct Unsupported {
    std::uint32_t charts = 0;
    std::uint32_t diagrams = 0;
    std::uint32_t embedded = 0;
    std::uint32_t media = 0;
    bool macros = false;
    bool operator==(const Unsupported&) const = default;
};

// The inputs of one slide's view besides the slide itself.
struct ViewContext {
    const Palette* palette = nullptr;
    const LayoutEntry* layout = nullptr;
    const xml::Element* master = nullptr;
    // Reads the raw children of the tree walked; none for a tree without any.
    RawReader* raw = nullptr;
    // The presentation's default text style ("defaultTextStyle"), which text boxes and other
    // shapes that are no placeholder inherit from.
    const xml::Element* default_style = nullptr;
};

// The four lists a walk of a shape tree fills.
struct ViewLists {
    std::vector<TextShape> shapes;
    std::vector<SlideObject> objects;
    std::vector<SlideTable> tables;
    std::vector<edit::SlideItem> items;
    // Embedded objects without a picture of their own, by their place in `objects`, with
    // their shape's id in the slide's legacy drawing, which names their preview pictures.
    std::vector<std::pair<std::size_t, std::string>> ole_shapes;
};

// Where the element children of a slide's shape tree start in its part (past a byte-order
// mark), and how many items the tree holds, groups counted with what they hold.
struct ShapeTreeChildren {
    std::vector<std::size_t> starts;
    std::uint64_t items = 0;
    // Past the shape tree's start tag; 0 when the part has no shape tree.
    std::size_t opened = 0;
};

// A slide's signature read with its part in pieces, and the items of its shape tree.
struct PiecedSlide {
    std::string signature;
    std::uint64_t items = 0;
};

class Presentation {
public:
    package::Package package;
    opc::ContentTypes content_types;
    // A copy to be written reads the content types of the deck it copies, its own
    // `content_types` left empty until flush changes them (most saves do not).
    const opc::ContentTypes* content_types_of_source = nullptr;
    std::string main_part;
    xml::Element main;
    opc::Relationships main_rels;
    // A deck read back to check a save takes the writer's main part and its relationships, as
    // it takes its content types (content_types_of_source), where their entries were copied as
    // stored and the writer has not changed them: the trees reading them again would give. Its
    // own `main` and `main_rels` are then left empty, and adopt keeps the writer's.
    const xml::Element* main_of_source = nullptr;
    const opc::Relationships* main_rels_of_source = nullptr;
    const xml::Element& main_tree() const { return main_of_source ? *main_of_source : main; }
    const opc::Relationships& main_relationships() const { return main_rels_of_source ? *main_rels_of_source : main_rels; }
    std::vector<SlideEntry> slides;
    std::vector<LayoutEntry> layout_entries;
    std::map<std::string, xml::Element, std::less<>> masters;
    std::map<std::string, Palette, std::less<>> palettes;
    std::map<std::string, opc::Relationships, std::less<>> master_rels;
    // Per layout part: the shapes drawn under its slides, the master's own (unless the layout
    // hides them) then the layout's own, placeholders left out.
    std::map<std::string, ViewLists, std::less<>> backdrops;
    // Master part names in the order "sldMasterIdLst" first names them.
    std::vector<std::string> master_order;
    std::vector<Slide> views;
    std::pair<std::int64_t, std::int64_t> size{0, 0};
    bool main_changed = false;
    std::set<std::string, std::less<>> reachable_parts;
    std::set<std::string, std::less<>> baseline_issues;
    // "part: what went wrong" for each master, layout, theme or notes part that could not be
    // read; the deck is shown without them and never written over them.
    std::vector<std::string> unreadable;
    // Per slide, slide_signature of its view; filled only by a load that builds no views and
    // by copy_to_write.
    std::vector<std::string> signatures;

    bool view_only() const { return !unreadable.empty(); }

    // Reads the file (at most the zip layer's total cap) and loads it.
    static Result<Presentation> open(const std::filesystem::path& path);
    // Loads an opened package; a failure drops it. Each slide is parsed once, viewed and
    // dropped; without `with_views` only its signature is kept in `signatures`, and no slide
    // entries: what a written deck is checked against.
    static Result<Presentation> load(package::Package package, bool with_views = true);
    // The same for a package written from `source` (verify): what `source` holds of the content
    // types, the main part and its relationships is taken in place of reading an entry both
    // packages store the same, which `source` has not changed since it read it. The deck
    // given reads those of `source`, which must outlive it.
    static Result<Presentation> load(package::Package package, bool with_views, const Presentation* source);

    Presentation() = default;
    // A deep, independent copy, package included.
    Presentation(const Presentation& other);
    // A copy to be written (`for_writing`): no views and no slide trees, the changed slides and
    // notes already serialised into its package. A plain copy holds the edited trees alone, as
    // this deck does.
    Presentation(const Presentation& other, bool for_writing);
    // A copy to be made into bytes elsewhere (to_bytes on another thread): the slides' trees
    // as a plain copy holds them, but in place of the views their signatures, all that the
    // check of the written deck reads of them. Its views are empty; it is for to_bytes alone.
    Presentation copy_to_write() const;
    Presentation& operator=(const Presentation& other);
    Presentation(Presentation&&) noexcept = default;
    Presentation& operator=(Presentation&&) noexcept = default;

private:
    enum class Copy { whole, to_write, to_check };
    Presentation(const Presentation& other, Copy kind);

public:
    // Fills `slides` and `views` from "sldIdLst", or only `signatures` (see load).
    // `items`: what the masters and layouts already took of the deck's budget of items.
    Status load_slides(bool with_views = true, std::uint64_t items = 0);
    // The slide's tree to edit: parsed from its part on first use, then held until a save.
    Result<xml::Element*> tree(std::size_t index);
    // The same for the slide's notes slide; fails when it has none.
    Result<xml::Element*> notes_tree(std::size_t index);
    // A copy of the slide's tree as it is now (held or read from its part), held by nobody.
    Result<xml::Element> tree_copy(std::size_t index);
    // The slide's relationships to edit: read from the package on first use, then held.
    Result<opc::Relationships*> relationships(std::size_t index);
    // The relationships as they are now, held or read, held by nobody.
    Result<opc::Relationships> relationships_copy(const SlideEntry& entry);
    Result<opc::Relationships> notes_relationships_copy(const Notes& notes);
    std::vector<Layout> layouts() const;
    // Never fails: an unreadable part is reported as absent.
    std::optional<std::string> part_bytes(std::string_view part);
    // Reads the relationships of the slides that hold none.
    Unsupported unsupported();
    void refresh_all();

    // --- the slide view (view.cpp)
    // `index` must be below the number of slides. A slide whose tree is not held is read from
    // its part; should that read fail now, the view has no shapes and no notes, and a save
    // refuses, its slides no longer matching.
    Slide view(std::size_t index);
    // The view of a slide from its tree, relationships and notes slide's tree (either tree may be absent).
    // A compact tree's children are read through `raw`, else through the entry's held part.
    Slide view_of(const SlideEntry& entry, const opc::Relationships& rels, const xml::Element* root,
                  const xml::Element* notes_root, RawReader* raw = nullptr) const;
    // The preview pictures embedded objects take from their slide's drawing, set on the view.
    void find_previews(Slide& view, const opc::Relationships& rels);
    Palette palette_of(const SlideEntry& slide) const;
    // What a slide's view reads besides its own trees: its layout, the layout's master and
    // the palette.
    struct SlideInputs {
        const LayoutEntry* layout = nullptr;
        const xml::Element* master = nullptr;
        Palette palette;
    };
    SlideInputs inputs_of(const SlideEntry& entry, const opc::Relationships& rels) const;
    // The signature of the view of a slide read from its part's bytes, its shape tree's
    // children (located there) parsed and walked one at a time, never the whole tree; the
    // same signature as that of view_of. None should a child not read alone, which no part
    // the quick reading took gives: the caller then views the whole tree.
    std::optional<std::string> streamed_signature(const SlideEntry& entry, const opc::Relationships& rels,
                                                  std::string_view bytes, const ShapeTreeChildren& children,
                                                  const xml::Element* notes_root) const;
    // The same signature with the slide's part read from the package a piece at a time
    // (ShapeTreeCutter), each child of its shape tree parsed and walked as soon as it is whole,
    // so that the part is never held whole; with it the items of the tree. None when the part
    // is not cut so, a piece does not read alone or the tree holds more than kDeckMaxItems
    // items: the caller then reads the part whole, which judges it. The package's failures
    // pass through.
    Result<std::optional<PiecedSlide>> pieced_signature(const SlideEntry& entry, const opc::Relationships& rels,
                                                        const xml::Element* notes_root);
    // An empty palette past the last slide.
    Palette palette(std::size_t index) const;
    // What is drawn under the slide's own shapes; none when nothing is.
    const ViewLists* backdrop(const Slide& slide) const;
    // Fills `backdrops` from the layouts and masters.
    void build_backdrops();
    const opc::Relationships* rels_of_master(std::string_view master) const;
    // The slide part's PresentationML, DrawingML and relationships prefixes; the last two are
    // declared on the slide root when missing, whose tree is then held (tree); its changed flag
    // is left to the caller.
    std::tuple<std::string, std::string, std::string> prefixes(std::size_t index);
    // The presentation root's relationships prefix, declared when missing.
    std::string ensure_r_prefix();
    // Marks the slide changed, holding its tree, and rebuilds its view; the notes are not
    // read again unless their tree is held. `node`: the shape tree's child the edit changed
    // in place, when it changed no other.
    void touch(std::size_t index, std::optional<std::size_t> node = std::nullopt);
    // For touch: the view of the slide's text shape at `node` alone taken again, when the
    // view held one item of it, a text shape, and the child still gives just that; false
    // (nothing changed) otherwise.
    bool view_in_place(std::size_t index, std::size_t node, const opc::Relationships& rels);

    // --- saving (save.cpp)
    // The deck as PPTX bytes, read back and compared before they are given out; the deck
    // itself is never changed.
    Result<std::string> to_bytes() const;
    // The bytes export and print hand the converter: to_bytes, or for an unedited deck with
    // unreadable parts the package as it was read, those parts as they are stored.
    Result<std::string> bytes_to_convert() const;
    // Writes the verified bytes atomically; on success the deck becomes the deck read back.
    Status save(const std::filesystem::path& path);
    // Steps of to_bytes on a private copy: the slide list, sections, changed parts, orphans.
    Status flush();
    // Rewrites the section lists so that they follow the slide order; true when one changed.
    bool update_sections();
    // Reads the bytes back as a deck without views and compares it with this one; gives the
    // deck read back, which keeps the slides' signatures but no slide entries.
    Result<Presentation> verify(const std::string& bytes) const;
    Result<Presentation> verify(std::shared_ptr<const std::string> bytes) const;
    // After a save of verified bytes: the package, the parts around the slides and the package
    // checks become those read back; the slides and views, which the bytes were written from
    // and which match them, stay, with nothing left to write and no trees held but the
    // compact ones.
    void adopt(Presentation&& written);

    // --- slide operations (slides.cpp)
    // After `after` (limited to the end), or first without it; gives the new index.
    Result<std::size_t> add_slide(std::optional<std::size_t> after, std::size_t layout);
    Result<std::size_t> duplicate_slide(std::size_t index);
    Status delete_slide(std::size_t index);
    Status move_slide(std::size_t from, std::size_t to);
    void insert_entry(std::size_t index, std::string part, xml::Element xml, opc::Relationships rels,
                      std::optional<Notes> notes);
    // Puts a relationships part, typed by an override when no default types it.
    void put_relationships(const opc::Relationships& rels);
    // The content types this deck writes; a copy to be written takes its own on the first change.
    const opc::ContentTypes& types() const { return content_types_of_source ? *content_types_of_source : content_types; }
    opc::ContentTypes& types_to_change();
    // Copies relationships for a new source part, copying the parts only the old one owns
    // (charts, embeddings) and sharing layouts, media and links; `renames` grows.
    Result<opc::Relationships> copy_relationships(const opc::Relationships& source, std::string_view new_part,
                                                  std::map<std::string, std::string, std::less<>>& renames);
    // The lowest id from 256 above every id in use, else the lowest free one; fails when
    // every id up to 2147483647 is taken.
    Result<std::uint32_t> next_slide_id() const;

    // --- slide items (items.cpp)
    Result<std::size_t> insert_text_box(std::size_t slide);
    Result<std::size_t> insert_shape(std::size_t slide, edit::Geometry geometry);
    Result<std::size_t> insert_image(std::size_t slide, std::string_view bytes);
    // Puts a finished element before the shape tree's "extLst"; gives its item index.
    Result<std::size_t> insert_element(std::size_t slide, xml::Element element);
    Status delete_item(std::size_t slide, std::size_t item);
    Status set_frame(std::size_t slide, std::size_t item, const Frame& frame);
    Result<edit::SlideItem> item(std::size_t slide, std::size_t item) const;
    Result<std::uint32_t> next_id(std::size_t slide);

    // --- text bodies (text.cpp)
    Result<xml::Element*> text_body_mut(std::size_t slide, const edit::TextTarget& target);
    // The shape tree's child a text target is, when it is a shape among the tree's own children.
    std::optional<std::size_t> top_node(std::size_t slide, const edit::TextTarget& target) const;
    Status set_text(std::size_t slide, const edit::TextTarget& target, std::string_view text);
    Status append_text(std::size_t slide, const edit::TextTarget& target, std::string_view text);
    Status format_text(std::size_t slide, const edit::TextTarget& target, std::optional<runs::Range> range,
                       const RunFormat& format);
    std::optional<std::string> text_of(std::size_t slide, const edit::TextTarget& target) const;

    // --- speaker notes and the blank deck (notes.cpp)
    // Lines become paragraphs; creates the notes slide (and a notes master) when missing.
    Status set_notes(std::size_t slide, std::string_view text);
    // A new deck of one title slide.
    static Result<Presentation> blank();
};

// The id above every "cNvPr" id of the tree (the lowest free one from 1 past the top); its
// raw children are read through `raw`.
std::uint32_t next_shape_id(const xml::Element& tree, RawReader* raw = nullptr);
// Sets the id of the "cNvPr" in an item's first "nv…" child.
void set_shape_id(std::vector<xml::Node>& children, std::uint32_t id);
// Replaces the paragraphs of a body with the lines of the text, keeping what matches; true
// when the body changed.
bool set_body_text(xml::Element& body, std::string_view text);
// The shape's "txBody", created before its "extLst" when missing.
xml::Element& ensure_text_body(xml::Element& shape);

// Every list of the view given exactly the room it fills.
void compact(Slide& view);
// The text of a notes slide's body, its paragraphs on lines of their own.
std::string notes_text(const xml::Element& notes_root);
// The slide as a reader sees it: id, texts, notes and item count.
std::string slide_signature(const Slide& slide);
// Whether `signature` is slide_signature(slide), found without making it: a slide of many
// shapes is not given a second string of all its texts to be compared.
bool has_signature(const Slide& slide, std::string_view signature);
// The texts of a signature, added in the view's order (every text shape's, then every table
// cell's), one separator between two.
class SignatureTexts {
public:
    void add(std::string_view text);
    // Those of `more` after these.
    void append(const SignatureTexts& more);
    std::string signature(std::uint32_t id, std::string_view notes, std::size_t items) const&;
    // The same, made in the texts' own room where it fits; the texts are left empty.
    std::string signature(std::uint32_t id, std::string_view notes, std::size_t items) &&;

private:
    std::string texts_;
    std::size_t count_ = 0;
};
// Found by the quick reading of the part with the children left out; none when the part is
// not in the plain form that reader takes whole (the part is then parsed as a tree, which
// tells what is wrong with it).
std::optional<ShapeTreeChildren> locate_shape_tree_children(std::string_view bytes);
// A slide part from the streamed size on is held compact, once read to be viewed or edited:
// its tree with every element child of the shape tree a raw node standing for its markup in
// the part (held_node), written back byte for byte, instead of a tree. An edit parses the
// children it reaches (expand); the view and the lookups read the others one at a time and
// drop them. Such a slide costs about its compressed markup while edited (HeldMarkup), not
// the several times more of a whole tree.
struct CompactSlide {
    xml::Element root;
    ShapeTreeChildren children;
    std::vector<RawOrigin> origins;  // of the raw children, in order, in the bytes as given
};
// None when the part is not in the plain form the quick reading takes, or anything but white
// space stands between the shape tree's children: the part is then parsed whole. Past
// kDeckMaxItems items only `children.items` is given, the tree left empty.
std::optional<CompactSlide> compact_slide(std::string_view bytes);
// The compact form of a slide part read from the package a piece at a time, held deflated as
// it comes: compact_slide's tree, with the part in `held` instead of in a string, and the
// tree's items. None when the part is not cut so (ShapeTreeCutter), a piece does not read
// alone, anything but white space stands between the children, or the tree holds more than
// kDeckMaxItems items: the part is then read whole. The package's failures pass through.
struct HeldSlide {
    xml::Element root;
    HeldChildren held;
    std::uint64_t items = 0;
};
Result<std::optional<HeldSlide>> compact_slide_in_pieces(package::Package& package, std::string_view part);
// The slide part as a tree to be read: compact from the streamed size on, its raw children
// then standing for their markup in `bytes` (which holds the part) at `origins`; none when absent.
Result<std::optional<xml::Element>> read_slide(package::Package& package, std::string_view part, std::string& bytes,
                                               std::vector<RawOrigin>& origins);
// The slide part as an editable tree, compact from the streamed size on, its part then held
// in `held`; none when absent. Without `held` the raw children hold their markup themselves.
Result<std::optional<xml::Element>> read_slide(package::Package& package, std::string_view part,
                                               HeldChildren* held = nullptr);
// A copy of the tree in which every raw node holds its markup itself, read through `raw`: what
// can be written and parsed without the part.
xml::Element with_markup(const xml::Element& root, RawReader& raw);
// The element a raw node's markup holds, read alone; none for any other node, a comment or
// an instruction.
std::optional<xml::Element> element_of_raw(const xml::Node& node, RawReader* raw = nullptr);
// The child at `node` as an element, a raw one parsed in its place; null when it is neither.
xml::Element* expand(xml::Element& parent, std::size_t node, RawReader* raw = nullptr);
// Whether the node is an element of that local name, raw or parsed.
bool node_is(const xml::Node& node, std::string_view local_name, RawReader* raw = nullptr);
// Calls `visit` with the element of every raw node below `element`, each read alone and
// dropped after: what a search of the whole tree must see besides its parsed elements.
void for_each_raw_element(const xml::Element& element, const std::function<void(const xml::Element&)>& visit,
                          RawReader* raw = nullptr);
// Removes "sld", "hlinkClick" and "hlinkHover" elements that refer to the relationship id.
void remove_references(xml::Element& element, std::string_view id, RawReader* raw = nullptr);
// The presentation root's child of that name, created at its schema position when missing.
xml::Element& ensure_ordered_child(xml::Element& parent, std::string_view prefix, std::string_view local_name);
// The first descendant of that local name, depth first (the element itself excluded).
xml::Element* find_mut(xml::Element& element, std::string_view local_name);
// The size from which the save check reads a slide part shape by shape (streamed_signature);
// smaller ones are parsed whole. Tests set it to 0 to read every slide so; gives the size before.
std::size_t set_streamed_check_bytes_for_testing(std::size_t bytes);
// The size of the pieces the save check reads a slide part in (pieced_signature); tests set
// it to a few bytes to cut the markup everywhere. Gives the size before.
std::size_t set_check_piece_bytes_for_testing(std::size_t bytes);
// Called on the written package between writing the parts and zipping them (tests only).
void set_save_hook_for_testing(std::function<void(package::Package&)> hook);

// "presentation: {message}" as a conversion error.
CoreError error(std::string_view message);
// Slides and the elements of their shape trees a deck may hold together: each slide and each
// shape costs memory in its view (and in its tree while edited), so a deck past this is
// refused while loading.
inline constexpr std::uint64_t kDeckMaxItems = 1'000'000;

// The part parsed; none when absent; package and XML errors pass through, naming the part.
Result<std::optional<xml::Element>> read_xml(package::Package& package, std::string_view part);
// Puts the tree as its part, the markup xml::serialize gives; a large tree is written in
// pieces that are deflated as they come, never held whole.
// Its raw children are read through `raw`.
void put_tree(package::Package& package, const std::string& part, const xml::Element& root, RawReader* raw = nullptr);
// Package inconsistencies, sorted, each once; `types` are the package's content types when
// already read, `read` relationships already read from the package (their parts are not read
// again).
Result<std::set<std::string, std::less<>>> issues(package::Package& package, const opc::ContentTypes* types = nullptr,
                                                  std::span<const opc::Relationships* const> read = {});
// Part names reachable over internal relationships from the package root; `read` as for issues.
Result<std::set<std::string, std::less<>>> reachable(package::Package& package,
                                                     std::span<const opc::Relationships* const> read = {});

// Appends the view of a shape tree (the slide's "spTree" or a group) to `out`.
void walk(const xml::Element& tree, std::vector<std::size_t>& path, const GroupTransform& transform,
          const ViewContext& context, const opc::Relationships& rels, ViewLists& out);
// One "sp" as a text shape; none for an "sp" with no "spPr", placeholder or text body.
std::optional<TextShape> text_shape(const xml::Element& sp, const std::vector<std::size_t>& path,
                                    const GroupTransform& transform, const ViewContext& context);
// The colour of a shape's "style" reference ("fillRef", "lnRef", "fontRef").
std::optional<Rgb> style_color(const xml::Element& shape, std::string_view reference, const Palette& palette);

}  // namespace ovisto::presentation
