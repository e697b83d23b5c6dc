// Archives held in memory are listed from their own bytes where the zip library would list them
// alike, and by the library otherwise: either way the listing, the verdict on a damaged archive,
// the entry times and the entries' bytes are the library's. Each archive here is written byte by
// byte, so that every field a reader could trip on is set on purpose, and opened both ways.
#include "core/base/zip_raw.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/zip.hpp"

namespace ovisto::zip {
namespace {

// Appends the low `bytes` bytes of v, least significant first, and drops what lies above them:
// put(out, 0x6000, 2) adds 00 60. A value too wide for its field is cut without notice, so a
// caller must choose a width that holds it.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// One entry as written: stored bytes, every header field its own.
struct Raw {
    std::string name;
    std::string data;
    // Bit 0 marks an encrypted entry and bit 11 (0x0800) a name and comment in UTF-8. Setting a
    // bit changes no bytes of the data, which go out as they are given.
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0x6000;  // 12:00:00
    std::uint16_t date = 0x5821;  // 2024-01-01
    // The high byte is the host system, 3 for Unix, and the low byte the version of the zip
    // format. The reader reports the high byte as opsys.
    std::uint16_t made_by = 0x031E;
    // For a Unix host the file mode sits in the upper 16 bits: here a regular file, rw-r--r--.
    std::uint32_t attributes = 0100644u << 16;
    std::string extra;    // of the central record
    std::string comment;  // of the entry
    std::optional<std::uint32_t> size;  // the central record's claim, when not the data's
};

// How the directory's end is written.
struct End {
    std::string comment;
    std::string after;  // bytes after the comment
    // The three deltas are added to the true values, so zero leaves an honest record.
    // on_disk_delta comes on top of count_delta: with 1 and 0 both counts rise together and still
    // agree with each other.
    std::int64_t count_delta = 0;
    std::int64_t on_disk_delta = 0;
    std::int64_t cd_size_delta = 0;
    // Adds the zip64 end record and its locator before the plain end record, whose counts, size
    // and offset then become all ones.
    bool zip64 = false;
    std::uint32_t disks = 1;  // the locator's count
};

// The fields a local header and a central record share, from the flags to the name's length;
// `size` is the uncompressed size the record claims.
void put_shared(std::string& out, const Raw& e, std::uint32_t size) {
    put(out, e.flags, 2);
    put(out, e.method, 2);
    put(out, e.time, 2);
    put(out, e.date, 2);
    put(out, crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), 4);
    put(out, e.data.size(), 4);
    put(out, size, 4);
    put(out, e.name.size(), 2);
}

// Writes the local headers with their data, then the central directory, then the end records.
// Offsets are counted from the end of `before`, so a prefix puts them all out by its length: after
// the 22 bytes of "a prefix of no archive" the first entry stands at 22 while its record says 0.
std::string archive(const std::vector<Raw>& entries, const End& end = {}, std::string_view before = {}) {
    std::string out(before);
    std::vector<std::uint64_t> offsets;
    for (const Raw& e : entries) {
        offsets.push_back(out.size() - before.size());
        out.append("PK\3\4", 4);
        put(out, 20, 2);
        // The local header states the data's real size even when the entry has a `size` of its
        // own, which reaches the central record alone.
        put_shared(out, e, static_cast<std::uint32_t>(e.data.size()));
        // No extra field in the local header; `extra` is written to the central record.
        put(out, 0, 2);
        out += e.name;
        out += e.data;
    }
    // Has to be taken after the last entry's data and before the first central record, since both
    // the end record's offset and the directory size below rest on it.
    const std::uint64_t cd_offset = out.size() - before.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Raw& e = entries[i];
        out.append("PK\1\2", 4);
        put(out, e.made_by, 2);
        put(out, 20, 2);
        put_shared(out, e, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
        put(out, e.extra.size(), 2);
        put(out, e.comment.size(), 2);
        // The disk the entry starts on and its internal attributes, both zero.
        put(out, 0, 2);
        put(out, 0, 2);
        put(out, e.attributes, 4);
        put(out, offsets[i], 4);
        out += e.name;
        out += e.extra;
        out += e.comment;
    }
    // A negative delta turns into a huge unsigned number, but the sum wraps round to the right
    // value: 200 and a delta of -10 give 190.
    const std::uint64_t cd_size = out.size() - before.size() - cd_offset + static_cast<std::uint64_t>(end.cd_size_delta);
    const std::uint64_t count = entries.size() + static_cast<std::uint64_t>(end.count_delta);
    const std::uint64_t on_disk = count + static_cast<std::uint64_t>(end.on_disk_delta);
    if (end.zip64) {
        // The locator written further down needs the place of the zip64 record, so it is kept
        // before that record is appended.
        const std::uint64_t end64 = out.size() - before.size();
        out.append("PK\6\6", 4);
        // The record's length after this field: 2 + 2 + 4 + 4 for versions and disks, and 4 times
        // 8 for counts, size and offset, make 44. A field added below must be counted here too.
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, on_disk, 8);
        put(out, count, 8);
        put(out, cd_size, 8);
        put(out, cd_offset, 8);
        out.append("PK\6\7", 4);
        put(out, 0, 4);
        put(out, end64, 8);
        put(out, end.disks, 4);
    }
    out.append("PK\5\6", 4);
    put(out, 0, 4);
    // All ones in a field send the reader to the zip64 record for the value, so with zip64 set the
    // deltas show up there and not here. It is also what lets an archive hold more entries than 16
    // bits can count.
    put(out, end.zip64 ? 0xFFFF : on_disk, 2);
    put(out, end.zip64 ? 0xFFFF : count, 2);
    put(out, end.zip64 ? 0xFFFFFFFF : cd_size, 4);
    put(out, end.zip64 ? 0xFFFFFFFF : cd_offset, 4);
    // The length covers the comment and leaves out `after`, whose bytes thus lie beyond the end
    // the record declares.
    put(out, end.comment.size(), 2);
    out += end.comment;
    out += end.after;
    return out;
}

