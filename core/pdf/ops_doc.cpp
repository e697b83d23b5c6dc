/*
 * Opens PDF documents from bytes through qpdf, changes their page tree and bookmarks, and writes
 * them back, whole or as an incremental update. Opening refuses encrypted files, so the rest works
 * on readable objects. For a change of the page list, restructure copies inherited attributes onto
 * the pages, gathers the bookmarks as plain entries, hangs the pages directly under the top node,
 * rebuilds the outline from the entries whose page remains, and saves. That order matters, because
 * the first two steps read the old tree. update_section instead leaves the file alone and returns
 * only bytes to append.
 */
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/base/atomic_write.hpp"
#include "core/pdf/qpdf_error.hpp"

namespace ovisto::ops {

namespace {

// The page and up to 127 ancestors; this also ends parent cycles.
constexpr int kMaxTreeDepth = 128;

constexpr const char* kInheritedKeys[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

}  // namespace

Result<Document> load(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return Unexpected(bytes.error());
    return parse(std::move(*bytes), path);
}

namespace {

// `buffer` goes to the document's input source, which deletes it (not memory it only points to).
Result<Document> parse_buffer(Buffer* buffer, const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto doc = std::make_unique<QPDF>();
    // Only stops the printing: the warnings are still recorded, and update_section asks for them
    // with anyWarnings.
    doc->setSuppressWarnings(true);
    try {
        doc->processInputSource(std::make_shared<BufferInputSource>(shown, buffer, true));
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) return Unexpected(CoreError::pdf(fmt::format("{} is password protected", shown)));
        return Unexpected(CoreError::pdf(fmt::format("{}: {}", shown, e.getMessageDetail())));
    } catch (const std::exception& e) {
        return Unexpected(CoreError::pdf(fmt::format("{}: {}", shown, pdf::pdf_error(e).text)));
    }
    // A file whose encryption opens without a password raises no exception above, so it is looked
    // for here and refused with the same message.
    auto encrypted = pdf::with_qpdf([&] {
        QPDFObjectHandle encrypt = doc->getTrailer().getKey("/Encrypt");
        return encrypt.isDictionary() || doc->isEncrypted();
    });
    if (!encrypted) return Unexpected(encrypted.error());
    if (*encrypted) return Unexpected(CoreError::pdf(fmt::format("{} is password protected", shown)));
    return doc;
}

}  // namespace

Result<Document> parse(std::string bytes, const std::filesystem::path& path) {
    // The input is copied into a buffer that the document owns, and the string is released before
    // parsing, so this function does not hold both during it.
    auto* buffer = new Buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
    bytes = std::string();
    return parse_buffer(buffer, path);
}

Result<Document> parse_borrowed(std::string_view bytes, const std::filesystem::path& path) {
    // qpdf only reads its input; the pointer is not const in its interface.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    // The document reads from the caller's memory without owning it, and qpdf fetches objects on
    // demand, so `bytes` must outlive the returned Document.
    return parse_buffer(new Buffer(data, bytes.size()), path);
}

Result<std::string> write_to_memory(QPDF& doc, const SaveOptions& options) {
    return pdf::with_qpdf([&] {
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(options.compress_uncompressed);
        writer.setObjectStreamMode(qpdf_o_preserve);
        writer.setDeterministicID(true);
        if (!options.minimum_version.empty()) writer.setMinimumPDFVersion(options.minimum_version);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    });
}

Status save(QPDF& doc, const std::filesystem::path& out, const SaveOptions& options) {
    auto bytes = write_to_memory(doc, options);
    if (!bytes) return Unexpected(CoreError::pdf(fmt::format("{}: {}", out.string(), bytes.error().text)));
    return write_atomic(out, *bytes);
}

namespace {

// The offset "startxref" gives near the end of the file, when it is inside the file.
std::optional<std::size_t> last_xref_offset(std::string_view bytes) {
    // Only a keyword in the last 2048 bytes counts; the last one wins, since each incremental
    // update adds its own at the end.
    const std::size_t tail = bytes.size() > 2048 ? bytes.size() - 2048 : 0;
    const std::size_t at = bytes.rfind("startxref");
    if (at == std::string_view::npos || at < tail) return std::nullopt;
    std::size_t i = at + 9;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    std::size_t offset = 0;
    const std::size_t digits = i;
    // At most 18 digits, which fit 64 bits, so the sum cannot overflow. "startxref" followed by
    // 1234 gives 1234.
    for (; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])) && i - digits < 18; ++i)
        offset = offset * 10 + static_cast<std::size_t>(bytes[i] - '0');
    if (i == digits || offset >= at) return std::nullopt;
    return offset;
}

