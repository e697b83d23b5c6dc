#include "core/base/zip_deflate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/zip.hpp"
#include "tests/core/base/zip_check.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::zip {
namespace {

// --- contents: real parts of files other programs made, and the edge cases of deflate

struct Content {
    std::string label;
    std::string bytes;
};

const std::vector<Content>& contents() {
    static const std::vector<Content> all = [] {
        std::mt19937 rng(7);
        std::string noise(200 * 1024, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        return std::vector<Content>{
            {"worksheet", test::zip_entry(test::shared_corpus("xlsx") / "issue.2301.xlsx", "xl/worksheets/sheet1.xml")},
            {"document", test::long_document(1200 * 1024)},
            {"noise", std::move(noise)},
            {"one letter", std::string(300 * 1024, 'a')},
            {"empty", {}},
            {"one byte", "x"},
        };
    }();
    return all;
}

TEST(ZipDeflateContents, AreThere) {
    for (const auto& c : contents()) {
        if (c.label == "empty" || c.label == "one byte") continue;
        EXPECT_GT(c.bytes.size(), 100'000u) << c.label << " is missing (the corpora or the fuzz corpus)";
    }
}

// The one entry of an archive `rewrite` writes, as stored.
test::LocalEntry written_entry(const std::string& bytes, std::uint32_t level) {
    WritePolicy policy;
    policy.deflate_level = level;
    auto zip = build({{"part.xml", bytes}}, policy);
    EXPECT_TRUE(zip.has_value());
    auto entries = test::local_entries(zip ? *zip : std::string());
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? test::LocalEntry{} : entries[0];
}

// Each level where the header's level bits change, and one between.
constexpr std::uint32_t kLevels[] = {0, 1, 2, 3, 5, 7, 8, 9};

// --- the deflate stream of the zip library, matched

TEST(ZipDeflate, GivesTheBytesRewriteWrites) {
    for (const auto& c : contents()) {
        for (std::uint32_t level : kLevels) {
            SCOPED_TRACE(c.label + " at level " + std::to_string(level));
            const auto entry = written_entry(c.bytes, level);
            ASSERT_EQ(entry.method, kDeflated);
            auto d = deflate(c.bytes, level);
            ASSERT_TRUE(d.has_value()) << d.error().text;
            EXPECT_TRUE(d->compressed == entry.raw) << d->compressed.size() << " bytes, rewrite wrote "
                                                    << entry.raw.size();
            EXPECT_EQ(d->crc, entry.crc);
            EXPECT_EQ(d->crc, test::zlib_crc(c.bytes));
            EXPECT_EQ(d->size, c.bytes.size());
            EXPECT_EQ(d->level, level);
            EXPECT_EQ(test::zlib_inflate(d->compressed), c.bytes);
        }
    }
}

// Pieces of any size, a byte at a time included, give the stream one call gives.
TEST(ZipDeflateStream, GivesOneCallsBytesForAnyPieces) {
    const std::size_t pieces[] = {1, 7, 4093, 65536, 65537, 256 * 1024};
    for (const auto& c : contents()) {
        for (std::uint32_t level : {0u, 1u}) {
            for (std::size_t piece : pieces) {
                SCOPED_TRACE(c.label + " at level " + std::to_string(level) + " in pieces of " +
                             std::to_string(piece));
                // A byte at a time over the first 64 KB only: the rest adds time, not cases.
                const std::string bytes = piece == 1 ? c.bytes.substr(0, 64 * 1024) : c.bytes;
                auto whole = deflate(bytes, level);
                ASSERT_TRUE(whole.has_value());
                DeflateStream stream(level);
                std::string buffer;
                for (std::size_t at = 0; at < bytes.size(); at += piece) {
                    buffer.append(bytes, at, piece);
                    buffer = stream.append(std::move(buffer));
                    ASSERT_TRUE(buffer.empty());
                }
                EXPECT_EQ(stream.size(), bytes.size());
                auto streamed = std::move(stream).finish();
                ASSERT_TRUE(streamed.has_value()) << streamed.error().text;
                EXPECT_TRUE(streamed->compressed == whole->compressed);
                EXPECT_EQ(streamed->crc, whole->crc);
                EXPECT_EQ(streamed->size, whole->size);
                EXPECT_EQ(streamed->level, level);
            }
        }
    }
}

// --- inflating bytes deflated ahead

TEST(ZipInflate, GivesTheBytesBackAndRefusesDamage) {
    const std::string& bytes = contents()[1].bytes;
    auto d = deflate(bytes);
    ASSERT_TRUE(d.has_value());
    auto back = inflate(*d);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_TRUE(*back == bytes);

    struct Damage {
        const char* what;
        void (*apply)(Deflated&);
    };
    const Damage damages[] = {
        {"wrong CRC", [](Deflated& x) { x.crc ^= 1; }},
        {"size too small", [](Deflated& x) { x.size -= 1; }},
        {"size too large", [](Deflated& x) { x.size += 1; }},
        {"stream cut short", [](Deflated& x) { x.compressed.resize(x.compressed.size() / 2); }},
        {"stream without its end", [](Deflated& x) { x.compressed.pop_back(); }},
        {"not a stream", [](Deflated& x) { x.compressed.assign(x.compressed.size(), '\xFF'); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        Deflated broken = *d;
        damage.apply(broken);
        EXPECT_FALSE(inflate(broken).has_value());
    }
}

TEST(ZipInflate, GivesAnEmptyPartBack) {
    auto d = deflate("");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->compressed, std::string("\x03\x00", 2));
    auto back = inflate(*d);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->empty());
}

// --- a stream's life: dropped, moved, finished, failed

TEST(ZipDeflateStream, DroppedOrReplacedStopsItsWorker) {
    const std::string& bytes = contents()[1].bytes;
    struct Case {
        const char* what;
        std::size_t pieces;  // of 256 KB each
    };
    for (const Case& c : {Case{"nothing appended", 0}, Case{"one piece", 1}, Case{"much queued", 64}}) {
        SCOPED_TRACE(c.what);
        {
            DeflateStream dropped;
            for (std::size_t i = 0; i < c.pieces; ++i) dropped.append(bytes.substr(0, 256 * 1024));
        }
        DeflateStream target;
        target.append(bytes);
        DeflateStream other;
        for (std::size_t i = 0; i < c.pieces; ++i) other.append(bytes.substr(0, 256 * 1024));
        target = std::move(other);
        target.append("tail");
        auto d = std::move(target).finish();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->size, c.pieces * 256 * 1024 + 4);
    }
}

TEST(ZipDeflateStream, MovedStreamKeepsWhatWasAppended) {
    const std::string& bytes = contents()[0].bytes;
    DeflateStream first;
    first.append(bytes.substr(0, bytes.size() / 2));
    DeflateStream second(std::move(first));
    second.append(bytes.substr(bytes.size() / 2));
    EXPECT_FALSE(std::move(first).finish().has_value());
    auto d = std::move(second).finish();
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->compressed == deflate(bytes)->compressed);
}

TEST(ZipDeflateStream, SpentStreamRefusesToFinishAgain) {
    DeflateStream stream;
    stream.append("abc");
    ASSERT_TRUE(DeflateStream(std::move(stream)).finish().has_value());
    EXPECT_TRUE(stream.append("more").empty());
    EXPECT_FALSE(std::move(stream).finish().has_value());
}

TEST(ZipDeflateStream, UnknownLevelFailsAtFinish) {
    DeflateStream stream(10);
    for (int i = 0; i < 8; ++i) stream.append(contents()[1].bytes.substr(0, 256 * 1024));
    auto d = std::move(stream).finish();
    ASSERT_FALSE(d.has_value());
    EXPECT_NE(d.error().text.find("level 10"), std::string::npos) << d.error().text;
    EXPECT_FALSE(deflate("abc", 10).has_value());
}

// --- a chunked stream: runs deflated on their own, joined

// How a chunked stream cuts its input: a first run of whole pieces of 256 KB or more, then runs
// of whole pieces of 1 MB or more.
constexpr std::size_t kFirstRun = 256 * 1024;
constexpr std::size_t kRun = 1024 * 1024;

// The runs `bytes` are cut into when they come in pieces of `piece` bytes; the last may be empty.
std::vector<std::string_view> runs_of(std::string_view bytes, std::size_t piece) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        at = std::min(at + piece, bytes.size());
        if (at - start >= (out.empty() ? kFirstRun : kRun)) {
            out.push_back(bytes.substr(start, at - start));
            start = at;
        }
    }
    out.push_back(bytes.substr(start));
    return out;
}

