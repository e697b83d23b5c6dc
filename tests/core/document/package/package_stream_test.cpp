// Parts put in pieces and deflated as they come, and parts deflated in parallel at finish: the
// package comes out byte for byte as it does when every part is put whole and deflated at the end.
#include "core/document/package/package.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/base/zip_check.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::package {
namespace {

namespace fs = std::filesystem;

const fs::path& docx_path() {
    static const fs::path path = test::libreoffice_docx();
    return path;
}

Package open_package(const fs::path& path) {
    auto p = Package::open(test::read_bytes(path));
    EXPECT_TRUE(p.has_value()) << path << (p ? "" : p.error().display());
    return p ? std::move(*p) : Package();
}

// A document the size of a 300-page book's (4.6 MB).
const std::string& long_document() {
    static const std::string doc = test::long_document(4600 * 1024);
    return doc;
}

// Puts the part in pieces of `piece` bytes through a stream, as the DOCX writer hands over its
// buffer, reusing the buffer each append returns.
Status stream_in(Package& p, const std::string& name, const std::string& bytes, std::size_t piece,
                 zip::StreamDeflation how = zip::StreamDeflation::serial) {
    PartStream stream = p.stream_part(name, how);
    EXPECT_EQ(stream.name(), name);
    std::string buffer;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes, at, piece);
        buffer = stream.append(std::move(buffer));
    }
    return p.put(std::move(stream));
}

std::string finished(Package p, std::span<const std::string> stored = {},
                     zip::Deflation deflation = zip::Deflation::serial) {
    auto out = std::move(p).finish(stored, deflation);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out ? std::move(*out) : std::string();
}

TEST(PackageStream, LongDocumentIsThere) { EXPECT_GT(long_document().size(), 4'000'000u); }

// The main part of a real document replaced, and a new part added, both streamed in pieces of
// the sizes the writer hands over and odd ones: the package of today, byte for byte.
TEST(PackageStream, StreamedPartsWriteTodaysPackage) {
    const std::string& doc = long_document();
    const std::string extra = doc.substr(0, 300'001);
    Package today = open_package(docx_path());
    today.put("word/document.xml", doc);
    today.put("customXml/item1.xml", extra);
    const std::string expected = finished(std::move(today));
    ASSERT_FALSE(expected.empty());
    for (std::size_t piece : {std::size_t{256 * 1024}, std::size_t{100'003}, std::size_t{4093}, doc.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Package p = open_package(docx_path());
        ASSERT_TRUE(stream_in(p, "word/document.xml", doc, piece).has_value());
        ASSERT_TRUE(stream_in(p, "customXml/item1.xml", extra, piece).has_value());
        auto back = p.read("word/document.xml");
        ASSERT_TRUE(back.has_value() && back->has_value());
        EXPECT_TRUE(**back == doc);
        EXPECT_EQ(p.names().back(), "customXml/item1.xml");
        EXPECT_TRUE(finished(std::move(p)) == expected);
    }
    // What was compared is sound: the entry inflates to the document, and other programs agree.
    const auto entries = test::local_entries(expected);
    auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "word/document.xml"; });
    ASSERT_NE(it, entries.end());
    EXPECT_TRUE(test::zlib_inflate(it->raw) == doc);
    EXPECT_EQ(it->crc, test::zlib_crc(doc));
    EXPECT_TRUE(test::others_accept(expected));
}

// A package opened anew over the finished bytes reads the streamed part back.
TEST(PackageStream, FinishedPackageReadsTheStreamedPartBack) {
    Package p = open_package(docx_path());
    ASSERT_TRUE(stream_in(p, "word/document.xml", long_document(), 256 * 1024).has_value());
    auto reopened = Package::open(finished(std::move(p)));
    ASSERT_TRUE(reopened.has_value());
    auto doc = reopened->read("word/document.xml");
    ASSERT_TRUE(doc.has_value() && doc->has_value());
    EXPECT_TRUE(**doc == long_document());
}

// A part streamed in runs deflated on several threads, as the DOCX writer streams its main
// part: every other entry of the package is today's byte for byte, the part reads back whole
// from the finished package, its entry is at most 1 % larger than the one deflated whole, and
// other programs test the package as sound.
TEST(PackageStream, ChunkedPartLeavesTheRestAsToday) {
    const std::string& doc = long_document();
    Package today = open_package(docx_path());
    today.set_deflate_level(6);
    today.put("word/document.xml", doc);
    const std::string expected = finished(std::move(today));
    Package p = open_package(docx_path());
    p.set_deflate_level(6);
    ASSERT_TRUE(stream_in(p, "word/document.xml", doc, 64 * 1024, zip::StreamDeflation::chunked).has_value());
    const std::string chunked = finished(std::move(p));
    const auto a = test::local_entries(expected);
    const auto b = test::local_entries(chunked);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        ASSERT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].crc, b[i].crc);
        EXPECT_EQ(a[i].size, b[i].size);
        if (a[i].name != "word/document.xml") {
            EXPECT_TRUE(a[i].raw == b[i].raw);
            continue;
        }
        EXPECT_FALSE(a[i].raw == b[i].raw) << "the part was not cut";
        EXPECT_LE(b[i].raw.size(), a[i].raw.size() + a[i].raw.size() / 100);
        EXPECT_TRUE(test::zlib_inflate(b[i].raw) == doc);
    }
    auto reopened = Package::open(chunked);
    ASSERT_TRUE(reopened.has_value());
    auto back = reopened->read("word/document.xml");
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_TRUE(**back == doc);
    EXPECT_TRUE(test::others_accept(chunked));
}

