// Cell-format derivation: a copy of the cell's cellXfs entry changed by one edit and interned,
// with the font, fill, border or number format it needs.
#include <algorithm>

#include <fmt/format.h>

#include "core/workbook/numfmt.hpp"
#include "core/workbook/style.hpp"

namespace ovisto::workbook::style {

namespace {

int font_rank(std::string_view name) {
    static constexpr std::string_view kOrder[] = {"b",  "i",     "strike", "condense", "extend",
                                                  "outline", "shadow", "u", "vertAlign", "sz",
                                                  "color", "name", "family", "charset", "scheme"};
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        if (kOrder[i] == name) return static_cast<int>(i);
    }
    // Unknown names rank after the listed ones, and the stable sort keeps them in their existing
    // order.
    return 15;
}

int xf_rank(std::string_view name) {
    if (name == "alignment") return 0;
    if (name == "protection") return 1;
    if (name == "extLst") return 2;
    return 3;
}

std::size_t id_attribute(const Fragment& f, std::string_view name) {
    // The local v owns the text that number() reads through a view. A missing or unreadable id
    // counts as 0, the first entry.
    auto v = f.attribute(name);
    return static_cast<std::size_t>(number(v ? std::optional<std::string_view>(*v) : std::nullopt).value_or(0));
}

// Writes an id and its apply flag together. The callers pass a temporary std::to_string result,
// which lasts until this call returns.
Status set(Fragment& f, std::string_view a, std::string_view av, std::string_view b, std::string_view bv) {
    const patch::AttributeEdit edits[] = {{a, av}, {b, bv}};
    return f.set_attributes(edits);
}

// The result points into f.children, so it must be used or copied before that vector changes.
const std::string* first_child(const Fragment& f, std::string_view name) {
    for (const auto& [n, t] : f.children) {
        if (n == name) return &t;
    }
    return nullptr;
}

bool side_present(const Fragment& border, std::string_view side) {
    const std::string* child = first_child(border, side);
    if (!child) return false;
    // A side that cannot be parsed counts as absent, as does one without a style.
    auto f = Fragment::parse(*child);
    if (!f) return false;
    auto st = f->attribute("style");
    return st && *st != "none";
}

}  // namespace

// With no child given the property is removed, so bold off leaves no b element at all. A new child
// goes in at the end and sorting by rank puts it in schema order: adding b to sz, name, family
// gives b, sz, name, family. The changed copy is interned and xf pointed at it, so other formats
// that use the old font are not affected.
Status Styles::edit_font(Fragment& xf, std::string_view name, std::optional<std::string> child) {
    auto font = base_fragment(Kind::Fonts, id_attribute(xf, "fontId"));
    if (!font) return Unexpected(font.error());
    font->without(name);
    if (child) font->children.emplace_back(std::string(name), std::move(*child));
    std::stable_sort(font->children.begin(), font->children.end(),
                     [](const auto& a, const auto& b) { return font_rank(a.first) < font_rank(b.first); });
    const std::size_t index = intern(Kind::Fonts, font->render());
    return set(xf, "fontId", std::to_string(index), "applyFont", "1");
}

std::uint32_t Styles::format_id(std::string_view code) {
    // Built-in codes win over the part's own, and formats already added are found again, so
    // repeating a preset does not append it twice.
    for (std::uint32_t id = 0; id <= 163; ++id) {
        if (numfmt::builtin(id) == code) return id;
    }
    for (const auto& [id, c] : number_formats) {
        if (c == code) return id;
    }
    for (const auto& [id, c] : added_number_formats) {
        if (c == code) return id;
    }
    // New ids start at 164 and go one past the highest in use: with 164 and 170 taken the next is
    // 171, and the gap stays unused. The largest 32-bit id is skipped because adding 1 would wrap
    // it to 0.
    std::uint32_t next = 164;
    for (const auto* list : {&number_formats, &added_number_formats}) {
        for (const auto& [id, c] : *list) {
            if (id != UINT32_MAX) next = std::max(next, id + 1);
        }
    }
    added_number_formats.emplace_back(next, std::string(code));
    return next;
}

