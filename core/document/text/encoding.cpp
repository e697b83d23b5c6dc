/*
 * Converts document text between UTF-8 and the encodings known on the web, and guesses the
 * encoding of unlabelled bytes. A label or a detector's guess is first turned into a canonical
 * name, and that name selects a table row which decides the route: UTF-16 is handled by hand,
 * single-byte encodings go through a 256-entry table built with iconv, and the other multibyte
 * ones are streamed through iconv. Decoding puts U+FFFD where input is malformed; encoding writes
 * a question mark for a character the target lacks, counts it and remembers the first. Names
 * without a row are treated as UTF-8.
 */
#include "core/document/text/encoding.hpp"

#include <iconv.h>
#include <uchardet.h>

#include <array>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::encoding {

namespace {

// One supported encoding. The flag selects the table route in decode and encode, so it may be set
// only where each byte stands for a character by itself.
struct EncodingRow {
    std::string_view name;   // canonical
    std::string_view iconv;  // the name glibc's iconv knows it by
    bool single_byte;
};

// The first column is what callers pass around and what the label table refers to; the second is
// only handed to iconv. Two rows may share an iconv name, as ISO-8859-8 and ISO-8859-8-I do. A row
// with no matching label can't be reached through canonical.
constexpr EncodingRow kEncodings[] = {
    {"UTF-8", "UTF-8", false},
    {"UTF-16LE", "UTF-16LE", false},
    {"UTF-16BE", "UTF-16BE", false},
    {"IBM866", "CP866", true},
    {"ISO-8859-2", "ISO-8859-2", true},
    {"ISO-8859-3", "ISO-8859-3", true},
    {"ISO-8859-4", "ISO-8859-4", true},
    {"ISO-8859-5", "ISO-8859-5", true},
    {"ISO-8859-6", "ISO-8859-6", true},
    {"ISO-8859-7", "ISO-8859-7", true},
    {"ISO-8859-8", "ISO-8859-8", true},
    {"ISO-8859-8-I", "ISO-8859-8", true},
    {"ISO-8859-10", "ISO-8859-10", true},
    {"ISO-8859-13", "ISO-8859-13", true},
    {"ISO-8859-14", "ISO-8859-14", true},
    {"ISO-8859-15", "ISO-8859-15", true},
    {"ISO-8859-16", "ISO-8859-16", true},
    {"KOI8-R", "KOI8-R", true},
    {"KOI8-U", "KOI8-U", true},
    {"macintosh", "MACINTOSH", true},
    {"windows-874", "CP874", true},
    {"windows-1250", "CP1250", true},
    {"windows-1251", "CP1251", true},
    {"windows-1252", "CP1252", true},
    {"windows-1253", "CP1253", true},
    {"windows-1254", "CP1254", true},
    {"windows-1255", "CP1255", true},
    {"windows-1256", "CP1256", true},
    {"windows-1257", "CP1257", true},
    {"windows-1258", "CP1258", true},
    {"x-mac-cyrillic", "MAC-CYRILLIC", true},
    {"GBK", "GBK", false},
    {"gb18030", "GB18030", false},
    {"Big5", "BIG5-HKSCS", false},
    {"EUC-JP", "EUC-JP", false},
    {"ISO-2022-JP", "ISO-2022-JP", false},
    {"Shift_JIS", "CP932", false},
    {"EUC-KR", "CP949", false},
};

// The label has to be lowercase, because canonical lowercases its key before comparing. The name
// has to match a row of kEncodings letter for letter, or the lookup fails and the text is treated
// as UTF-8.
struct LabelRow {
    std::string_view label;  // lowercase
    std::string_view name;
};

// The labels of the web's encoding table for the encodings above.
constexpr LabelRow kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
};