// Runs of consecutive object numbers: (first, count).
std::vector<std::pair<int, int>> runs_of(const std::vector<int>& sorted_ids) {
    // The ids must ascend: 3, 4, 5, 9 gives (3, 3) and (9, 1), since 3 + 3 is not 9.
    std::vector<std::pair<int, int>> runs;
    for (int id : sorted_ids) {
        if (!runs.empty() && runs.back().first + runs.back().second == id)
            ++runs.back().second;
        else
            runs.emplace_back(id, 1);
    }
    return runs;
}

}  // namespace

std::optional<std::string> update_section(QPDF& doc, std::string_view original,
                                          const std::vector<QPDFObjectHandle>& changed) {
    // A repaired file's own cross-references are wrong: an update over them would be too.
    if (doc.anyWarnings()) return std::nullopt;
    const std::optional<std::size_t> prev = last_xref_offset(original);
    if (!prev) return std::nullopt;
    std::size_t start = *prev;
    while (start < original.size() && std::isspace(static_cast<unsigned char>(original[start]))) ++start;
    // The update takes the same form as the section before it: a table after the keyword "xref",
    // otherwise a cross-reference stream.
    const bool table = original.substr(start, 4) == "xref";

    QPDFObjectHandle trailer = doc.getTrailer();
    QPDFObjectHandle size_key = trailer.getKey("/Size");
    int size = size_key.isInteger() ? size_key.getIntValueAsInt() : 0;
    std::string out;
    // Object headers start on a new line. This byte is part of `out`, so the offsets below include
    // it.
    if (!original.empty() && original.back() != '\n' && original.back() != '\r') out += '\n';
    struct Entry {
        int id, gen;
        std::size_t offset;
    };
    std::vector<Entry> entries;
    for (QPDFObjectHandle object : changed) {
        // Only a numbered object can supersede an older one, and the text form below has no stream
        // data.
        if (!object.isIndirect() || object.isStream()) return std::nullopt;
        // Offsets count from the start of the finished file: with 5000 original bytes and 1 byte
        // in `out`, the first object is at 5001.
        entries.push_back({object.getObjectID(), object.getGeneration(), original.size() + out.size()});
        size = std::max(size, object.getObjectID() + 1);
        out += fmt::format("{} {} obj\n{}\nendobj\n", object.getObjectID(), object.getGeneration(),
                           object.unparseResolved());
    }
    // Readers start from the newest trailer, so it repeats the document-level keys; /Prev leads to
    // the older section for the objects not changed.
    std::string keys = "/Root " + trailer.getKey("/Root").unparse();
    for (const char* key : {"/Info", "/ID"})
        if (trailer.hasKey(key)) keys += fmt::format(" {} {}", key, trailer.getKey(key).unparse());
    keys += fmt::format(" /Prev {}", *prev);

    const std::size_t xref_at = original.size() + out.size();
    if (table) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        out += "xref\n";
        std::size_t next = 0;
        std::vector<int> ids;
        for (const Entry& e : entries) ids.push_back(e.id);
        for (const auto& [first, count] : runs_of(ids)) {
            out += fmt::format("{} {}\n", first, count);
            // An entry must be exactly 20 bytes: 10 + 1 + 5 + 1 + 1 and the two-byte line end.
            for (int k = 0; k < count; ++k, ++next)
                out += fmt::format("{:010} {:05} n\r\n", entries[next].offset, entries[next].gen);
        }
        out += fmt::format("trailer\n<< /Size {} {} >>\n", size, keys);
    } else {
        // A cross-reference stream, itself the next free object, listed in itself.
        const int self = size++;
        // With a /Size of 12 so far, the stream becomes object 12 and the written /Size is 13.
        entries.push_back({self, 0, xref_at});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        // The stream's own offset is the largest, so its width suits the rest: 70000 is 0x11170,
        // so three bytes, stored as 01 11 70.
        int width = 1;
        while (width < 8 && (xref_at >> (8 * width)) != 0) ++width;
        std::string data;
        std::vector<int> ids;
        for (const Entry& e : entries) {
            ids.push_back(e.id);
            // Type 1 is an object at a byte offset; offset and generation follow, high byte first,
            // in the widths that /W declares.
            data += '\x01';
            for (int b = width - 1; b >= 0; --b) data += static_cast<char>((e.offset >> (8 * b)) & 0xff);
            data += static_cast<char>((e.gen >> 8) & 0xff);
            data += static_cast<char>(e.gen & 0xff);
        }
        std::string index;
        for (const auto& [first, count] : runs_of(ids)) index += fmt::format("{}{} {}", index.empty() ? "" : " ", first, count);
        out += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 {} 2] /Index [{}] {} /Length {} >>\nstream\n",
                           self, size, width, index, keys, data.size());
        out += data;
        out += "\nendstream\nendobj\n";
    }
    out += fmt::format("startxref\n{}\n%%EOF\n", xref_at);
    return out;
}

