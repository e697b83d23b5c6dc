#include "core/document/text/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"

namespace ovisto::document::text {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

constexpr std::string_view kLegacy[] = {"windows-1251", "KOI8-R", "IBM866", "windows-1252"};
constexpr std::size_t kLegacyCount = std::size(kLegacy);

bool printable(char32_t c) {
    return !(c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F));
}

bool is_cyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }
bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_isUAlphabetic(static_cast<UChar32>(c));
}
bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return c > 0xBF && u_isUUppercase(static_cast<UChar32>(c));
}
bool is_lower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_isULowercase(static_cast<UChar32>(c));
}

enum : std::uint8_t { kAlphabetic = 1, kUpper = 2, kLower = 4 };

std::uint8_t letter_flags_of(char32_t c) {
    return static_cast<std::uint8_t>((is_alphabetic(c) ? kAlphabetic : 0) | (is_upper(c) ? kUpper : 0) |
                                     (is_lower(c) ? kLower : 0));
}

// The scoring asks three questions of every character of every candidate decoding; below
// U+0800 (Latin, Greek, Cyrillic and the rest of the single-byte code pages' letters) the
// answers come from a table made once.
std::uint8_t letter_flags(char32_t c) {
    static const std::array<std::uint8_t, 0x800> table = [] {
        std::array<std::uint8_t, 0x800> t{};
        for (char32_t i = 0; i < t.size(); ++i) t[i] = letter_flags_of(i);
        return t;
    }();
    return c < table.size() ? table[c] : letter_flags_of(c);
}

}  // namespace

std::optional<std::string_view> sniff_utf16(std::string_view bytes) {
    std::size_t n = std::min(bytes.size(), kSampleBytes);
    std::string_view sample = bytes.substr(0, n & ~std::size_t{1});
    if (sample.size() < 2) return std::nullopt;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        auto b = static_cast<unsigned char>(sample[i]);
        if (b == 0x00 || b == 0x04) ++(i % 2 == 0 ? even : odd);
    }
    auto half = static_cast<float>(n / 2);
    float e = static_cast<float>(even) / half, o = static_cast<float>(odd) / half;
    bool le;
    if (e < 0.1f && o >= 0.5f) {
        le = true;
    } else if (e >= 0.5f && o < 0.1f) {
        le = false;
    } else {
        return std::nullopt;
    }
    auto decoded = encoding::decode_utf16_strict(sample, le);
    if (!decoded) return std::nullopt;
    std::size_t all = 0, good = 0;
    for (char32_t c : code_points(*decoded)) {
        ++all;
        good += printable(c);
    }
    if (all == 0 || static_cast<float>(good) / static_cast<float>(all) < 0.95f) return std::nullopt;
    return le ? std::string_view("UTF-16LE") : std::string_view("UTF-16BE");
}

float plausibility(std::string_view text) {
    float penalty = 0, total = 0;
    float word = 0;
    bool cyr = false, other = false, upper_after_first = false, lower = false;
    std::size_t length = 0;
    auto end_word = [&] {
        if (length == 0) return;
        bool negate = (cyr && other) || (upper_after_first && lower);
        total += negate ? -word : word;
        word = 0;
        cyr = other = upper_after_first = lower = false;
        length = 0;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1;
        char32_t c = chars::decode(text, at, &len);
        at += len;
        if ((c >= 0x2500 && c <= 0x259F) ||
            ((c < 0x20 || (c >= 0x7F && c <= 0x9F)) && !(c >= 0x09 && c <= 0x0D) && c != 0x85)) {
            penalty += 2;
        }
        const std::uint8_t flags = letter_flags(c);
        if (!(flags & kAlphabetic)) {
            end_word();
            continue;
        }
        bool ascii_letter = c < 0x80;
        word += (ascii_letter || is_cyrillic(c)) ? 1.0f : 0.5f;
        (is_cyrillic(c) ? cyr : other) = true;
        if (length > 0 && (flags & kUpper)) upper_after_first = true;
        if (flags & kLower) lower = true;
        ++length;
    }
    end_word();
    return total - penalty;
}

namespace {

struct Legacy {
    std::string name;
    std::string text;
};

// The least of a long file's start the detector is shown: its statistics settle well within
// it, and over a whole file of megabytes it was most of the time an open took.
constexpr std::size_t kGuessBytes = 256 * 1024;
// The bytes of a long file each single-byte candidate is decoded and scored at a time.
constexpr std::size_t kScoreChunk = 64 * 1024;
// Scoring stops before the end once this much has been scored, this many bytes of it were
// outside ASCII (where the candidates differ at all), and the best candidate leads every other
// by at least an eighth of those bytes: a lead that wide is never made up later in a text of one
// language. A closer race (Turkish in windows-1252 and 1254 ties letter for letter) goes on to
// the end, as does a file that is mostly ASCII.
constexpr std::size_t kLeastScored = 256 * 1024;
constexpr std::size_t kLeastHighBytes = 16 * 1024;
constexpr std::size_t kLeadPerHighBytes = 8;

// Where a piece of `bytes` from `at` ends: after the first newline or space at or past `at + n`,
// which is a word's end in every ASCII-based single-byte code page, so that scores summed over
// the pieces are the score of the whole. The end of `bytes` when there is none.
std::size_t piece_end(std::string_view bytes, std::size_t at, std::size_t n) {
    if (bytes.size() - at <= n) return bytes.size();
    for (std::size_t i = at + n - 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == ' ') return i + 1;
    }
    return bytes.size();
}

