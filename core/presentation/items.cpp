// Slide items: text boxes, preset shapes and pictures inserted into the shape tree, items
// deleted with the relationships only they used, and frames rewritten; with the XML helpers
// (shape ids, non-visual properties, transforms) the rest of the editing code shares.
#include "core/presentation/presentation.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/limits.hpp"

namespace ovisto::presentation {

namespace {

// The slide size in EMU that the insert methods fall back on when either side of the deck's size
// is not positive.
constexpr std::int64_t kDefaultWidth = 12192000;
constexpr std::int64_t kDefaultHeight = 6858000;
constexpr std::string_view kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The limits are tested before llround, whose result is unspecified for a value that does not fit
// in 64 bits; 9.2e18 lies just under the largest one. Only a not-a-number differs from itself, and
// it becomes 0. Halves go away from zero: 2.5 gives 3.
std::int64_t round_emu(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(v));
}

// Half of the space left over goes before the frame: 6096000 on a width of 12192000 starts at
// 3048000. A frame larger than the slide gets a negative offset.
Frame centred(std::pair<std::int64_t, std::int64_t> size, std::int64_t cx, std::int64_t cy) {
    return Frame{(size.first - cx) / 2, (size.second - cy) / 2, cx, cy};
}

}  // namespace

namespace edit {

std::string debug_text(const TextTarget& target) {
    if (const auto* s = std::get_if<TextTarget::Shape>(&target.value)) return fmt::format("Shape({})", s->index);
    const auto& c = std::get<TextTarget::Cell>(target.value);
    return fmt::format("Cell {{ table: {}, row: {}, column: {} }}", c.table, c.row, c.column);
}

xml::Element non_visual(std::string_view prefix, std::string_view container, std::uint32_t id, std::string_view name_base,
                        xml::Element kind) {
    xml::Element out(qualified(prefix, container));
    // The name counts one below the id, so id 4 gives "TextBox 3". For id 0 the unsigned
    // subtraction would wrap to 4294967295, hence the test.
    out.push(xml::Element(qualified(prefix, "cNvPr"))
                 .with_attr("id", std::to_string(id))
                 .with_attr("name", fmt::format("{} {}", name_base, id == 0 ? 0 : id - 1)));
    out.push(std::move(kind));
    out.push(xml::Element(qualified(prefix, "nvPr")));
    return out;
}

// The reference points into the element's list of children. Inserting another child there can move
// it, so finish with the reference before the next insertion into the same parent.
xml::Element& child_or_insert(xml::Element& element, std::string_view prefix, std::string_view local_name, std::size_t position) {
    if (xml::Element* found = element.child_mut(local_name)) return *found;
    // The position is a wish: 1 in an element without children becomes 0.
    const std::size_t at = std::min(position, element.children.size());
    element.children.insert(element.children.begin() + static_cast<std::ptrdiff_t>(at), xml::Element(qualified(prefix, local_name)));
    return *element.children[at].as_element();
}

void write_frame(xml::Element& xfrm_element, std::string_view prefix, const Frame& frame) {
    xml::Element& off = child_or_insert(xfrm_element, prefix, "off", 0);
    off.set_attr("x", std::to_string(frame.x));
    off.set_attr("y", std::to_string(frame.y));
    // Fetched only after both attributes of "off" are written, because inserting "ext" may move
    // "off" and leave its reference dangling.
    xml::Element& ext = child_or_insert(xfrm_element, prefix, "ext", 1);
    ext.set_attr("cx", std::to_string(std::max<std::int64_t>(frame.cx, 0)));
    ext.set_attr("cy", std::to_string(std::max<std::int64_t>(frame.cy, 0)));
}

xml::Element xfrm(std::string_view prefix, const Frame& frame) {
    xml::Element out(qualified(prefix, "xfrm"));
    write_frame(out, prefix, frame);
    return out;
}

xml::Element preset(std::string_view prefix, std::string_view name) {
    return xml::Element(qualified(prefix, "prstGeom")).with_attr("prst", name).with_child(xml::Element(qualified(prefix, "avLst")));
}

// Adds to the set without clearing it, so several calls can gather into one. It goes by the prefix
// alone, so values that are no relationship ids come along; delete_item sorts those out against
// the slide's relationships.
void prefixed_values(const xml::Element& element, std::set<std::string, std::less<>>& out) {
    for (const auto& [name, value] : element.attrs) {
        if (name.find(':') != std::string::npos && !name.starts_with("xmlns")) out.insert(value);
    }
    for (const xml::Element& c : element.elements()) prefixed_values(c, out);
}

xml::Element& ensure_cell_body(xml::Element& cell) {
    if (xml::Element* body = cell.child_mut("txBody")) return *body;
    // The new body takes the cell's own prefix for its names: in "a:tc" it becomes "a:txBody".
    const std::string prefix(prefix_of(cell.name));
    std::size_t at = cell.children.size();
    for (std::size_t i = 0; i < cell.children.size(); ++i) {
        const xml::Element* e = cell.children[i].as_element();
        if (e && (e->is("tcPr") || e->is("extLst"))) {
            at = i;
            break;
        }
    }
    cell.children.insert(cell.children.begin() + static_cast<std::ptrdiff_t>(at), empty_text_body(prefix, prefix));
    return *cell.children[at].as_element();
}

}  // namespace edit

