/*
 * Reads a UTF-8 XML part held in memory as a stream of events whose byte positions let a caller
 * splice the original bytes. next() checks the encoding once, then picks a reading method by the
 * byte at pos_. Tags go through open_element, which opens a namespace scope in the resolver and
 * fills the element that attribute lookups and canonical strings work from. The scope of a
 * finished element is closed at the following next(), so its prefixes resolve until then. The
 * event and the element live in the reader and are overwritten as it advances.
 */
#include "core/doc_translate/xml.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::doc_translate::xml {

namespace {

using document::xml::for_each_raw_attribute;

// Indexed by the numeric value of Ns, so the order here must follow the enum. The names go into
// the canonical strings, so changing one changes those strings too.
constexpr std::array<std::string_view, 15> kNsNames = {
    "None", "Other",  "Word",  "Drawing", "Sheet", "Presentation", "Relationships", "PackageRelationships",
    "Markup", "Text", "Office", "Style",  "Table", "Draw",         "OdfPresentation",
};

struct UriFamily {
    std::string_view uri;
    Ns ns;
};
// OOXML has a transitional and a strict URI for the same vocabulary. Where both are listed they
// map to one family, so a test on the family covers both variants. The match is on exact bytes,
// and ns_of_uri turns an unlisted URI into Ns::Other.
constexpr UriFamily kUris[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::Word},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::Word},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", Ns::Drawing},
    {"http://purl.oclc.org/ooxml/drawingml/main", Ns::Drawing},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", Ns::Sheet},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", Ns::Sheet},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", Ns::Presentation},
    {"http://purl.oclc.org/ooxml/presentationml/main", Ns::Presentation},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::Relationships},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::Relationships},
    {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::PackageRelationships},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::Markup},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", Ns::Text},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", Ns::Office},
    {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", Ns::Style},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", Ns::Table},
    {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", Ns::Draw},
    {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", Ns::OdfPresentation},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Byte classes for the tokenizer's inner loops, one table lookup a byte.
enum ByteClass : std::uint8_t { kNameStart = 1, kNameChar = 2, kTagStop = 4, kTagX = 8 };
// The bits overlap: 'x' is a name start, a name character and kTagX, so its entry is 1 + 2 + 8 =
// 11. Bytes from 0x80 up count as name characters, which lets a multi-byte letter pass without
// decoding. The ':' does too, so a prefixed name is scanned in one run.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int u = 0; u < 256; ++u) {
        const bool start = u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':';
        const bool name = start || (u >= '0' && u <= '9') || u == '-' || u == '.';
        const bool stop = u == '"' || u == '\'' || u == '<' || u == '>';
        t[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>((start ? kNameStart : 0) | (name ? kNameChar : 0) |
                                                                   (stop ? kTagStop : 0) | (u == 'x' ? kTagX : 0));
    }
    return t;
}();
inline bool has_class(char c, unsigned cls) { return (kByteClass[static_cast<unsigned char>(c)] & cls) != 0; }
inline bool is_name_start(char c) { return has_class(c, kNameStart); }
inline bool is_name_char(char c) { return has_class(c, kNameChar); }

// The character range of XML 1.0: surrogates, 0xFFFE, 0xFFFF and controls below 0x20 other than
// tab, line feed and carriage return are out. A reference to code point 0 is therefore refused
// even though its digits are well formed.
bool valid_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point of a character reference's content ("#65", "#x41"); none when malformed,
// too large or not an XML character.
std::optional<std::uint32_t> char_ref(std::string_view content) {
    if (content.size() < 2 || content[0] != '#') return std::nullopt;
    bool hex = content[1] == 'x';
    std::string_view digits = content.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t cp = 0;
    for (char c : digits) {
        const int d = digit_value(c, hex);
        if (d < 0) return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Checked after each digit, so cp is at most 0x10FFFF before the next multiplication and
        // cannot wrap 32 bits. For "#x41" cp goes to 4, then to 4 * 16 + 1 = 65.
        if (cp > 0x10FFFF) return std::nullopt;
    }
    if (!valid_char(cp)) return std::nullopt;
    return cp;
}

std::optional<std::string_view> predefined(std::string_view name) {
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    return std::nullopt;
}

// The attribute text of a raw tag: after its name, before "/>" or ">".
std::string_view attribute_text(std::string_view raw) {
    std::size_t i = 1;
    while (i < raw.size() && is_name_char(raw[i])) ++i;
    std::size_t end = raw.size() - 1;  // the '>'
    if (end > i && raw[end - 1] == '/') --end;
    return end > i ? raw.substr(i, end - i) : std::string_view();
}

std::string_view prefix_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}
std::string_view local_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}
// (prefix, local name) of a qualified name, with one search for the colon.
std::pair<std::string_view, std::string_view> split_qname(std::string_view qname) {
    auto colon = qname.find(':');
    if (colon == std::string_view::npos) return {std::string_view(), qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// An attribute without a prefix is in no namespace even when a default one is declared, so the
// resolver is not asked. Declarations and attributes with the xml prefix become Other, and a
// prefix with no binding becomes None like an unprefixed name.
Ns attribute_family(const Resolver* resolver, std::string_view qname) {
    if (qname == "xmlns") return Ns::Other;
    std::string_view prefix = prefix_of(qname);
    if (prefix.empty()) return Ns::None;
    if (prefix == "xml" || prefix == "xmlns") return Ns::Other;
    if (!resolver) return Ns::None;
    return resolver->lookup(prefix).value_or(Ns::None);
}

// UTF-8 check with an ASCII fast path: a multi-byte sequence never holds an ASCII byte, so
// only the runs of non-ASCII bytes need the full check.
bool part_is_utf8(std::string_view bytes) {
    std::size_t i = 0, n = bytes.size();
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // The mask holds the top bit of each byte, so zero means eight ASCII bytes whatever
            // the byte order. The memcpy makes the unaligned read legal.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(bytes[j]) >= 0x80) ++j;
        if (!is_valid_utf8(bytes.substr(i, j - i))) return false;
        i = j;
    }
    return true;
}

bool encoding_is_utf8(std::string_view name) {
    return equal_ignoring_ascii_case(name, "UTF-8") || equal_ignoring_ascii_case(name, "UTF8") ||
           equal_ignoring_ascii_case(name, "US-ASCII") || equal_ignoring_ascii_case(name, "ASCII");
}

}  // namespace

