// Merge, split, rotate, reorder and delete pages.
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"
#include "core/pdf/ops.hpp"
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include "core/pdf/qpdf_error.hpp"

namespace ovisto::ops {

namespace {

// Indices count from 0 and messages from 1: index 5 of 5 pages reports "page 6 is outside 1-5". An
// empty list passes, and so do repeats, which each caller treats in its own way.
Status check_indices(const std::vector<std::size_t>& indices, std::size_t count) {
    for (std::size_t index : indices)
        if (index >= count) return Unexpected(CoreError::pdf(fmt::format("page {} is outside 1-{}", index + 1, count)));
    return {};
}

// The file name without its last extension, as UTF-8; "document" when there is none.
std::string file_stem(const std::filesystem::path& path) {
    if (!path.has_filename()) return "document";
    const std::string stem = path.stem().string();
    return stem.empty() ? std::string("document") : lossy_utf8(stem);
}

}  // namespace

// The first input becomes the output document, and the pages of the others are copied into it.
// Pages and bookmarks are gathered in two lists, and the page tree is replaced once, after the
// loop. Until then the first document keeps its own tree and outline, which is what lets it be
// listed again further on.
Status merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& out,
             const JobContext& ctx) {
    if (inputs.empty()) return Unexpected(CoreError::pdf("no input files to merge"));
    if (auto c = ctx.check(); !c) return c;
    auto target = load(inputs.front());
    if (!target) return Unexpected(target.error());
    QPDF& doc = **target;
    // Attributes are flattened before the pages are taken, since the new tree will not have the
    // old ancestors to inherit from.
    auto first = pdf::with_qpdf([&] {
        flatten_inherited(doc);
        return std::make_pair(pages_of(doc), collect_outline(doc));
    });
    if (!first) return Unexpected(first.error());
    std::vector<QPDFObjectHandle> pages = std::move(first->first);
    // `pages` grows with each input, so the first file's own pages are kept apart for the case
    // that it is listed again.
    const std::vector<QPDFObjectHandle> first_pages = pages;
    std::vector<OutlineEntry> outline = std::move(first->second);
    ctx.emit(1, inputs.size(), inputs.front().string());

    // Copied objects read their stream data from the source documents, which therefore stay
    // open until the merged file is written. A file given more than once is read once: its
    // pages come again as new page objects over the same resources and contents, so its fonts
    // and images are in the output once (qpdf copies each foreign object once per source).
    std::vector<Document> sources;
    // The raw pointers stay valid while `sources` grows: moving a Document moves the owning
    // pointer, not the QPDF behind it.
    std::vector<std::pair<std::filesystem::path, QPDF*>> seen{{inputs.front(), &doc}};
    auto same_file = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        // Compares file identity rather than spelling, so a relative path or a link to the same
        // file matches. When the comparison fails, the files count as different and load is tried
        // on the path.
        std::error_code ec;
        const bool same = std::filesystem::equivalent(a, b, ec);
        return !ec && same;
    };
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        if (auto c = ctx.check(); !c) return c;
        QPDF* again = nullptr;
        for (const auto& [path, loaded] : seen)
            if (same_file(path, inputs[i])) again = loaded;
        std::optional<Document> source;
        if (!again) {
            auto loaded = load(inputs[i]);
            if (!loaded) return Unexpected(loaded.error());
            source.emplace(std::move(*loaded));
        }
        QPDF& other = again ? *again : **source;
        auto added = pdf::with_qpdf([&] {
            // A file seen before was flattened on its first turn.
            if (!again) flatten_inherited(other);
            std::vector<OutlineEntry> entries = collect_outline(other);
            // Maps page numbers of this source to those in the output. If page object 7 was copied
            // as 42, a bookmark to 7 is rewritten to 42. The map is made anew for each input
            // because different files use the same object numbers.
            std::map<QPDFObjGen, QPDFObjGen> copied;
            const std::vector<QPDFObjectHandle> from = &other == &doc ? first_pages : pages_of(other);
            for (QPDFObjectHandle page : from) {
                // qpdf refuses to copy an object into the document it already belongs to, so the
                // first file's pages are used directly.
                QPDFObjectHandle local = &other == &doc ? page : doc.copyForeignObject(page);
                // A page of the output appears once in its page tree.
                if (again) local = doc.makeIndirectObject(local.shallowCopy());
                copied.emplace(page.getObjGen(), local.getObjGen());
                pages.push_back(local);
            }
            for (OutlineEntry& entry : entries) {
                auto it = copied.find(QPDFObjGen(entry.page.id, entry.page.gen));
                // Bookmarks whose page is not among the copied ones are dropped.
                if (it == copied.end()) continue;
                entry.page = PageRef{it->second.getObj(), it->second.getGen()};
                outline.push_back(std::move(entry));
            }
        });
        if (!added) return Unexpected(added.error());
        // The document is handed over after its pages have been copied; from here on `seen` can
        // offer it to later inputs.
        if (source) {
            sources.push_back(std::move(*source));
            seen.emplace_back(inputs[i], &*sources.back());
        }
        ctx.emit(i + 1, inputs.size(), inputs[i].string());
    }
    if (auto rebuilt = rebuild_page_tree(doc, pages, outline); !rebuilt) return rebuilt;
    // The last point at which a cancel is noticed; what follows writes the output.
    if (auto c = ctx.commit(); !c) return c;
    return save(doc, out);
}