// Continues from the highest id instead of filling gaps: 1, 2 and 5 in use give 6, and a tree
// without ids gives 1. An "id" that does not parse as a 32-bit number is ignored.
std::uint32_t next_shape_id(const xml::Element& tree, RawReader* raw) {
    std::vector<const xml::Element*> found;
    if (tree.is("cNvPr")) found.push_back(&tree);
    tree.collect("cNvPr", found);
    std::set<std::uint32_t> ids;
    auto add = [&](const std::vector<const xml::Element*>& elements) {
        for (const xml::Element* e : elements) {
            if (auto text = e->attr("id")) {
                if (auto id = parse_u32(*text)) ids.insert(*id);
            }
        }
    };
    add(found);
    // A compact slide's shapes, read one at a time.
    for_each_raw_element(tree, [&](const xml::Element& e) {
        // The list is emptied for each shape, so that no pointer into an earlier one is read
        // again.
        found.clear();
        if (e.is("cNvPr")) found.push_back(&e);
        e.collect("cNvPr", found);
        add(found);
    }, raw);
    if (ids.empty()) return 1;
    if (*ids.rbegin() < std::numeric_limits<std::uint32_t>::max()) return *ids.rbegin() + 1;
    // Past the top an id would wrap to 0: take the lowest free one from 1.
    std::uint32_t candidate = 1;
    // Walks up from 1 while the ids are consecutive: 1, 2 and 4294967295 in use give 3. Starting
    // at lower_bound(1) leaves out an id of 0, which would stop the walk at once.
    for (auto it = ids.lower_bound(1); it != ids.end() && *it == candidate; ++it) ++candidate;
    return candidate;
}

// Changes only the first element whose local name starts with "nv", such as "nvSpPr" or "nvPicPr",
// and then stops. Shapes nested in a group therefore keep their ids.
void set_shape_id(std::vector<xml::Node>& children, std::uint32_t id) {
    for (xml::Node& n : children) {
        xml::Element* e = n.as_element();
        if (!e) continue;
        std::string_view local = e->name;
        if (auto c = local.rfind(':'); c != std::string_view::npos) local.remove_prefix(c + 1);
        if (!local.starts_with("nv")) continue;
        if (xml::Element* c_nv = e->child_mut("cNvPr")) c_nv->set_attr("id", std::to_string(id));
        return;
    }
}

Result<std::uint32_t> Presentation::next_id(std::size_t slide) {
    auto root = tree(slide);
    if (!root) return std::unexpected(root.error());
    const xml::Element* shapes = shape_tree(**root);
    if (!shapes) return std::unexpected(error("slide has no shape tree"));
    // Children still held as raw markup have ids too; the reader lets next_shape_id count them, or
    // a new shape could repeat one of them.
    RawReader raw(slides[slide].held);
    return next_shape_id(*shapes, &raw);
}

