/*
 * Turns translated sheet names into a rename map and applies it to a workbook's parts as byte
 * edits, leaving the other bytes as they were. The map from decide is keyed by the lowered old
 * name, so later lookups must lower the name they read first. For one part, rewrite gathers edits
 * from its own tag walk and from the workbook patcher, all as offsets into the original bytes, and
 * splices them in one go at the end.
 */
#include "core/doc_translate/sheets.hpp"

#include "core/base/utf8.hpp"
#include "core/workbook/patch.hpp"

namespace ovisto::doc_translate::sheets {

namespace names = workbook::names;

namespace {

// Element content unescaped with its white space kept; none for a malformed or unknown
// reference or bytes that are not UTF-8.
std::optional<std::string> unescape_content(std::string_view raw) {
    if (!is_valid_utf8(raw)) return std::nullopt;
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i + 1);
        // A '&' with no ';' after it, or with nothing between the two, makes the whole value
        // undecodable.
        if (semi == std::string_view::npos || semi == i + 1) return std::nullopt;
        const std::string_view content = raw.substr(i + 1, semi - i - 1);
        std::string resolved = xml::resolve_reference(content);
        // A result longer than one byte that still begins with '&' is taken as a reference left
        // unresolved; a real "&amp;" gives the single byte '&'.
        if (resolved.size() > 1 && resolved.front() == '&' && content != "amp") return std::nullopt;
        out += resolved;
        // Resumes at the ';', which the loop then steps over: in "a&lt;b" i goes from 1 to 4, then
        // to 'b' at 5.
        i = semi;
    }
    return out;
}

}  // namespace

// Both quote characters are escaped because only the bytes between the quotes get replaced, so the
// result fits either delimiter.
void escape_attribute_into(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

Decided decide(const std::vector<std::pair<std::uint32_t, std::string>>& sheet_list,
               const std::map<std::uint32_t, std::string>& translations) {
    Decided out;
    // Names as they stand so far: renamed for sheets already handled, old for the rest.
    std::vector<std::string> current;
    current.reserve(sheet_list.size());
    for (const auto& [id, name] : sheet_list) current.push_back(name);
    for (std::size_t i = 0; i < sheet_list.size(); ++i) {
        const auto& [id, old_name] = sheet_list[i];
        auto found = translations.find(id);
        if (found == translations.end()) continue;
        // Counts each sheet that has a translation, even when its name then stays as it was.
        ++out.translated;
        std::string candidate = names::clean(found->second);
        if (candidate.empty() || candidate == old_name) continue;
        const std::string lowered = names::lower(candidate);
        bool conflict = false;
        for (std::size_t j = 0; j < current.size() && !conflict; ++j) {
            // Compared in lowered form and against sheets not yet renamed too. With sheets A and B
            // to become B and C, A keeps its name because B is still taken, then B becomes C.
            // Skipping j == i lets a change of case alone through.
            conflict = j != i && names::lower(current[j]) == lowered;
        }
        if (conflict) continue;
        current[i] = candidate;
        out.renames[names::lower(old_name)] = std::move(candidate);
    }
    return out;
}

std::vector<std::string> affected_parts(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& name : entries) {
        // Takes in subfolders of xl/, but not relationship parts, which end in ".rels".
        if ((name.size() > 3 && name.starts_with("xl/") && name.ends_with(".xml")) || name == "docProps/app.xml")
            out.push_back(name);
    }
    return out;
}

namespace {

// The escaped new value of one raw value; none when unchanged or not decodable. A plain name
// (a title in the document properties) is first looked up whole.
std::optional<std::string> renamed_value(std::string_view raw, bool plain_name, const Renames& renames) {
    auto value = unescape_content(raw);
    if (!value) return std::nullopt;
    std::optional<std::string> text;
    if (plain_name) {
        if (auto it = renames.find(names::lower(*value)); it != renames.end()) text = it->second;
    }
    // A title that is no sheet name by itself is still searched for references.
    if (!text) text = names::rename_references(*value, renames);
    if (!text) return std::nullopt;
    std::string out;
    xml::escape_text_into(*text, out);
    return out;
}

// The name of a sheet in the workbook's sheet list.
void sheet_name_edit(std::string_view part, const xml::Element& tag, const Renames& renames,
                     std::vector<markup::Edit>& edits) {
    if (tag.local != "sheet") return;
    const auto* begin = part.data();
    const auto* end = part.data() + part.size();
    for (const auto& attribute : tag.attributes()) {
        if (attribute.local != "name") continue;
        const auto* at = attribute.raw_value.data();
        // The offset is the distance from the part's first byte, so a value viewed outside the
        // part cannot become an edit.
        if (at < begin || at + attribute.raw_value.size() > end) continue;
        auto value = xml::unescape_attribute(attribute.raw_value);
        if (!value) continue;
        auto it = renames.find(names::lower(*value));
        if (it == renames.end()) continue;
        std::string replacement;
        escape_attribute_into(it->second, replacement);
        const auto start = static_cast<std::uint64_t>(at - begin);
        edits.push_back({start, start + attribute.raw_value.size(), std::move(replacement)});
    }
}

}  // namespace

Result<std::optional<std::string>> rewrite(std::string_view part, const Renames& renames) {
    xml::Reader reader(part);
    std::vector<markup::Edit> edits;
    bool titles = false;
    std::size_t content_start = 0;
    for (;;) {
        auto event = reader.next();
        if (!event) return Unexpected(event.error());
        if (!*event) break;
        const xml::Event& e = **event;
        switch (e.kind) {
            case xml::Event::Kind::Start:
                sheet_name_edit(part, reader.element(), renames, edits);
                // Any other start tag clears this, so only text directly following an lpstr start
                // tag is read as a title.
                titles = reader.element().local == "lpstr";
                content_start = e.end;
                break;
            case xml::Event::Kind::Empty:
                sheet_name_edit(part, reader.element(), renames, edits);
                break;
            case xml::Event::Kind::End:
                if (titles && e.start >= content_start) {
                    auto value = renamed_value(part.substr(content_start, e.start - content_start), true, renames);
                    if (value) edits.push_back({content_start, e.start, std::move(*value)});
                }
                // Without this, an enclosing end tag would read again from the old content_start.
                titles = false;
                break;
            default:
                break;
        }
    }
    std::vector<workbook::patch::Replacement> shared;
    if (auto ok = workbook::patch::rename_replacements(part, renames, shared); !ok) return Unexpected(ok.error());
    for (auto& r : shared) edits.push_back({r.start, r.end, std::move(r.bytes)});
    // An empty optional means nothing to change, as distinct from an error.
    if (edits.empty()) return std::optional<std::string>();
    return std::optional<std::string>(markup::splice(part, std::move(edits)));
}

}  // namespace ovisto::doc_translate::sheets
