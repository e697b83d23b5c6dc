// The slide view: what the editor draws and hit-tests, rebuilt from the XML after every edit.
// Index: Presentation::view; walk; text_shape; palettes; prefixes and touch.
#include "core/presentation/presentation.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace ovisto::presentation {

namespace {

std::optional<Frame> mapped(const std::optional<Frame>& f, const GroupTransform& t) {
    if (!f) return std::nullopt;
    return t.map(*f);
}

// The child transform of a group, or the parent's when the group states no complete one.
GroupTransform child_transform(const xml::Element& group, const GroupTransform& parent) {
    const xml::Element* props = group.child("grpSpPr");
    const xml::Element* xfrm = props ? props->child("xfrm") : nullptr;
    if (!xfrm) return parent;
    auto frame = xfrm_frame(*xfrm);
    const xml::Element* ch_off = xfrm->child("chOff");
    const xml::Element* ch_ext = xfrm->child("chExt");
    if (!frame || !ch_off || !ch_ext) return parent;
    Frame m = parent.map(*frame);
    const double ecx = static_cast<double>(emu(*ch_ext, "cx"));
    const double ecy = static_cast<double>(emu(*ch_ext, "cy"));
    GroupTransform t;
    t.off_x = static_cast<double>(m.x);
    t.off_y = static_cast<double>(m.y);
    t.scale_x = ecx == 0 ? 1.0 : static_cast<double>(m.cx) / ecx;
    t.scale_y = ecy == 0 ? 1.0 : static_cast<double>(m.cy) / ecy;
    t.child_x = static_cast<double>(emu(*ch_off, "x"));
    t.child_y = static_cast<double>(emu(*ch_off, "y"));
    return t;
}

ObjectKind graphic_kind(const xml::Element& frame) {
    const xml::Element* data = frame.find("graphicData");
    if (!data) return ObjectKind::Other;
    auto uri = data->attr("uri");
    if (!uri) return ObjectKind::Other;
    if (uri->ends_with("/chart") || uri->find("chartex") != std::string_view::npos) return ObjectKind::Chart;
    if (uri->ends_with("/diagram")) return ObjectKind::Diagram;
    if (uri->ends_with("/ole")) return ObjectKind::Embedded;
    return ObjectKind::Other;
}

const xml::Element* list_style_of(const xml::Element* shape) {
    if (!shape) return nullptr;
    const xml::Element* body = shape->child("txBody");
    return body ? body->child("lstStyle") : nullptr;
}

// A percentage in thousandths ("62500"), or with a sign ("62.5%"), as a fraction in [0, 1].
std::optional<float> fraction(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view t = *text;
    const bool percent = t.ends_with('%');
    if (percent) t.remove_suffix(1);
    char* end = nullptr;
    const std::string owned(t);
    const double v = std::strtod(owned.c_str(), &end);
    if (end != owned.c_str() + owned.size() || !(v >= 0)) return std::nullopt;
    return static_cast<float>(std::min(1.0, percent ? v / 100.0 : v / 100000.0));
}

// The stops of a linear gradient fill, in order, and its angle; none for another gradient or
// one without two stops whose colours read.
std::optional<Slide::Gradient> linear_gradient(const xml::Element& fill, const Palette& palette) {
    const xml::Element* lin = fill.child("lin");
    const xml::Element* list = fill.child("gsLst");
    if (!lin || !list) return std::nullopt;
    Slide::Gradient g;
    // The schema's angles, 0 to 360 degrees in 60000ths.
    if (auto a = parse_u32(lin->attr("ang").value_or("0")); a && *a < 21600000) g.angle = float(*a) / 60000.0f;
    for (const xml::Element& stop : list->elements()) {
        if (!stop.is("gs")) continue;
        auto pos = parse_u32(stop.attr("pos").value_or(""));
        auto first = stop.elements().begin();
        if (!pos || *pos > 100000 || first == stop.elements().end()) continue;
        if (auto c = palette.color(*first)) g.stops.emplace_back(float(*pos) / 100000.0f, *c);
    }
    std::stable_sort(g.stops.begin(), g.stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (g.stops.size() < 2) return std::nullopt;
    return g;
}

struct Background {
    std::optional<Rgb> color;
    std::optional<std::string> image;
    std::optional<Slide::Gradient> gradient;
};

// The background of a slide, layout or master root: a colour (with its gradient) or a
// picture's part; none without a "bg".
std::optional<Background> background_of(const xml::Element& root, const opc::Relationships* rels, const Palette& palette) {
    const xml::Element* c_sld = root.child("cSld");
    const xml::Element* bg = c_sld ? c_sld->child("bg") : nullptr;
    if (!bg) return std::nullopt;
    Background out;
    if (const xml::Element* pr = bg->child("bgPr")) {
        if (const xml::Element* blip = pr->child("blipFill")) {
            const xml::Element* b = blip->child("blip");
            auto embed = b ? b->attr("embed") : std::nullopt;
            if (embed && rels) out.image = rels->target(*embed);
        } else {
            out.color = palette.fill(*pr).color();
            if (const xml::Element* grad = pr->child("gradFill")) out.gradient = linear_gradient(*grad, palette);
        }
    } else if (const xml::Element* ref = bg->child("bgRef")) {
        // The theme's background style drawn in the reference's colour: its colour stands for it.
        for (const xml::Element& c : ref->elements()) {
            if (auto rgb = palette.color(c)) {
                out.color = rgb;
                break;
            }
        }
    }
    return out;
}

std::optional<std::string_view> anchor_of(const xml::Element* shape) {
    if (!shape) return std::nullopt;
    const xml::Element* body = shape->child("txBody");
    const xml::Element* pr = body ? body->child("bodyPr") : nullptr;
    return pr ? pr->attr("anchor") : std::nullopt;
}

// The first "rPr" (then "endParaRPr") of the body whose "sz" reads, in points.
std::optional<float> stated_size(const xml::Element& body) {
    std::vector<const xml::Element*> found;
    for (std::string_view name : {"rPr", "endParaRPr"}) {
        found.clear();
        body.collect(name, found);
        for (const xml::Element* e : found) {
            if (!e->attr("sz")) continue;
            auto style = runs::style_of(e, Palette{});
            if (style.size) return style.size;
        }
    }
    return std::nullopt;
}

// A placeholder without a frame of its own sits where its layout's (or else its master's)
// placeholder is; without this a picture placed into a placeholder would have no frame at all.
std::optional<Frame> placeholder_frame(const xml::Element& shape, const ViewContext& ctx) {
    const xml::Element* ph = placeholder_of(shape);
    if (!ph) return std::nullopt;
    const xml::Element* layout_ph = ctx.layout ? find_placeholder(ctx.layout->xml, *ph, true) : nullptr;
    if (layout_ph) {
        if (auto f = own_frame(*layout_ph)) return f;
    }
    if (!ctx.master) return std::nullopt;
    const xml::Element* key = layout_ph ? placeholder_of(*layout_ph) : nullptr;
    const xml::Element* master_ph = find_placeholder(*ctx.master, key ? *key : *ph, false);
    return master_ph ? own_frame(*master_ph) : std::nullopt;
}

TextAlign align_of(std::string_view algn) {
    if (algn == "ctr") return TextAlign::Center;
    if (algn == "r") return TextAlign::Right;
    return TextAlign::Left;
}

// What a paragraph's properties (or a list style's level) say of its bullet; none when nothing.
struct Bullet {
    enum class Kind : std::uint8_t { None, Number, Char, Other };
    Kind kind = Kind::None;
    std::string scheme;  // a numbering's; a character bullet's character
    std::uint32_t start = 1;
};

// The character a bullet shows: the symbol fonts' common bullets as the Unicode characters they
// draw (their code points are letters), any other character as it is.
std::string bullet_text(std::string_view character, std::string_view font) {
    const bool wingdings = font.starts_with("Wingdings"), symbol = font == "Symbol";
    if (wingdings) {
        static constexpr std::pair<std::string_view, std::string_view> kWingdings[] = {
            {"l", "\u25CF"}, {"n", "\u25A0"}, {"q", "\u274F"}, {"v", "\u2756"}, {"u", "\u25C6"},
            {"\u00A7", "\u25AA"}, {"\u00D8", "\u27A2"}, {"\u00FC", "\u2714"}, {"\u00E0", "\u2192"}, {"o", "\u25A1"}};
        for (const auto& [from, to] : kWingdings)
            if (character == from) return std::string(to);
        return "\u2022";
    }
    if (symbol) return character == "\u00B7" || character == "\u00B0" ? std::string("\u2022") : std::string(character);
    return std::string(character);
}

// A paragraph spacing element ("spcBef", "spcAft", "lnSpc") of paragraph properties: points
// ("spcPts", hundredths) or a share ("spcPct", thousandths of a per cent), kept within what
// the schema allows.
std::optional<TextParagraph::Spacing> spacing_of(const xml::Element* props, std::string_view name) {
    const xml::Element* e = props ? props->child(name) : nullptr;
    if (!e) return std::nullopt;
    if (const xml::Element* pts = e->child("spcPts")) {
        if (auto v = parse_u32(pts->attr("val").value_or("")); v && *v <= 158400) return TextParagraph::Spacing{float(*v) / 100.0f, false};
    } else if (const xml::Element* pct = e->child("spcPct")) {
        if (auto v = parse_u32(pct->attr("val").value_or("")); v && *v <= 13200000) return TextParagraph::Spacing{float(*v) / 100000.0f, true};
        // The written form with a sign ("90%").
        if (auto v = fraction(pct->attr("val")); v) return TextParagraph::Spacing{*v, true};
    }
    return std::nullopt;
}

std::optional<Bullet> bullet_of(const xml::Element* props) {
    if (!props) return std::nullopt;
    for (const xml::Element& c : props->elements()) {
        if (c.is("buNone")) return Bullet{};
        if (c.is("buAutoNum")) {
            Bullet b{Bullet::Kind::Number, std::string(c.attr("type").value_or("arabicPeriod")), 1};
            // The schema's range of starting numbers.
            if (auto v = parse_u32(c.attr("startAt").value_or("")); v && *v >= 1 && *v <= 32767) b.start = *v;
            return b;
        }
        if (c.is("buChar")) return Bullet{Bullet::Kind::Char, std::string(c.attr("char").value_or("")), 1};
        if (c.is("buBlip")) return Bullet{Bullet::Kind::Other, {}, 1};
    }
    return std::nullopt;
}

// Each paragraph of a text shape as its own properties, else its level's in the inherited list
// styles, show it: alignment, capitals, face and the label of its bullet. A numbering
// counts on over the paragraphs of its level until one of that level is numbered otherwise or
// not at all; a paragraph starts the numberings of the levels below it anew; an empty one is
// neither numbered nor counted.
void show_paragraphs(const xml::Element& body, const std::vector<const xml::Element*>& styles, const Palette& palette,
                     std::optional<document::Symbol> face, std::vector<TextParagraph>& paragraphs) {
    struct Count {
        std::string scheme;
        std::uint32_t next = 1;
    };
    std::array<std::optional<Count>, 9> counts;
    std::size_t i = 0;
    for (const xml::Element& p : body.elements()) {
        if (!p.is("p")) continue;
        if (i >= paragraphs.size()) break;
        TextParagraph& para = paragraphs[i++];
        const std::uint8_t level = std::min<std::uint8_t>(para.level, 8);
        const xml::Element* own = p.child("pPr");
        std::optional<std::string_view> algn = own ? own->attr("algn") : std::nullopt;
        std::optional<Bullet> bullet = bullet_of(own);
        std::optional<bool> caps;
        std::optional<document::Symbol> font;
        const xml::Element* bullet_font = own ? own->child("buFont") : nullptr;
        // The schema's bounds of a margin and an indent.
        constexpr std::int64_t kMostMargin = 51206400;
        auto length = [&](const xml::Element* props, std::string_view name) -> std::optional<std::int64_t> {
            if (!props || !props->attr(name)) return std::nullopt;
            return std::clamp<std::int64_t>(emu(*props, name), -kMostMargin, kMostMargin);
        };
        std::optional<std::int64_t> margin = length(own, "marL"), indent = length(own, "indent");
        std::optional<TextParagraph::Spacing> before = spacing_of(own, "spcBef"), after = spacing_of(own, "spcAft"),
                                              line = spacing_of(own, "lnSpc");
        std::optional<float> size;
        std::optional<bool> bold, italic;
        // A bullet's colour and size: the first properties that say them (or that they follow
        // the text's) give them.
        std::optional<std::optional<Rgb>> label_color;
        std::optional<std::optional<float>> label_scale;
        auto bullet_look = [&](const xml::Element* props) {
            if (!props) return;
            if (!label_color) {
                if (const xml::Element* c = props->child("buClr")) {
                    auto first = c->elements().begin();
                    label_color = first == c->elements().end() ? std::nullopt : palette.color(*first);
                } else if (props->child("buClrTx")) {
                    label_color = std::optional<Rgb>();
                }
            }
            if (!label_scale) {
                if (const xml::Element* pct = props->child("buSzPct")) {
                    // The schema's range, 25% to 400%.
                    auto v = parse_u32(pct->attr("val").value_or(""));
                    label_scale = v && *v >= 25000 && *v <= 400000 ? std::optional<float>(float(*v) / 100000.0f) : std::nullopt;
                } else if (props->child("buSzTx") || props->child("buSzPts")) {
                    label_scale = std::optional<float>();
                }
            }
        };
        bullet_look(own);
        for (const xml::Element* ls : styles) {
            const xml::Element* props = ls ? level_properties(*ls, level) : nullptr;
            if (!props) continue;
            if (!before) before = spacing_of(props, "spcBef");
            if (!after) after = spacing_of(props, "spcAft");
            if (!line) line = spacing_of(props, "lnSpc");
            if (const xml::Element* def = props->child("defRPr"); def && !size && def->attr("sz"))
                size = runs::style_of(def, Palette{}).size;
            if (!bullet_font) bullet_font = props->child("buFont");
            if (!margin) margin = length(props, "marL");
            if (!indent) indent = length(props, "indent");
            if (!algn) algn = props->attr("algn");
            if (!bullet) bullet = bullet_of(props);
            bullet_look(props);
            if (const xml::Element* def = props->child("defRPr")) {
                if (auto cap = def->attr("cap"); cap && !caps) caps = *cap == "all";
                if (!font) font = runs::latin_font(def, palette);
                if (!bold) bold = runs::flag_of(def, "b");
                if (!italic) italic = runs::flag_of(def, "i");
            }
        }
        if (algn) para.align = align_of(*algn);
        para.size = size;
        para.bold = bold, para.italic = italic;
        para.before = before, para.after = after, para.line = line;
        para.caps = caps.value_or(false);
        para.font = font ? font : face;
        if (margin) {
            para.margin = std::max<std::int64_t>(*margin, 0);
            para.indent = indent.value_or(0);
        }
        for (std::size_t below = std::size_t(level) + 1; below < counts.size(); ++below) counts[below].reset();
        if (para.runs.empty() || para.text().empty()) continue;
        std::optional<Count>& count = counts[level];
        if (!bullet || bullet->kind != Bullet::Kind::Number) {
            count.reset();
            if (bullet && bullet->kind == Bullet::Kind::Char && !bullet->scheme.empty()) {
                para.label = bullet_text(bullet->scheme, bullet_font ? bullet_font->attr("typeface").value_or("") : "");
                para.label_color = label_color.value_or(std::nullopt);
                para.label_scale = label_scale.value_or(std::nullopt);
            }
            continue;
        }
        para.label_color = label_color.value_or(std::nullopt);
        para.label_scale = label_scale.value_or(std::nullopt);
        if (!count || count->scheme != bullet->scheme) count = Count{bullet->scheme, bullet->start};
        para.label = runs::number_label(count->scheme, count->next);
        if (count->next < 32767) ++count->next;
    }
}

}  // namespace

std::string TextShape::text() const {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) out.push_back('\n');
        out += paragraphs[i].text();
    }
    return out;
}