// An honest stored entry: apart from name and data each field keeps its default, and the cases
// then change what they are about.
Raw entry(std::string name, std::string data) {
    Raw e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// The common starting point of the cases. Its entries differ in host system, attributes, comment
// and length, so a reader that mixes up neighbours or loses its place between records gives a
// different listing.
std::vector<Raw> three() {
    std::vector<Raw> out{entry("[Content_Types].xml", "<Types/>"), entry("ppt/slides/slide1.xml", "<p:sld/>"),
                         entry("docProps/app.xml", std::string(300, 'x'))};
    out[1].comment = "first";
    out[2].made_by = 0x0014;  // DOS, read-only
    out[2].attributes = 0x21;
    return out;
}

// Lets a case state the fields of End it changes inside a single expression; the rest stay honest.
End ending(const std::function<void(End&)>& set) {
    End e;
    set(e);
    return e;
}

// Extra fields: an id, then the data.
std::string field(std::uint16_t id, std::string_view data) {
    std::string out;
    put(out, id, 2);
    // The length is that of the data without the 4 bytes of id and length. A case that cuts the
    // result short leaves this number as it was: 32 bytes promised, and 16 left after cutting the
    // field to 20.
    put(out, data.size(), 2);
    out += data;
    return out;
}

// Names apart from the entries, whose names are views of what the archive holds.
struct Listing {
    std::vector<std::string> names;
    std::vector<EntryInfo> entries;
    // The bytes of each entry, or "(failed)" where it could not be read to its end. Both listings
    // use the same word, so a failure on both sides compares equal.
    std::vector<std::string> data;
    std::string comment;
};

// The archive as the zip library opens, lists and reads it, without this layer; none where it
// refuses to open it.
std::optional<Listing> library_listing(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The zero tells the library not to free the buffer. It reads straight from `bytes`, which
    // must outlive the open archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) {
        // A successful open takes over the source; a failed one leaves it with the caller, who has
        // to free it.
        if (src) zip_source_free(src);
        return std::nullopt;
    }
    Listing out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EntryInfo e;
        // The raw flag asks for the name's bytes as stored. Without it the library would convert a
        // name not flagged as UTF-8, and the comparison would be with converted text.
        const bool stated = zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) == 0;
        // The name comes as a C string and so ends at its first NUL byte: "a\0b.xml" is listed as
        // "a". An entry with no name to give gets an empty one, which keeps names and entries at
        // the same index.
        out.names.emplace_back(stated && st.name ? st.name : "");
        if (stated) {
            e.method = static_cast<std::uint16_t>(st.comp_method);
            e.crc = st.crc;
            e.size = st.size;
            e.compressed_size = st.comp_size;
            e.mtime = st.mtime;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attrs) == 0) {
            e.opsys = opsys;
            e.external_attributes = attrs;
        }
        out.entries.push_back(e);
        std::string data;
        if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            char buf[4096];
            // The loop ends alike at the end of the data and at an error. It is the close that
            // tells them apart, and on an error the part read so far is replaced by the failure
            // word.
            for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(got));
            if (zip_fclose(f) != 0) data = "(failed)";
        } else {
            data = "(failed)";
        }
        out.data.push_back(std::move(data));
    }
    int len = 0;
    // The comment belongs to the open archive, so it is copied before the archive is discarded.
    if (const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW); c && len > 0) out.comment.assign(c, static_cast<std::size_t>(len));
    zip_discard(za);
    return out;
}