// `bytes` through a stream in pieces of `piece` bytes (the last one shorter), reusing the
// buffer each append returns.
ZipResult<Deflated> stream_through(const std::string& bytes, std::size_t piece, std::uint32_t level,
                                   StreamDeflation how, std::uint64_t expected = 0) {
    DeflateStream stream(level, how, expected);
    std::string buffer;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes, at, piece);
        buffer = stream.append(std::move(buffer));
    }
    return std::move(stream).finish();
}

// `bytes` `n` times over.
std::string many(const std::string& bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += bytes;
    return out;
}

// Text that repeats with a period the runs' cut does not share, so that matches reach back
// across every cut into the run before.
std::string repetitive(std::size_t size) {
    const std::string phrase = "<w:p><w:r><w:t xml:space=\"preserve\">Lorem ipsum dolor sit amet, ";
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += phrase + std::to_string(i % 97) + "</w:t></w:r></w:p>";
    out.resize(size);
    return out;
}

// At the edges of the cuts and across many runs: inflated by zlib, by our own inflate and inside
// an archive other programs test, every stream gives back what went in, with its CRC; it is at
// most 1 % and a sync flush a run larger than zlib's streams of its runs, each deflated alone
// at the stream's level (so that the level each run is deflated at gives zlib's size or less),
// and a stream of one run is one call's byte for byte.
TEST(ZipDeflateStreamChunked, InflatesToWhatWentInAtEveryCut) {
    const std::string& document = contents()[1].bytes;
    struct Case {
        std::string what;
        std::string bytes;
        std::size_t piece;
        bool one_run;
    };
    const std::vector<Case> cases = {
        {"empty", "", 64 * 1024, true},
        {"one byte", "x", 64 * 1024, true},
        {"a first run less a byte, in one piece", document.substr(0, kFirstRun - 1), kFirstRun, true},
        {"exactly a first run, in one piece", document.substr(0, kFirstRun), kFirstRun, false},
        {"a first run and a byte, in pieces of 64 KB", document.substr(0, kFirstRun + 1), 64 * 1024, false},
        {"two runs and a byte, in one piece each and one byte",
         repetitive(kFirstRun + kRun + 1), kFirstRun, false},
        {"a first run and a run less a byte, in pieces of 64 KB", repetitive(kFirstRun + kRun - 1), 64 * 1024, false},
        {"many runs, in pieces of 64 KB as the writer makes them", many(document, 3), 64 * 1024, false},
        {"many runs, in odd pieces", many(document, 3), 100'003, false},
        {"many runs, in small pieces", many(document, 3).substr(0, 2 * kRun + 17), 4093, false},
        {"repetitive text over many runs", repetitive(2 * 1024 * 1024 + 5), 64 * 1024, false},
        {"one letter over runs", contents()[3].bytes, 64 * 1024, false},
        {"noise over runs", contents()[2].bytes + contents()[2].bytes, 64 * 1024, false},
        {"markup, then a run of noise, then markup", repetitive(kFirstRun) + many(contents()[2].bytes, 6) +
                                                         repetitive(kRun + 3), 64 * 1024, false},
        {"the worksheet", contents()[0].bytes, 65 * 1024, false},
    };
    // Told nothing of the size, told it, and told of more than comes: a first run deflated whole
    // that turns out the only one is still zlib's one stream.
    const std::uint64_t kMore = std::uint64_t{4} << 20;
    for (const Case& c : cases) {
        for (const auto& [level, expected] : {std::pair<std::uint32_t, std::uint64_t>{6u, 0}, {0u, 0},
                                             {6u, c.bytes.size()}, {6u, kMore}, {0u, kMore}}) {
            SCOPED_TRACE(c.what + " at level " + std::to_string(level) + ", " + std::to_string(expected) +
                         " bytes expected");
            auto whole = deflate(c.bytes, level);
            ASSERT_TRUE(whole.has_value());
            auto d = stream_through(c.bytes, c.piece, level, StreamDeflation::chunked, expected);
            ASSERT_TRUE(d.has_value()) << d.error().text;
            EXPECT_EQ(d->size, c.bytes.size());
            EXPECT_EQ(d->level, level);
            EXPECT_EQ(d->crc, test::zlib_crc(c.bytes));
            const auto back = test::zlib_inflate(d->compressed);
            ASSERT_TRUE(back.has_value()) << "zlib does not take it as one whole stream";
            EXPECT_TRUE(*back == c.bytes);
            auto ours = inflate(*d);
            ASSERT_TRUE(ours.has_value()) << ours.error().text;
            EXPECT_TRUE(*ours == c.bytes);
            std::size_t alone = 0;
            for (std::string_view run : runs_of(c.bytes, c.piece)) {
                auto r = deflate(run, level);
                ASSERT_TRUE(r.has_value());
                alone += r->compressed.size() + 5;
            }
            EXPECT_LE(d->compressed.size(), alone + alone / 100) << "zlib gives " << alone << " bytes for the runs";
            if (c.one_run) {
                EXPECT_TRUE(d->compressed == whole->compressed);
            } else {
                EXPECT_FALSE(d->compressed == whole->compressed) << "not cut at all";
            }
            // The same pieces give the same bytes, whichever thread took which run.
            auto again = stream_through(c.bytes, c.piece, level, StreamDeflation::chunked, expected);
            ASSERT_TRUE(again.has_value());
            EXPECT_TRUE(again->compressed == d->compressed);
        }
    }
    // In an archive, as the package writes it: unzip and Python's zipfile test it as sound.
    Changes changes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "part" + std::to_string(i) + ".xml";
        changes.added.emplace_back(name, std::string());
        changes.deflated.emplace(name, *stream_through(cases[i].bytes, cases[i].piece, 6, StreamDeflation::chunked));
    }
    WritePolicy policy;
    policy.deflate_level = 6;
    auto zip = rewrite(nullptr, changes, policy);
    ASSERT_TRUE(zip.has_value()) << zip.error().text;
    const auto entries = test::local_entries(*zip);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(entries[i].crc, test::zlib_crc(cases[i].bytes)) << cases[i].what;
        EXPECT_EQ(entries[i].size, cases[i].bytes.size()) << cases[i].what;
    }
    EXPECT_TRUE(test::others_accept(*zip));
}

