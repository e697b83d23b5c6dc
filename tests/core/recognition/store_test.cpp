/*
 * Exercises the model directory on real files in a temporary folder: listing, naming, lookup,
 * removal, digests and the check of a model's component table. Each test lays out its own tree,
 * points a manager's root at it and compares the results with what is on disk. A model is known by
 * its variant, the first folder under the root, and its code, the rest of the path without the
 * suffix. Most contents are dummy bytes, since apart from the component table check these tests
 * need no well-formed model.
 */
#include <gtest/gtest.h>

#include "core/recognition/model_manager.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::TempDir;
using test::traineddata_bytes;
using test::write_bytes;

// Flattens a listing into variant:code strings in the order received, with a star for custom
// models, so one comparison covers names, order and the custom flag.
std::vector<std::string> keys(const std::vector<InstalledModel>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(update_key(m.code, m.variant) + (m.custom ? "*" : ""));
    return out;
}

TEST(ModelStore, ListingSkipsPartialsRecordsAndTheActiveDirectory) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir / "tessdata");
    // The root has not been created yet. That gives an empty list and no error, as on a first
    // start.
    auto empty = m.installed();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The last six must not be listed: the active folder is not a variant, the suffix has to match
    // in full and in lower case, and a file directly under the root has no variant.
    for (const char* f : {"best/eng.traineddata", "fast/eng.traineddata", "best/script/Latin.traineddata",
                          "custom/uzb_cyrl.traineddata", "pack/Zed.traineddata", "pack/a b.traineddata",
                          "active/eng.traineddata", "best/rus.traineddata.part", "best/rus.TRAINEDDATA",
                          "best/eng.traineddata.meta.json", "catalog.toml", "stray.traineddata"})
        write_bytes(dir / "tessdata" / f, "1234");
    auto list = m.installed();
    ASSERT_TRUE(list) << list.error().display();
    // The order is by variant, then code, in byte order, which puts Zed before a b. A name with a
    // space is listed although model_file refuses such a segment.
    EXPECT_EQ(keys(*list), (std::vector<std::string>{"best:eng", "best:script/Latin", "custom:uzb_cyrl*",
                                                     "fast:eng", "pack:Zed", "pack:a b"}));
    EXPECT_EQ((*list)[0].size, 4u);
    EXPECT_EQ((*list)[0].path, dir / "tessdata" / "best" / "eng.traineddata");
}

TEST(ModelStore, LinkLoopsAreWalkedOnce) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir / "tessdata");
    write_bytes(dir / "tessdata" / "pack" / "inner" / "eng.traineddata", "x");
    // The target is relative to the folder holding the link, so up leads back to pack, as self
    // does below. A walk that did not remember visited folders would go round through
    // inner/up/inner without end, or list the same model several times.
    fs::create_directory_symlink("..", dir / "tessdata" / "pack" / "inner" / "up");
    fs::create_directory_symlink(dir / "tessdata" / "pack", dir / "tessdata" / "pack" / "self");
    auto list = m.installed();
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(keys(*list), (std::vector<std::string>{"pack:inner/eng"}));
    std::vector<fs::path> files;
    ASSERT_TRUE(collect_files(dir / "tessdata", files));
    // The lower-level walk is checked by itself, because the listing could hide repeated files by
    // merging equal keys.
    EXPECT_EQ(files.size(), 1u);
}