// Puts the element behind the existing shapes, which draws it on top of them, but before a closing
// "extLst", which has to stay last. The result is the index among the view's items, not the node
// position in the tree.
Result<std::size_t> Presentation::insert_element(std::size_t slide, xml::Element element) {
    auto root = this->tree(slide);
    if (!root) return std::unexpected(root.error());
    xml::Element* tree = shape_tree_mut(**root);
    if (!tree) return std::unexpected(error("slide has no shape tree"));
    std::size_t at = tree->children.size();
    RawReader raw(slides[slide].held);
    for (std::size_t i = 0; i < tree->children.size(); ++i) {
        if (node_is(tree->children[i], "extLst", &raw)) {
            at = i;
            break;
        }
    }
    tree->children.insert(tree->children.begin() + static_cast<std::ptrdiff_t>(at), std::move(element));
    touch(slide);
    const auto& items = views[slide].items;
    // The view is searched only after touch, since the new element can be found only in items that
    // reflect the changed tree. Nodes and items are numbered apart because the tree has children
    // that are no items.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].node == at) return i;
    }
    return std::unexpected(error("inserted element is not on the slide"));
}

// The box takes half the slide's width and 12% of its height, centred. On the default size that is
// 6096000 by 822960 at 3048000, 3017520. The result is the item index from insert_element.
Result<std::size_t> Presentation::insert_text_box(std::size_t slide) {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    // Both sides must be positive, otherwise the whole default size is used, never a mix of the
    // two.
    const auto size = this->size.first > 0 && this->size.second > 0 ? this->size : std::pair<std::int64_t, std::int64_t>{kDefaultWidth, kDefaultHeight};
    const Frame frame = centred(size, round_emu(static_cast<double>(size.first) * 0.5), round_emu(static_cast<double>(size.second) * 0.12));
    auto id = next_id(slide);
    if (!id) return std::unexpected(id.error());
    auto [p, a, r] = prefixes(slide);
    xml::Element sp(qualified(p, "sp"));
    sp.push(edit::non_visual(p, "nvSpPr", *id, "TextBox", xml::Element(qualified(p, "cNvSpPr")).with_attr("txBox", "1")));
    xml::Element sp_pr(qualified(p, "spPr"));
    sp_pr.push(edit::xfrm(a, frame));
    sp_pr.push(edit::preset(a, "rect"));
    sp_pr.push(xml::Element(qualified(a, "noFill")));
    sp.push(std::move(sp_pr));
    xml::Element body(qualified(p, "txBody"));
    // Text wraps at the width of the box, and the box grows in height with its text.
    body.push(xml::Element(qualified(a, "bodyPr")).with_attr("wrap", "square").with_attr("rtlCol", "0").with_child(xml::Element(qualified(a, "spAutoFit"))));
    body.push(xml::Element(qualified(a, "lstStyle")));
    // The paragraph has no run yet, so its end mark carries the font size, in hundredths of a
    // point: 1800 is 18 pt.
    body.push(xml::Element(qualified(a, "p")).with_child(xml::Element(qualified(a, "endParaRPr")).with_attr("sz", "1800")));
    sp.push(std::move(body));
    return insert_element(slide, std::move(sp));
}

