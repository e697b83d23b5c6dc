// Readers of the package-level parts: content types, relationships, shared strings and the
// workbook part.
#include "core/workbook/scan.hpp"

#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::scan {

namespace {

// Copies, because a tag's views last only while the visitor runs. An absent attribute and an empty
// one both end up as an empty string.
std::string owned(std::optional<std::string_view> v) { return v ? std::string(*v) : std::string(); }

// Remembers an entry element written with an end tag, so its whole extent is known.
struct OpenEntry {
    // An index rather than a pointer, since the caller's vector may reallocate as entries are
    // added. One entry is remembered at a time.
    std::optional<std::size_t> index;
    std::size_t depth = 0;

    void start(const TagEvent& e, std::size_t at) {
        // A self-closing entry has no end tag to wait for, so its `element_end` stays at the `end`
        // it was given on creation.
        if (!e.is_empty) index = at, depth = e.depth;
    }
    // The entry this end tag closes, if any.
    std::optional<std::size_t> close(const TagEvent& e, std::string_view name) {
        // The depth must match as well as the name, so an element of the same name nested deeper
        // does not close the entry.
        if (!index || e.depth != depth || e.name != name) return std::nullopt;
        auto at = index;
        index.reset();
        return at;
    }
};

}  // namespace

Result<TypesXml> content_types(std::string_view bytes) {
    TypesXml out;
    OpenEntry open;
    auto ok = walk(bytes, [&](const TagEvent& e) {
        if (e.is_end) {
            // Stays unset when the root has no end tag.
            if (e.depth == 0) out.root_close = e.start;
            if (auto at = open.close(e, "Override")) out.overrides[*at].element_end = e.end;
            return;
        }
        if (e.depth == 0) {
            out.prefix = prefix_of(e.tag);
            return;
        }
        if (e.tag.local() != "Override") return;
        auto name = attr(e.tag, "PartName");
        // An Override without a PartName is left out altogether, and its end tag then finds
        // nothing to close.
        if (!name) return;
        // The last field, `element_end`, starts equal to `end` and moves only if an end tag
        // follows.
        out.overrides.push_back({std::string(*name), e.start, e.end, e.end});
        open.start(e, out.overrides.size() - 1);
    });
    if (!ok) return Unexpected(ok.error());
    return out;
}

Result<RelsXml> relationships(std::string_view bytes) {
    RelsXml out;
    OpenEntry open;
    auto ok = walk(bytes, [&](const TagEvent& e) {
        if (e.is_end) {
            if (e.depth == 0) out.root_close = e.start;
            if (auto at = open.close(e, "Relationship")) out.entries[*at].element_end = e.end;
            return;
        }
        if (e.depth == 0) {
            out.prefix = prefix_of(e.tag);
            return;
        }
        if (e.tag.local() != "Relationship") return;
        // Unlike an Override without its name, a relationship lacking attributes is still
        // recorded, with empty strings in their place.
        RelEntry r;
        r.id = owned(attr(e.tag, "Id"));
        r.rel_type = owned(attr(e.tag, "Type"));
        r.target = owned(attr(e.tag, "Target"));
        // Exact match: a missing TargetMode or any other spelling counts as internal.
        r.external = attr(e.tag, "TargetMode") == std::optional<std::string_view>("External");
        r.start = e.start;
        r.end = r.element_end = e.end;
        out.entries.push_back(std::move(r));
        open.start(e, out.entries.size() - 1);
    });
    if (!ok) return Unexpected(ok.error());
    return out;
}