std::size_t high_bytes(std::string_view bytes) {
    std::size_t n = 0;
    for (char c : bytes) n += static_cast<unsigned char>(c) >> 7;
    return n;
}

// How much of the start the detector is shown: kGuessBytes, or more until it holds
// kLeastHighBytes outside ASCII, which is all it goes by.
std::size_t guess_end(std::string_view bytes) {
    std::size_t end = 0, high = 0;
    while (end < bytes.size() && (end < kGuessBytes || high < kLeastHighBytes)) {
        const std::size_t next = piece_end(bytes, end, kScoreChunk);
        high += high_bytes(bytes.substr(end, next - end));
        end = next;
    }
    return end;
}

Legacy best_legacy(std::string_view bytes, const encoding::Detector& detector) {
    std::vector<std::string> candidates;
    auto guess = detector.guess(bytes.substr(0, guess_end(bytes)));
    bool fixed_guess = false;
    if (guess) {
        for (auto name : kLegacy) fixed_guess |= (name == *guess);
    }
    if (fixed_guess) candidates.push_back(*guess);
    for (auto name : kLegacy) {
        if (!fixed_guess || name != *guess) candidates.emplace_back(name);
    }
    if (guess && !fixed_guess) candidates.push_back(*guess);

    // A multi-byte or stateful guess is decoded and scored whole; the single-byte candidates a
    // piece at a time, all over the same pieces, until one leads clearly or the text ends (to
    // the end beside a whole score, which a start's scores do not measure up to).
    std::vector<double> scores(candidates.size(), 0.0);
    std::vector<std::uint8_t> in_pieces(candidates.size(), 0);
    std::optional<std::string> whole_text;  // of the one candidate decoded whole
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        in_pieces[k] = encoding::is_single_byte(candidates[k]) ? 1 : 0;
        if (!in_pieces[k]) {
            std::string text = encoding::decode(bytes, candidates[k]);
            scores[k] = plausibility(text);
            if (k + 1 == candidates.size()) whole_text = std::move(text);
        }
    }
    const bool may_stop = std::find(in_pieces.begin(), in_pieces.end(), 0) == in_pieces.end();
    std::size_t scored = 0, high = 0;
    while (scored < bytes.size()) {
        const std::size_t end = piece_end(bytes, scored, kScoreChunk);
        const std::string_view piece = bytes.substr(scored, end - scored);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (in_pieces[k]) scores[k] += plausibility(encoding::decode(piece, candidates[k]));
        }
        scored = end;
        high += high_bytes(piece);
        if (!may_stop || scored >= bytes.size() || scored < kLeastScored || high < kLeastHighBytes) continue;
        std::size_t lead = 0;
        for (std::size_t k = 1; k < candidates.size(); ++k)
            if (scores[k] > scores[lead]) lead = k;
        bool clear = true;
        for (std::size_t k = 0; k < candidates.size() && clear; ++k) {
            clear = k == lead || scores[lead] - scores[k] >= static_cast<double>(high / kLeadPerHighBytes);
        }
        if (clear) break;
    }

    std::size_t best = 0;
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        // A tie keeps the earlier candidate, except that the detector's own single-byte guess
        // beats the fixed ones it ties with: Turkish text scores the same in windows-1254 as in
        // windows-1252, letter for letter, and only the detector's statistics tell them apart.
        const bool guess_wins_tie = !fixed_guess && k + 1 == candidates.size() && k >= kLegacyCount &&
                                    scores[k] == scores[best] && encoding::is_single_byte(candidates[k]);
        if (scores[k] > scores[best] || guess_wins_tie) best = k;
    }
    // The chosen one decoded whole, once.
    std::string text = whole_text && best + 1 == candidates.size() ? std::move(*whole_text)
                                                                     : encoding::decode(bytes, candidates[best]);
    return Legacy{std::move(candidates[best]), std::move(text)};
}

}  // namespace

std::string detect_legacy(std::string_view bytes, const encoding::Detector& detector) {
    return best_legacy(bytes, detector).name;
}