std::string_view ns_name(Ns ns) { return kNsNames[static_cast<std::size_t>(ns)]; }

Ns ns_of_uri(std::string_view uri) {
    for (const auto& u : kUris)
        if (u.uri == uri) return u.ns;
    return Ns::Other;
}

// --- Resolver

std::optional<Ns> Resolver::search(std::string_view prefix) const {
    // Newest binding first, so an inner declaration hides an outer one with the same prefix. A hit
    // is remembered in last_ even though the method is const; a miss leaves last_ alone.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->prefix == prefix) {
            last_ = Last{it->prefix, it->ns};
            return it->ns;
        }
    }
    return std::nullopt;
}

// --- Element

std::vector<Attribute> Element::attributes() const {
    std::vector<Attribute> out;
    if (raw.size() < 2) return out;
    for_each_raw_attribute(attribute_text(raw), [&](std::string_view qname, std::string_view value) {
        out.push_back({attribute_family(resolver, qname), qname, local_of(qname), value});
    });
    return out;
}

// Compares the namespace family, not the prefix, so the answer does not depend on which prefix the
// document chose. The local name is tested first because that needs no search of the bindings. A
// matching attribute whose value cannot be decoded gives none, the same as an absent one.
std::optional<std::string> Element::attr(Ns family, std::string_view local_name) const {
    if (raw.size() < 2) return std::nullopt;
    std::optional<std::string> found;
    for_each_raw_attribute(attribute_text(raw), [&](std::string_view qname, std::string_view value) {
        if (local_of(qname) != local_name || attribute_family(resolver, qname) != family) return true;
        found = unescape_attribute(value);
        return false;  // the first of that name answers
    });
    return found;
}

bool Element::any(std::span<const Name> names) const {
    return std::any_of(names.begin(), names.end(), [&](const Name& n) { return is(n); });
}