// A chunked stream dropped or replaced with runs queued and being deflated stops its workers
// and returns; one whose threads all fail (a level deflate has not) says so at finish instead
// of waiting on runs nobody deflates, and drops what is appended after.
TEST(ZipDeflateStreamChunked, StopsAndFailsWithoutHanging) {
    const std::string& bytes = contents()[1].bytes;
    for (std::size_t pieces : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces of 256 KB");
        {
            DeflateStream dropped(6, StreamDeflation::chunked);
            for (std::size_t i = 0; i < pieces; ++i) dropped.append(bytes.substr(0, 256 * 1024));
        }
        DeflateStream target(6, StreamDeflation::chunked);
        target.append(bytes);
        DeflateStream other(6, StreamDeflation::chunked);
        for (std::size_t i = 0; i < pieces; ++i) other.append(bytes.substr(0, 256 * 1024));
        target = std::move(other);
        target.append("tail");
        auto d = std::move(target).finish();
        ASSERT_TRUE(d.has_value()) << d.error().text;
        EXPECT_EQ(d->size, pieces * 256 * 1024 + 4);
        EXPECT_TRUE(inflate(*d).has_value());
    }
    for (std::size_t pieces : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces of 256 KB at level 10");
        DeflateStream failing(10, StreamDeflation::chunked);
        for (std::size_t i = 0; i < pieces; ++i) failing.append(bytes.substr(0, 256 * 1024));
        auto d = std::move(failing).finish();
        ASSERT_FALSE(d.has_value());
        EXPECT_NE(d.error().text.find("level 10"), std::string::npos) << d.error().text;
    }
}