bool TextShape::is_empty() const {
    for (const TextParagraph& p : paragraphs) {
        for (const TextRun& r : p.runs) {
            if (!r.text.empty()) return false;
        }
    }
    return true;
}

std::optional<Rgb> style_color(const xml::Element& shape, std::string_view reference, const Palette& palette) {
    const xml::Element* style = shape.child("style");
    const xml::Element* ref = style ? style->child(reference) : nullptr;
    if (!ref || ref->attr("idx") == "0") return std::nullopt;
    auto first = ref->elements().begin();
    if (first == ref->elements().end()) return std::nullopt;
    return palette.color(*first);
}

std::optional<TextShape> text_shape(const xml::Element& sp, const std::vector<std::size_t>& path,
                                    const GroupTransform& transform, const ViewContext& ctx) {
    const xml::Element* ph = placeholder_of(sp);
    const xml::Element* body = sp.child("txBody");
    const xml::Element* sppr = sp.child("spPr");
    if (!sppr && !ph && !body) return std::nullopt;
    const Palette& palette = *ctx.palette;

    TextShape s;
    if (const xml::Element* nv = sp.find("cNvPr")) {
        s.id = parse_u32(nv->qattr("id").value_or("")).value_or(0);
        s.name = nv->attr("name").value_or("");
    }
    s.placeholder = ph != nullptr;
    if (ph) {
        std::string_view type = ph->attr("type").value_or("");
        if (type.empty() || type == "body" || type == "obj" || type == "subTitle") {
            s.role = PlaceholderRole::Body;
        } else if (type == "title" || type == "ctrTitle") {
            s.role = PlaceholderRole::Title;
        }
    }

    const xml::Element* layout_ph = nullptr;
    const xml::Element* master_ph = nullptr;
    if (ph && ctx.layout) layout_ph = find_placeholder(ctx.layout->xml, *ph, true);
    if (ph && ctx.master) {
        const xml::Element* key = layout_ph ? placeholder_of(*layout_ph) : nullptr;
        master_ph = find_placeholder(*ctx.master, key ? *key : *ph, false);
    }
    // A shape that is no placeholder takes the presentation's default text style, as office
    // programs draw text boxes (the master's style for other text in a deck without one);
    // placeholders their role's style of the master.
    const xml::Element* master_style = ph ? nullptr : ctx.default_style;
    if (ctx.master && !master_style) {
        if (const xml::Element* styles = ctx.master->child("txStyles")) {
            master_style = styles->child(s.role == PlaceholderRole::Title  ? "titleStyle"
                                         : s.role == PlaceholderRole::Body ? "bodyStyle"
                                                                           : "otherStyle");
        }
    }

    std::optional<Frame> frame = own_frame(sp);
    if (!frame && ph) {
        if (layout_ph) frame = own_frame(*layout_ph);
        if (!frame && master_ph) frame = own_frame(*master_ph);
    }
    s.frame = mapped(frame, transform);

    if (body) s.paragraphs = body_paragraphs(*body, palette);
    const std::uint8_t level = s.paragraphs.empty() ? 0 : s.paragraphs.front().level;

    // Inherited list styles in order of precedence: own, layout, master placeholder, master.
    std::vector<const xml::Element*> styles;
    styles.push_back(body ? body->child("lstStyle") : nullptr);
    if (ph) {
        styles.push_back(list_style_of(layout_ph));
        styles.push_back(list_style_of(master_ph));
    }
    styles.push_back(master_style);

    if (body) {
        // Without a face of their own, titles are set in the theme's heading face, the rest in its body face.
        const std::string& theme_face = s.role == PlaceholderRole::Title ? palette.major_font : palette.minor_font;
        show_paragraphs(*body, styles, palette,
                        theme_face.empty() ? std::nullopt : std::optional(document::Symbol::intern(theme_face)), s.paragraphs);
    }

    if (body) s.size = stated_size(*body);
    for (const xml::Element* ls : styles) {
        if (s.size) break;
        if (ls) s.size = list_size(*ls, level);
    }

    std::optional<std::string> algn;
    if (body) {
        if (const xml::Element* p = body->child("p")) {
            if (const xml::Element* ppr = p->child("pPr")) {
                if (auto a = ppr->attr("algn")) algn = std::string(*a);
            }
        }
    }
    for (const xml::Element* ls : styles) {
        if (algn) break;
        if (ls) algn = list_align(*ls, level);
    }
    if (algn == "ctr") {
        s.align = TextAlign::Center;
    } else if (algn == "r") {
        s.align = TextAlign::Right;
    }

    std::optional<std::string_view> anchor;
    if (body) {
        if (const xml::Element* pr = body->child("bodyPr")) {
            anchor = pr->attr("anchor");
            if (const xml::Element* fit = pr->child("normAutofit")) {
                // A scale of 0 would draw nothing: the text stays readable.
                if (auto scale = fraction(fit->attr("fontScale")); scale && *scale > 0) s.font_scale = *scale;
                if (auto reduction = fraction(fit->attr("lnSpcReduction")); reduction && *reduction < 1) s.spacing_reduction = *reduction;
            }
        }
    }
    if (!anchor && ph) anchor = anchor_of(layout_ph);
    if (!anchor && ph) anchor = anchor_of(master_ph);
    if (anchor == "ctr") {
        s.anchor = TextAnchor::Middle;
    } else if (anchor == "b") {
        s.anchor = TextAnchor::Bottom;
    }

    color::Fill fill = sppr ? palette.fill(*sppr) : color::Fill{};
    s.fill = fill.state == color::Fill::State::Unspecified ? style_color(sp, "fillRef", palette) : fill.color();
    if (const xml::Element* grad = sppr ? sppr->child("gradFill") : nullptr; grad && s.fill) s.fill_gradient = linear_gradient(*grad, palette);
    // A translucent box over text must not hide it.
    if (const xml::Element* solid = sppr ? sppr->child("solidFill") : nullptr) {
        for (const xml::Element& c : solid->elements()) {
            if (const xml::Element* alpha = c.child("alpha")) {
                if (auto a = fraction(alpha->attr("val"))) s.fill_opacity = *a;
            }
            break;
        }
    }
    const xml::Element* ln = sppr ? sppr->child("ln") : nullptr;
    color::Fill line = ln ? palette.fill(*ln) : color::Fill{};
    s.line = line.state == color::Fill::State::Unspecified ? style_color(sp, "lnRef", palette) : line.color();
    // The schema's widest line, 1584 points.
    if (ln && ln->attr("w")) {
        if (auto w = parse_u32(ln->attr("w").value_or("")); w && *w > 0 && *w <= 20116800) s.line_width = std::int64_t(*w);
    }
    s.color = style_color(sp, "fontRef", palette);
    // Else the colour its list styles give, the master's title and body styles among them:
    // light text of a dark master would otherwise be drawn dark.
    for (const xml::Element* ls : styles) {
        if (s.color) break;
        const xml::Element* props = ls ? level_properties(*ls, level) : nullptr;
        if (const xml::Element* def = props ? props->child("defRPr") : nullptr) s.color = palette.fill(*def).color();
    }
    s.geometry = edit::geometry_of(sp);
    if (s.geometry == edit::Geometry::Other && sppr && frame) {
        s.outline = outline_of(*sppr, frame->cx, frame->cy);
        const xml::Element* xfrm = sppr->child("xfrm");
        auto on = [&](std::string_view name) {
            auto v = xfrm ? xfrm->attr(name) : std::nullopt;
            return v == "1" || v == "true";
        };
        const bool flip_x = on("flipH"), flip_y = on("flipV");
        for (Figure& f : s.outline) {
            for (auto& [x, y] : f.points) {
                if (flip_x) x = 1 - x;
                if (flip_y) y = 1 - y;
            }
            f.points.shrink_to_fit();
        }
    }
    s.path = path;
    return s;
}