// --- a streamed part among other edits of the same name

struct Op {
    enum Kind { put, stream, remove } kind;
    std::string name;
    std::string bytes;
};

// Runs the edits with streams, and with every stream a plain put: both packages must agree on
// their names, their parts and their finished bytes.
void expect_same_as_puts(const std::vector<Op>& ops) {
    Package streamed = open_package(docx_path());
    Package plain = open_package(docx_path());
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::put:
            streamed.put(op.name, op.bytes);
            plain.put(op.name, op.bytes);
            break;
        case Op::stream:
            ASSERT_TRUE(stream_in(streamed, op.name, op.bytes, 1000).has_value());
            plain.put(op.name, op.bytes);
            break;
        case Op::remove:
            streamed.remove(op.name);
            plain.remove(op.name);
            break;
        }
    }
    EXPECT_EQ(streamed.names(), plain.names());
    for (const std::string& name : {std::string("word/document.xml"), std::string("new.xml")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(streamed.contains(name), plain.contains(name));
        auto a = streamed.read(name);
        auto b = plain.read(name);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_TRUE(*a == *b);
    }
    auto copy = streamed.clone();
    ASSERT_TRUE(copy.has_value());
    const std::string expected = finished(std::move(plain));
    EXPECT_TRUE(finished(std::move(*copy)) == expected) << "the clone";
    EXPECT_TRUE(finished(std::move(streamed)) == expected);
}

TEST(PackageStream, StreamedPartsAndOtherEditsOfTheirNameAgree) {
    const std::string big = long_document().substr(0, 200'000);
    const std::string doc = "word/document.xml";
    struct Case {
        const char* what;
        std::vector<Op> ops;
    };
    const std::vector<Case> cases = {
        {"streamed, then put whole", {{Op::stream, doc, big}, {Op::put, doc, "<w:document/>"}}},
        {"put whole, then streamed", {{Op::put, doc, "<w:document/>"}, {Op::stream, doc, big}}},
        {"streamed twice", {{Op::stream, doc, "<w:document/>"}, {Op::stream, doc, big}}},
        {"streamed, then removed", {{Op::stream, doc, big}, {Op::remove, doc, {}}}},
        {"removed, then streamed", {{Op::remove, doc, {}}, {Op::stream, doc, big}}},
        {"streamed empty", {{Op::stream, doc, {}}}},
        {"a new part streamed, then put", {{Op::stream, "new.xml", big}, {Op::put, "new.xml", "x"}}},
        {"a new part streamed, removed, streamed", {{Op::stream, "new.xml", big}, {Op::remove, "new.xml", {}},
                                                   {Op::stream, "new.xml", "y"}}},
        {"a new part streamed empty", {{Op::stream, "new.xml", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_as_puts(c.ops);
    }
}

// A stream dropped before it is put (a writer that failed midway) leaves the package as it was.
TEST(PackageStream, DroppedStreamPutsNothing) {
    const std::string untouched = finished(open_package(docx_path()));
    Package p = open_package(docx_path());
    {
        PartStream doc = p.stream_part("word/document.xml");
        PartStream added = p.stream_part("new.xml");
        for (int i = 0; i < 8; ++i) doc.append(long_document().substr(0, 256 * 1024));
        added.append("<x/>");
    }
    EXPECT_FALSE(p.contains("new.xml"));
    EXPECT_TRUE(finished(std::move(p)) == untouched);
}

// A streamed part that finish is told to store goes in uncompressed, as a part put whole would.
TEST(PackageStream, StreamedPartNamedStoredIsStored) {
    const std::vector<std::string> stored = {"word/document.xml"};
    Package today = open_package(docx_path());
    today.put("word/document.xml", long_document());
    Package p = open_package(docx_path());
    ASSERT_TRUE(stream_in(p, "word/document.xml", long_document(), 256 * 1024).has_value());
    const std::string expected = finished(std::move(today), stored);
    EXPECT_TRUE(finished(std::move(p), stored) == expected);
    const auto entries = test::local_entries(expected);
    auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "word/document.xml"; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->method, 0);
}

// --- finishing with the large parts deflated in parallel

// Every part of real packages put back whole (the large ones among them deflated on threads of
// their own), with the streamed document beside them: the serial package, byte for byte.
TEST(PackageParallelFinish, WritesTodaysPackage) {
    const std::vector<fs::path> files = {
        test::shared_corpus("xlsx") / "issue.2301.xlsx",
        test::shared_corpus("pptx") / "feat-cht-chart-type.pptx",
        docx_path(),
    };
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_TRUE(fs::exists(path)) << "the shared corpora are missing";
        Package p = open_package(path);
        for (const std::string& name : p.names()) {
            auto bytes = p.read(name);
            ASSERT_TRUE(bytes.has_value() && bytes->has_value());
            p.put(name, std::move(**bytes));
        }
        // Large parts of several sizes, so that more than one thread has work.
        p.put("customXml/item1.xml", long_document());
        p.put("customXml/item2.xml", long_document().substr(0, 70'000));
        ASSERT_TRUE(stream_in(p, "customXml/item3.xml", long_document(), 256 * 1024).has_value());
        auto copy = p.clone();
        ASSERT_TRUE(copy.has_value());
        const std::string serial = finished(std::move(p));
        const std::string parallel = finished(std::move(*copy), {}, zip::Deflation::parallel);
        EXPECT_TRUE(parallel == serial);
        EXPECT_TRUE(test::others_accept(parallel));
    }
}

}  // namespace
}  // namespace ovisto::document::package
