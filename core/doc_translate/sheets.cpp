#include "core/doc_translate/sheets.hpp"

#include "core/base/utf8.hpp"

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
        if (semi == std::string_view::npos || semi == i + 1) return std::nullopt;
        const std::string_view content = raw.substr(i + 1, semi - i - 1);
        std::string resolved = xml::resolve_reference(content);
        if (resolved.size() > 1 && resolved.front() == '&' && content != "amp") return std::nullopt;
        out += resolved;
        i = semi;
    }
    return out;
}

enum class Content : std::uint8_t { None, Formula, PlainName };

Content content_kind(std::string_view local) {
    if (local == "f" || local == "formula" || local == "formula1" || local == "formula2" || local == "definedName")
        return Content::Formula;
    if (local == "lpstr") return Content::PlainName;
    return Content::None;
}

}  // namespace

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
    std::vector<std::string> current;
    current.reserve(sheet_list.size());
    for (const auto& [id, name] : sheet_list) current.push_back(name);
    for (std::size_t i = 0; i < sheet_list.size(); ++i) {
        const auto& [id, old_name] = sheet_list[i];
        auto found = translations.find(id);
        if (found == translations.end()) continue;
        ++out.translated;
        std::string candidate = names::clean(found->second);
        if (candidate.empty() || candidate == old_name) continue;
        const std::string lowered = names::lower(candidate);
        bool conflict = false;
        for (std::size_t j = 0; j < current.size() && !conflict; ++j) {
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
        if ((name.size() > 3 && name.starts_with("xl/") && name.ends_with(".xml")) || name == "docProps/app.xml")
            out.push_back(name);
    }
    return out;
}

std::optional<std::string> renamed_value(std::string_view raw, bool plain_name, const Renames& renames,
                                         Escape escape) {
    auto value = unescape_content(raw);
    if (!value) return std::nullopt;
    std::optional<std::string> text;
    if (plain_name) {
        if (auto it = renames.find(names::lower(*value)); it != renames.end()) text = it->second;
    }
    if (!text) text = names::rename_references(*value, renames);
    if (!text) return std::nullopt;
    std::string out;
    escape(*text, out);
    return out;
}

void attribute_edits(std::string_view part, const xml::Element& tag, const Renames& renames,
                     std::vector<markup::Edit>& edits) {
    const auto* begin = part.data();
    const auto* end = part.data() + part.size();
    for (const auto& attribute : tag.attributes()) {
        const auto* at = attribute.raw_value.data();
        if (at < begin || at + attribute.raw_value.size() > end) continue;
        std::optional<std::string> replacement;
        if ((tag.local == "sheet" && attribute.local == "name") ||
            (tag.local == "worksheetSource" && attribute.local == "sheet")) {
            auto value = xml::unescape_attribute(attribute.raw_value);
            if (!value) continue;
            if (auto it = renames.find(names::lower(*value)); it != renames.end()) {
                replacement.emplace();
                escape_attribute_into(it->second, *replacement);
            }
        } else if (tag.local == "hyperlink" && attribute.local == "location") {
            replacement = renamed_value(attribute.raw_value, false, renames, escape_attribute_into);
        }
        if (!replacement) continue;
        const auto start = static_cast<std::uint64_t>(at - begin);
        edits.push_back({start, start + attribute.raw_value.size(), std::move(*replacement)});
    }
}

Result<std::optional<std::string>> rewrite(std::string_view part, const Renames& renames) {
    xml::Reader reader(part);
    std::vector<markup::Edit> edits;
    Content kind = Content::None;
    std::size_t content_start = 0;
    for (;;) {
        auto event = reader.next();
        if (!event) return Unexpected(event.error());
        if (!*event) break;
        const xml::Event& e = **event;
        switch (e.kind) {
            case xml::Event::Kind::Start:
                attribute_edits(part, reader.element(), renames, edits);
                kind = content_kind(reader.element().local);
                content_start = e.end;
                break;
            case xml::Event::Kind::Empty:
                attribute_edits(part, reader.element(), renames, edits);
                break;
            case xml::Event::Kind::End:
                if (kind != Content::None && e.start >= content_start) {
                    auto value = renamed_value(part.substr(content_start, e.start - content_start),
                                               kind == Content::PlainName, renames, xml::escape_text_into);
                    if (value) edits.push_back({content_start, e.start, std::move(*value)});
                }
                kind = Content::None;
                break;
            default:
                break;
        }
    }
    if (edits.empty()) return std::optional<std::string>();
    return std::optional<std::string>(markup::splice(part, std::move(edits)));
}

}  // namespace ovisto::doc_translate::sheets