// Looks at the page first and then up the /Parent chain, so the nearest value wins; null when
// there is none, or the chain breaks or exceeds the limit.
QPDFObjectHandle inherited(QPDFObjectHandle page, const std::string& key) {
    QPDFObjectHandle node = page;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        if (!node.isDictionary()) return QPDFObjectHandle::newNull();
        if (node.hasKey(key)) return node.getKey(key);
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (!parent.isIndirect()) return QPDFObjectHandle::newNull();
        node = parent;
    }
    return QPDFObjectHandle::newNull();
}

// A copy, so that replacing its keys does not alter a dictionary that other pages may share.
QPDFObjectHandle resolved_dictionary(QPDFObjectHandle object) {
    // getKey already follows a reference; a stream is not a dictionary here.
    if (object.isDictionary()) return object.shallowCopy();
    return QPDFObjectHandle::newDictionary();
}

std::optional<std::array<float, 4>> page_box(QPDFObjectHandle page) {
    // /CropBox comes first; one without exactly four numbers is passed over for /MediaBox. The
    // numbers stay in file order, so the corners may be swapped.
    for (const char* key : {"/CropBox", "/MediaBox"}) {
        QPDFObjectHandle box = inherited(page, key);
        if (!box.isArray()) continue;
        std::vector<float> numbers;
        for (int i = 0; i < box.getArrayNItems(); ++i) {
            QPDFObjectHandle item = box.getArrayItem(i);
            if (item.isInteger() || item.isReal()) numbers.push_back(static_cast<float>(item.getNumericValue()));
        }
        if (numbers.size() == 4) return std::array<float, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
    }
    return std::nullopt;
}

std::vector<QPDFObjectHandle> pages_of(QPDF& doc) { return doc.getAllPages(); }

// Must run before the tree is rebuilt: rebuild_page_tree repoints /Parent, and values held by
// dropped intermediate nodes would be lost.
void flatten_inherited(QPDF& doc) {
    for (QPDFObjectHandle page : pages_of(doc)) {
        if (!page.isDictionary()) continue;
        std::vector<std::pair<const char*, QPDFObjectHandle>> values;
        for (const char* key : kInheritedKeys) {
            QPDFObjectHandle value = inherited(page, key);
            if (!value.isNull()) values.emplace_back(key, value);
        }
        for (auto& [key, value] : values) page.replaceKey(key, value);
    }
}

namespace {

// A bookmark without a page of this document is left out, but its kids are still visited with
// their own level, so the levels in `out` may skip: 1, then 3.
void collect_items(std::vector<QPDFOutlineObjectHelper> items, unsigned level,
                   const std::set<QPDFObjGen>& pages, std::vector<OutlineEntry>& out) {
    for (QPDFOutlineObjectHelper& item : items) {
        QPDFObjectHandle page = item.getDestPage();
        if (page.isIndirect() && pages.count(page.getObjGen()))
            out.push_back(OutlineEntry{item.getTitle(), level, PageRef{page.getObjectID(), page.getGeneration()}});
        collect_items(item.getKids(), level + 1, pages, out);
    }
}

struct Bookmark {
    std::string title;
    QPDFObjGen page;
    std::vector<std::size_t> kids;  // indices into the bookmark list
};

// Writes the items `list` under `parent`; the number of items below it, all open.
int write_items(QPDF& doc, const std::vector<Bookmark>& marks, const std::vector<std::size_t>& list,
                QPDFObjectHandle parent) {
    std::vector<QPDFObjectHandle> written;
    int count = 0;
    for (std::size_t index : list) {
        const Bookmark& mark = marks[index];
        // Made indirect before the recursion, since the kids refer to it as /Parent.
        QPDFObjectHandle item = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(mark.title));
        item.replaceKey("/Parent", parent);
        item.replaceKey("/F", QPDFObjectHandle::newInteger(0));
        item.replaceKey("/C", QPDFObjectHandle::parse("[0 0 0]"));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(doc.getObjectByObjGen(mark.page));
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
        action.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
        action.replaceKey("/D", dest);
        item.replaceKey("/A", action);
        // An item A with kids B and C gets /Count 2 and adds 3 to its parent's count.
        const int below = write_items(doc, marks, mark.kids, item);
        item.replaceKey("/Count", QPDFObjectHandle::newInteger(below));
        count += 1 + below;
        written.push_back(item);
    }
    // Siblings are linked in a second pass because /Next needs an item that does not exist yet in
    // the first.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (i > 0) written[i].replaceKey("/Prev", written[i - 1]);
        if (i + 1 < written.size()) written[i].replaceKey("/Next", written[i + 1]);
    }
    if (!written.empty()) {
        parent.replaceKey("/First", written.front());
        parent.replaceKey("/Last", written.back());
    }
    return count;
}

}  // namespace