// Opens a copy of the bytes through Archive and brings the result into the same form as
// library_listing, with none for a refusal and "(failed)" for an entry that cannot be read.
std::optional<Listing> our_listing(const std::string& bytes) {
    auto archive = Archive::open(std::make_shared<const std::string>(bytes));
    if (!archive) return std::nullopt;
    Listing out;
    out.entries = archive->entries();
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        out.names.emplace_back(out.entries[i].name);
        // The name is a view into what the archive holds, and the archive ends with this function.
        // The text was copied one line above; clearing the view keeps a dangling one out of the
        // result.
        out.entries[i].name = {};
        out.data.push_back(archive->read(i).value_or("(failed)"));
    }
    out.comment = archive->comment();
    return out;
}

// The verdict is compared first, and two refusals count as agreement. A failed ASSERT leaves this
// function but not the test that called it, so the following cases still run.
void expect_same(const std::optional<Listing>& ours, const std::optional<Listing>& theirs) {
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << (theirs ? "the zip library opens it" : "the zip library refuses it");
    if (!ours) return;
    // Must hold before the loop, which indexes both listings by the same number.
    ASSERT_EQ(ours->entries.size(), theirs->entries.size());
    for (std::size_t i = 0; i < ours->entries.size(); ++i) {
        SCOPED_TRACE(i);
        const EntryInfo &a = ours->entries[i], &b = theirs->entries[i];
        EXPECT_EQ(ours->names[i], theirs->names[i]);
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.compressed_size, b.compressed_size);
        EXPECT_EQ(a.mtime, b.mtime);
        EXPECT_EQ(a.opsys, b.opsys);
        EXPECT_EQ(a.external_attributes, b.external_attributes);
        EXPECT_EQ(ours->data[i], theirs->data[i]);
    }
    EXPECT_EQ(ours->comment, theirs->comment);
}

struct Case {
    const char* what;
    // A function rather than a string, so that an archive is built when its case runs, under that
    // case's trace.
    std::function<std::string()> bytes;
    bool opens;  // whether the zip library opens it: the case is what it says
};