namespace {

// The place of the next entry of the walk: how many it made before.
std::uint32_t placed(const ViewLists& out) {
    return static_cast<std::uint32_t>(out.shapes.size() + out.objects.size() + out.tables.size());
}

// "hidden" of the "cNvPr" in the element's first "nv…Pr" child.
bool is_hidden(const xml::Element& e) {
    for (const xml::Element& c : e.elements()) {
        if (const xml::Element* c_nv = c.child("cNvPr")) {
            auto v = c_nv->attr("hidden");
            return v == "1" || v == "true";
        }
    }
    return false;
}

}  // namespace

void walk(const xml::Element& tree, std::vector<std::size_t>& path, const GroupTransform& transform,
          const ViewContext& ctx, const opc::Relationships& rels, ViewLists& out) {
    const bool top = path.empty();
    std::optional<xml::Element> read;  // a raw child (a compact slide's shape), read alone
    for (std::size_t node = 0; node < tree.children.size(); ++node) {
        const xml::Element* e = tree.children[node].as_element();
        if (!e && tree.children[node].is_raw()) {
            read = element_of_raw(tree.children[node], ctx.raw);
            e = read ? &*read : nullptr;
        }
        if (!e) continue;
        path.push_back(node);
        std::optional<edit::SlideItem> item;
        const std::size_t shapes_before = out.shapes.size(), objects_before = out.objects.size(),
                          tables_before = out.tables.size();
        if (e->is("sp")) {
            if (auto shape = text_shape(*e, path, transform, ctx)) {
                shape->order = placed(out);
                item = edit::SlideItem{shape->frame, edit::ItemKind::Text, ObjectKind::Other, out.shapes.size(), node};
                out.shapes.push_back(std::move(*shape));
            }
        } else if (e->is("pic")) {
            auto frame = own_frame(*e);
            if (!frame) frame = placeholder_frame(*e, ctx);
            SlideObject o{mapped(frame, transform), std::nullopt, ObjectKind::Picture, false, placed(out), std::nullopt};
            if (const xml::Element* blip = e->find("blip")) {
                if (auto embed = blip->attr("embed")) o.image = rels.target(*embed);
            }
            item = edit::SlideItem{o.frame, edit::ItemKind::Object, o.kind, 0, node};
            out.objects.push_back(std::move(o));
        } else if (e->is("graphicFrame")) {
            auto own = graphic_frame(*e);
            if (!own) own = placeholder_frame(*e, ctx);
            auto frame = mapped(own, transform);
            if (const xml::Element* tbl = e->find("tbl")) {
                item = edit::SlideItem{frame, edit::ItemKind::Table, ObjectKind::Other, out.tables.size(), node};
                const std::uint32_t place = placed(out);
                out.tables.push_back(
                    table::read_table(*tbl, frame, *ctx.palette, path, transform.scale_x, transform.scale_y));
                out.tables.back().order = place;
            } else {
                SlideObject o{frame, std::nullopt, graphic_kind(*e), false, placed(out), std::nullopt};
                if (o.kind == ObjectKind::Chart) {
                    const xml::Element* ref = e->find("chart");
                    if (auto id = ref ? ref->attr("id") : std::nullopt) o.chart = rels.target(*id);
                }
                // An embedded object shows its preview picture: its own, else the one its
                // slide's drawing gives the object's shape.
                if (o.kind == ObjectKind::Embedded) {
                    const xml::Element* blip = e->find("blip");
                    if (auto embed = blip ? blip->attr("embed") : std::nullopt) o.image = rels.target(*embed);
                    const xml::Element* ole = e->find("oleObj");
                    if (auto spid = ole ? ole->attr("spid") : std::nullopt; !o.image && spid && !spid->empty())
                        out.ole_shapes.emplace_back(out.objects.size(), std::string(*spid));
                }
                item = edit::SlideItem{o.frame, edit::ItemKind::Object, o.kind, 0, node};
                out.objects.push_back(std::move(o));
            }
        } else if (e->is("cxnSp") && e->child("spPr")) {
            // A connector is drawn as its outline, the line it draws; it holds no text to edit.
            if (auto shape = text_shape(*e, path, transform, ctx)) {
                shape->order = placed(out);
                item = edit::SlideItem{shape->frame, edit::ItemKind::Object, ObjectKind::Other, 0, node};
                out.shapes.push_back(std::move(*shape));
            }
        } else if (e->is("cxnSp") || e->is("contentPart")) {
            SlideObject o{mapped(own_frame(*e), transform), std::nullopt, ObjectKind::Other, false, placed(out), std::nullopt};
            item = edit::SlideItem{o.frame, edit::ItemKind::Object, o.kind, 0, node};
            out.objects.push_back(std::move(o));
        } else if (e->is("grpSp")) {
            // Recursion depth is bounded by the XML parser's nesting cap.
            walk(*e, path, child_transform(*e, transform), ctx, rels, out);
            item = edit::SlideItem{own_frame(*e), edit::ItemKind::Group, ObjectKind::Other, 0, node};
        }
        // A hidden shape, or everything in a hidden group, stays in the view (its text is the
        // deck's) but is not drawn.
        if (is_hidden(*e)) {
            for (std::size_t i = shapes_before; i < out.shapes.size(); ++i) out.shapes[i].hidden = true;
            for (std::size_t i = objects_before; i < out.objects.size(); ++i) out.objects[i].hidden = true;
            for (std::size_t i = tables_before; i < out.tables.size(); ++i) out.tables[i].hidden = true;
        }
        if (top && item) out.items.push_back(*item);
        path.pop_back();
    }
}

