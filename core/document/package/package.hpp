// core/document/package: the package layer of the office formats: XML, zip packages, OPC parts and relationships, kept parts and file-kind detection.
// Zip packages of the XML-based office formats: parts read from the source archive, parts put,
// removed and added, and a finished archive in which untouched entries are copied raw.
// Also the small helpers the DOCX and OpenDocument readers and writers share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/error.hpp"
#include "core/base/zip.hpp"
#include "core/base/zip_deflate.hpp"

namespace ovisto::document::package {

// A part written in pieces and deflated on a thread of its own as the pieces come, so that
// finishing the package only copies its compressed bytes (Package::stream_part). Dropping it
// unput stops the thread and puts nothing.
class PartStream {
public:
    // Takes the next bytes of the part; returns an empty string to write the ones after into
    // (with the capacity of a buffer already deflated, when there is one).
    std::string append(std::string bytes) { return stream_.append(std::move(bytes)); }
    const std::string& name() const { return name_; }

private:
    friend class Package;
    PartStream(std::string name, std::uint32_t level, zip::StreamDeflation how, std::uint64_t expected)
        : name_(std::move(name)), stream_(level, how, expected) {}

    std::string name_;
    zip::DeflateStream stream_;
};

class Package {
public:
    // An empty package, nothing in it.
    Package();
    // Opens zip bytes (copied). Fails with "broken package: …".
    static Result<Package> open(std::string_view bytes, zip::Limits limits = {});
    // Opens zip bytes in place: the package shares the buffer instead of copying it.
    static Result<Package> open(std::shared_ptr<const std::string> bytes, zip::Limits limits = {});
    // Opens shared bytes in place (a string or a mapped file): the package keeps them alive.
    static Result<Package> open_shared(const SharedBytes& bytes, zip::Limits limits = {});

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

    // A deep, independent copy: the source archive (its immutable bytes, its directory, what it
    // has inflated against its caps) is shared, what was put, added and removed is copied.
    // Never fails.
    Result<Package> clone() const;

    // The part's bytes: what was put, else the source entry inflated; none when absent or removed.
    Result<std::optional<std::string>> read(std::string_view name);
    // The same bytes handed to `take` a piece at a time (zip::Archive::read_pieces): a large
    // source entry is never held whole. False, with nothing handed over, when the part is absent
    // or removed; a failure may come after some pieces. `take` must not read this package.
    Result<bool> read_pieces(std::string_view name, const std::function<void(std::string_view)>& take,
                             std::size_t piece_bytes = std::size_t{256} << 10);
    void put(std::string name, std::string bytes);
    // The deflate level (1-9) of the parts put from now on and of finish; 0, as at first, is the
    // zip library's default.
    void set_deflate_level(std::uint32_t level) { deflate_level_ = level; }
    // A part to be put in pieces: `put(std::move(stream))` once its last piece is appended.
    // Under `chunked`, its runs of pieces are deflated on several threads and its compressed
    // bytes are not those of the part put whole (zip::StreamDeflation). `expected`: about how
    // many bytes the part will hold, when known (zip::DeflateStream).
    PartStream stream_part(std::string name, zip::StreamDeflation how = zip::StreamDeflation::serial,
                           std::uint64_t expected = 0) const;
    // Waits for the part's deflating to end and puts it as put(name, bytes) would, from its
    // compressed bytes; fails (and puts nothing) when deflating failed. The deflating goes on
    // while the caller does other work, so the later the put, the less it waits.
    Status put(PartStream part);
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    // The size the source archive declares for the part (a claim, not to size a buffer by);
    // none for a part put or not in the source.
    std::optional<std::uint64_t> declared_size(std::string_view name) const;
    // Whether the part reads as the same bytes here and in `other` because it is the same
    // stored entry in both source archives: put and removed in neither, of the same method,
    // CRC and sizes, and the same compressed bytes (or the very entry of an archive both share).
    bool same_stored_part(std::string_view name, const Package& other) const;
    // Source entries in archive order (less the removed ones), then the added names in order.
    std::vector<std::string> names() const;
    // The same names viewed in place: valid until the package is changed or dropped.
    std::vector<std::string_view> name_views() const;
    // The first name the source archive holds twice; readers of such a file may each see a
    // different part under it.
    std::optional<std::string> repeated_name() const;
    // "{prefix}{n}.{ext}" for the smallest n from 1 that names no part.
    std::string unique_name(std::string_view prefix, std::string_view ext) const;
    // The package as new zip bytes; parts named in `stored` are written uncompressed. Under
    // `parallel`, large parts put whole are deflated on several threads at once (the same bytes).
    Result<std::string> finish(std::span<const std::string> stored = {},
                               zip::Deflation deflation = zip::Deflation::serial) &&;
    // The same archive handed to `write` a piece at a time (false from it fails the finish):
    // untouched entries go from the source's bytes as they are, never copied whole.
    Status finish_into(const std::function<bool(std::string_view)>& write, std::span<const std::string> stored = {},
                       zip::Deflation deflation = zip::Deflation::serial) &&;

private:
    // What finishing asks of the zip writer: the parts as changes, and how to write them.
    struct Finishing {
        zip::Changes changes;
        zip::WritePolicy policy;
    };
    Finishing finishing(std::span<const std::string> stored, zip::Deflation deflation) &&;
    static Result<Package> over(zip::ZipResult<zip::Archive> archive, zip::Limits limits);