// --- archives with entries deflated ahead or in parallel, against the archive of today

struct Edit {
    std::string name;
    const std::string* bytes;
    bool replaces;  // a source entry's name
};

std::vector<Edit> edits() {
    const auto& c = contents();
    return {
        {"word/document.xml", &c[1].bytes, true},   // replaced, large
        {"word/styles.xml", &c[5].bytes, true},     // replaced, one byte
        {"customXml/item1.xml", &c[0].bytes, false},// added, large
        {"customXml/item2.xml", &c[4].bytes, false},// added, empty
        {"word/media/noise.bin", &c[2].bytes, false},
        {"word/media/letters.bin", &c[3].bytes, false},
    };
}

Changes plain_changes() {
    Changes changes;
    for (const auto& e : edits()) {
        if (e.replaces) {
            changes.replaced.emplace(e.name, *e.bytes);
        } else {
            changes.added.emplace_back(e.name, *e.bytes);
        }
    }
    changes.removed.insert("word/comments.xml");
    return changes;
}

// The same edits with every entry deflated at `level` ahead, its string left empty.
Changes ahead_changes(std::uint32_t level) {
    Changes changes = plain_changes();
    for (auto& [name, bytes] : changes.replaced) {
        changes.deflated.emplace(name, *deflate(bytes, level));
        bytes.clear();
    }
    for (auto& [name, bytes] : changes.added) {
        DeflateStream stream(level);
        for (std::size_t at = 0; at < bytes.size(); at += 100'003) stream.append(bytes.substr(at, 100'003));
        changes.deflated.emplace(name, *std::move(stream).finish());
        bytes.clear();
    }
    return changes;
}