namespace {

void compact(std::vector<TextParagraph>& paragraphs) {
    for (TextParagraph& p : paragraphs) p.runs.shrink_to_fit();
    paragraphs.shrink_to_fit();
}

// A list sized once from the shape tree (view_of) has a few places to spare at most: copying
// it to fit would hold it twice for no gain.
template <class T>
void fit(std::vector<T>& list) {
    if (list.capacity() - list.size() > list.size() / 64) list.shrink_to_fit();
}

}  // namespace

// A deck holds every slide's view: the lists are given about the room they fill, not the
// room their growth by doubling left.
void compact(Slide& view) {
    for (TextShape& s : view.shapes) {
        compact(s.paragraphs);
        s.path.shrink_to_fit();
    }
    for (SlideTable& t : view.tables) {
        for (TableRow& r : t.rows) {
            for (TableCell& c : r.cells) compact(c.paragraphs);
            r.cells.shrink_to_fit();
        }
        t.rows.shrink_to_fit();
        t.columns.shrink_to_fit();
        t.path.shrink_to_fit();
    }
    fit(view.shapes);
    fit(view.objects);
    fit(view.tables);
    fit(view.items);
}

Slide Presentation::view(std::size_t index) {
    const SlideEntry& entry = slides.at(index);
    std::optional<xml::Element> slide_read, notes_read;
    const xml::Element* root = entry.xml ? &*entry.xml : nullptr;
    // A compact slide is viewed from its part held deflated, read a piece at a time (or from
    // its part's bytes when it is not cut so), which nothing keeps after.
    HeldChildren held;
    if (!root) {
        if (auto r = read_slide(package, entry.part, &held); r && *r) root = &slide_read.emplace(std::move(**r));
    }
    const xml::Element* notes_root = nullptr;
    if (entry.notes) {
        notes_root = entry.notes->xml ? &*entry.notes->xml : nullptr;
        if (!notes_root) {
            if (auto r = read_xml(package, entry.notes->part); r && *r) notes_root = &notes_read.emplace(std::move(**r));
        }
    }
    // Relationships that no longer read give a view without pictures or layout.
    auto rels = relationships_copy(entry);
    RawReader raw(held);
    const opc::Relationships& r = rels ? *rels : opc::Relationships::empty(entry.part);
    Slide shown = view_of(entry, r, root, notes_root, entry.xml ? nullptr : &raw);
    find_previews(shown, r);
    return shown;
}