// Builds text that comes out equal for two tags with the same attributes in a different order or
// under different prefixes. Values are compared and written raw, so a character and a reference to
// it count as different.
void Element::canonical_attributes_into(std::string& out, const AttributeFilter& leave_out) const {
    // Run properties hold a handful of attributes: they are sorted on the stack, and only a
    // tag with more than that takes a heap list.
    constexpr std::size_t kOnStack = 8;
    std::array<Attribute, kOnStack> local;
    std::vector<Attribute> spilled;
    std::size_t n = 0;
    if (raw.size() >= 2) {
        for_each_raw_attribute(attribute_text(raw), [&](std::string_view qname, std::string_view value) {
            Attribute a{attribute_family(resolver, qname), qname, local_of(qname), value};
            if (leave_out && leave_out(a.ns, a.local)) return;
            if (n < kOnStack) {
                local[n++] = a;
                return;
            }
            // The ninth kept attribute moves the list to the heap: the eight on the stack are
            // copied, then it joins them. From then on spilled is not empty, which also tells the
            // code below which list to sort.
            if (spilled.empty()) spilled.assign(local.begin(), local.end());
            spilled.push_back(a);
            ++n;
        });
    }
    const std::span<Attribute> attrs = spilled.empty() ? std::span<Attribute>(local.data(), n) : std::span<Attribute>(spilled);
    std::sort(attrs.begin(), attrs.end(), [](const Attribute& a, const Attribute& b) {
        return std::tie(a.ns, a.local, a.raw_value) < std::tie(b.ns, b.local, b.raw_value);
    });
    for (const auto& a : attrs) {
        out += ' ';
        out += ns_name(a.ns);
        out += ':';
        out += a.local;
        out += '=';
        out += a.raw_value;
    }
}

std::string Element::canonical_attributes(const AttributeFilter& leave_out) const {
    std::string out;
    canonical_attributes_into(out, leave_out);
    return out;
}

// An element b whose val attribute is 0, both in the Word family, gives "Word:b Word:val=0;". The
// closing ';' keeps elements apart when several are appended to one string.
void Element::canonical_into(std::string& out, const AttributeFilter& leave_out) const {
    out += ns_name(ns);
    out += ':';
    out += local;
    canonical_attributes_into(out, leave_out);
    out += ';';
}

std::string Element::canonical(const AttributeFilter& leave_out) const {
    std::string out;
    canonical_into(out, leave_out);
    return out;
}

// --- Reader

Reader::Reader(std::string_view bytes, std::size_t max_depth)
    : bytes_(bytes), max_depth_(max_depth ? max_depth : limits::kXmlMaxDepth) {}

CoreError Reader::fault(std::string_view what, std::size_t at) const {
    return CoreError::convert(fmt::format("document xml: {} at byte {}", what, at));
}

Status Reader::check_encoding() {
    checked_ = true;
    // Past the end it gives 0x100, which no byte equals, so a part shorter than the tests falls
    // through them.
    auto b = [&](std::size_t i) { return i < bytes_.size() ? static_cast<unsigned char>(bytes_[i]) : 0x100u; };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) origin_ = pos_ = 3;
    // Splicing writes UTF-8 bytes, so a part in another encoding cannot be translated.
    if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0x3C && b(1) == 0x00))
        return Unexpected(CoreError::convert("document xml: unsupported encoding UTF-16LE"));
    // Without a byte order mark, a zero byte beside the '<' gives UTF-16 away. Zero is valid
    // UTF-8, so the check of the whole part below would not catch it.
    if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0x00 && b(1) == 0x3C))
        return Unexpected(CoreError::convert("document xml: unsupported encoding UTF-16BE"));
    // One check of the whole part instead of one per event.
    if (!part_is_utf8(bytes_)) return Unexpected(CoreError::convert("document xml: the part is not UTF-8"));
    return {};
}

// A null pointer means the end of the bytes, not a fault. The methods it calls move pos_ once an
// event is complete, so after a fault in one of them pos_ still marks where the bad markup starts.
Result<const Event*> Reader::next() {
    if (!checked_) {
        if (auto ok = check_encoding(); !ok) return Unexpected(ok.error());
    }
    // The scope of the last closing or empty tag is closed here, before anything else is read. Its
    // declarations applied to its own name and attributes while the caller held the event, but
    // must not reach what follows.
    if (pop_pending_) {
        resolver_.close_scope();
        pop_pending_ = false;
    }
    if (pos_ >= bytes_.size()) return nullptr;
    const std::size_t at = pos_;
    const char c = bytes_[at];
    if (c == '<') return read_markup(at);
    if (c == '&') return read_reference(at);
    // The text runs to the next '<' or '&': two memchr scans rather than a set lookup a byte.
    const char* base = bytes_.data();
    const void* lt = std::memchr(base + at, '<', bytes_.size() - at);
    std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - base) : bytes_.size();
    // Searching up to the '<' alone bounds the second scan. With '<' at byte 8 and '&' at byte 2,
    // a text starting at 0 ends at 2, and the next call reads the reference.
    if (const void* amp = std::memchr(base + at, '&', end - at))
        end = static_cast<std::size_t>(static_cast<const char*>(amp) - base);
    std::string_view text = bytes_.substr(at, end - at);
    event_ = {Event::Kind::Text, at, end, text};
    pos_ = end;
    return &event_;
}