// Changes the middle entry of three(), so there is a good record before the altered one and
// another after it. The altered entry keeps the comment "first" unless the change replaces it.
std::vector<Raw> with(std::function<void(Raw&)> change) {
    auto entries = three();
    change(entries[1]);
    return entries;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"three entries", [] { return archive(three()); }, true},
        {"an archive comment", [] { return archive(three(), ending([](End& e) { e.comment = "archive words"; })); }, true},
        {"no entries", [] { return archive({}); }, true},
        {"an archive comment holding an end record's signature",
         [] { return archive(three(), ending([](End& e) { e.comment = std::string("see PK\5\6 here", 14); })); }, true},
        {"bytes after the comment", [] { return archive(three(), ending([](End& e) { e.comment = "c"; e.after = "trailing"; })); }, true},
        {"bytes before the first entry", [] { return archive(three(), {}, "a prefix of no archive"); }, false},
        {"zip64 end records", [] { return archive(three(), ending([](End& e) { e.zip64 = true; })); }, true},
        {"zip64 end records on disk 1 of 0", [] { return archive(three(), ending([](End& e) { e.zip64 = true; e.disks = 0; })); }, true},
        {"zip64 counting one entry too many", [] { return archive(three(), ending([](End& e) { e.count_delta = 1; e.zip64 = true; })); }, false},
        {"counting one entry too many", [] { return archive(three(), ending([](End& e) { e.count_delta = 1; })); }, false},
        {"counting one entry too few", [] { return archive(three(), ending([](End& e) { e.count_delta = -1; })); }, false},
        {"counting otherwise on this disk", [] { return archive(three(), ending([](End& e) { e.on_disk_delta = 1; })); }, false},
        {"a directory claiming more bytes", [] { return archive(three(), ending([](End& e) { e.cd_size_delta = 10; })); }, false},
        {"a directory claiming fewer bytes", [] { return archive(three(), ending([](End& e) { e.cd_size_delta = -10; })); }, false},
        {"a UTF-8 name", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.name = "ppt/media/rasm_\xD1\x80\xD0\xB0\xD1\x81\xD0\xBC.png"; })); }, true},
        {"a UTF-8 name that is not UTF-8", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.name = "bad\xFF.xml"; })); }, false},
        {"a UTF-8 name cut in a sequence", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.name = "cut\xD1"; })); }, false},
        {"a UTF-8 name with a control character", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.name = "a\x01.xml"; })); }, false},
        {"a UTF-8 comment in an overlong form", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.comment = "\xC0\x80"; })); }, true},
        {"a UTF-8 comment that is not UTF-8", [] { return archive(with([](Raw& e) { e.flags = 0x0800, e.comment = "\x80z"; })); }, false},
        {"a name of other bytes, not flagged UTF-8", [] { return archive(with([](Raw& e) { e.name = "\x80\xFF\x01.xml"; })); }, true},
        {"a name with a NUL byte", [] { return archive(with([](Raw& e) { e.name = std::string("a\0b.xml", 7); })); }, true},
        {"an empty name", [] { return archive(with([](Raw& e) { e.name.clear(); })); }, true},
        {"two entries of one name", [] { return archive(with([](Raw& e) { e.name = "[Content_Types].xml"; })); }, true},
        {"extra fields", [] { return archive(with([](Raw& e) { e.extra = field(0xCAFE, "") + field(0x000A, std::string(32, '\0')); })); }, true},
        {"an extra field cut short", [] { return archive(with([](Raw& e) { e.extra = field(0x000A, std::string(32, '\0')).substr(0, 20); })); }, false},
        {"bytes after the extra fields", [] { return archive(with([](Raw& e) { e.extra = field(0x000A, "abcd") + "xy"; })); }, false},
        {"an extended time field", [] { return archive(with([](Raw& e) { e.extra = field(0x5455, std::string("\x01\x00\x00\x00\x10", 5)); })); }, true},
        {"a Unicode path field",
         [] {
             return archive(with([](Raw& e) {
                 std::string data("\x01", 1);
                 // The field carries the checksum of the name in the header, and a reader applies
                 // the path that follows when the two match. The change must therefore leave
                 // e.name alone after this line.
                 put(data, crc32(0, reinterpret_cast<const Bytef*>(e.name.data()), static_cast<uInt>(e.name.size())), 4);
                 e.extra = field(0x7075, data + "other/name.xml");
             }));
         },
         true},
        {"a size needing a zip64 field that is missing", [] { return archive(with([](Raw& e) { e.size = 0xFFFFFFFFu; })); }, false},
        {"a zip64 field", [] {
             return archive(with([](Raw& e) {
                 std::string data;
                 // A single 8-byte value is enough, because the uncompressed size is the one field
                 // of the central record set to all ones. The compressed size and the offset keep
                 // their 32-bit values.
                 put(data, e.data.size(), 8);
                 e.extra = field(0x0001, data);
                 e.size = 0xFFFFFFFFu;
             }));
         }, true},
        {"a zip64 field too short", [] { return archive(with([](Raw& e) { e.extra = field(0x0001, "1234"), e.size = 0xFFFFFFFFu; })); }, false},
        {"an encrypted entry", [] { return archive(with([](Raw& e) { e.flags = 0x0001; })); }, true},
        {"strong encryption", [] { return archive(with([](Raw& e) { e.flags = 0x0041; })); }, true},
        {"an AES entry", [] { return archive(with([](Raw& e) { e.flags = 0x0001, e.method = 99, e.extra = field(0x9901, std::string("\x02\x00" "AE\x03\x08\x00", 7)); })); }, true},
        {"an AES entry without its field", [] { return archive(with([](Raw& e) { e.flags = 0x0001, e.method = 99; })); }, false},
        {"a deflated entry claiming to be stored", [] { return archive(with([](Raw& e) { e.method = 8; })); }, true},
        {"a method of another kind", [] { return archive(with([](Raw& e) { e.method = 12; })); }, true},
        {"an invalid date and time", [] { return archive(with([](Raw& e) { e.time = 0xFFFF, e.date = 0; })); }, true},
        {"an archive written by this layer", [] { return build({{"a.xml", "<a/>"}, {"b.xml", std::string(5000, 'b')}}).value_or(""); }, true},
    };
    return all;
}

