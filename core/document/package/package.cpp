/*
 * Keeps an edited zip package as a shared, unmodified source archive plus an overlay of edits:
 * bytes put, compressed streams, added names in order, and removed names. Lookups consult the
 * overlay before the archive, so an edit hides the source entry of the same name. Finishing turns
 * the overlay into one change set for the zip writer and gives up the package. The remaining
 * helpers stand apart from that state: extension and media type lookup, timestamps, image
 * signatures and sizes read from raw header bytes, and the ordering of kept XML markers around a
 * separator.
 */
#include "core/document/package/package.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/ascii.hpp"

namespace ovisto::document::package {

CoreError error(const zip::ZipError& err) {
    // Refused by the caps, the user is told so in the interface language; the detail is the log's.
    if (zip::too_large(err)) return error(err.text).keyed("files.too_large");
    return error(err.text);
}
CoreError error(std::string_view text) { return CoreError::convert(fmt::format("broken package: {}", text)); }

// --- Package

Package::Package() = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Result<Package> Package::open(std::string_view bytes, zip::Limits limits) {
    // The copy frees the package from the lifetime of the caller's view; the overload below then
    // shares that copy.
    return open(std::make_shared<const std::string>(bytes), limits);
}

Result<Package> Package::open(std::shared_ptr<const std::string> bytes, zip::Limits limits) {
    return over(zip::Archive::open(std::move(bytes), limits), limits);
}

Result<Package> Package::open_shared(const SharedBytes& bytes, zip::Limits limits) {
    return over(zip::Archive::open_in_place(bytes.buffer(), bytes.view(), limits, bytes.mapped()), limits);
}

// Common end of the open functions: converts a zip failure into a CoreError, otherwise moves the
// archive behind a shared pointer so that clones can share it. A package built by the default
// constructor has no archive, which is why the other methods test `archive_` for null.
Result<Package> Package::over(zip::ZipResult<zip::Archive> archive, zip::Limits limits) {
    if (!archive) return std::unexpected(error(archive.error()));
    Package p;
    p.archive_ = std::make_shared<zip::Archive>(std::move(*archive));
    p.limits_ = limits;
    return p;
}

Result<Package> Package::clone() const {
    Package p;
    p.limits_ = limits_;
    p.deflate_level_ = deflate_level_;
    // Copies the pointer, not the archive. Clones therefore hold the very same archive object,
    // which same_stored_part uses to skip comparing bytes.
    p.archive_ = archive_;
    p.written_ = written_;
    p.deflated_ = deflated_;
    p.added_ = added_;
    p.removed_ = removed_;
    return p;
}

Result<std::optional<std::string>> Package::read(std::string_view name) {
    // Must come before the lookup in `written_`: a streamed part has an entry there too, but its
    // string is empty, so the other order would return an empty part.
    if (auto it = deflated_.find(name); it != deflated_.end()) {
        auto bytes = zip::inflate(it->second);
        if (!bytes) return std::unexpected(error(fmt::format("{}: {}", name, bytes.error().text)));
        return std::optional<std::string>(std::move(*bytes));
    }
    // Returns a copy, so the stored part stays available for later reads and for finish.
    if (auto it = written_.find(name); it != written_.end()) return std::optional<std::string>(it->second);
    if (removed_.contains(name) || !archive_) return std::optional<std::string>();
    auto index = archive_->find(name);
    if (!index) return std::optional<std::string>();
    auto bytes = archive_->read(*index);
    if (!bytes) return std::unexpected(error(bytes.error()));
    // Readers and the parts written from them work in UTF-8; other programs may write any XML
    // part in UTF-16.
    if (name.ends_with(".xml") || name.ends_with(".rels")) {
        // Three outcomes: an error, converted text, or an empty optional, in which case the
        // inflated bytes are returned unchanged below. Only source entries get here; bytes that
        // were put are returned exactly as given.
        auto utf8 = xml::utf8_of_utf16(name, *bytes);
        if (!utf8) return std::unexpected(utf8.error());
        if (*utf8) return std::move(*utf8);
    }
    return std::optional<std::string>(std::move(*bytes));
}

Result<bool> Package::read_pieces(std::string_view name, const std::function<void(std::string_view)>& take,
                                  std::size_t piece_bytes) {
    if (!archive_ || deflated_.contains(name) || written_.contains(name) || removed_.contains(name)) {
        // What was put is at hand whole already.
        auto bytes = read(name);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) return false;
        const std::string_view all(**bytes);
        // A step of zero would keep the loop below from advancing. With 600 KiB and pieces of 256
        // KiB, `take` gets 256, 256 and 88 KiB; an empty part gives no call but still returns
        // true.
        piece_bytes = std::max<std::size_t>(piece_bytes, 1);
        for (std::size_t at = 0; at < all.size(); at += piece_bytes) take(all.substr(at, piece_bytes));
        return true;
    }
    auto index = archive_->find(name);
    if (!index) return false;
    auto read = archive_->read_pieces(*index, take, piece_bytes);
    if (!read) return std::unexpected(error(read.error()));
    return true;
}