Result<std::optional<std::uint32_t>> Styles::derive(std::optional<std::uint32_t> xf_index, const CellEdit& edit) {
    // A cell without a style index is treated as using entry 0. The edit works on a copy, so other
    // cells that share the entry keep their look.
    auto xf = base_fragment(Kind::CellXfs, xf_index.value_or(0));
    if (!xf) return Unexpected(xf.error());
    auto before = xf->essence();
    if (!before) return Unexpected(before.error());

    Status applied;
    switch (edit.type) {
        case CellEdit::Type::Bold:
            applied = edit_font(*xf, "b", edit.on ? std::optional<std::string>(element("b")) : std::nullopt);
            break;
        case CellEdit::Type::Italic:
            applied = edit_font(*xf, "i", edit.on ? std::optional<std::string>(element("i")) : std::nullopt);
            break;
        case CellEdit::Type::FontColor:
            applied = edit_font(*xf, "color",
                                edit.color ? std::optional<std::string>(color_element("color", *edit.color)) : std::nullopt);
            break;
        case CellEdit::Type::FillColor: {
            // Without a colour the cell points at fill 0, the none pattern in the blank workbook's
            // styles, and nothing is interned.
            std::size_t index = 0;
            if (edit.color) {
                const std::string& p = prefix;
                // In a solid pattern fgColor is the colour that fills the cell. The prefix is put
                // straight before each name, so a prefix that is not empty has to include its
                // colon.
                std::string fill = fmt::format("<{}fill><{}patternFill patternType=\"solid\">{}{}</{}patternFill></{}fill>", p,
                                               p, color_element("fgColor", *edit.color),
                                               element("bgColor", " indexed=\"64\""), p, p);
                index = intern(Kind::Fills, std::move(fill));
            }
            applied = set(*xf, "fillId", std::to_string(index), "applyFill", "1");
            break;
        }
        case CellEdit::Type::Horizontal: {
            Fragment alignment;
            if (const std::string* existing = first_child(*xf, "alignment")) {
                // Starting from the existing element keeps its other settings, such as wrapping.
                // It is parsed before without() runs because the pointer leads into the children.
                auto parsed = Fragment::parse(*existing);
                if (!parsed) return Unexpected(parsed.error());
                alignment = std::move(*parsed);
            } else {
                alignment.tag = fmt::format("<{}alignment", prefix);
                alignment.name = fmt::format("{}alignment", prefix);
            }
            // Indexed by the Align value, so the order must match the enumerators.
            static constexpr std::string_view kAlign[] = {"left", "center", "right"};
            const patch::AttributeEdit h{"horizontal", edit.align ? std::optional<std::string_view>(
                                                                        kAlign[static_cast<std::size_t>(*edit.align)])
                                                                  : std::nullopt};
            if (auto ok = alignment.set_attributes({&h, 1}); !ok) return Unexpected(ok.error());
            xf->without("alignment");
            // An alignment left with neither attributes nor children is dropped, not written as an
            // empty element.
            if (alignment.has_attributes() || !alignment.children.empty())
                xf->children.emplace_back("alignment", alignment.render());
            std::stable_sort(xf->children.begin(), xf->children.end(),
                             [](const auto& a, const auto& b) { return xf_rank(a.first) < xf_rank(b.first); });
            const patch::AttributeEdit apply{"applyAlignment", "1"};
            applied = xf->set_attributes({&apply, 1});
            break;
        }
        case CellEdit::Type::NumberFormat: {
            const std::uint32_t id = format_id(preset_code(edit.preset));
            applied = set(*xf, "numFmtId", std::to_string(id), "applyNumberFormat", "1");
            break;
        }
        case CellEdit::Type::Border: {
            auto border = base_fragment(Kind::Borders, id_attribute(*xf, "borderId"));
            if (!border) return Unexpected(border.error());
            static constexpr std::string_view kSides[] = {"left", "right", "top", "bottom"};
            const bool flags[] = {edit.sides.left, edit.sides.right, edit.sides.top, edit.sides.bottom};
            // Copying the tag keeps the border's own attributes, such as diagonalUp; the children
            // are then added in schema order.
            Fragment next;
            next.tag = border->tag;
            next.name = border->name;
            auto keep = [&](std::string_view name) {
                if (const std::string* c = first_child(*border, name)) next.children.emplace_back(std::string(name), *c);
            };
            keep("start");
            keep("end");
            for (std::size_t i = 0; i < 4; ++i) {
                const std::string_view side = kSides[i];
                const bool present = side_present(*border, side);
                // With replace the flags decide alone; otherwise sides already drawn stay too.
                // Given only a medium bottom and an edit for left, left is drawn thin either way,
                // while bottom stays medium without replace and becomes an empty element with it.
                const bool wanted = edit.replace ? flags[i] : flags[i] || present;
                std::string text;
                // A side already drawn keeps its own style and colour, so asking for it again does
                // not make it thin.
                if (wanted && present) {
                    text = *first_child(*border, side);
                } else if (wanted) {
                    text = fmt::format("<{}{} style=\"thin\">{}</{}{}>", prefix, side, element("color", " indexed=\"64\""),
                                       prefix, side);
                } else {
                    text = element(side);
                }
                next.children.emplace_back(std::string(side), std::move(text));
            }
            if (const std::string* d = first_child(*border, "diagonal")) {
                next.children.emplace_back("diagonal", *d);
            } else {
                next.children.emplace_back("diagonal", element("diagonal"));
            }
            keep("vertical");
            keep("horizontal");
            const std::size_t index = intern(Kind::Borders, next.render());
            applied = set(*xf, "borderId", std::to_string(index), "applyBorder", "1");
            break;
        }
    }
    if (!applied) return Unexpected(applied.error());

    auto after = xf->essence();
    if (!after) return Unexpected(after.error());
    // If nothing but apply flags differs, the cell keeps its index and no cellXfs entry is added,
    // as when bold is switched off and the font comes back at the same index.
    if (*after == *before) return xf_index;
    const std::size_t index = intern(Kind::CellXfs, xf->render());
    // Keeps formats level with cellXfs, one resolved format per entry. If intern found an equal
    // entry, the loop has nothing to add.
    const std::size_t count = collection(Kind::CellXfs).count();
    while (formats.size() < count) formats.push_back(resolve_index(formats.size()));
    // A missing index was read as entry 0 above, so a result of 0 leaves the cell without one.
    if (!xf_index && index == 0) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(index));
}

}  // namespace ovisto::workbook::style