TEST(ZipListing, ArchivesListReadAndFailAsTheZipLibraryHasThem) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.bytes();
        // Catches the case that calls build(), which yields an empty string when building fails.
        ASSERT_FALSE(bytes.empty());
        const auto theirs = library_listing(bytes);
        // Checks the table against the library itself. Without it a case meant to be refused could
        // start to open, and the comparison would still pass while testing something else.
        EXPECT_EQ(theirs.has_value(), c.opens) << "the case is not what it says";
        expect_same(our_listing(bytes), theirs);
    }
}

// Damaged copies of a plain archive: every byte of its directory and end record in turn set to
// other values, each copy opened both ways.
TEST(ZipListing, EveryDamagedDirectoryByteGetsTheZipLibrarysVerdict) {
    // The one-byte comment puts the comment length, and a byte after the fixed part of the end
    // record, among the bytes that get damaged.
    const std::string good = archive(three(), ending([](End& e) { e.comment = "c"; }));
    const auto dir = raw::directory(good);
    ASSERT_TRUE(dir);
    // The offset of the first central record. The local headers and data before it stay whole.
    const std::size_t from = static_cast<std::size_t>((*dir)[0].central);
    for (std::size_t at = from; at < good.size(); ++at) {
        for (const unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            // A fresh copy for each value, so that one byte at a time is wrong.
            std::string bytes = good;
            // Setting a byte to the value it already has would damage nothing.
            if (static_cast<unsigned char>(bytes[at]) == value) continue;
            bytes[at] = static_cast<char>(value);
            SCOPED_TRACE(testing::Message() << "byte " << at << " set to " << int(value));
            expect_same(our_listing(bytes), library_listing(bytes));
        }
    }
}