// Checks all the ranges before the folder is created or a file is written, then makes one document
// per range from the same bytes. Files written before a later failure or cancel stay in place.
Result<std::vector<std::filesystem::path>> split(const std::filesystem::path& input,
                                                 const std::vector<PageRange>& ranges,
                                                 const std::filesystem::path& out_dir, const JobContext& ctx) {
    auto bytes = read_file(input);
    if (!bytes) return Unexpected(bytes.error());
    // parse takes its string by value, so passing *bytes makes a copy and leaves the original for
    // the parses in the loop.
    auto source = parse(*bytes, input);
    if (!source) return Unexpected(source.error());
    auto prepared = pdf::with_qpdf([&] {
        flatten_inherited(**source);
        return std::make_pair(pages_of(**source).size(), collect_outline(**source));
    });
    if (!prepared) return Unexpected(prepared.error());
    const std::size_t count = prepared->first;
    // Both ends are zero-based and inclusive. Together the three tests make the iterator
    // arithmetic below valid.
    for (const PageRange& r : ranges) {
        if (r.first >= count)
            return Unexpected(CoreError::pdf(fmt::format("page {} is outside 1-{}", r.first + 1, count)));
        if (r.last >= count)
            return Unexpected(CoreError::pdf(fmt::format("page {} is outside 1-{}", r.last + 1, count)));
        if (r.first > r.last)
            return Unexpected(CoreError::pdf(fmt::format("invalid page range {}-{}", r.first + 1, r.last + 1)));
    }
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (ec) return Unexpected(CoreError::io(out_dir, ec));
    const std::string stem = file_stem(input);
    std::vector<std::filesystem::path> written;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (auto c = ctx.check(); !c) return Unexpected(c.error());
        const PageRange& r = ranges[i];
        // A fresh parse is a complete copy: its objects carry the same numbers, so the outline
        // read once names its pages too.
        auto copy = parse(*bytes, input);
        if (!copy) return Unexpected(copy.error());
        QPDF& doc = **copy;
        auto kept = pdf::with_qpdf([&] {
            flatten_inherited(doc);
            std::vector<QPDFObjectHandle> all = pages_of(doc);
            // The end iterator is one past the last page: a range of 2 to 4 takes begin + 2 up to
            // begin + 5, which is pages 3, 4 and 5, and the name ends in "-3-5.pdf".
            return std::vector<QPDFObjectHandle>(all.begin() + static_cast<std::ptrdiff_t>(r.first),
                                                 all.begin() + static_cast<std::ptrdiff_t>(r.last + 1));
        });
        if (!kept) return Unexpected(kept.error());
        // The full outline is passed for each range; entries whose page is not kept are left out
        // when the new outline is made.
        if (auto rebuilt = rebuild_page_tree(doc, *kept, prepared->second); !rebuilt) return Unexpected(rebuilt.error());
        const std::string name = r.first == r.last ? fmt::format("{}-{}.pdf", stem, r.first + 1)
                                                   : fmt::format("{}-{}-{}.pdf", stem, r.first + 1, r.last + 1);
        const std::filesystem::path path = out_dir / name;
        if (auto saved = save(doc, path); !saved) return Unexpected(saved.error());
        written.push_back(path);
        ctx.emit(i + 1, ranges.size(), path.string());
    }
    return written;
}