    // Shared with the copies (clone); reads of it are taken one at a time.
    std::shared_ptr<zip::Archive> archive_;
    zip::Limits limits_;
    std::uint32_t deflate_level_ = 0;
    std::map<std::string, std::string, std::less<>> written_;
    // The parts of written_ put from a stream (their string there stays empty).
    std::map<std::string, zip::Deflated, std::less<>> deflated_;
    std::vector<std::string> added_;
    std::set<std::string, std::less<>> removed_;
};

// The error every package failure turns into: Convert "broken package: {}".
CoreError error(const zip::ZipError& err);
CoreError error(std::string_view text);

// Media type of an image file extension (any case); "application/octet-stream" otherwise.
std::string_view media_type(std::string_view ext);
// The text after the last '.' of the name, ASCII-lower-cased; empty without one.
std::string extension_of(std::string_view name);
// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SS" (UTC, no zone suffix).
std::string iso_timestamp(std::uint64_t seconds);

// Image facts from the data alone: the extension of the format its signature shows (empty
// when unknown) and its pixel size when the header gives one.
std::string_view guess_image_extension(std::string_view data);
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_pixel_size(std::string_view data);

// The extension to give an image part: its format name lower-cased, else the one its
// signature shows, else empty.
std::string image_extension(const Image& image);
// The image's size in points: its own when both are set, else its pixels at 0.75 point,
// else 144 x 144.
std::pair<float, float> image_extent(const Image& image);
// Neighbouring plain runs of equal style, revision and wrapper joined into one.
std::vector<Run> merge_runs(std::vector<Run> runs);
// The element kept as markup of `format` (no visible text).
Native structural(DocFormat format, const xml::Element& element);
// The kept markup parsed, when allowed and of `format`; a parse failure gives none.
std::optional<xml::Element> parse_native(const std::optional<Native>& native, DocFormat format, bool allowed);

// Paragraph-level elements a reader kept, split by whether they stood before or after the text.
struct Markers {
    std::vector<xml::Element> before;
    std::vector<xml::Element> after;

    void push(xml::Element element, bool is_after);
    // Appends `before`, then (only when `after` is not empty) an empty `separator` element
    // and `after`.
    void write_into(xml::Element& target, std::string_view separator) const;
    // The inverse of write_into over the given elements: the first empty `separator` element
    // divides them.
    static Markers split(std::span<const xml::Element* const> elements, std::string_view separator);
};

}  // namespace ovisto::document::package
