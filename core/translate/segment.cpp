#include "core/translate/segment.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace ovisto::translate {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes of the character at s[pos]: the byte and the continuation bytes after it (at most
// three). Valid UTF-8 gives its sequences; damaged input still moves forward and never
// splits inside a sequence.
std::size_t char_step(std::string_view s, std::size_t pos) {
    std::size_t len = 1;
    while (len < 4 && pos + len < s.size() && is_continuation(byte_at(s, pos + len))) ++len;
    return len;
}

// Bytes that can begin a white-space character: ASCII ones and the lead bytes of the rest.
constexpr std::array<bool, 256> make_ws_lead() {
    std::array<bool, 256> t{};
    for (int c = 0x09; c <= 0x0D; ++c) t[c] = true;
    t[0x20] = t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = true;
    return t;
}
constexpr std::array<bool, 256> ws_lead = make_ws_lead();

// Sentence ends that make a cut strong: . ! ? : ; and the ellipsis U+2026.
bool is_strong_end(std::string_view s, std::size_t pos, std::size_t len) {
    if (len == 1) {
        const char c = s[pos];
        return c == '.' || c == '!' || c == '?' || c == ':' || c == ';';
    }
    return len == 3 && s.substr(pos, 3) == "\xE2\x80\xA6";
}

struct ChunkPacker {
    std::string_view text;
    std::size_t max_chars;
    std::optional<std::pair<std::size_t, std::size_t>> open;
    std::size_t chars = 0;
    std::optional<std::string_view> gap;
    std::vector<Segment> out;

    std::size_t offset_of(std::string_view piece) const {
        return static_cast<std::size_t>(piece.data() - text.data());
    }

    void flush() {
        if (open) {
            out.push_back(Segment::translate(text.substr(open->first, open->second - open->first)));
            open.reset();
        }
        if (gap) {
            out.push_back(Segment::keep(*gap));
            gap.reset();
        }
    }

    void keep(std::string_view run) {
        if (open) {
            // A second gap cannot follow the first: break runs are maximal, so a Translate
            // piece always lies between two of them.
            gap = run;
        } else {
            out.push_back(Segment::keep(run));
        }
    }

    void piece(std::string_view piece) {
        const std::size_t n = char_len(piece);
        const std::size_t g = gap ? char_len(*gap) : 0;
        if (open && chars + g + n <= max_chars) {
            open->second = offset_of(piece) + piece.size();
            chars += g + n;
            gap.reset();
            return;
        }
        flush();
        if (n <= max_chars) {
            const std::size_t start = offset_of(piece);
            open = std::make_pair(start, start + piece.size());
            chars = n;
        } else {
            split(piece, n);
        }
    }

    // Cuts an over-long piece at the last sentence end, else the last word gap, else hard.
    void split(std::string_view rest, std::size_t n) {
        while (n > max_chars) {
            std::size_t pos = 0;
            std::size_t index = 0;
            std::size_t hard = npos;
            std::size_t strong = npos, strong_index = 0;
            std::size_t weak = npos, weak_index = 0;
            bool prev_ws = false;
            bool prev_strong = false;
            // Characters 0 ..= max_chars of the remaining piece.
            while (index <= max_chars && pos < rest.size()) {
                const std::size_t w = ws_lead[byte_at(rest, pos)] ? white_space_at(rest, pos) : 0;
                if (w != 0) {
                    if (index >= 1 && !prev_ws) {
                        weak = pos;
                        weak_index = index;
                        if (prev_strong) {
                            strong = pos;
                            strong_index = index;
                        }
                    }
                    prev_ws = true;
                    prev_strong = false;
                    pos += w;
                } else {
                    const std::size_t len = char_step(rest, pos);
                    prev_strong = is_strong_end(rest, pos, len);
                    prev_ws = false;
                    pos += len;
                }
                ++index;
                if (index == max_chars) hard = pos;
            }
            // Damaged UTF-8 can count fewer characters than it steps over; cut where the scan
            // stopped rather than nowhere.
            std::size_t cut = hard != npos ? hard : pos;
            std::size_t cut_index = hard != npos ? max_chars : index;
            if (strong != npos) {
                cut = strong;
                cut_index = strong_index;
            } else if (weak != npos) {
                cut = weak;
                cut_index = weak_index;
            }
            out.push_back(Segment::translate(rest.substr(0, cut)));
            std::size_t after = cut;
            std::size_t ws_chars = 0;
            while (after < rest.size()) {
                const std::size_t w = white_space_at(rest, after);
                if (w == 0) break;
                after += w;
                ++ws_chars;
            }
            if (after > cut) out.push_back(Segment::keep(rest.substr(cut, after - cut)));
            rest = rest.substr(after);
            n -= std::min(n, cut_index + ws_chars);
            if (rest.empty()) return;
        }
        if (!rest.empty()) out.push_back(Segment::translate(rest));
    }
};

}  // namespace

std::size_t char_len(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += !is_continuation(static_cast<unsigned char>(c));
    return n;
}

std::size_t white_space_at(std::string_view s, std::size_t pos) {
    const unsigned char b = byte_at(s, pos);
    if (b < 0x80) return (b == 0x20 || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    const std::size_t left = s.size() - pos;
    if (b == 0xC2) {
        if (left < 2) return 0;
        const unsigned char c = byte_at(s, pos + 1);
        return (c == 0x85 || c == 0xA0) ? 2 : 0;
    }
    if (left < 3) return 0;
    const unsigned char c = byte_at(s, pos + 1);
    const unsigned char d = byte_at(s, pos + 2);
    switch (b) {
        case 0xE1:  // U+1680
            return (c == 0x9A && d == 0x80) ? 3 : 0;
        case 0xE2:  // U+2000..200A, U+2028, U+2029, U+202F, U+205F
            if (c == 0x80) return ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
            return (c == 0x81 && d == 0x9F) ? 3 : 0;
        case 0xE3:  // U+3000
            return (c == 0x80 && d == 0x80) ? 3 : 0;
        default:
            return 0;
    }
}

std::vector<Segment> segment_text(std::string_view text, std::size_t chunk_chars) {
    ChunkPacker packer{text, std::max<std::size_t>(chunk_chars, 1), {}, 0, {}, {}};
    const std::size_t size = text.size();
    std::size_t piece_start = 0;  // start of the text not yet handed to the packer
    std::size_t pos = 0;
    while (pos < size) {
        const unsigned char b = byte_at(text, pos);
        const std::size_t w = ws_lead[b] ? white_space_at(text, pos) : 0;
        if (w == 0) {
            ++pos;
            continue;
        }
        // A maximal run of white space.
        const std::size_t run_start = pos;
        std::size_t line_feeds = 0;
        std::size_t step = w;
        do {
            line_feeds += text[pos] == '\n';
            pos += step;
            step = pos < size && ws_lead[byte_at(text, pos)] ? white_space_at(text, pos) : 0;
        } while (step != 0);
        const bool is_break = run_start == 0 || pos == size || line_feeds >= 2;
        if (!is_break) continue;
        if (run_start > piece_start) packer.piece(text.substr(piece_start, run_start - piece_start));
        packer.keep(text.substr(run_start, pos - run_start));
        piece_start = pos;
    }
    if (size > piece_start) packer.piece(text.substr(piece_start));
    packer.flush();
    return std::move(packer.out);
}

}  // namespace ovisto::translate