// Keeps three rules the other methods rely on: a name is never in both `written_` and `removed_`,
// `deflated_` holds only names that are also in `written_`, and `added_` lists once each written
// name the source archive lacks.
void Package::put(std::string name, std::string bytes) {
    // Has to precede the contains check. Putting back a removed source part must count as
    // replacing it; while the name is still in `removed_`, contains would deny it and the part
    // would be listed as added.
    if (auto it = removed_.find(name); it != removed_.end()) removed_.erase(it);
    if (!contains(name)) added_.push_back(name);
    // Drops the compressed bytes of an earlier stream under this name, which read would otherwise
    // prefer to the new ones.
    if (auto it = deflated_.find(name); it != deflated_.end()) deflated_.erase(it);
    written_.insert_or_assign(std::move(name), std::move(bytes));
}

PartStream Package::stream_part(std::string name, zip::StreamDeflation how, std::uint64_t expected) const {
    // The level finish deflates the parts put whole at.
    return PartStream(std::move(name), deflate_level_, how, expected);
}

Status Package::put(PartStream part) {
    // Finishing the stream first means that a failure returns before the package is touched, so an
    // earlier part of that name survives.
    auto deflated = std::move(part.stream_).finish();
    if (!deflated) return std::unexpected(error(fmt::format("{}: {}", part.name_, deflated.error().text)));
    // Registers the name with an empty placeholder, which also settles whether it is added or
    // replaced. The compressed bytes must go in afterwards, because this call erases any
    // `deflated_` entry of the name.
    put(part.name_, std::string());
    deflated_.insert_or_assign(std::move(part.name_), std::move(*deflated));
    return {};
}

void Package::remove(std::string_view name) {
    if (auto it = written_.find(name); it != written_.end()) written_.erase(it);
    if (auto it = deflated_.find(name); it != deflated_.end()) deflated_.erase(it);
    std::erase(added_, name);
    // Only source entries need a removal mark. A part that was merely put disappears without
    // trace, and putting it again places it at the end of `added_`.
    if (archive_ && archive_->find(name)) removed_.emplace(name);
}

bool Package::contains(std::string_view name) const {
    if (written_.contains(name)) return true;
    if (removed_.contains(name) || !archive_) return false;
    return archive_->find(name).has_value();
}

std::optional<std::uint64_t> Package::declared_size(std::string_view name) const {
    // A part that was put gives none even when it replaces a source entry, since the archive's
    // figure would describe the old bytes.
    if (written_.contains(name) || removed_.contains(name) || !archive_) return std::nullopt;
    const auto index = archive_->find(name);
    if (!index) return std::nullopt;
    return archive_->entries()[*index].size;
}

// True is proof of equality, while false only means not proven: the same content compressed
// differently in the two archives also gives false.
bool Package::same_stored_part(std::string_view name, const Package& other) const {
    if (!archive_ || !other.archive_) return false;
    for (const Package* p : {this, &other}) {
        if (p->written_.contains(name) || p->removed_.contains(name)) return false;
    }
    const auto here = archive_->find(name);
    const auto there = other.archive_->find(name);
    if (!here || !there) return false;
    const zip::EntryInfo& a = archive_->entries()[*here];
    const zip::EntryInfo& b = other.archive_->entries()[*there];
    // Compares the directory fields first, so that entries which differ there are told apart
    // without fetching their stored data.
    if (a.method != b.method || a.crc != b.crc || a.size != b.size || a.compressed_size != b.compressed_size) return false;
    if (archive_ == other.archive_ && *here == *there) return true;
    const auto mine = archive_->stored_data(*here);
    const auto theirs = other.archive_->stored_data(*there);
    return mine && theirs && *mine == *theirs;
}

