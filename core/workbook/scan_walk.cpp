// The tag walk over the document XML scanner, and the attribute accessors.
#include "core/workbook/scan.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::workbook::scan {

namespace {

// Checks a part's encoding, turns the XML scanner's start, empty and end events into TagEvents for
// a caller's sink, and reads attributes out of the tags handed over. A walk passes check_encoding
// first; then the scanner calls Walker::on, which fills one shared TagEvent and passes it on at
// once. Offsets in the events count from the first byte of the part, a byte order mark included.
// The number readers take the optional that attr returns, so a missing attribute and an unreadable
// one both end as nullopt.
constexpr std::string_view kPrefix = "malformed workbook xml: ";

CoreError malformed(std::string_view text) { return CoreError::convert(fmt::format("{}{}", kPrefix, text)); }

// Patches splice UTF-8 bytes at byte offsets, so a part in any other encoding is refused
// before its offsets could mislead a writer.
Status check_encoding(std::string_view bytes) {
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) return Unexpected(malformed("unsupported encoding UTF-16"));
    // UTF-16 without a byte order mark shows itself by a zero byte, since '<' is stored as 3C 00
    // or 00 3C.
    if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0')) return Unexpected(malformed("unsupported encoding UTF-16"));
    // Only this local view loses the mark. walk still hands the whole part to the scanner, so
    // event offsets include these three bytes.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!bytes.starts_with("<?xml")) return {};
    std::size_t close = bytes.find("?>");
    if (close == std::string_view::npos) return {};  // the scanner reports it
    std::optional<std::string_view> encoding;
    document::xml::for_each_raw_attribute(bytes.substr(5, close - 5), [&](std::string_view name, std::string_view value) {
        // The first encoding attribute decides; a repeated one is ignored.
        if (name == "encoding" && !encoding) encoding = value;
    });
    if (!encoding) return {};
    // ASCII is a subset of UTF-8, so byte offsets mean the same in both.
    if (equal_ignoring_ascii_case(*encoding, "UTF-8") || equal_ignoring_ascii_case(*encoding, "UTF8") ||
        equal_ignoring_ascii_case(*encoding, "US-ASCII") || equal_ignoring_ascii_case(*encoding, "ASCII"))
        return {};
    return Unexpected(malformed(fmt::format("unsupported encoding {}", lossy_utf8(*encoding))));
}

}  // namespace

std::string_view Tag::local() const { return local_name(name); }

namespace {

// Turns the scanner's events into tag events for one sink.
struct Walker {
    std::string_view bytes;
    WalkSink sink;
    // Reused for the whole walk: a visitor that needs something after its call has to copy it out.
    TagEvent ev;

    static Status on(void* context, const document::xml::ScanEvent& e) {
        using K = document::xml::ScanEvent::Kind;
        auto& w = *static_cast<Walker*>(context);
        TagEvent& ev = w.ev;
        if (e.kind == K::Start || e.kind == K::Empty) {
            ev.is_end = false;
            ev.is_empty = e.kind == K::Empty;
            ev.tag = Tag{w.bytes.substr(e.start, e.end - e.start), e.name, e.attrs};
            // A start event carries a tag and an end event a name. The other one is cleared, so
            // nothing of the previous event shows through.
            ev.name = {};
        } else if (e.kind == K::End) {
            ev.is_end = true;
            ev.is_empty = false;
            ev.tag = Tag{};
            ev.name = local_name(e.name);
        } else {
            return {};
        }
        ev.start = e.start;
        ev.end = e.end;
        ev.depth = e.depth;
        w.sink.visit(w.sink.context, ev);
        // Success goes back whatever the visitor found, so a visitor cannot stop the scan. One
        // that is done sets a flag and returns early, as sheet_part does.
        return {};
    }
};

}  // namespace

Status walk(std::string_view bytes, WalkSink sink) {
    if (auto ok = check_encoding(bytes); !ok) return ok;
    document::xml::ScanOptions options;
    options.error_prefix = kPrefix;
    options.tags_only = true;
    Walker walker{bytes, sink, {}};
    return document::xml::scan(bytes, document::xml::ScanSink{&Walker::on, &walker}, options);
}

Status walk(std::string_view bytes, const Visitor& visit) {
    // The context pointer is not const, so the cast drops const for the trip and the lambda
    // restores it before calling the visitor.
    WalkSink sink{[](void* context, const TagEvent& ev) { (*static_cast<const Visitor*>(context))(ev); },
                  const_cast<Visitor*>(&visit)};
    return walk(bytes, sink);
}

std::optional<std::string_view> attr(const Tag& tag, std::string_view name) {
    // Names here are short: a differing first byte or length settles most without a compare.
    for (const auto& a : tag.attrs) {
        // The name is compared whole, prefix included: "id" does not find "r:id". The test for an
        // empty name keeps the first-byte compare from reading past the end.
        if (a.name.size() == name.size() && (name.empty() || a.name[0] == name[0]) && a.name == name) return a.value;
    }
    return std::nullopt;
}

// Takes the first attribute named "id" behind a non-empty prefix: r:id="x" gives "r" and "x". The
// prefix is a copy without its colon, the value still a view.
std::optional<std::pair<std::string, std::string_view>> prefixed_attr(const Tag& tag) {
    for (const auto& a : tag.attrs) {
        auto colon = a.name.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        if (a.name.substr(colon + 1) != "id") continue;
        return std::pair<std::string, std::string_view>(std::string(a.name.substr(0, colon)), a.value);
    }
    return std::nullopt;
}

// Keeps the colon, unlike prefixed_attr, so the result can go straight before a local name:
// "x:row" gives "x:", and "row" gives an empty string.
std::string prefix_of(const Tag& tag) {
    auto colon = tag.name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(tag.name.substr(0, colon + 1));
}

std::optional<std::uint32_t> number_u32(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    // Digits at both ends (the usual case) leave nothing to trim and no sign.
    const bool plain = !s.empty() && s.front() >= '0' && s.front() <= '9' && s.back() >= '0' && s.back() <= '9';
    if (!plain) {
        s = trim(s);
        // from_chars takes no plus sign, so it is dropped here. For an unsigned type it takes no
        // minus either, so "-7" fails below.
        if (s.starts_with('+')) s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text has to be used up: "12a" stops at the letter, and 4294967296 is one past the
    // range. Both give nullopt.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<float> number_f32(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = trim(*text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // The sign is put back at the end. A second sign, as in "+-1", is not a digit and fails
        // the check below.
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    if (equal_ignoring_ascii_case(s, "inf") || equal_ignoring_ascii_case(s, "infinity")) {
        return negative ? -INFINITY : INFINITY;
    }
    if (equal_ignoring_ascii_case(s, "nan")) return NAN;
    // Digits, an optional fraction, an optional exponent: checked here, since from_chars
    // takes a few more forms.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Past the float's range: what the nearest rounding gives (infinity or zero).
        double wide = 0;
        // 1e39 fits a double and narrows to infinity; 1e-50 fits too and narrows to zero.
        if (std::from_chars(s.data(), s.data() + s.size(), wide).ec == std::errc()) {
            value = static_cast<float>(wide);
        } else {
            // Outside the double's range as well, the exponent's sign decides: 1e-400 becomes
            // zero, 1e400 infinity.
            const bool tiny = s.find("e-") != std::string_view::npos || s.find("E-") != std::string_view::npos;
            value = tiny ? 0.0f : INFINITY;
        }
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace ovisto::workbook::scan