struct PolicyCase {
    const char* what;
    WritePolicy policy;
    std::uint32_t ahead_level;  // the level entries were deflated at ahead
};

std::vector<PolicyCase> policy_cases() {
    WritePolicy document;
    WritePolicy workbook{.keep_comment = true, .replaced_like_source = true, .stored = {}, .deflate_level = 1};
    WritePolicy stored;
    stored.stored = {"word/document.xml", "customXml/item1.xml"};
    return {
        {"document", document, 0},
        {"document, deflated ahead at its default's level", document, 9},
        {"workbook", workbook, 1},
        {"workbook, deflated ahead at another level", workbook, 9},
        {"two entries stored", stored, 0},
    };
}

Archive source_archive() {
    return *Archive::open(std::make_shared<const std::string>(test::read_bytes(test::libreoffice_docx())));
}

TEST(ZipRewrite, EntriesDeflatedAheadWriteTodaysArchive) {
    const Archive source = source_archive();
    for (const auto& c : policy_cases()) {
        SCOPED_TRACE(c.what);
        auto today = rewrite(&source, plain_changes(), c.policy);
        ASSERT_TRUE(today.has_value()) << today.error().text;
        auto ahead = rewrite(&source, ahead_changes(c.ahead_level), c.policy);
        ASSERT_TRUE(ahead.has_value()) << ahead.error().text;
        EXPECT_TRUE(*ahead == *today) << ahead->size() << " bytes where today's archive has " << today->size();
    }
}