namespace {

// One reading of the shared strings, by the quick walk (none when it gave up) or the general one.
std::optional<Result<SharedXml>> read_shared(std::string_view bytes, bool quick) {
    // All state is local to one call, so whatever a quick walk delivered before giving up is
    // discarded with it. The outer optional says the quick walk gave up; the inner Result carries
    // the general walk's error.
    SharedXml out;
    // Stands in when the root has no end tag.
    out.root_close = bytes.size();
    struct Item {
        std::string text;
        bool plain = true;
    };
    std::optional<Item> item;
    // Number of rPh elements open; text inside them is not part of the item.
    std::size_t phonetic = 0;
    std::optional<std::size_t> text_start;
    auto visit = [&](const TagEvent& e) {
        if (e.depth == 0) {
            if (e.is_end) {
                out.root_close = e.start;
            } else {
                out.prefix = prefix_of(e.tag);
                out.root_open = {e.start, e.end};
                out.root_empty = e.is_empty;
            }
            return;
        }
        if (!e.is_end) {
            std::string_view local = e.tag.local();
            if (local == "si") {
                if (e.is_empty) {
                    // Even an empty item takes a position, or the numbers of later strings would
                    // shift. This form is not entered in `index`.
                    out.strings.emplace_back();
                } else {
                    item = Item{};
                }
            } else if (local == "r") {
                // An item with runs keeps its joined text in `strings` but stays out of `index`,
                // so a lookup by text never lands on it.
                if (item) item->plain = false;
            } else if (local == "rPh") {
                if (!e.is_empty) ++phonetic;
            } else if (local == "t") {
                if (!e.is_empty && phonetic == 0) text_start = e.end;
            }
            return;
        }
        if (e.name == "t") {
            auto at = text_start;
            text_start.reset();
            // Events carry tags only, so the text is cut from the part between them: a start tag
            // ending at 13 and an end tag at 18 give the five bytes from 13. Several t elements in
            // one item are joined.
            if (at && item && e.start >= *at) item->text += xmltext::raw_text(bytes.substr(*at, e.start - *at));
        } else if (e.name == "rPh") {
            if (phonetic > 0) --phonetic;
        } else if (e.name == "si") {
            if (!item) return;
            std::string text = xmltext::decode(item->text);
            // Must run before the push, while `strings.size()` is still this item's position and
            // `text` is not yet moved from. For the plain items a, b, a the index keeps a at 0,
            // while `strings` holds three entries.
            if (item->plain) out.index.try_emplace(text, out.strings.size());
            out.strings.push_back(std::move(text));
            item.reset();
        }
    };
    if (quick) {
        if (!quick_walk_with(bytes, visit)) return std::nullopt;
        return out;
    }
    auto ok = walk_with(bytes, visit);
    if (!ok) return Unexpected(ok.error());
    return out;
}

}  // namespace

Result<SharedXml> shared_strings(std::string_view bytes) {
    if (auto quick = read_shared(bytes, true)) return std::move(*quick);
    // Safe to dereference unchecked: with `quick` false the reader returns a Result on every path,
    // be it the strings or an error.
    return std::move(*read_shared(bytes, false));
}

namespace {
// An xsd:boolean attribute.
bool truthy(std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true"); }
}  // namespace

// `calc_pr_at` is a moving position: it starts just after the root's start tag and advances past
// sheets, definedNames, functionGroups and externalReferences as each is met, so it ends after the
// last of them in document order.
Result<WorkbookXml> workbook(std::string_view bytes) {
    WorkbookXml out;
    OpenEntry open;
    auto ok = walk(bytes, [&](const TagEvent& e) {
        if (e.is_end) {
            if (e.depth == 2) {
                if (auto at = open.close(e, "sheet")) out.sheets[*at].element_end = e.end;
            } else if (e.depth == 1) {
                if (e.name == "sheets") {
                    out.sheets_close = e.start;
                    out.calc_pr_at = e.end;
                } else if (e.name == "definedNames" || e.name == "functionGroups" || e.name == "externalReferences") {
                    out.calc_pr_at = e.end;
                }
            }
            return;
        }
        if (e.depth == 0) {
            out.prefix = prefix_of(e.tag);
            out.calc_pr_at = e.end;
            return;
        }
        std::string_view local = e.tag.local();
        if (e.depth == 2 && local == "sheet") {
            auto id = prefixed_attr(e.tag);
            // The prefix comes from the first sheet that has such an attribute; later sheets do
            // not change it.
            if (!out.rel_prefix && id) out.rel_prefix = id->first;
            SheetEntry s;
            s.name = owned(attr(e.tag, "name"));
            // A missing or unreadable sheetId reads as 0.
            s.sheet_id = number_u32(attr(e.tag, "sheetId")).value_or(0);
            s.rel_id = id ? std::string(id->second) : std::string();
            auto state = attr(e.tag, "state");
            // Any state but "visible" hides the sheet, so "hidden" and "veryHidden" are not told
            // apart; no state means visible.
            s.hidden = state && *state != "visible";
            s.start = e.start;
            s.end = s.element_end = e.end;
            out.sheets.push_back(std::move(s));
            open.start(e, out.sheets.size() - 1);
        } else if (e.depth == 1) {
            if (local == "calcPr") {
                // Covers the start tag alone, not an end tag if one follows. A repeated calcPr
                // replaces the earlier one.
                out.calc_pr = Span{e.start, e.end};
                out.full_calc_on_load = truthy(attr(e.tag, "fullCalcOnLoad"));
            } else if (local == "workbookPr") {
                out.date1904 = truthy(attr(e.tag, "date1904"));
            } else if (e.is_empty && (local == "sheets" || local == "definedNames" || local == "functionGroups" ||
                                      local == "externalReferences")) {
                // The self-closing forms bring no end event, so the position moves here. For an
                // empty sheets element `sheets_close` stays unset.
                out.calc_pr_at = e.end;
            }
        }
    });
    if (!ok) return Unexpected(ok.error());
    return out;
}

}  // namespace ovisto::workbook::scan