Slide Presentation::view_of(const SlideEntry& entry, const opc::Relationships& rels, const xml::Element* root,
                            const xml::Element* notes_root, RawReader* raw) const {
    static const xml::Element kNone;
    const xml::Element& slide = root ? *root : kNone;
    const SlideInputs in = inputs_of(entry, rels);
    const LayoutEntry* layout = in.layout;
    const xml::Element* master = in.master;
    // Then the slide's own map over its layout's.
    const Palette palette = in.palette.overridden(slide);
    Slide view;
    if (const xml::Element* tree = shape_tree(slide)) {
        ViewLists lists;
        // Mostly one item a child, most of them text: sized once, the lists of a slide of many
        // shapes would otherwise hold up to twice their room, and more while they are copied to
        // the room they fill (compact).
        const auto children = static_cast<std::size_t>(std::count_if(
            tree->children.begin(), tree->children.end(), [](const xml::Node& n) { return !n.is_text(); }));
        lists.shapes.reserve(children);
        lists.items.reserve(children);
        std::vector<std::size_t> path;
        RawReader held(entry.held);
        walk(*tree, path, GroupTransform{}, ViewContext{&palette, layout, master, raw ? raw : &held, main_tree().child("defaultTextStyle")}, rels, lists);
        view.shapes = std::move(lists.shapes);
        view.objects = std::move(lists.objects);
        view.tables = std::move(lists.tables);
        view.items = std::move(lists.items);
        view.ole_shapes = std::move(lists.ole_shapes);
    }
    view.part = entry.part;
    view.id = entry.id;
    if (layout) {
        view.layout = layout->name;
        view.layout_part = layout->part;
    }
    view.master_shapes = slide.attr("showMasterSp") != "0" && slide.attr("showMasterSp") != "false";
    // The first of slide, layout and master that has a background gives it.
    const std::pair<const xml::Element*, const opc::Relationships*> sources[] = {
        {root, &rels},
        {layout ? &layout->xml : nullptr, layout ? &layout->rels : nullptr},
        {master, layout ? rels_of_master(layout->master) : nullptr}};
    for (const auto& [root, rels] : sources) {
        if (!root) continue;
        if (auto found = background_of(*root, rels, palette)) {
            view.background = found->color;
            view.background_image = found->image;
            view.background_gradient = found->gradient;
            break;
        }
    }
    view.hidden = slide.attr("show") == "0";
    if (notes_root) view.notes = notes_text(*notes_root);
    compact(view);
    return view;
}