DecodedText finish(std::string text, std::string_view encoding, bool bom) {
    std::size_t pairs = 0, lone_lf = 0, lone_cr = 0;
    bool has_cr = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            has_cr = true;
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++pairs;
                ++i;
            } else {
                ++lone_cr;
            }
        } else if (text[i] == '\n') {
            ++lone_lf;
        }
    }
    LineEnding ending = LineEnding::Lf;
    if (lone_cr > pairs && lone_cr > lone_lf) {
        ending = LineEnding::Cr;
    } else if (pairs >= lone_cr && pairs > lone_lf) {
        ending = LineEnding::CrLf;
    }
    if (has_cr) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                out.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                out.push_back(text[i]);
            }
        }
        text = std::move(out);
    }
    return DecodedText{std::move(text), TextEncoding{std::string(encoding), ending, bom}};
}

DecodedText decode(std::string_view bytes, const encoding::Detector& detector) {
    if (bytes.size() >= 3 && bytes.starts_with(kUtf8Bom)) {
        return finish(lossy_utf8(bytes.substr(3)), "UTF-8", true);
    }
    if (bytes.size() >= 2 && bytes.starts_with(kUtf16LeBom)) {
        return finish(encoding::decode(bytes.substr(2), "UTF-16LE"), "UTF-16LE", true);
    }
    if (bytes.size() >= 2 && bytes.starts_with(kUtf16BeBom)) {
        return finish(encoding::decode(bytes.substr(2), "UTF-16BE"), "UTF-16BE", true);
    }
    if (auto utf16 = sniff_utf16(bytes)) return finish(encoding::decode(bytes, *utf16), *utf16, false);
    if (is_valid_utf8(bytes)) return finish(std::string(bytes), "UTF-8", false);
    Legacy legacy = best_legacy(bytes, detector);
    return finish(std::move(legacy.text), legacy.name, false);
}

DecodedText decode(std::string_view bytes) { return decode(bytes, encoding::system_detector()); }

DecodedText decode_with(std::string_view bytes, std::string_view name) {
    std::string enc(encoding::canonical(name).value_or(name));
    bool bom = false;
    if (enc == "UTF-8" && bytes.size() >= 3 && bytes.starts_with(kUtf8Bom)) {
        bytes.remove_prefix(3);
        bom = true;
    } else if (enc == "UTF-16LE" && bytes.size() >= 2 && bytes.starts_with(kUtf16LeBom)) {
        bytes.remove_prefix(2);
        bom = true;
    } else if (enc == "UTF-16BE" && bytes.size() >= 2 && bytes.starts_with(kUtf16BeBom)) {
        bytes.remove_prefix(2);
        bom = true;
    }
    return finish(encoding::decode(bytes, enc), enc, bom);
}

bool is_binary(std::string_view bytes) {
    if (bytes.empty()) return false;
    if (bytes.size() >= 3 && bytes.starts_with(kUtf8Bom)) return false;
    if (bytes.size() >= 2 && (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom))) return false;
    if (sniff_utf16(bytes)) return false;
    std::string_view head = bytes.substr(0, std::min(bytes.size(), kSampleBytes));
    std::size_t controls = 0;
    for (char ch : head) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0) return true;
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x1B) ++controls;
    }
    return static_cast<float>(controls) / static_cast<float>(head.size()) > 0.1f;
}

EncodeReport encode_reporting(std::string_view text, const TextEncoding& enc) {
    std::string with_endings;
    if (enc.line_ending != LineEnding::Lf) {
        with_endings.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n') {
                with_endings += enc.line_ending == LineEnding::CrLf ? "\r\n" : "\r";
            } else {
                with_endings.push_back(c);
            }
        }
        text = with_endings;
    }
    std::string name(encoding::canonical(enc.encoding).value_or(enc.encoding));
    EncodeReport report;
    if (enc.bom) {
        if (name == "UTF-8") report.bytes = kUtf8Bom;
        if (name == "UTF-16LE") report.bytes = kUtf16LeBom;
        if (name == "UTF-16BE") report.bytes = kUtf16BeBom;
    }
    auto body = encoding::encode(text, name);
    report.bytes += body.bytes;
    report.unmappable = body.unmappable;
    report.first_unmappable = body.first_unmappable;
    return report;
}

std::string encode(std::string_view text, const TextEncoding& encoding) {
    return encode_reporting(text, encoding).bytes;
}

std::expected<std::string, Unmappable> encode_checked(std::string_view text, const TextEncoding& encoding) {
    EncodeReport report = encode_reporting(text, encoding);
    if (report.unmappable > 0) {
        return std::unexpected(Unmappable{report.first_unmappable.value_or(0xFFFD), report.unmappable});
    }
    return std::move(report.bytes);
}

std::string encoding_label(std::string_view encoding) {
    if (encoding == "UTF-16LE") return "UTF-16 LE";
    if (encoding == "UTF-16BE") return "UTF-16 BE";
    if (encoding == "IBM866") return "CP866";
    if (encoding.starts_with("windows-")) return "Windows-" + std::string(encoding.substr(8));
    return std::string(encoding);
}

std::string label(const TextEncoding& encoding) {
    std::string out = encoding_label(encoding.encoding);
    if (encoding.encoding == "UTF-8" && encoding.bom) out += " BOM";
    return out;
}

}  // namespace ovisto::document::text