Result<std::size_t> Presentation::insert_shape(std::size_t slide, edit::Geometry geometry) {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    // Other is refused because preset_of and name_base_of have only an empty text for it.
    if (geometry == edit::Geometry::Other) return std::unexpected(error("unsupported geometry"));
    const auto size = this->size.first > 0 && this->size.second > 0 ? this->size : std::pair<std::int64_t, std::int64_t>{kDefaultWidth, kDefaultHeight};
    // The height is 35% of the slide's shorter side and the width 1.6 times that, except that an
    // ellipse starts as a circle. On the default size the height is 2400300 and the width 3840480.
    const double s = static_cast<double>(std::min(size.first, size.second)) * 0.35;
    const std::int64_t cx = round_emu(s * (geometry == edit::Geometry::Ellipse ? 1.0 : 1.6));
    const Frame frame = centred(size, cx, round_emu(s));
    auto id = next_id(slide);
    if (!id) return std::unexpected(id.error());
    auto [p, a, r] = prefixes(slide);
    xml::Element sp(qualified(p, "sp"));
    sp.push(edit::non_visual(p, "nvSpPr", *id, edit::name_base_of(geometry), xml::Element(qualified(p, "cNvSpPr"))));
    xml::Element sp_pr(qualified(p, "spPr"));
    sp_pr.push(edit::xfrm(a, frame));
    sp_pr.push(edit::preset(a, edit::preset_of(geometry)));
    sp_pr.push(Color::scheme("accent1").solid_fill(a));
    xml::Element line_fill(qualified(a, "solidFill"));
    // The outline has the fill's accent colour at half strength, a "shade" of 50000, and so
    // follows the theme along with the fill. Its width of 12700 EMU is one point.
    line_fill.push(xml::Element(qualified(a, "schemeClr")).with_attr("val", "accent1").with_child(xml::Element(qualified(a, "shade")).with_attr("val", "50000")));
    sp_pr.push(xml::Element(qualified(a, "ln")).with_attr("w", "12700").with_child(std::move(line_fill)));
    sp.push(std::move(sp_pr));
    xml::Element body(qualified(p, "txBody"));
    body.push(xml::Element(qualified(a, "bodyPr")).with_attr("rtlCol", "0").with_attr("anchor", "ctr"));
    body.push(xml::Element(qualified(a, "lstStyle")));
    xml::Element para(qualified(a, "p"));
    para.push(xml::Element(qualified(a, "pPr")).with_attr("algn", "ctr"));
    // The text colour is the background's, to stand out from the accent fill. It sits on the end
    // mark because the paragraph is still empty.
    para.push(xml::Element(qualified(a, "endParaRPr")).with_attr("sz", "1800").with_child(Color::scheme("bg1").solid_fill(a)));
    body.push(std::move(para));
    sp.push(std::move(body));
    return insert_element(slide, std::move(sp));
}

// The format, the pixel size, the shape id and the relationships are all obtained before the first
// change to the package, so a refusal up to that point adds no part. Then the order is part,
// content type, relationship, shape, because the shape needs the id that the relationship returns.
Result<std::size_t> Presentation::insert_image(std::size_t slide, std::string_view bytes) {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    const std::string_view guessed = package::guess_image_extension(bytes);
    std::string ext;
    if (guessed == "png") ext = "png";
    // The guess says "jpg", but the part name and the content type use "jpeg". Any other guess
    // leaves the extension empty and is refused.
    if (guessed == "jpg") ext = "jpeg";
    if (ext.empty()) return std::unexpected(error("only PNG and JPEG images can be inserted"));
    auto pixels = package::image_pixel_size(bytes);
    if (!pixels) return std::unexpected(error("image: the header gives no pixel size"));
    // A zero side would be a divisor in the scale below.
    if (pixels->first == 0 || pixels->second == 0) return std::unexpected(error("image has no pixels"));
    const auto size = this->size.first > 0 && this->size.second > 0 ? this->size : std::pair<std::int64_t, std::int64_t>{kDefaultWidth, kDefaultHeight};
    // One pixel is taken as 9525 EMU, which is 96 pixels to the inch.
    const double nw = static_cast<double>(pixels->first) * 9525.0;
    const double nh = static_cast<double>(pixels->second) * 9525.0;
    // The picture fits within 80% of the slide both ways and is never enlarged, because of the
    // 1.0. With 1920 by 1080 pixels on the default size both ratios are about 0.533, which gives
    // 9753600 by 5486400; one common scale keeps the proportions.
    const double scale = std::min({0.8 * static_cast<double>(size.first) / nw, 0.8 * static_cast<double>(size.second) / nh, 1.0});
    const Frame frame = centred(size, round_emu(nw * scale), round_emu(nh * scale));
    auto id = next_id(slide);
    if (!id) return std::unexpected(id.error());
    auto rels = relationships(slide);
    if (!rels) return std::unexpected(rels.error());
    std::string part = package.unique_name("ppt/media/image", ext);
    package.put(part, std::string(bytes));
    content_types.ensure_default(ext, package::media_type(ext));
    reachable_parts.insert(part);
    std::string rel = (*rels)->add_part(kImageType, part);
    auto [p, a, r] = prefixes(slide);
    xml::Element pic(qualified(p, "pic"));
    pic.push(edit::non_visual(p, "nvPicPr", *id, "Picture",
                              xml::Element(qualified(p, "cNvPicPr")).with_child(xml::Element(qualified(a, "picLocks")).with_attr("noChangeAspect", "1"))));
    xml::Element fill(qualified(p, "blipFill"));
    // The picture names its image by relationship id, not by part name. delete_item later finds
    // this id as a prefixed attribute value.
    fill.push(xml::Element(qualified(a, "blip")).with_attr(qualified(r, "embed"), rel));
    fill.push(xml::Element(qualified(a, "stretch")).with_child(xml::Element(qualified(a, "fillRect"))));
    pic.push(std::move(fill));
    xml::Element sp_pr(qualified(p, "spPr"));
    sp_pr.push(edit::xfrm(a, frame));
    sp_pr.push(edit::preset(a, "rect"));
    pic.push(std::move(sp_pr));
    return insert_element(slide, std::move(pic));
}