TEST(ZipRewrite, ParallelDeflatingWritesTodaysArchive) {
    const Archive source = source_archive();
    for (auto c : policy_cases()) {
        SCOPED_TRACE(c.what);
        auto today = rewrite(&source, plain_changes(), c.policy);
        ASSERT_TRUE(today.has_value());
        c.policy.deflation = Deflation::parallel;
        auto parallel = rewrite(&source, plain_changes(), c.policy);
        ASSERT_TRUE(parallel.has_value()) << parallel.error().text;
        EXPECT_TRUE(*parallel == *today);
        // Some entries deflated ahead, the others in parallel.
        Changes mixed = plain_changes();
        mixed.deflated.emplace("word/media/noise.bin", *deflate(contents()[2].bytes, c.policy.deflate_level));
        auto both = rewrite(&source, mixed, c.policy);
        ASSERT_TRUE(both.has_value());
        EXPECT_TRUE(*both == *today);
    }
}

// What is compared above is sound on its own: every entry inflates to its bytes with its CRC,
// the removed one is gone, and other programs test the archive as sound.
TEST(ZipRewrite, ArchiveWithEntriesDeflatedAheadIsSound) {
    const Archive source = source_archive();
    WritePolicy policy;
    policy.deflation = Deflation::parallel;
    auto zip = rewrite(&source, ahead_changes(0), policy);
    ASSERT_TRUE(zip.has_value());
    const auto entries = test::local_entries(*zip);
    ASSERT_EQ(entries.size(), source.entries().size() - 1 + 4);
    for (const auto& edit : edits()) {
        SCOPED_TRACE(edit.name);
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == edit.name; });
        ASSERT_NE(it, entries.end());
        EXPECT_EQ(it->method, kDeflated);
        EXPECT_EQ(it->version, 20);
        EXPECT_EQ(it->flags, 0x2);
        EXPECT_EQ(it->size, edit.bytes->size());
        EXPECT_EQ(it->crc, test::zlib_crc(*edit.bytes));
        EXPECT_TRUE(test::zlib_inflate(it->raw) == *edit.bytes);
    }
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.name == "word/comments.xml"; }));
    EXPECT_TRUE(test::others_accept(*zip));
}

// Bytes deflated ahead go into the archive as they are, not deflated again nor inflated first:
// a stream of another level, labelled with the policy's, is what the entry holds.
TEST(ZipRewrite, CopiesBytesDeflatedAheadAsTheyAre) {
    const std::string& bytes = contents()[1].bytes;
    Deflated other = *deflate(bytes, 1);
    ASSERT_FALSE(other.compressed == deflate(bytes)->compressed);
    other.level = 0;
    Changes changes;
    changes.added.emplace_back("part.xml", std::string());
    changes.deflated.emplace("part.xml", other);
    auto zip = rewrite(nullptr, changes, WritePolicy{});
    ASSERT_TRUE(zip.has_value());
    const auto entries = test::local_entries(*zip);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].raw == other.compressed);
    EXPECT_EQ(entries[0].flags, 0x2);
}

// A new archive of nothing but entries deflated ahead, the empty one included, at every level.
TEST(ZipBuild, EntriesDeflatedAheadOnlyWriteTodaysArchive) {
    const auto& c = contents();
    const std::vector<std::pair<std::string, std::string>> entries = {{"a.xml", c[0].bytes}, {"b", ""}, {"c", "x"}};
    for (std::uint32_t level : kLevels) {
        SCOPED_TRACE("level " + std::to_string(level));
        WritePolicy policy;
        policy.deflate_level = level;
        auto today = build(entries, policy);
        ASSERT_TRUE(today.has_value());
        Changes changes;
        for (const auto& [name, bytes] : entries) {
            changes.added.emplace_back(name, std::string());
            changes.deflated.emplace(name, *deflate(bytes, level));
        }
        auto ahead = rewrite(nullptr, changes, policy);
        ASSERT_TRUE(ahead.has_value()) << ahead.error().text;
        EXPECT_TRUE(*ahead == *today);
        if (level == 0) {
            EXPECT_TRUE(test::others_accept(*ahead));
        }
    }
}

}  // namespace
}  // namespace ovisto::zip