// The copy keeps this reader's open elements and namespace bindings, so position must be a place
// in the bytes where exactly those hold; nothing here checks it. A scope waiting to be closed is
// closed first, because reading goes on after that element.
Reader Reader::resumed_at(std::size_t position) const {
    Reader out = *this;
    if (out.pop_pending_) {
        out.resolver_.close_scope();
        out.pop_pending_ = false;
    }
    out.pos_ = position;
    out.element_.resolver = &out.resolver_;
    return out;
}

// Compares the open elements and the namespace bindings, which decide how the following bytes are
// read. Position, current event and depth limit are not compared.
bool Reader::same_state(const Reader& other) const {
    if (!std::equal(open_.begin(), open_.end(), other.open_.begin(), other.open_.end())) return false;
    // A scope still to be closed after an empty or closing tag counts as closed.
    if (pop_pending_ == other.pop_pending_) return resolver_.same_scopes(other.resolver_);
    // Copies are made when one reader has a scope pending and the other has not, since closing it
    // in place would change the state being compared.
    Resolver a = resolver_, b = other.resolver_;
    if (pop_pending_) a.close_scope();
    if (other.pop_pending_) b.close_scope();
    return a.same_scopes(b);
}

Result<const Event*> Reader::read_reference(std::size_t at) {
    std::size_t i = at + 1;
    if (i < bytes_.size() && bytes_[i] == '#') {
        std::size_t semi = bytes_.find(';', i);
        // A character reference is short; a far-away ';' belongs to something else.
        if (semi == std::string_view::npos || semi - i > 12)
            return Unexpected(fault("malformed character reference", at));
        // The content keeps its '#', which is how char_ref tells a number from an entity name. The
        // highest code point in hex, "#x10FFFF", takes 8 of the 12 characters allowed, which
        // leaves room for leading zeros.
        std::string_view content = bytes_.substr(i, semi - i);
        if (!char_ref(content)) return Unexpected(fault("malformed character reference", at));
        event_ = {Event::Kind::Reference, at, semi + 1, content};
        pos_ = semi + 1;
        return &event_;
    }
    if (i >= bytes_.size() || !is_name_start(bytes_[i])) return Unexpected(fault("bare '&'", at));
    while (i < bytes_.size() && is_name_char(bytes_[i])) ++i;
    if (i >= bytes_.size() || bytes_[i] != ';') return Unexpected(fault("bare '&'", at));
    event_ = {Event::Kind::Reference, at, i + 1, bytes_.substr(at + 1, i - at - 1)};
    pos_ = i + 1;
    return &event_;
}