std::vector<std::string> Package::names() const {
    std::vector<std::string> out;
    for (std::string_view name : name_views()) out.emplace_back(name);
    return out;
}

std::vector<std::string_view> Package::name_views() const {
    std::vector<std::string_view> out;
    if (archive_) {
        const auto& entries = archive_->entries();
        out.reserve(entries.size() + added_.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string_view name = entries[i].name;
            // Unnamed entries and later duplicates cannot be reached by name; finish drops them.
            // The first of equal names is the one the archive finds.
            if (name.empty() || removed_.contains(name) || archive_->find(name) != i) continue;
            out.push_back(name);
        }
    }
    out.insert(out.end(), added_.begin(), added_.end());
    return out;
}

std::optional<std::string> Package::repeated_name() const {
    if (!archive_) return std::nullopt;
    const auto& entries = archive_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].name.empty() && archive_->find(entries[i].name) != i) return std::string(entries[i].name);
    }
    return std::nullopt;
}

// Counts removed names as free: with "image1.png" removed and "image2.png" present, prefix "image"
// and extension "png" give "image1.png". The name is not reserved, so a second call before a put
// returns the same one.
std::string Package::unique_name(std::string_view prefix, std::string_view ext) const {
    for (std::uint64_t n = 1;; ++n) {
        std::string name = fmt::format("{}{}.{}", prefix, n, ext);
        if (!contains(name)) return name;
    }
}

Result<std::string> Package::finish(std::span<const std::string> stored, zip::Deflation deflation) && {
    // Moves out the overlay but leaves `archive_` in place, because the rewrite still copies
    // untouched entries from it. The pointer is dropped right after, on failure too; clones keep
    // their own share.
    Finishing f = std::move(*this).finishing(stored, deflation);
    auto out = zip::rewrite(archive_.get(), f.changes, f.policy);
    archive_.reset();
    if (!out) return std::unexpected(error(out.error()));
    return std::move(*out);
}

Status Package::finish_into(const std::function<bool(std::string_view)>& write, std::span<const std::string> stored,
                            zip::Deflation deflation) && {
    Finishing f = std::move(*this).finishing(stored, deflation);
    auto out = zip::rewrite_into(archive_.get(), f.changes, f.policy, write);
    archive_.reset();
    if (!out) return std::unexpected(error(out.error()));
    return {};
}

// Splits the overlay into what the zip writer needs. With "a.xml" in the source and both "a.xml"
// and "b.xml" put, "b.xml" ends up in `added` and "a.xml" in `replaced`. Streamed parts appear
// there with their empty placeholder and in `deflated` with their real bytes.
Package::Finishing Package::finishing(std::span<const std::string> stored, zip::Deflation deflation) && {
    Finishing f;
    zip::Changes& changes = f.changes;
    zip::WritePolicy& policy = f.policy;
    policy.stored.insert(stored.begin(), stored.end());
    policy.deflation = deflation;
    policy.deflate_level = deflate_level_;
    changes.deflated = std::move(deflated_);
    // Walks `added_` rather than the sorted map, so that new parts keep the order in which they
    // were put. Extracting moves the bytes without a copy and takes the name out of `written_`.
    for (const std::string& name : added_) {
        auto node = written_.extract(name);
        if (!node.empty()) changes.added.emplace_back(name, std::move(node.mapped()));
    }
    // Correct only after the loop above: what is left in `written_` are the parts that replace
    // source entries.
    changes.replaced = std::move(written_);
    changes.removed = std::move(removed_);
    return f;
}

// --- small shared helpers

std::string_view media_type(std::string_view ext) {
    // The added dot lets extension_of do the lower-casing, and a caller's own leading dot does no
    // harm: "PNG" and ".png" both become "png".
    std::string e = extension_of(fmt::format(".{}", ext));
    if (e == "png") return "image/png";
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "gif") return "image/gif";
    if (e == "bmp") return "image/bmp";
    if (e == "tif" || e == "tiff") return "image/tiff";
    if (e == "svg") return "image/svg+xml";
    if (e == "emf") return "image/x-emf";
    if (e == "wmf") return "image/x-wmf";
    return "application/octet-stream";
}

std::string extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii_lower(name.substr(dot + 1));
}