TEST(ModelStore, PathsAndNameSegments) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir.path());
    auto latin = m.model_file("best", "script/Latin");
    ASSERT_TRUE(latin);
    EXPECT_EQ(*latin, dir / "best" / "script" / "Latin.traineddata");

    struct Case {
        std::string variant, code, segment;
    };
    // The variant is one segment, while the code is split at each slash. A leading, doubled or
    // trailing slash yields an empty segment, which is refused, and the error quotes the segment
    // at fault and not the whole code. Dots are refused as well, so .. cannot climb out of the
    // variant's folder.
    const Case bad[] = {{"best", "../eng", ".."},      {"my best", "eng", "my best"}, {"best", "", ""},
                        {"best", "/eng", ""},          {"best", "script//Latin", ""}, {"best", "eng/", ""},
                        {"best", "e.ng", "e.ng"},      {"best", "\xC3\xBC", "\xC3\xBC"}};
    for (const auto& c : bad) {
        auto r = m.model_file(c.variant, c.code);
        ASSERT_FALSE(r) << c.code;
        EXPECT_TRUE(r.error().is(ErrorKind::Config));
        EXPECT_EQ(r.error().text, "invalid model name segment '" + c.segment + "'");
    }
    EXPECT_TRUE(checked_segment("A-z_09"));
}

TEST(ModelStore, LocateFallsBackAndExactDoesNot) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir.path());
    write_bytes(dir / "pack" / "eng.traineddata", "pack");
    write_bytes(dir / "custom" / "eng.traineddata", "custom");
    write_bytes(dir / "zeta" / "deu.traineddata", "z");
    write_bytes(dir / "active" / "fra.traineddata", "a");
    struct Case {
        std::string code, variant;
        std::optional<std::string> locate_variant;
        bool exact;
    };
    // For eng in fast, which is absent, both pack and custom could serve, and pack is chosen
    // although custom sorts first. Asking for custom by name still finds it. A model present just
    // in active is not found, and a code with a space gives no match and no error.
    const Case cases[] = {
        {"eng", "fast", "pack", false},  {"eng", "custom", "custom", true}, {"deu", "best", "zeta", false},
        {"fra", "best", std::nullopt, false}, {"a b", "best", std::nullopt, false},
        {"eng", "pack", "pack", true},
    };
    for (const auto& c : cases) {
        auto hit = m.locate(c.code, c.variant);
        EXPECT_EQ(hit ? std::optional(hit->variant) : std::nullopt, c.locate_variant) << c.code << " " << c.variant;
        if (hit) {
            EXPECT_EQ(hit->custom, hit->variant == "custom");
        }
        EXPECT_EQ(m.exact(c.code, c.variant).has_value(), c.exact) << c.code << " " << c.variant;
    }
}

TEST(ModelStore, RemoveStaysInsideTheStore) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir / "tessdata");
    const auto file = dir / "tessdata" / "best" / "eng.traineddata";
    write_bytes(file, "x");
    // Gives the model a sidecar, so the removal below has to take both files.
    ASSERT_TRUE((provenance::Provenance{"u", {}, {}, {}, {}}.write(file)));
    const auto outside = dir / "outside.traineddata";
    write_bytes(outside, "keep");

    struct Case {
        fs::path path;
        bool ok;
    };
    // The second path starts with the root but leaves it through .., and the third merely shares
    // its leading characters. Comparing plain text prefixes would let both pass. The valid path
    // comes last, after the refusals.
    const Case cases[] = {
        {outside, false},
        {dir / "tessdata" / ".." / "outside.traineddata", false},
        {dir / "tessdataX" / "eng.traineddata", false},
        {file, true},
    };
    for (const auto& c : cases) {
        auto s = m.remove(InstalledModel{"eng", "best", c.path, 1, false});
        EXPECT_EQ(s.has_value(), c.ok) << c.path;
        if (!s) {
            EXPECT_TRUE(s.error().is(ErrorKind::Config));
            EXPECT_TRUE(s.error().text.ends_with(" is outside the model directory"));
        }
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(provenance::Provenance::sidecar(file)));
    // The variant's folder stays, even when its last model is gone.
    EXPECT_TRUE(fs::exists(file.parent_path()));
    // Removing a model that is already gone is an Io error, unlike removing a missing sidecar,
    // which is silent.
    auto again = m.remove(InstalledModel{"eng", "best", file, 1, false});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::Io));
}