namespace {

// The relationship id of the picture a legacy drawing (VML) gives the shape `shape_id`: the
// "relid" of the image data inside that shape's element. Read as text: such drawings are
// often no well-formed XML.
std::optional<std::string> drawing_picture(std::string_view vml, std::string_view shape_id) {
    for (const char quote : {'"', '\''}) {
        const std::string key = std::string("id=") + quote + std::string(shape_id) + quote;
        for (std::size_t at = vml.find(key); at != std::string_view::npos; at = vml.find(key, at + 1)) {
            const std::size_t open = vml.rfind('<', at);
            if (open == std::string_view::npos) continue;
            const std::string_view tag = vml.substr(open + 1, at - open - 1);
            if (tag.find('>') != std::string_view::npos) continue;  // the key is text, not this tag's
            const std::size_t name_end = std::min(tag.find_first_of(" \t\r\n"), tag.size());
            const std::string_view name = tag.substr(0, name_end);
            const std::size_t colon = name.find(':');
            const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
            if (local != "shape") continue;
            const std::string closing = "</" + std::string(name);
            const std::size_t end = std::min(vml.find(closing, at), vml.size());
            const std::string_view body = vml.substr(at, end - at);
            for (const std::string_view attr : {"relid=", "r:id="}) {
                const std::size_t found = body.find(attr);
                if (found == std::string_view::npos || found + attr.size() >= body.size()) continue;
                const char q = body[found + attr.size()];
                if (q != '"' && q != '\'') continue;
                const std::size_t from = found + attr.size() + 1, to = body.find(q, from);
                if (to == std::string_view::npos || to == from) continue;
                return std::string(body.substr(from, to - from));
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

void Presentation::find_previews(Slide& view, const opc::Relationships& rels) {
    if (view.ole_shapes.empty()) return;
    const auto shapes = std::move(view.ole_shapes);
    view.ole_shapes = {};
    const std::optional<std::string> drawing = rels.by_kind("vmlDrawing");
    if (!drawing) return;
    auto bytes = package.read(*drawing);
    if (!bytes || !*bytes) return;
    auto drawing_rels = opc::Relationships::load(package, *drawing);
    if (!drawing_rels) return;
    for (const auto& [index, shape] : shapes) {
        if (index >= view.objects.size() || view.objects[index].image) continue;
        if (std::optional<std::string> id = drawing_picture(**bytes, shape)) view.objects[index].image = drawing_rels->target(*id);
    }
}

Presentation::SlideInputs Presentation::inputs_of(const SlideEntry& entry, const opc::Relationships& rels) const {
    SlideInputs in;
    if (auto target = rels.by_kind("slideLayout")) {
        for (const LayoutEntry& l : layout_entries) {
            if (l.part == *target) {
                in.layout = &l;
                break;
            }
        }
    }
    if (in.layout) {
        if (auto it = masters.find(in.layout->master); it != masters.end()) in.master = &it->second;
    }
    in.palette = palette_of(entry);
    return in;
}

std::string notes_text(const xml::Element& notes_root) {
    std::string out;
    if (const xml::Element* body = notes_body(notes_root)) {
        auto texts = body_text(*body);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) out.push_back('\n');
            out += texts[i];
        }
    }
    return out;
}

const opc::Relationships* Presentation::rels_of_master(std::string_view master) const {
    auto it = master_rels.find(master);
    return it == master_rels.end() ? nullptr : &it->second;
}

void Presentation::build_backdrops() {
    backdrops.clear();
    for (const LayoutEntry& layout : layout_entries) {
        ViewLists lists;
        // The layout's own shapes lie over the master's.
        std::uint32_t base = 0;
        auto palette_it = palettes.find(layout.master);
        const Palette palette = palette_it == palettes.end() ? Palette{} : palette_it->second.overridden(layout.xml);
        auto own = [&](const xml::Element& root, const opc::Relationships& rels) {
            const xml::Element* tree = shape_tree(root);
            if (!tree) return;
            ViewLists found;
            std::vector<std::size_t> path;
            walk(*tree, path, GroupTransform{}, ViewContext{&palette, nullptr, nullptr, nullptr, main_tree().child("defaultTextStyle")}, rels, found);
            // Placeholders are the slides' to fill: their prompts are never drawn.
            for (TextShape& shape : found.shapes) {
                shape.order += base;
                if (!shape.placeholder && !shape.hidden) lists.shapes.push_back(std::move(shape));
            }
            for (SlideObject& object : found.objects) {
                object.order += base;
                if (!object.hidden) lists.objects.push_back(std::move(object));
            }
            for (SlideTable& table : found.tables) {
                table.order += base;
                if (!table.hidden) lists.tables.push_back(std::move(table));
            }
            base += placed(found);
        };
        const bool master_shown = layout.xml.attr("showMasterSp") != "0" && layout.xml.attr("showMasterSp") != "false";
        if (master_shown) {
            auto master = masters.find(layout.master);
            const opc::Relationships* rels = rels_of_master(layout.master);
            if (master != masters.end() && rels) own(master->second, *rels);
        }
        own(layout.xml, layout.rels);
        backdrops.insert_or_assign(layout.part, std::move(lists));
    }
}

const ViewLists* Presentation::backdrop(const Slide& slide) const {
    if (!slide.master_shapes) return nullptr;
    auto it = backdrops.find(slide.layout_part);
    return it == backdrops.end() ? nullptr : &it->second;
}

Palette Presentation::palette_of(const SlideEntry& slide) const {
    if (!slide.layout_part.empty()) {
        for (const LayoutEntry& l : layout_entries) {
            if (l.part != slide.layout_part) continue;
            // The layout's own colour map over its master's: a dark layout of a light master.
            if (auto it = palettes.find(l.master); it != palettes.end()) return it->second.overridden(l.xml);
            break;
        }
    }
    // Unmatched: the first master's palette, in the order the presentation lists masters.
    for (const std::string& m : master_order) {
        if (auto it = palettes.find(m); it != palettes.end()) return it->second;
    }
    return {};
}

Palette Presentation::palette(std::size_t index) const {
    if (index >= slides.size()) return {};
    return palette_of(slides[index]);
}

std::tuple<std::string, std::string, std::string> Presentation::prefixes(std::size_t index) {
    // A slide that cannot be read gives the usual prefixes: the edit asking fails on its tree.
    auto held = tree(index);
    if (!held) return {"p", "a", "r"};
    xml::Element& root = **held;
    std::string p(prefix_of(root.name));
    std::string a;
    for (const auto& [name, value] : root.attrs) {
        if (name.starts_with("xmlns:") && value == kDrawingNs) {
            a = name.substr(6);
            break;
        }
    }
    if (a.empty()) {
        xml::ensure_namespace(root, "a", kDrawingNs);
        a = "a";
    }
    std::string r;
    if (auto found = r_prefix(root)) {
        r = std::move(*found);
    } else {
        xml::ensure_namespace(root, "r", kRelationshipsNs);
        r = "r";
    }
    return {p, a, r};
}

std::string Presentation::ensure_r_prefix() {
    if (auto found = r_prefix(main)) return *found;
    xml::ensure_namespace(main, "r", kRelationshipsNs);
    return "r";
}

bool Presentation::view_in_place(std::size_t index, std::size_t node, const opc::Relationships& rels) {
    Slide& v = views.at(index);
    const SlideEntry& entry = slides[index];
    const xml::Element* tree = entry.xml ? shape_tree(*entry.xml) : nullptr;
    const xml::Element* e = tree && node < tree->children.size() ? tree->children[node].as_element() : nullptr;
    if (!e || !e->is("sp")) return false;
    auto item = std::find_if(v.items.begin(), v.items.end(), [&](const edit::SlideItem& i) { return i.node == node; });
    if (item == v.items.end() || item->kind != edit::ItemKind::Text || item->index >= v.shapes.size()) return false;
    // The walk of a tree gives each child's shapes and item from that child and the context
    // alone: walked as the only child of a shape tree, it gives the same, but for its place.
    const SlideInputs in = inputs_of(entry, rels);
    xml::Element holder;
    holder.children.emplace_back(*e);
    ViewLists lists;
    std::vector<std::size_t> path;
    const Palette palette = in.palette.overridden(*entry.xml);
    walk(holder, path, GroupTransform{}, ViewContext{&palette, in.layout, in.master, nullptr, main_tree().child("defaultTextStyle")}, rels, lists);
    if (lists.shapes.size() != 1 || lists.items.size() != 1 || !lists.objects.empty() || !lists.tables.empty() ||
        lists.items[0].kind != edit::ItemKind::Text) {
        return false;
    }
    TextShape& shape = lists.shapes[0];
    shape.path = {node};
    shape.order = v.shapes[item->index].order;
    compact(shape.paragraphs);
    edit::SlideItem fresh = lists.items[0];
    fresh.index = item->index;
    fresh.node = node;
    v.shapes[item->index] = std::move(shape);
    *item = fresh;
    return true;
}

void Presentation::touch(std::size_t index, std::optional<std::size_t> node) {
    // A changed slide is written from its tree, so it holds one (edits have taken it already).
    if (!tree(index)) return;
    SlideEntry& entry = slides[index];
    entry.changed = true;
    // The notes are not read again for an edit of the slide, unless they are being edited.
    const bool notes_held = entry.notes && entry.notes->xml;
    auto rels = relationships_copy(entry);
    const opc::Relationships& r = rels ? *rels : opc::Relationships::empty(entry.part);
    // On a compact slide, an edit of one text shape in its place views that shape alone.
    if (node && !entry.held.empty() && view_in_place(index, *node, r)) {
        if (notes_held) views.at(index).notes = notes_text(*entry.notes->xml);
        return;
    }
    // The old view goes first: a slide of many shapes then never holds two.
    std::string notes = std::move(views.at(index).notes);
    views.at(index) = Slide();
    views.at(index) = view_of(entry, r, &*entry.xml, notes_held ? &*entry.notes->xml : nullptr);
    find_previews(views.at(index), r);
    if (!notes_held && entry.notes) views.at(index).notes = std::move(notes);
}

}  // namespace ovisto::presentation