// Compares exactly, case included: "UTF-8" is found, "utf-8" is not, so labels have to pass
// through canonical first. The pointer refers to the constant table and stays valid.
const EncodingRow* find_encoding(std::string_view name) {
    for (const auto& row : kEncodings) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A conversion descriptor closed on every path out.
class Converter {
public:
    // The views are copied into strings because iconv_open needs null-terminated names.
    Converter(std::string_view to, std::string_view from)
        : cd_(iconv_open(std::string(to).c_str(), std::string(from).c_str())) {}
    ~Converter() {
        // A failed open leaves the value -1, which is no descriptor and must not be closed.
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The 256 characters of a single-byte encoding (U+FFFD for undefined bytes).
std::array<char32_t, 256> single_byte_table(const EncodingRow& row) {
    // Each byte is converted alone to UTF-32LE, which yields four bytes per character and no byte
    // order mark.
    std::array<char32_t, 256> table{};
    Converter cd("UTF-32LE", row.iconv);
    bool windows = row.name.starts_with("windows-");
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = 0xFFFD;
        if (!cd.ok()) {
            // Without a converter only ASCII is filled in, and the upper half stays U+FFFD.
            if (b < 0x80) table[b] = b;
            continue;
        }
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t il = 1, ol = sizeof out;
        // Returns the descriptor to its initial state, so that nothing from the previous byte,
        // such as an error, affects this one.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        // The output space starts at 8, so 4 left over means that exactly one character was
        // written.
        if (iconv(cd.get(), &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && ol == 4) {
            // Joins the bytes lowest first: 0x80 in windows-1252 comes out as AC 20 00 00, which
            // gives 0x20AC, the euro sign.
            table[b] = char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 | char32_t{out[3]} << 24;
        } else if (windows && b >= 0x80 && b <= 0x9F) {
            table[b] = b;  // the web's tables keep the C1 control here
        }
    }
    return table;
}

// Lenient decoding that accepts any input: an unpaired surrogate and a leftover last byte each
// become U+FFFD. decode_utf16_strict rejects the same input instead.
std::string decode_utf16(std::string_view b, bool le) {
    std::string out;
    out.reserve(b.size() + b.size() / 2);
    auto unit = [&](std::size_t i) -> char32_t {
        // The names fit little-endian order, where 41 00 is U+0041. For big-endian input the first
        // byte is the high half, so the two swap roles in the return.
        auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
        return le ? (char32_t{hi} << 8 | lo) : (char32_t{lo} << 8 | hi);
    };
    std::size_t i = 0;
    for (; i + 1 < b.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra step of two below skips the second unit.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only the lone surrogate itself is consumed; the unit after it is read afresh on the next
        // pass and isn't lost.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    if (i < b.size()) out += kReplacement;  // an odd byte at the end
    return out;
}

// Feeds all the input to iconv and resumes after each stop: a full buffer is enlarged, a bad byte
// is replaced and skipped, and an incomplete character at the end is replaced and ends the loop.
// If the converter can't be opened, the bytes are read as UTF-8.
std::string decode_iconv(std::string_view bytes, const EncodingRow& row) {
    Converter cd("UTF-8", row.iconv);
    if (!cd.ok()) return lossy_utf8(bytes);
    std::string out;
    // A starting size only, since room enlarges it when needed; `used` tells how much of the
    // string is real output.
    out.resize(bytes.size() * 3 + 16);
    // iconv declares its input pointer as non-const but doesn't write through it.
    char* ip = const_cast<char*>(bytes.data());
    std::size_t il = bytes.size();
    std::size_t used = 0;
    auto room = [&](std::size_t need) {
        if (out.size() - used < need) out.resize(std::max(out.size() * 2, used + need));
    };
    while (true) {
        room(64);
        // Worked out anew on each pass, because growing the string may have moved its storage.
        char* op = out.data() + used;
        std::size_t ol = out.size() - used;
        // With no input left, which here means empty input, a null source makes this a plain
        // flush.
        std::size_t rc = il ? iconv(cd.get(), &ip, &il, &op, &ol) : iconv(cd.get(), nullptr, nullptr, &op, &ol);
        used = static_cast<std::size_t>(op - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            if (il == 0) {
                // flush any shift state, then stop
                room(16);
                op = out.data() + used;
                ol = out.size() - used;
                iconv(cd.get(), nullptr, nullptr, &op, &ol);
                used = static_cast<std::size_t>(op - out.data());
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            // Asking for the whole current size as free space doubles the buffer once anything has
            // been written.
            room(out.size());
            continue;
        }
        room(3);
        // Overwrites three bytes that room has made available; the replacement is also three bytes
        // long, so the string keeps its length and only `used` moves on.
        out.replace(used, 3, kReplacement);
        used += 3;
        if (errno == EINVAL) break;  // cut off by the end
        // Skips a single byte, not a whole sequence, so a valid character right after a bad byte
        // still gets decoded.
        ++ip;
        --il;
        if (il == 0) break;
    }
    out.resize(used);
    return out;
}

std::u32string u32(std::string_view utf8) { return code_points(utf8); }

// Writes code units only and adds no byte order mark. Every character fits, so the unmappable
// count stays at its initial value.
Encoded encode_utf16(std::string_view utf8, bool le) {
    Encoded e;
    e.bytes.reserve(utf8.size() * 2);
    auto put = [&](char32_t u) {
        auto hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (le) {
            e.bytes.push_back(lo);
            e.bytes.push_back(hi);
        } else {
            e.bytes.push_back(hi);
            e.bytes.push_back(lo);
        }
    };
    for (char32_t c : u32(utf8)) {
        if (c >= 0x10000) {
            // The reverse of the decoding sum: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return e;
}

// The old count is tested before it goes up, so only the first such character is recorded while
// every one is counted.
void unmappable(Encoded& e, char32_t c) {
    e.bytes.push_back('?');
    if (e.unmappable++ == 0) e.first_unmappable = c;
}

Encoded encode_single_byte(std::string_view utf8, const EncodingRow& row) {
    auto table = single_byte_table(row);
    std::unordered_map<char32_t, char> back;
    // Runs from 255 down to 0 so that later writes win: when two bytes decode to the same
    // character, the lower byte is the one used for encoding. Undefined bytes are left out, so
    // U+FFFD in the text is itself unmappable.
    for (unsigned b = 256; b-- > 0;) {
        if (table[b] != 0xFFFD) back[table[b]] = static_cast<char>(b);
    }
    Encoded e;
    e.bytes.reserve(utf8.size());
    for (char32_t c : u32(utf8)) {
        // A shortcut for ASCII characters that the encoding keeps at their own byte; it saves the
        // map lookup.
        if (c < 0x80 && table[c] == c) {
            e.bytes.push_back(static_cast<char>(c));
            continue;
        }
        auto it = back.find(c);
        if (it != back.end()) {
            e.bytes.push_back(it->second);
        } else {
            unmappable(e, c);
        }
    }
    return e;
}

// Streams the text through iconv and takes over wherever it stops at a character the target lacks.
// Without a converter the text is returned as UTF-8.
Encoded encode_iconv(std::string_view utf8, const EncodingRow& row) {
    Encoded e;
    Converter cd(row.iconv, "UTF-8");
    // Malformed input is repaired first, so that a stop below points at a character and not at
    // broken UTF-8. The copy also gives iconv a writable pointer.
    std::string text = lossy_utf8(utf8);
    if (!cd.ok()) {
        e.bytes = text;
        return e;
    }
    char* ip = text.data();
    std::size_t il = text.size();
    std::string& out = e.bytes;
    out.assign(text.size() * 2 + 64, '\0');
    std::size_t used = 0;
    // Writes the sequence that returns a stateful target to its initial state.
    auto reset_state = [&] {
        // Leaves ample space for an escape sequence and for the question mark that may follow it.
        if (out.size() - used < 64) out.resize(out.size() + 64);
        char* op = out.data() + used;
        std::size_t ol = out.size() - used;
        iconv(cd.get(), nullptr, nullptr, &op, &ol);
        used = static_cast<std::size_t>(op - out.data());
    };
    while (il > 0) {
        if (out.size() - used < 64) out.resize(out.size() * 2);
        char* op = out.data() + used;
        std::size_t ol = out.size() - used;
        std::size_t rc = iconv(cd.get(), &ip, &il, &op, &ol);
        used = static_cast<std::size_t>(op - out.data());
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) {
            // Nothing is lost on a full buffer: iconv has already moved `ip`, `il` and the output
            // position past what it converted, so the next pass carries on from there.
            out.resize(out.size() * 2);
            continue;
        }
        // The character at `ip` has no form in the target.
        auto lead = static_cast<unsigned char>(*ip);
        // The first byte of a UTF-8 sequence tells its length: 0x41 means one byte, 0xC3 two, 0xE2
        // three and 0xF0 four. The whole character has to be skipped, or its remaining bytes would
        // be reported as further errors.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        len = std::min(len, il);
        auto cps = code_points(std::string_view(ip, len));
        char32_t c = cps.empty() ? 0xFFFD : cps.front();
        // Has to come before the question mark. ISO-2022-JP may be in a two-byte mode here, where
        // a bare '?' would be read as half of a character; the reset first writes the escape back
        // to ASCII.
        reset_state();
        out[used++] = '?';
        if (e.unmappable++ == 0) e.first_unmappable = c;
        ip += len;
        il -= len;
    }
    // Text that ends in a shifted mode still needs its closing escape, so this runs even when no
    // character was replaced.
    reset_state();
    out.resize(used);
    return e;
}

// Keeps no state of its own: each guess creates and frees a separate uchardet handle, so one
// constant instance can serve every caller.
class Uchardet final : public Detector {
public:
    std::optional<std::string> guess(std::string_view bytes) const override {
        std::unique_ptr<uchardet, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
        if (!ud) return std::nullopt;
        if (uchardet_handle_data(ud.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
        // Marks the end of the data, which lets uchardet settle on a result; it has to come before
        // the charset is asked for.
        uchardet_data_end(ud.get());
        const char* name = uchardet_get_charset(ud.get());
        // uchardet reports an empty name when it recognises nothing.
        if (!name || !*name) return std::nullopt;
        // Going through canonical gives a name that decode accepts. A guess of "ISO-8859-1" comes
        // back as "windows-1252", as the label table has it.
        if (auto c = canonical(name)) return std::string(*c);
        // uchardet's own spellings that are no web labels
        std::string lower = ascii_lower(name);
        if (lower == "mac-cyrillic") return std::string("x-mac-cyrillic");
        if (lower == "ibm855" || lower == "cp855") return std::nullopt;
        return std::nullopt;
    }
};

}  // namespace

// Surrounding space and letter case don't matter, so " Latin1 " gives "windows-1252". The result
// points into the constant table and outlives the argument; an unknown label gives nothing.
std::optional<std::string_view> canonical(std::string_view label) {
    std::string key = ascii_lower(trim(label));
    for (const auto& row : kLabels) {
        if (row.label == key) return row.name;
    }
    return std::nullopt;
}

// Expects a canonical name; an unknown one counts as not single-byte.
bool is_single_byte(std::string_view encoding) {
    const EncodingRow* row = find_encoding(encoding);
    return row && row->single_byte;
}

// Takes a canonical name, not a label. The order of the tests matters: UTF-8 and UTF-16 aren't
// marked single-byte, so they have to be picked out before the iconv route.
std::string decode(std::string_view bytes, std::string_view encoding) {
    const EncodingRow* row = find_encoding(encoding);
    if (!row || row->name == "UTF-8") return lossy_utf8(bytes);
    if (row->name == "UTF-16LE") return decode_utf16(bytes, true);
    if (row->name == "UTF-16BE") return decode_utf16(bytes, false);
    if (!row->single_byte) return decode_iconv(bytes, *row);
    auto table = single_byte_table(*row);
    // UTF-8 forms of the 256 characters, made once per call.
    std::array<std::array<char, 4>, 256> forms{};
    // Lengths are kept separately because byte 0 normally decodes to U+0000, whose form is itself
    // a zero byte, so a zero can't mark the end of a form.
    std::array<std::uint8_t, 256> lengths{};
    for (unsigned b = 0; b < 256; ++b) {
        std::string s;
        append_utf8(s, table[b]);
        lengths[b] = static_cast<std::uint8_t>(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) forms[b][i] = s[i];
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (lengths[b] == 1) {
            out.push_back(forms[b][0]);
        } else {
            out.append(forms[b].data(), lengths[b]);
        }
    }
    return out;
}

// Returns nothing at the first fault, be it an odd length or an unpaired surrogate, so a caller
// can tell whether bytes really are UTF-16 in the given order. Empty input gives an empty string.
std::optional<std::string> decode_utf16_strict(std::string_view b, bool le) {
    if (b.size() % 2 != 0) return std::nullopt;
    std::string out;
    auto unit = [&](std::size_t i) -> char32_t {
        auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
        return le ? (char32_t{hi} << 8 | lo) : (char32_t{lo} << 8 | hi);
    };
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t u = unit(i);
        // A second half met here has no first half before it, since the second half of a proper
        // pair is skipped below.
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= b.size()) return std::nullopt;
            char32_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            i += 2;
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

// Mirrors the routes of decode and also takes a canonical name. For UTF-8 and unknown names the
// unmappable count is zero, as no character needs replacing with a question mark.
Encoded encode(std::string_view utf8, std::string_view encoding) {
    const EncodingRow* row = find_encoding(encoding);
    if (!row || row->name == "UTF-8") return Encoded{lossy_utf8(utf8), 0, std::nullopt};
    if (row->name == "UTF-16LE") return encode_utf16(utf8, true);
    if (row->name == "UTF-16BE") return encode_utf16(utf8, false);
    if (row->single_byte) return encode_single_byte(utf8, *row);
    return encode_iconv(utf8, *row);
}

const Detector& system_detector() {
    // Created on the first call, and the language makes that initialisation happen once even with
    // several threads; the reference stays valid until static objects are destroyed at exit.
    static const Uchardet detector;
    return detector;
}

}  // namespace ovisto::document::encoding
