// The styles part writer: the text as read with the appended entries, counts and missing
// collections spliced in.
#include <algorithm>

#include <fmt/format.h>

#include "core/workbook/style.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::style {

namespace {

// Schema order of the root's children; a missing collection goes before the first child of
// a higher rank.
std::optional<int> schema_rank(std::string_view name) {
    // The position in this list is the rank, so the names must stay in schema order.
    static constexpr std::string_view kOrder[] = {"numFmts", "fonts",      "fills", "borders", "cellStyleXfs", "cellXfs",
                                                  "cellStyles", "dxfs", "tableStyles", "colors", "extLst"};
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        if (kOrder[i] == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

// The count attribute of a start tag, read as the walker reads the tag alone.
std::optional<std::string> count_of(std::string_view tag) {
    while (tag.ends_with('>') || tag.ends_with('/')) tag.remove_suffix(1);
    std::optional<std::string> out;
    // The end of the tag has been cut off and "/>" is put back, so the walker gets one complete
    // element whichever way the tag closed.
    bool seen = false;
    (void)scan::walk(fmt::format("{}/>", tag), [&](const scan::TagEvent& e) {
        if (seen || e.is_end) return;
        seen = true;
        if (auto v = scan::attr(e.tag, "count")) out = std::string(*v);
    });
    return out;
}

struct Pending {
    std::size_t offset;
    int rank;
    std::string text;
};

}  // namespace

Result<std::string> Styles::to_bytes() const {
    std::vector<patch::Replacement> out;
    std::vector<Pending> pending;
    for (std::size_t k = 0; k < kKinds; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const Collection& c = collections[k];
        const std::string_view name = kind_name(kind);
        std::string added;
        std::size_t appended = 0;
        // Added number formats are kept as ids and codes, so their elements are built here with
        // the code escaped. The other kinds already hold finished XML.
        if (kind == Kind::NumFmts) {
            for (const auto& [id, code] : added_number_formats) {
                added += fmt::format("<{}numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", prefix, id, xmltext::attribute(code));
            }
            appended = added_number_formats.size();
        } else {
            for (const auto& t : c.added) added += t;
            appended = c.added.size();
        }
        // A collection that gained nothing is left alone, its count included.
        if (added.empty()) continue;
        const std::string count = std::to_string(c.ranges.size() + appended);
        if (c.open_tag) {
            std::string_view tag = std::string_view(source).substr(c.open_tag->start, c.open_tag->end - c.open_tag->start);
            std::vector<patch::AttributeEdit> edits;
            // The count is updated where the tag has one and not introduced where it has none: 3
            // entries read and 2 appended give "5".
            if (count_of(tag)) edits.push_back({"count", count});
            auto rebuilt = patch::rebuild_tag(tag, edits, false);
            if (!rebuilt) return Unexpected(rebuilt.error());
            // A self-closing collection has no inside to insert into, so one replacement supplies
            // the start tag, the entries and an end tag. Otherwise the tag and the entries are two
            // replacements, the second of zero length.
            if (c.self_closing) {
                out.push_back({c.open_tag->start, c.open_tag->end,
                               fmt::format("{}{}</{}{}>", *rebuilt, added, prefix, name)});
            } else {
                out.push_back({c.open_tag->start, c.open_tag->end, std::move(*rebuilt)});
                out.push_back({c.insert_at, c.insert_at, std::move(added)});
            }
            continue;
        }
        // The dereference is unchecked, so the name of each kind must be in the list of
        // schema_rank.
        const int rank = *schema_rank(name);
        // Stays at root_end when no later section exists. Sections with unknown names are passed
        // over: with fonts and borders present, missing fills (rank 2) go right before borders
        // (rank 3).
        std::size_t offset = root_end;
        for (const auto& [section, at] : sections) {
            auto r = schema_rank(section);
            if (r && *r > rank) {
                offset = at;
                break;
            }
        }
        pending.push_back({offset, rank,
                           fmt::format("<{}{} count=\"{}\">{}</{}{}>", prefix, name, count, added, prefix, name)});
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.rank < b.rank;
    });
    // Collections that share an offset become one insertion in rank order. If numFmts and fonts
    // are both missing before fills, the joined text has numFmts first.
    for (std::size_t i = 0; i < pending.size();) {
        std::string joined;
        std::size_t j = i;
        for (; j < pending.size() && pending[j].offset == pending[i].offset; ++j) joined += pending[j].text;
        out.push_back({pending[i].offset, pending[i].offset, std::move(joined)});
        i = j;
    }
    return patch::splice(source, std::move(out));
}

}  // namespace ovisto::workbook::style