// Counts years from 1 March so that a leap day falls at the end of a year. For 0 seconds: z =
// 719468, era = 4, doe = 135080, yoe = 369, y = 1969, doy = 306, mp = 10, d = 1 and m = 1; the
// step for January and February then raises y to 1970, giving 1970-01-01T00:00:00.
std::string iso_timestamp(std::uint64_t seconds) {
    std::uint64_t days = seconds / 86400;
    std::uint64_t tod = seconds % 86400;
    // Civil-from-days over unsigned day counts; eras of 146097 days start on 0000-03-01.
    std::uint64_t z = days + 719468;
    std::uint64_t era = z / 146097;
    std::uint64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: one per 1460 days, less the century
    // exceptions, plus the one at the end of the 400-year era.
    std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::uint64_t y = yoe + era * 400;
    std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::uint64_t mp = (5 * doy + 2) / 153;
    std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year.
    if (m <= 2) ++y;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, tod / 3600, tod % 3600 / 60, tod % 60);
}

namespace {

// The byte readers check no bounds, so callers must have tested the length first. Each byte passes
// through unsigned char because a plain char may be signed, and a byte such as 0xFF would then
// widen to 0xFFFFFFFF.
std::uint32_t be32(std::string_view d, std::size_t at) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
std::uint32_t be16(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8 |
           static_cast<unsigned char>(d[at + 1]);
}
std::uint32_t le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<unsigned char>(d[at]);
}
std::uint32_t le32(std::string_view d, std::size_t at) { return le16(d, at + 2) << 16 | le16(d, at); }
std::uint32_t le24(std::string_view d, std::size_t at) {
    return le16(d, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16;
}

bool at(std::string_view d, std::size_t pos, std::string_view sig) {
    // The length test must come first: substr throws when `pos` lies beyond the end.
    return d.size() >= pos + sig.size() && d.substr(pos, sig.size()) == sig;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

// Walks the JPEG segments from just after the two-byte start marker to the first frame header,
// which holds the size. Gives none when a segment does not start with 0xFF or the data ends first.
std::optional<Size> jpeg_size(std::string_view d) {
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (static_cast<unsigned char>(d[i]) != 0xFF) return std::nullopt;
        unsigned char marker = static_cast<unsigned char>(d[i + 1]);
        // Extra 0xFF bytes may pad the space before a marker, so this moves one byte and looks
        // again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        std::uint32_t len = be16(d, i + 2);
        // C4, C8 and CC lie in the frame header range but do not start a frame.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (i + 9 > d.size()) return std::nullopt;
            // The header stores the height before the width, hence the swapped offsets.
            return Size{be16(d, i + 7), be16(d, i + 5)};
        }
        if (len < 2) return std::nullopt;
        // The length counts its own two bytes but not the marker's two. A length below 2 is
        // refused above as malformed.
        i += 2 + len;
    }
    return std::nullopt;
}

std::optional<Size> tiff_size(std::string_view d) {
    if (d.size() < 8) return std::nullopt;
    bool le = d[0] == 'I';
    auto u16 = [&](std::size_t p) { return le ? le16(d, p) : be16(d, p); };
    auto u32 = [&](std::size_t p) { return le ? le32(d, p) : be32(d, p); };
    // Held in 64 bits so that adding to an offset near the 32-bit limit cannot wrap around and
    // pass the bounds checks.
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > d.size()) return std::nullopt;
    std::uint32_t n = u16(ifd);
    std::optional<std::uint32_t> w, h;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint64_t e = ifd + 2 + 12ull * k;
        // A truncated directory ends the walk, but a width and height already found still count.
        if (e + 12 > d.size()) break;
        std::uint32_t tag = u16(e), type = u16(e + 2);
        // A 16-bit value fills the first two bytes of the four-byte field. In a big-endian file a
        // width of 640 is stored as 02 80 00 00, which read as 32 bits would give 41943040.
        std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
    }
    if (w && h) return Size{*w, *h};
    return std::nullopt;
}

}  // namespace