Result<const Event*> Reader::read_markup(std::size_t at) {
    std::string_view rest = bytes_.substr(at);
    // Most markup is a start or empty-element tag, then a closing tag.
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '/') return read_end_tag(at);
    if (second != '!' && second != '?') return read_tag(at);
    auto finish = [&](Event::Kind kind, std::size_t end, std::string_view content) -> Result<const Event*> {
        event_ = {kind, at, end, content};
        pos_ = end;
        return &event_;
    };
    if (rest.starts_with("<!--")) {
        std::size_t close = bytes_.find("-->", at + 4);
        if (close == std::string_view::npos) return Unexpected(fault("unterminated comment", at));
        return finish(Event::Kind::Comment, close + 3, bytes_.substr(at + 4, close - at - 4));
    }
    if (rest.starts_with("<![CDATA[")) {
        std::size_t close = bytes_.find("]]>", at + 9);
        if (close == std::string_view::npos) return Unexpected(fault("unterminated CDATA section", at));
        std::string_view inner = bytes_.substr(at + 9, close - at - 9);
        return finish(Event::Kind::CData, close + 3, inner);
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // One event; the internal subset is skipped over, never read.
        std::size_t i = at + 9;
        // A '>' ends the declaration only outside quotes and square brackets. Take a subset with
        // one entity whose quoted value holds a '>': depth is 1 from the '[', the quoted '>' is
        // skipped, the one ending the entity is passed over at depth 1, and once ']' brings depth
        // back to 0 the next '>' ends the event.
        int depth = 0;
        char quote = 0;
        while (i < bytes_.size()) {
            char ch = bytes_[i];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (bytes_.substr(i).starts_with("<!--")) {
                // Comments are jumped whole, since an apostrophe in one would otherwise open a
                // quote and hide the real end.
                std::size_t close = bytes_.find("-->", i + 4);
                if (close == std::string_view::npos) break;
                i = close + 3;
                continue;
            } else if (ch == '[') {
                ++depth;
            } else if (ch == ']') {
                if (depth > 0) --depth;
            } else if (ch == '>' && depth == 0) {
                return finish(Event::Kind::Doctype, i + 1, bytes_.substr(at, i + 1 - at));
            }
            ++i;
        }
        return Unexpected(fault("unterminated document type declaration", at));
    }
    if (rest.starts_with("<!")) return Unexpected(fault("malformed markup", at));
    if (rest.starts_with("<?")) {
        std::size_t close = bytes_.find("?>", at + 2);
        if (close == std::string_view::npos) return Unexpected(fault("unterminated processing instruction", at));
        std::string_view inner = bytes_.substr(at + 2, close - at - 2);
        std::size_t n = 0;
        while (n < inner.size() && is_name_char(inner[n])) ++n;
        if (n == 0) return Unexpected(fault("processing instruction without a target", at));
        // The target must be exactly "xml": the hyphen is a name character, so "xml-stylesheet" is
        // read as one longer name and becomes an Instruction.
        if (inner.substr(0, n) == "xml") {
            std::optional<std::string> encoding;
            for_each_raw_attribute(inner.substr(n), [&](std::string_view name, std::string_view value) {
                if (name == "encoding" && !encoding) encoding = std::string(value);
            });
            if (encoding && !encoding_is_utf8(*encoding))
                return Unexpected(CoreError::convert(fmt::format("document xml: unsupported encoding {}", *encoding)));
            return finish(Event::Kind::Declaration, close + 2, inner);
        }
        return finish(Event::Kind::Instruction, close + 2, inner);
    }
    return Unexpected(fault("malformed markup", at));
}

Result<const Event*> Reader::read_end_tag(std::size_t at) {
    std::size_t i = at + 2;
    std::size_t name_start = i;
    if (i >= bytes_.size() || !is_name_start(bytes_[i])) return Unexpected(fault("malformed closing tag", at));
    while (i < bytes_.size() && is_name_char(bytes_[i])) ++i;
    std::string_view qname = bytes_.substr(name_start, i - name_start);
    while (i < bytes_.size() && is_space(bytes_[i])) ++i;
    if (i >= bytes_.size() || bytes_[i] != '>') return Unexpected(fault("malformed closing tag", at));
    if (open_.empty()) return Unexpected(fault(fmt::format("closing tag </{}> with no element open", qname), at));
    if (open_.back() != qname)
        return Unexpected(fault(fmt::format("closing tag </{}> does not match <{}>", qname, open_.back()), at));
    open_.pop_back();
    const auto [prefix, local] = split_qname(qname);
    element_ = {bytes_.substr(at, i + 1 - at), &resolver_, local, resolver_.lookup(prefix).value_or(Ns::None)};
    pop_pending_ = true;
    event_ = {Event::Kind::End, at, i + 1, qname};
    pos_ = i + 1;
    return &event_;
}

Result<const Event*> Reader::read_tag(std::size_t at) {
    std::size_t i = at + 1;
    if (i >= bytes_.size() || !is_name_start(bytes_[i])) return Unexpected(fault("malformed tag", at));
    std::size_t name_start = i;
    while (i < bytes_.size() && is_name_char(bytes_[i])) ++i;
    std::string_view qname = bytes_.substr(name_start, i - name_start);
    if (i < bytes_.size() && !is_space(bytes_[i]) && bytes_[i] != '>' && bytes_[i] != '/')
        return Unexpected(fault("malformed tag", at));
    // To the '>' outside quotes; a '<' outside quotes is a fault, quoted text is skipped whole.
    // On the way, an "xmlns" outside quotes marks a tag that may declare a namespace.
    const char* base = bytes_.data();
    const std::size_t size = bytes_.size();
    bool declares = false;
    for (; i < size; ++i) {
        const char ch = base[i];
        if (!has_class(ch, kTagStop | kTagX)) continue;
        if (ch == 'x') {
            // This may also be set by an attribute that merely contains "xmlns" in its name. That
            // costs one pass over the attributes, as open_element tests the names themselves.
            // Quoted text is skipped below and never sets it.
            declares = declares || (size - i >= 5 && std::memcmp(base + i, "xmlns", 5) == 0);
        } else if (ch == '"' || ch == '\'') {
            // Attribute values are short: a plain loop beats a library call.
            ++i;
            while (i < size && base[i] != ch) ++i;
            if (i >= size) break;
        } else if (ch == '<') {
            return Unexpected(fault("malformed tag", at));
        } else {
            break;
        }
    }
    if (i >= size) return Unexpected(fault("unterminated tag", at));
    std::string_view raw = bytes_.substr(at, i + 1 - at);
    bool empty = raw.size() >= 3 && raw[raw.size() - 2] == '/';
    // Runs before pos_ moves, since the depth fault in open_element reports pos_ as the start of
    // the tag.
    if (auto ok = open_element(raw, qname, empty, declares); !ok) return Unexpected(ok.error());
    event_ = {empty ? Event::Kind::Empty : Event::Kind::Start, at, i + 1, raw};
    pos_ = i + 1;
    return &event_;
}