// Gives a copy, so delete_item and set_frame can go on using the item's node and frame while they
// change the tree.
Result<edit::SlideItem> Presentation::item(std::size_t slide, std::size_t index) const {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    if (index >= views[slide].items.size()) return std::unexpected(error(fmt::format("no item {} on slide {}", index, slide)));
    return views[slide].items[index];
}

// The item, the tree and the relationships are all fetched before anything is erased, so an error
// in any of them leaves the shape in place.
Status Presentation::delete_item(std::size_t slide, std::size_t index) {
    auto it = item(slide, index);
    if (!it) return std::unexpected(it.error());
    auto root = this->tree(slide);
    if (!root) return std::unexpected(root.error());
    auto rels = relationships(slide);
    if (!rels) return std::unexpected(rels.error());
    xml::Element* tree = shape_tree_mut(**root);
    if (!tree) return std::unexpected(error("slide has no shape tree"));
    RawReader raw(slides[slide].held);
    // The child may still be raw markup. It has to be expanded to an element before the next line
    // can move it out.
    if (!expand(*tree, it->node, &raw)) return std::unexpected(error("shape moved"));
    // Taken out rather than just erased, because its attributes are still needed to find the
    // relationships it used.
    xml::Element removed = std::move(*tree->children[it->node].as_element());
    tree->children.erase(tree->children.begin() + static_cast<std::ptrdiff_t>(it->node));
    // The text on both sides of the item reads back as one node: joined here too, so that the
    // view's node numbers stay those of the part once it is written and read again.
    if (const std::size_t at = it->node; at > 0 && at < tree->children.size() && tree->children[at - 1].is_text() &&
                                         tree->children[at].is_text()) {
        *tree->children[at - 1].as_text() += *tree->children[at].as_text();
        tree->children.erase(tree->children.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::set<std::string, std::less<>> used_by_item, still_used;
    edit::prefixed_values(removed, used_by_item);
    // Counted after the removal, so that the item's own uses do not keep its relationships alive.
    edit::prefixed_values(**root, still_used);
    // Shapes held as raw markup are searched as well; otherwise a relationship that only such a
    // shape still uses would be removed.
    for_each_raw_element(**root, [&](const xml::Element& e) { edit::prefixed_values(e, still_used); }, &raw);
    for (const std::string& id : used_by_item) {
        // Two pictures can share one relationship: deleting the first keeps it, deleting the
        // second removes it.
        if (still_used.contains(id)) continue;
        bool present = false;
        // The collected values include any prefixed attribute, so only those that are the Id of an
        // entry are passed on for removal.
        for (const xml::Element* e : (*rels)->entries()) present = present || e->attr("Id") == id;
        if (present) (*rels)->remove(id);
    }
    touch(slide);
    return {};
}

// Where the transform lives depends on the element: directly in a graphic frame, in "grpSpPr" for
// a group, in "spPr" for the rest. Missing parents are created on the way, so a shape without a
// transform of its own gets one.
Status Presentation::set_frame(std::size_t slide, std::size_t index, const Frame& frame) {
    auto it = item(slide, index);
    if (!it) return std::unexpected(it.error());
    // An unchanged frame returns before touch, so the slide is not marked as edited.
    if (it->frame && *it->frame == frame) return {};
    auto root = this->tree(slide);
    if (!root) return std::unexpected(root.error());
    auto [p, a, r] = prefixes(slide);
    xml::Element* tree = shape_tree_mut(**root);
    if (!tree) return std::unexpected(error("slide has no shape tree"));
    RawReader raw(slides[slide].held);
    if (!expand(*tree, it->node, &raw)) return std::unexpected(error("shape moved"));
    xml::Element& e = *tree->children[it->node].as_element();
    const std::string own(prefix_of(e.name));
    if (e.is("graphicFrame")) {
        // The old size has to be read before write_frame replaces it, since the table is scaled by
        // the ratio of new to old.
        std::optional<Frame> old = graphic_frame(e);
        if (!old) old = it->frame;
        edit::write_frame(edit::child_or_insert(e, own, "xfrm", 1), a, frame);
        // A zero or negative old size gives no usable ratio, and the table then keeps its
        // measures. Going from 4000000 to 6000000 in width scales the columns by 1.5.
        if (old && old->cx > 0 && old->cy > 0) {
            if (xml::Element* tbl = e.find_mut("tbl")) {
                table::scale_table(*tbl, static_cast<double>(frame.cx) / static_cast<double>(old->cx),
                                   static_cast<double>(frame.cy) / static_cast<double>(old->cy));
            }
        }
    } else if (e.is("grpSp")) {
        // "chOff" and "chExt" define the coordinates in which the group's children are placed.
        // When missing they are set to the old frame, so that the children move and scale with the
        // group: twice the "ext" over the same "chExt" draws them twice as large.
        const Frame old = it->frame.value_or(frame);
        xml::Element& x = edit::child_or_insert(edit::child_or_insert(e, p, "grpSpPr", 1), a, "xfrm", 0);
        if (!x.child("chOff")) {
            // The place after "off" and "ext". In an empty transform this becomes 0, and "chExt"
            // then lands at 1; write_frame afterwards inserts "off" at 0 and "ext" at 1, so the
            // four still end up in order.
            const std::size_t at = std::min<std::size_t>(2, x.children.size());
            x.children.insert(x.children.begin() + static_cast<std::ptrdiff_t>(at),
                              xml::Element(qualified(a, "chOff")).with_attr("x", std::to_string(old.x)).with_attr("y", std::to_string(old.y)));
        }
        if (!x.child("chExt")) {
            const std::size_t at = std::min<std::size_t>(3, x.children.size());
            x.children.insert(x.children.begin() + static_cast<std::ptrdiff_t>(at),
                              xml::Element(qualified(a, "chExt")).with_attr("cx", std::to_string(old.cx)).with_attr("cy", std::to_string(old.cy)));
        }
        edit::write_frame(x, a, frame);
    } else {
        // "spPr" goes after the non-visual properties and the transform goes first within it,
        // ahead of the geometry. The outer element keeps the shape's own prefix, while the
        // transform takes the drawing one.
        edit::write_frame(edit::child_or_insert(edit::child_or_insert(e, own, "spPr", 1), a, "xfrm", 0), a, frame);
    }
    // Just this node changed and no sibling moved, so its number is passed along. Insertion and
    // deletion shift the nodes behind them and pass none.
    touch(slide, it->node);
    return {};
}

}  // namespace ovisto::presentation