// Sets the time zone for the life of the object, and puts back the one there was.
class Zone {
public:
    explicit Zone(const char* tz) {
        // The text is copied at once, because the setenv below may overwrite or release what
        // getenv points to.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        // A variable that was not set has to be removed again: an empty TZ is a setting of its own
        // and not the same as none.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would put the old zone back a second time, when the copy ends.
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Seven bits of years since 1980, four of month, five of day: 5 May 2024 is 44 << 9 | 5 << 5 | 5,
// or 0x58A5. Nothing is masked, so a month above 15 or a day above 31 would spill into the next
// field.
std::uint16_t dos_date(int year, int month, int day) { return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day); }
// Seconds are stored halved: 5, 5, 5 is 05:05:10, and 31 halves stand for 62 seconds, which the
// field can hold though no clock shows it.
std::uint16_t dos_time(int hour, int minute, int halves) { return static_cast<std::uint16_t>(hour << 11 | minute << 5 | halves); }

// Entries dated across the range a DOS date holds, month and day fields out of range included,
// and minute by minute through the hours where clocks change in the zones below.
std::vector<Raw> dated() {
    std::vector<Raw> out;
    auto add = [&](std::uint16_t date, std::uint16_t time) {
        // Numbered names keep the entries distinct, and empty data keeps an archive of this many
        // entries small.
        Raw e = entry("e/" + std::to_string(out.size()), "");
        e.time = time;
        e.date = date;
        out.push_back(std::move(e));
    };
    // 9 years, 16 months, 6 days, 5 hours, 4 minutes and 4 half-second values make 69,120 entries.
    // The years stand at both ends of the range and around 2038, where a signed 32-bit count of
    // seconds runs out.
    for (const int year : {1980, 1999, 2000, 2024, 2037, 2038, 2039, 2100, 2107}) {
        for (int month = 0; month <= 15; ++month) {
            for (const int day : {0, 1, 28, 29, 30, 31}) {
                for (const int hour : {0, 2, 23, 24, 31}) {
                    for (const int minute : {0, 59, 60, 63}) {
                        for (const int halves : {0, 29, 30, 31}) add(dos_date(year, month, day), dos_time(hour, minute, halves));
                    }
                }
            }
        }
    }
    // The same time twice over, and again after another.
    add(dos_date(2024, 5, 5), dos_time(5, 5, 5));
    add(dos_date(2024, 5, 5), dos_time(5, 5, 5));
    // A reader that reuses an earlier conversion has to tell this day from the one before it,
    // though the time of day is the same.
    add(dos_date(2024, 5, 6), dos_time(5, 5, 5));
    add(dos_date(2024, 5, 5), dos_time(5, 5, 5));
    // The days on which clocks change, in pairs: central Europe, the United States' east, Lord
    // Howe Island. They add 6 times 5 times 64 times 3, or 5,760 entries, with minutes 60 to 63
    // out of range.
    for (const auto& [y, m, d] : std::vector<std::tuple<int, int, int>>{
             {2024, 3, 31}, {2024, 10, 27}, {2021, 3, 14}, {2021, 11, 7}, {2024, 4, 7}, {2024, 10, 6}}) {
        for (int hour = 0; hour <= 4; ++hour) {
            for (int minute = 0; minute < 64; ++minute) {
                for (const int halves : {0, 15, 31}) add(dos_date(y, m, d), dos_time(hour, minute, halves));
            }
        }
    }
    return out;
}

TEST(ZipListing, EntryTimesAreTheZipLibrarysInEveryZone) {
    const std::vector<Raw> entries = dated();
    ASSERT_GT(entries.size(), 65535u);  // the end records are zip64 ones
    // Built once for all zones: a DOS time is local time with no zone stored, so the same bytes
    // stand for different moments as TZ changes.
    const std::string bytes = archive(entries, ending([](End& e) { e.zip64 = true; }));
    // UTC; central Europe, the United States' east and Lord Howe Island (a half hour's change)
    // with their rules of daylight saving time; Tashkent without; and the zone of the machine.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                           "<+05>-5", ":/etc/localtime"}) {
        SCOPED_TRACE(tz);
        // Has to exist before either side opens the archive, since the zone in force decides the
        // times. It ends with each round, so the next starts from the machine's own setting.
        const Zone zone(tz);
        const auto theirs = library_listing(bytes);
        const auto ours = Archive::open(std::make_shared<const std::string>(bytes));
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(ours) << ours.error().text;
        ASSERT_EQ(ours->entries().size(), theirs->entries.size());
        int wrong = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (ours->entries()[i].mtime == theirs->entries[i].mtime) continue;
            // Details are printed for the first five differences; the count goes on, and the check
            // after the loop reports the total.
            if (++wrong <= 5) {
                ADD_FAILURE() << entries[i].name << " date " << entries[i].date << " time " << entries[i].time << ": "
                              << ours->entries()[i].mtime << " against " << theirs->entries[i].mtime;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace ovisto::zip
