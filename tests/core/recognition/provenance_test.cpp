/*
 * Pins down the JSON record kept beside a model file and the digest function used with it. Records
 * are written, read back and compared as whole values, while the exact bytes are checked
 * separately, so a change of layout shows even if reading still works. Parsing is tested on
 * literal text without touching the disk. Digests are compared with the sha256sum command, and one
 * test also needs python3 at /usr/bin.
 */
#include "core/recognition/provenance.hpp"

#include <gtest/gtest.h>

#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::provenance {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;
namespace fs = std::filesystem;

TEST(Provenance, SidecarLayoutIsByteExactAndReadsBack) {
    TempDir dir;
    const auto file = dir / "best" / "eng.traineddata";
    write_bytes(file, "x");
    // The quotes in the URL force escaping, so the byte comparison below covers that as well as
    // key order and indentation.
    const Provenance full{"https://example.org/eng.traineddata?x=\"1\"", "abc", std::string(64, 'a'), 1234,
                          1700000000};
    ASSERT_TRUE(full.write(file));
    EXPECT_EQ(Provenance::sidecar(file), dir / "best" / "eng.traineddata.meta.json");
    EXPECT_EQ(read_bytes(Provenance::sidecar(file)),
              "{\n"
              "  \"url\": \"https://example.org/eng.traineddata?x=\\\"1\\\"\",\n"
              "  \"etag\": \"abc\",\n"
              "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
              "  \"size\": 1234,\n"
              "  \"downloaded_at\": 1700000000\n"
              "}");
    EXPECT_EQ(Provenance::read(file), full);

    // Python's own JSON reader takes what we write, also with nulls and non-ASCII text.
    const Provenance sparse{"https://example.org/o\xCA\xBBzbek\n", std::nullopt, std::nullopt, 7, std::nullopt};
    // Writing again replaces the earlier record for the same file. Values absent here must come
    // back as absent, not as the old ones.
    ASSERT_TRUE(sparse.write(file));
    EXPECT_EQ(Provenance::read(file), sparse);
    // Prints the keys in file order, then the tag, the size and whether the URL still ends in a
    // newline. All five keys are expected even when their value is null.
    const std::string py = test::shell(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "print(list(d), d[\"etag\"], d[\"size\"], d[\"url\"].endswith(\"\\n\"))' " +
        test::quoted(Provenance::sidecar(file)));
    EXPECT_EQ(py, "['url', 'etag', 'sha256', 'size', 'downloaded_at'] None 7 True\n");

    // Takes the path of the model file, as write and read do, and works out the sidecar path
    // itself.
    Provenance::remove(file);
    EXPECT_FALSE(fs::exists(Provenance::sidecar(file)));
    EXPECT_EQ(Provenance::read(file), std::nullopt);
    Provenance::remove(file);  // nothing there: no error either
}

TEST(Provenance, InvalidTextIsNoRecordAndWritingFailsWithConfig) {
    TempDir dir;
    // The byte 0xFF cannot occur in UTF-8, so this URL has no valid JSON form. Writing must fail
    // and leave no sidecar behind, not even an empty one.
    const Provenance bad{"https://example.org/\xFF", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    auto s = bad.write(dir / "f");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(ErrorKind::Config));
    EXPECT_TRUE(s.error().text.starts_with("model provenance: ")) << s.error().text;
    EXPECT_FALSE(fs::exists(Provenance::sidecar(dir / "f")));
}

TEST(Provenance, ReaderIsLenientButRejectsMalformedRecords) {
    const std::string sha(64, 'b');
    struct Case {
        const char* text;
        std::optional<Provenance> want;
    };
    // Unknown keys, missing keys and a bare array in field order are accepted, and an array may
    // stop early: four items leave the download time unset. A missing url becomes an empty string,
    // but a null one rejects the record. Repeated keys reject it too, even unknown ones, as do a
    // sixth array item and text after the closing brace.
    const Case cases[] = {
        {R"({"size": 12, "url": "u", "extra": {"url": 1, "deep": [1, 2]}})",
         Provenance{"u", std::nullopt, std::nullopt, 12, std::nullopt}},
        {R"({"etag": "e"})", Provenance{"", "e", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"url": "u", "etag": null, "sha256": null, "size": null, "downloaded_at": null})",
         Provenance{"u", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"(["u", "e", null, 3])", Provenance{"u", "e", std::nullopt, 3, std::nullopt}},
        {"  {\"url\": \"u\"}\n\t ", Provenance{"u", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        // Malformed: each gives no record.
        {"", std::nullopt},
        {R"({"url": "u"} {"url": "v"})", std::nullopt},
        {R"({"url": "u"} x)", std::nullopt},
        {R"({"url": "u", "url": "v"})", std::nullopt},
        {R"({"url": "u", "other": 1, "other": 2})", std::nullopt},
        {R"({"url": "u", "size": -1})", std::nullopt},
        {R"({"url": "u", "size": "12"})", std::nullopt},
        {R"({"url": "u", "size": 1.5})", std::nullopt},
        {R"({"url": null})", std::nullopt},
        {R"({"url": "u", "etag": 5})", std::nullopt},
        {R"({"url": "u", "sha256": {"a": 1}})", std::nullopt},
        {R"(["u", null, null, null, null, "sixth"])", std::nullopt},
        {R"("just text")", std::nullopt},
        {"{\"url\": \"\xFF\"}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Provenance::parse(c.text), c.want) << c.text;
}

TEST(Sha256File, EqualsSha256sumAndNamesAMissingFile) {
    TempDir dir;
    // Covers an empty file, exactly 64 KiB, and a length that is no multiple of it: 10,000,000 is
    // 152 times 65536 plus 38,528, so a short last block is hashed too.
    for (std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{10'000'000}}) {
        std::string bytes(size, '\0');
        // The shifted term makes each 64 KiB stretch differ from the one before it. A block that
        // was skipped or hashed twice would therefore change the digest.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        const auto file = dir / ("f" + std::to_string(size));
        write_bytes(file, bytes);
        auto digest = sha256_file(file);
        ASSERT_TRUE(digest) << digest.error().display();
        // The command prints the digest before the file name, so the first 64 characters are the
        // digest alone.
        EXPECT_EQ(*digest, test::shell("sha256sum " + test::quoted(file)).substr(0, 64)) << size;
    }
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::Io));
    // The error carries the path in a field of its own, so callers need not dig it out of the
    // text.
    EXPECT_EQ(missing.error().path, dir / "missing");
}

}  // namespace
}  // namespace ovisto::provenance