std::string_view guess_image_extension(std::string_view d) {
    if (at(d, 0, "\x89PNG\r\n\x1A\n")) return "png";
    if (at(d, 0, "\xFF\xD8\xFF")) return "jpg";
    if (at(d, 0, "GIF87a") || at(d, 0, "GIF89a")) return "gif";
    if (at(d, 0, "RIFF") && at(d, 8, "WEBP")) return "webp";
    if (d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') return "pbm";
    // The explicit length keeps the zero byte in the signature; built from the bare literal, the
    // view would stop before it.
    if (at(d, 0, std::string_view("II*\0", 4)) || at(d, 0, std::string_view("MM\0*", 4))) return "tiff";
    if (at(d, 0, "DDS ")) return "dds";
    if (at(d, 0, "BM")) return "bmp";
    if (at(d, 0, std::string_view("\0\0\1\0", 4))) return "ico";
    if (at(d, 0, "#?RADIANCE") || at(d, 0, "#?RGBE")) return "hdr";
    if (at(d, 0, "\x76\x2F\x31\x01")) return "exr";
    if (at(d, 0, "farbfeld")) return "ff";
    if (at(d, 4, "ftypavif")) return "avif";
    if (at(d, 0, "qoif")) return "qoi";
    if (d.size() >= 2 && d[0] == '\x0A' && (d[1] == 0 || d[1] == 2 || d[1] == 3 || d[1] == 4 || d[1] == 5)) {
        return "pcx";
    }
    return {};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_pixel_size(std::string_view d) {
    std::string_view ext = guess_image_extension(d);
    std::optional<Size> size;
    if (ext == "png" && d.size() >= 24 && at(d, 12, "IHDR")) {
        size = Size{be32(d, 16), be32(d, 20)};
    } else if (ext == "gif" && d.size() >= 10) {
        size = Size{le16(d, 6), le16(d, 8)};
    } else if (ext == "bmp" && d.size() >= 26) {
        std::uint32_t header = le32(d, 14);
        // The 12-byte header stores 16-bit dimensions; the longer ones use 32 bits.
        if (header == 12) {
            size = Size{le16(d, 18), le16(d, 20)};
        } else {
            auto h = static_cast<std::int32_t>(le32(d, 22));
            // A negative height marks rows stored from the top down, so -480 gives 480. Negating
            // in 64 bits keeps the lowest 32-bit value from overflowing.
            size = Size{le32(d, 18), static_cast<std::uint32_t>(h < 0 ? -static_cast<std::int64_t>(h) : h)};
        }
    } else if (ext == "jpg") {
        size = jpeg_size(d);
    } else if (ext == "webp" && d.size() >= 30) {
        if (at(d, 12, "VP8 ") && d.size() >= 30) {
            // The size takes the low 14 bits; the two bits above it are a scaling hint.
            size = Size{le16(d, 26) & 0x3FFF, le16(d, 28) & 0x3FFF};
        } else if (at(d, 12, "VP8L") && d.size() >= 25) {
            std::uint32_t bits = le32(d, 21);
            // Both dimensions are packed as 14-bit values less one: 640 x 480 is stored as 639 in
            // the low bits and 479 in the next fourteen.
            size = Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        } else if (at(d, 12, "VP8X")) {
            size = Size{le24(d, 24) + 1, le24(d, 27) + 1};
        }
    } else if (ext == "tiff") {
        size = tiff_size(d);
    }
    // A zero dimension counts as unknown, so callers can divide by either number.
    if (size && size->first > 0 && size->second > 0) return size;
    return std::nullopt;
}

// --- Markers

void Markers::push(xml::Element element, bool is_after) {
    (is_after ? after : before).push_back(std::move(element));
}

void Markers::write_into(xml::Element& target, std::string_view separator) const {
    for (const auto& e : before) target.children.emplace_back(e);
    // Without a separator, split puts all elements in `before`, so leaving it out when nothing
    // follows loses nothing.
    if (after.empty()) return;
    target.children.emplace_back(xml::Element(std::string(separator)));
    for (const auto& e : after) target.children.emplace_back(e);
}

Markers Markers::split(std::span<const xml::Element* const> elements, std::string_view separator) {
    Markers m;
    bool is_after = false;
    for (const xml::Element* e : elements) {
        // The separator is an empty element of that name; one with content is a kept element.
        if (e->name == separator && e->children.empty() && e->attrs.empty()) {
            // Later bare separators are dropped as well and change nothing, since the flag is not
            // reset.
            is_after = true;
            continue;
        }
        m.push(*e, is_after);
    }
    return m;
}

}  // namespace ovisto::document::package