// Bookmarks are optional: a broken outline yields an empty list, so the page operation goes on
// without them.
std::vector<OutlineEntry> collect_outline(QPDF& doc) {
    std::vector<OutlineEntry> out;
    try {
        std::set<QPDFObjGen> pages;
        for (QPDFObjectHandle page : pages_of(doc)) pages.insert(page.getObjGen());
        QPDFOutlineDocumentHelper outlines(doc);
        if (!outlines.hasOutlines()) return {};
        collect_items(outlines.getTopLevelOutlines(), 1, pages, out);
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

// Turns the flat list into a tree and writes it; null when no bookmark is left, and then no object
// is created. Entries must carry object numbers of `doc` itself.
QPDFObjectHandle install_outline(QPDF& doc, const std::vector<QPDFObjectHandle>& pages,
                                 const std::vector<OutlineEntry>& outline) {
    std::set<QPDFObjGen> kept;
    for (const QPDFObjectHandle& page : pages) kept.insert(page.getObjGen());
    std::vector<Bookmark> marks;
    std::vector<std::size_t> top;
    // The path to the latest kept bookmark. Levels 1, 2, 2, 1 put bookmarks 0 and 3 at the top and
    // 1 and 2 under 0. If a level 2 entry is dropped, its level 3 kid goes under the nearest kept
    // bookmark before it of a lower level.
    std::vector<std::pair<unsigned, std::size_t>> stack;  // (level, bookmark)
    for (const OutlineEntry& entry : outline) {
        if (!kept.count(QPDFObjGen(entry.page.id, entry.page.gen))) continue;
        while (!stack.empty() && stack.back().first >= entry.level) stack.pop_back();
        marks.push_back(Bookmark{entry.title, QPDFObjGen(entry.page.id, entry.page.gen), {}});
        const std::size_t index = marks.size() - 1;
        if (stack.empty())
            top.push_back(index);
        else
            marks[stack.back().second].kids.push_back(index);
        stack.emplace_back(entry.level, index);
    }
    if (marks.empty()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle root = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(write_items(doc, marks, top, root)));
    return root;
}

Status rebuild_page_tree(QPDF& doc, const std::vector<QPDFObjectHandle>& pages,
                         const std::vector<OutlineEntry>& outline) {
    return pdf::with_qpdf([&]() -> Status {
        QPDFObjectHandle root_ref = doc.getTrailer().getKey("/Root");
        if (!root_ref.isIndirect() || !root_ref.isDictionary())
            return Unexpected(CoreError::pdf("the document has no catalog"));
        QPDFObjectHandle tree = root_ref.getKey("/Pages");
        if (!tree.isIndirect() || !tree.isDictionary())
            return Unexpected(CoreError::pdf("the document's catalog has no page tree"));
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle page : pages) {
            // A failure here leaves earlier pages already repointed, so the document must not be
            // saved; restructure returns before saving.
            if (!page.isDictionary()) return Unexpected(CoreError::pdf("a page of the document is not a dictionary"));
            page.replaceKey("/Parent", tree);
            kids.appendItem(page);
        }
        tree.removeKey("/Parent");
        // The old top node is reused, so the catalog's reference stays valid. The pages are its
        // direct kids, which makes /Count their plain number. qpdf's cached page list is stale
        // from here until updateAllPagesCache.
        tree.replaceKey("/Kids", kids);
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
        QPDFObjectHandle outline_root = install_outline(doc, pages, outline);
        if (outline_root.isNull())
            root_ref.removeKey("/Outlines");
        else
            root_ref.replaceKey("/Outlines", outline_root);
        // Objects no longer reachable from the trailer are left out by the writer.
        doc.updateAllPagesCache();
        return {};
    });
}

// `pages` must be handles from `doc` in the wanted output order; a page left out of it also loses
// its bookmarks.
Status restructure(QPDF& doc, const std::vector<QPDFObjectHandle>& pages, const std::filesystem::path& out) {
    auto prepared = pdf::with_qpdf([&] {
        flatten_inherited(doc);
        return collect_outline(doc);
    });
    if (!prepared) return Unexpected(prepared.error());
    if (auto rebuilt = rebuild_page_tree(doc, pages, *prepared); !rebuilt) return rebuilt;
    return save(doc, out);
}

std::string pdf_real(double value) {
    // NaN and infinity have no PDF form and become 0.
    if (!std::isfinite(value)) return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    // The loop stops at the point, so zeros before it survive: 100.0000 becomes 100, 12.5000
    // becomes 12.5.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.00001 prints as -0.0000 and is trimmed to -0.
    if (s == "-0") s = "0";
    return s;
}

}  // namespace ovisto::ops
