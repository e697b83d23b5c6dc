// The compress tool: identical streams merged, object streams and a cross-reference stream.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/base/atomic_write.hpp"
#include "core/pdf/ops.hpp"
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include "core/pdf/qpdf_error.hpp"

namespace ovisto::ops {

namespace {

// 64-bit FNV-1a.
std::uint64_t fnv(std::string_view bytes, std::uint64_t hash = 1469598103934665603ull) {
    // `hash` may be the result of an earlier call, so two byte runs chain into one hash:
    // dedup_streams feeds the raw data first and the dictionary text after it.
    for (unsigned char ch : bytes) {
        hash ^= ch;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The dictionary as text; qpdf keeps the entries by key, so equal dictionaries give equal
// text whatever order the file listed them in.
std::string dictionary_text(QPDFObjectHandle stream) { return stream.getDict().unparse(); }

// Compares the values as text, so a reference matches only the same object number: "/SMask 5 0 R"
// and "/SMask 7 0 R" differ even when objects 5 and 7 are equal.
bool same_entries(QPDFObjectHandle a, QPDFObjectHandle b) {
    std::map<std::string, QPDFObjectHandle> x = a.getDict().getDictAsMap();
    std::map<std::string, QPDFObjectHandle> y = b.getDict().getDictAsMap();
    if (x.size() != y.size()) return false;
    for (auto& [key, value] : x) {
        auto it = y.find(key);
        if (it == y.end() || it->second.unparse() != value.unparse()) return false;
    }
    return true;
}

// Rewrites every reference to a duplicate inside `object`'s direct parts.
void rewrite(QPDFObjectHandle object, const std::map<QPDFObjGen, QPDFObjectHandle>& survivors, int depth = 0) {
    if (depth > 512) return;
    auto replacement = [&](QPDFObjectHandle item) -> std::optional<QPDFObjectHandle> {
        if (!item.isIndirect()) return std::nullopt;
        auto it = survivors.find(item.getObjGen());
        if (it == survivors.end()) return std::nullopt;
        return it->second;
    };
    if (object.isStream()) {
        rewrite(object.getDict(), survivors, depth + 1);
    } else if (object.isDictionary()) {
        // getKeys returns a copy of the key set, so values can be replaced during the loop.
        // References that are not replaced are not followed: dedup_streams visits the numbered
        // objects itself, which also keeps cycles such as /Parent from recursing.
        for (const std::string& key : object.getKeys()) {
            QPDFObjectHandle item = object.getKey(key);
            if (auto to = replacement(item))
                object.replaceKey(key, *to);
            else if (!item.isIndirect())
                rewrite(item, survivors, depth + 1);
        }
    } else if (object.isArray()) {
        for (int i = 0; i < object.getArrayNItems(); ++i) {
            QPDFObjectHandle item = object.getArrayItem(i);
            if (auto to = replacement(item))
                object.setArrayItem(i, *to);
            else if (!item.isIndirect())
                rewrite(item, survivors, depth + 1);
        }
    }
}

// Merges byte-identical streams with equal dictionaries; the number of duplicates removed.
std::size_t dedup_streams(QPDF& doc) {
    std::vector<QPDFObjectHandle> streams;
    for (QPDFObjectHandle object : doc.getAllObjects())
        if (object.isStream()) streams.push_back(object);
    // Sorted so that the lowest object number of a set of equals is the one kept: of 4, 9 and 12,
    // references to 9 and 12 become 4.
    std::sort(streams.begin(), streams.end(),
              [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
    std::map<std::uint64_t, std::vector<std::pair<QPDFObjectHandle, std::shared_ptr<Buffer>>>> groups;
    std::map<QPDFObjGen, QPDFObjectHandle> survivors;
    for (QPDFObjectHandle& stream : streams) {
        // The data as stored, still encoded: the same picture under two different filters is not
        // merged.
        std::shared_ptr<Buffer> data = stream.getRawStreamData();
        const std::string_view bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        const std::uint64_t hash = fnv(dictionary_text(stream), fnv(bytes));
        auto& group = groups[hash];
        bool duplicate = false;
        // A shared hash is only a hint; size, bytes and dictionary must all match before a stream
        // counts as a duplicate.
        for (auto& [kept, kept_data] : group) {
            if (kept_data->getSize() != data->getSize()) continue;
            if (!std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(kept_data->getBuffer())))
                continue;
            if (!same_entries(kept, stream)) continue;
            // `kept` is itself never a key here, as only streams that are not duplicates enter a
            // group, so one lookup in rewrite gives the final object.
            survivors.emplace(stream.getObjGen(), kept);
            duplicate = true;
            break;
        }
        if (!duplicate) group.emplace_back(stream, std::move(data));
    }
    if (survivors.empty()) return 0;
    rewrite(doc.getTrailer(), survivors);
    for (QPDFObjectHandle object : doc.getAllObjects())
        if (!survivors.count(object.getObjGen())) rewrite(object, survivors);
    // Last, once the references are moved: from here on the old number resolves to null.
    for (auto& [gone, kept] : survivors) doc.replaceObject(gone, QPDFObjectHandle::newNull());
    return survivors.size();
}

}  // namespace

Result<std::uint64_t> compress(const std::filesystem::path& input, const std::filesystem::path& out,
                               const JobContext& ctx) {
    auto bytes = read_file(input);
    if (!bytes) return Unexpected(bytes.error());
    // Kept for the size comparison and as the fallback output, because parse consumes `bytes`.
    const std::string original = *bytes;
    auto loaded = parse(std::move(*bytes), input);
    if (!loaded) return Unexpected(loaded.error());
    QPDF& doc = **loaded;
    ctx.emit(1, 3, "deduplicating");
    if (auto c = ctx.check(); !c) return Unexpected(c.error());
    auto written = pdf::with_qpdf([&]() -> Result<std::string> {
        dedup_streams(doc);
        ctx.emit(2, 3, "writing");
        if (auto c = ctx.check(); !c) return Unexpected(c.error());
        Pl_Flate::setCompressionLevel(6);
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        // Filtered streams keep their data as it is; setCompressStreams adds Flate only to those
        // without a filter.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setDeterministicID(true);
        // Object streams and cross-reference streams came with PDF 1.5; an input of a later
        // version keeps it.
        writer.setMinimumPDFVersion("1.5");
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    });
    if (!written) {
        // A cancellation keeps its kind for the caller; other failures become PDF errors with the
        // same text.
        if (written.error().is(ErrorKind::Cancelled)) return Unexpected(written.error());
        return Unexpected(CoreError::pdf(written.error().text));
    }
    // The output is first touched after this, so a failure here or earlier leaves `out` as it was.
    if (auto c = ctx.commit(); !c) return Unexpected(c.error());
    // With 1000 bytes in, a 900-byte result is written and 100 returned; at 1000 or more the
    // original goes out and 0 is returned.
    const bool smaller = written->size() < original.size();
    if (auto saved = write_atomic(out, smaller ? *written : original); !saved) return Unexpected(saved.error());
    ctx.emit(3, 3, "done");
    return smaller ? static_cast<std::uint64_t>(original.size() - written->size()) : 0;
}

}  // namespace ovisto::ops