// The angle is added to the page's present rotation and may be negative.
Status rotate(const std::filesystem::path& input, const std::vector<std::size_t>& pages, std::int32_t degrees,
              const std::filesystem::path& out) {
    if (degrees % 90 != 0)
        return Unexpected(CoreError::pdf(fmt::format("rotation must be a multiple of 90 degrees, got {}", degrees)));
    auto bytes = read_file(input);
    if (!bytes) return Unexpected(bytes.error());
    // The document reads from `bytes` without a copy, so the string must not change until the
    // document is gone.
    auto loaded = parse_borrowed(*bytes, input);
    if (!loaded) return Unexpected(loaded.error());
    QPDF& doc = **loaded;
    // Only the turned pages' dictionaries are written, appended as an update to the file as it
    // was read; a file qpdf had to repair is written whole instead.
    auto update = pdf::with_qpdf([&]() -> Result<std::optional<std::string>> {
        std::vector<QPDFObjectHandle> all = pages_of(doc);
        if (auto checked = check_indices(pages, all.size()); !checked) return Unexpected(checked.error());
        std::vector<QPDFObjectHandle> turned_pages;
        std::set<std::pair<int, int>> seen;
        for (std::size_t index : pages) {
            QPDFObjectHandle page = all[index];
            // A rotation set on an ancestor counts as the starting point. The result goes onto the
            // page itself, so siblings under that ancestor keep theirs.
            QPDFObjectHandle current = inherited(page, "/Rotate");
            const long long now = current.isInteger() ? current.getIntValue() : 0;
            // Both parts are reduced first, so a huge stored value cannot overflow the sum. 270
            // plus 180 gives 90; 0 plus -90 gives -90, which the next line turns into 270.
            long long turned = (now % 360 + degrees % 360) % 360;
            if (turned < 0) turned += 360;
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned));
            // A page listed twice is turned twice, as the second pass reads the value just stored,
            // but it enters the update once because update_section needs distinct objects.
            if (seen.insert({page.getObjectID(), page.getGeneration()}).second) turned_pages.push_back(page);
        }
        return update_section(doc, *bytes, turned_pages);
    });
    if (!update) return Unexpected(update.error());
    // The new rotations are already set in the document, so a full save carries them too.
    if (!*update) return save(doc, out);
    // Appending may move the string's buffer, which would leave the document reading freed memory.
    loaded->reset();  // it reads `bytes` in place
    bytes->append(**update);
    return write_atomic(out, *bytes);
}

// `order` lists old positions in their new sequence: {2, 0, 1} puts the third page first.
Status reorder(const std::filesystem::path& input, const std::vector<std::size_t>& order,
               const std::filesystem::path& out) {
    auto loaded = load(input);
    if (!loaded) return Unexpected(loaded.error());
    QPDF& doc = **loaded;
    return pdf::with_qpdf([&]() -> Status {
        std::vector<QPDFObjectHandle> all = pages_of(doc);
        if (auto checked = check_indices(order, all.size()); !checked) return checked;
        const std::set<std::size_t> distinct(order.begin(), order.end());
        // With the indices known to be in range, equal length and no repeats mean that each page
        // appears exactly once. For three pages {0, 0, 1} has the right length but two distinct
        // values, and is refused.
        if (order.size() != all.size() || distinct.size() != all.size())
            return Unexpected(
                CoreError::pdf(fmt::format("page order must be a permutation of {} pages", all.size())));
        std::vector<QPDFObjectHandle> pages;
        for (std::size_t index : order) pages.push_back(all[index]);
        return restructure(doc, pages, out);
    });
}

// Turns the list of pages to remove into the list to keep, in document order, and leaves the
// bookmarks to restructure. An empty list keeps all the pages and still writes the output.
Status delete_pages(const std::filesystem::path& input, const std::vector<std::size_t>& indices,
                    const std::filesystem::path& out) {
    auto loaded = load(input);
    if (!loaded) return Unexpected(loaded.error());
    QPDF& doc = **loaded;
    return pdf::with_qpdf([&]() -> Status {
        std::vector<QPDFObjectHandle> all = pages_of(doc);
        if (auto checked = check_indices(indices, all.size()); !checked) return checked;
        // The set folds repeats, so the comparison below counts pages rather than list entries:
        // {0, 0} on a two-page document removes one page and is accepted.
        const std::set<std::size_t> gone(indices.begin(), indices.end());
        if (gone.size() == all.size()) return Unexpected(CoreError::pdf("cannot delete every page of a document"));
        std::vector<QPDFObjectHandle> pages;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!gone.count(i)) pages.push_back(all[i]);
        return restructure(doc, pages, out);
    });
}

}  // namespace ovisto::ops