TEST(ModelStore, LocalShaTrustsTheRecordOnlyForItsSize) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir.path());
    const auto file = dir / "best" / "eng.traineddata";
    write_bytes(file, "changed bytes");
    const std::string recorded(64, '1');
    // The recorded size is 13, the length of the bytes written above, while the digest is
    // deliberately not theirs. Which digest comes back tells whether the file was read.
    const provenance::Provenance known{"https://a/eng", "tag", recorded, 13, 99};

    auto same = m.local_sha(file, "https://b/eng", 13, known);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, recorded);  // not read
    EXPECT_FALSE(fs::exists(provenance::Provenance::sidecar(file)));

    // A size of 14 does not match the recorded 13, so the file is hashed and the record rewritten.
    // It keeps its old URL, tag and time, and stores the size passed in, not one measured from the
    // file.
    auto fresh = m.local_sha(file, "https://b/eng", 14, known);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, sha256_hex("changed bytes"));
    EXPECT_EQ(provenance::Provenance::read(file),
              (provenance::Provenance{"https://a/eng", "tag", *fresh, 14, 99}));

    // Without a record the file is hashed even though the size is right, and the new record takes
    // its URL from the argument, with no tag or time.
    auto none = m.local_sha(file, "https://b/eng", 13, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(provenance::Provenance::read(file),
              (provenance::Provenance{"https://b/eng", std::nullopt, *fresh, 13, std::nullopt}));
}

TEST(Traineddata, ComponentTableChecks) {
    TempDir dir;
    // Builds a file image: a 4-byte count, one 8-byte offset per entry, then padding. The count is
    // given separately from the offsets so that a table can claim more entries than it has.
    auto le = [](std::uint32_t count, std::vector<std::int64_t> offsets, std::size_t pad) {
        std::string s;
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
        // Going through an unsigned type turns the offset -1, which marks an absent component,
        // into eight 0xFF bytes.
        for (auto o : offsets)
            for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((static_cast<std::uint64_t>(o) >> (8 * i)) & 0xFF));
        return s + std::string(pad, 'p');
    };
    // The same layout with the highest byte first. The validator gets no hint of the byte order
    // and has to find it from the contents.
    auto be = [](std::uint32_t count, std::vector<std::int64_t> offsets, std::size_t pad) {
        std::string s;
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
        for (auto o : offsets)
            for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>((static_cast<std::uint64_t>(o) >> (8 * i)) & 0xFF));
        return s + std::string(pad, 'p');
    };
    struct Case {
        std::string name, bytes;
        std::optional<std::string> reason;
    };
    // The table ends at 4 + 8 * count. A count of 24 needs 196 bytes but the file has 40, while 65
    // would need 524 of its 604, so there the count itself is refused. With one entry and 2 bytes
    // of padding the file is 14 long, so offset 14 is just past the end, and 4 lies inside the
    // table. With two entries the table ends at 20, the lowest offset allowed.
    const Case cases[] = {
        {"three bytes", "abc", "file is too small"},
        {"zero count", std::string(8, '\0'), "missing component table"},
        {"count 65", le(65, {}, 600), "missing component table"},
        {"truncated table", le(24, {}, 36), "truncated component table"},
        {"all absent", le(2, {-1, -1}, 4), "component offsets are out of range"},
        {"offset at the length", le(1, {14}, 2), "component offsets are out of range"},
        {"offset inside the table", le(1, {4}, 10), "component offsets are out of range"},
        {"little-endian", le(2, {-1, 20}, 8), std::nullopt},
        {"big-endian", be(2, {20, -1}, 8), std::nullopt},
        {"fixture", traineddata_bytes(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto file = dir / "t.traineddata";
        write_bytes(file, c.bytes);
        auto r = validate_traineddata(file);
        if (!c.reason) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            // Success returns the file's size.
            EXPECT_EQ(*r, c.bytes.size());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text, file.string() + " is not a valid traineddata file: " + *c.reason) << c.name;
        }
    }
    auto missing = validate_traineddata(dir / "missing");
    ASSERT_FALSE(missing);
    // An unreadable file is reported as Io, apart from the verdict that its contents are invalid.
    EXPECT_TRUE(missing.error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace ovisto::models