Status Reader::open_element(std::string_view raw, std::string_view qname, bool empty, bool declares) {
    // An empty element is never pushed on open_, so it does not count: with a limit of 2, a third
    // nested start tag fails while an empty one at that level passes.
    if (!empty && open_.size() >= max_depth_)
        return Unexpected(fault(fmt::format("elements nested deeper than {}", max_depth_), pos_));
    // Opened whether or not the tag declares anything, so that the one close_scope per element
    // stays balanced. Declarations are bound before the element's own prefix is looked up, because
    // a tag may use a prefix it declares itself.
    resolver_.open_scope();
    if (declares) for_each_raw_attribute(attribute_text(raw), [&](std::string_view name, std::string_view value) {
        if (name != "xmlns" && !name.starts_with("xmlns:")) return;
        std::string_view prefix = name == "xmlns" ? std::string_view() : name.substr(6);
        auto uri = unescape_attribute(value);
        // An empty URI undeclares: names under it have no namespace.
        resolver_.bind(prefix, !uri || uri->empty() ? Ns::None : ns_of_uri(*uri));
    });
    const auto [prefix, local] = split_qname(qname);
    element_ = {raw, &resolver_, local, resolver_.lookup(prefix).value_or(Ns::None)};
    if (empty) {
        pop_pending_ = true;
    } else {
        open_.push_back(qname);
    }
    return {};
}

// --- references and escaping

std::string resolve_reference(std::string_view content) {
    // A name outside the five predefined ones is written back with its '&' and ';', so nothing of
    // it is lost. unescape_attribute gives none for such a name instead.
    std::string out;
    if (auto cp = char_ref(content)) {
        append_utf8(out, static_cast<char32_t>(*cp));
        return out;
    }
    if (auto p = predefined(content)) return std::string(*p);
    out.reserve(content.size() + 2);
    out += '&';
    out += content;
    out += ';';
    return out;
}

std::optional<std::string> unescape_attribute(std::string_view raw) {
    if (!is_valid_utf8(raw)) return std::nullopt;
    // Most values hold nothing to replace.
    if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '&' || c == '\t' || c == '\r' || c == '\n'; }))
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Literal tabs and line breaks become spaces, as XML normalizes attribute values. One
        // written as a character reference is decoded and kept, so "#10" gives a real line feed.
        if (c == '\t' || c == '\r' || c == '\n') {
            out += ' ';
        } else if (c == '&') {
            std::size_t semi = raw.find(';', i + 1);
            if (semi == std::string_view::npos) return std::nullopt;
            std::string_view content = raw.substr(i + 1, semi - i - 1);
            if (!content.empty() && content[0] == '#') {
                auto cp = char_ref(content);
                if (!cp) return std::nullopt;
                append_utf8(out, static_cast<char32_t>(*cp));
            } else if (auto p = predefined(content)) {
                out += *p;
            } else {
                return std::nullopt;
            }
            i = semi;
        } else {
            out += c;
        }
    }
    return out;
}

// Quotes are left alone, so the result suits element text, not an attribute value. The text must
// not be a view into out, since growing out can move the bytes being read.
void escape_text_into(std::string_view text, std::string& out) {
    // Stretches without markup characters go out whole.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '&' && c != '<' && c != '>') continue;
        out.append(text.data() + from, i - from);
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        // For "a<b" the 'a' goes out, then the escape, from becomes 2, and the append after the
        // loop adds the 'b'.
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

}  // namespace ovisto::doc_translate::xml
