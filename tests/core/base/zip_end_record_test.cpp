// The end record check that refuses a file that is no zip from its last 64 KiB: archives the
// zip tool wrote (with and without a comment, the longest one included) have it; files cut
// short, files that only start like a zip, and a record whose comment runs past the end do not.
#include "core/base/zip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::zip {
namespace {

namespace fs = std::filesystem;

TEST(ZipEndRecord, FoundFromTheFilesEnd) {
    test::TempDir dir;
    test::write_bytes(dir / "a.txt", std::string(100'000, 'a'));
    const std::string dir_s = dir.path().string();
    ASSERT_EQ(test::run_tool({"sh", "-c",
                              "cd '" + dir_s +
                                  "' && zip -q plain.zip a.txt && cp plain.zip commented.zip && "
                                  "printf 'a note' | zip -q -z commented.zip && cp plain.zip long.zip && "
                                  "head -c 65535 /dev/zero | tr '\\0' c | zip -q -z long.zip"},
                             60),
              0);
    const std::string plain = test::read_bytes(dir / "plain.zip");
    test::write_bytes(dir / "cut.zip", plain.substr(0, plain.size() - 10));
    test::write_bytes(dir / "head.zip", plain.substr(0, 30) + std::string(200'000, '\0'));
    // The record's bytes at the end, its comment said to be longer than what follows.
    std::string lying = plain;
    lying[lying.size() - 2] = '\x10';
    test::write_bytes(dir / "lying.zip", lying);
    test::write_bytes(dir / "empty.zip", "");
    struct Case {
        const char* file;
        bool ended;
    };
    const Case cases[] = {
        {"plain.zip", true}, {"commented.zip", true}, {"long.zip", true},   {"cut.zip", false},
        {"head.zip", false}, {"lying.zip", false},    {"empty.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto ended = has_end_record(dir / c.file);
        ASSERT_TRUE(ended) << ended.error().text;
        EXPECT_EQ(*ended, c.ended);
    }
    EXPECT_FALSE(has_end_record(dir / "missing.zip"));
}

}  // namespace
}  // namespace ovisto::zip
