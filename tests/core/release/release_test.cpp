/*
 * Checks how version texts are parsed and ordered, and how a release manifest becomes an offer for
 * one platform. Version::parse yields the comparable value, and is_newer and required_update apply
 * the same precedence to plain texts. ReleaseManifest::parse reads the JSON, then offer compares
 * its version with the current one and picks the platform's asset or falls back to a download
 * page. The tests pass strings in and compare values, with no files or server involved.
 */
#include "core/release/release.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ovisto::release {
namespace {

TEST(Version, ParseAcceptsAndRefuses) {
    // Surrounding white space, one lower-case v and everything from the plus sign on are dropped,
    // so each text gives 1.2.3 with an empty pre-release list.
    for (const char* ok : {"v1.2.3", " 1.2.3 ", "1.2.3+build.7", "1.2.3+", "\t1.2.3\n"}) {
        auto v = Version::parse(ok);
        ASSERT_TRUE(v) << ok;
        EXPECT_EQ(*v, (Version{1, 2, 3, {}})) << ok;
    }
    // Refused are a capital V, a missing or extra part, a leading zero, an empty part or
    // identifier and a foreign character. 18446744073709551616 is 2^64, one more than an unsigned
    // 64-bit number holds.
    for (const char* bad : {"V1.2.3", "1.2", "1.2.3.4", "01.2.3", "1..3", "1.2.3-", "1.2.3-rc..1", "", "v",
                            "1.2.3-r$", "18446744073709551616.0.0", "latest"})
        EXPECT_FALSE(Version::parse(bad)) << bad;
    // Only the first hyphen starts the pre-release, so rc-1 stays one text identifier; a hyphen
    // after the plus sign starts none.
    EXPECT_EQ(Version::parse("1.2.3-rc-1")->pre, (std::vector<Identifier>{Identifier{std::string("rc-1")}}));
    EXPECT_TRUE(Version::parse("1.2.3+x-y")->pre.empty());
    EXPECT_EQ(Version::parse("18446744073709551615.0.0")->major, 18446744073709551615ull);
    EXPECT_TRUE(identifier("7")->is_numeric());
    // In a pre-release identifier, a leading zero or a number beyond 64 bits is not an error; the
    // identifier counts as text instead.
    EXPECT_FALSE(identifier("007")->is_numeric());
    EXPECT_FALSE(identifier("18446744073709551616")->is_numeric());
}

TEST(Version, PrecedenceChain) {
    // Lowest first. Numbers sort below text, so 01 and 2^64, both text, come after 2 but before
    // alpha because digits precede letters. beta.2 is below beta.11 by number, though text order
    // would swap them. A shorter list precedes its extension, and the plain 1.0.0 ends its own
    // pre-releases.
    const std::vector<std::string> chain = {
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-01",
        "1.0.0-18446744073709551616",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "2.0.0",
    };
    std::vector<Version> versions;
    for (const auto& t : chain) versions.push_back(*Version::parse(t));
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        EXPECT_LT(versions[i], versions[i + 1]) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(versions[i + 1], versions[i]);
    }
    auto shuffled = versions;
    // The fixed seed repeats the same shuffle on every run, and sorting also compares versions
    // that are not neighbours in the chain.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, versions);
}

TEST(Version, IsNewerAndRequiredUpdate) {
    EXPECT_TRUE(is_newer("0.3.0", "0.2.14"));
    // Build metadata has no part in precedence, so neither side is newer, whichever comes first.
    EXPECT_FALSE(is_newer("1.2.3+a", "1.2.3+b"));
    EXPECT_FALSE(is_newer("1.2.3+b", "1.2.3+a"));
    EXPECT_FALSE(is_newer("1.2.3", ""));
    EXPECT_FALSE(is_newer("garbage", "0.1.0"));

    using C = std::vector<std::optional<std::string>>;
    // Candidates that are null or do not parse are skipped, and the highest one above the current
    // version wins.
    EXPECT_EQ(required_update("0.2.14", C{std::nullopt, "0.3.0"}), "0.3.0");
    EXPECT_EQ(required_update("0.2.14", C{"0.2.14", "0.1.0"}), std::nullopt);
    // The two candidates have equal precedence, and the later one is returned. The result is the
    // candidate's own text, trimmed but not normalised, which is why the next case keeps its v.
    EXPECT_EQ(required_update("0.2.14", C{" v0.3.0 ", "0.3.0+x"}), "0.3.0+x");
    EXPECT_EQ(required_update("0.2.14", C{" v0.3.0 "}), "v0.3.0");
    EXPECT_EQ(required_update("0.2.14", C{"0.4.0", "0.3.0", "junk"}), "0.4.0");
    // With an unreadable current version nothing is required, whereas offer() below still makes an
    // offer in that case.
    EXPECT_EQ(required_update("not a version", C{"9.9.9"}), std::nullopt);
    EXPECT_EQ(platform_key(), "linux-x64");
}

TEST(ReleaseManifest, ParsesObjectAndPositionalForms) {
    // Null is accepted for the optional fields, and a channel holding a list does not stop the
    // parse.
    auto m = ReleaseManifest::parse(R"({"version":"0.3.0","published_at":null,"channel":[1,2],
        "min_supported_version":"0.2.0","assets":{"linux-x64":{"url":"https://d/x.tar.gz","size":12,"sha256":null}}})");
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->version, "0.3.0");
    EXPECT_EQ(m->min_supported_version, "0.2.0");
    EXPECT_EQ(m->assets.at("linux-x64").size, 12u);

    // In the positional form notes come fourth and assets fifth, and an asset is its url followed
    // by its size. Trailing elements may be left out, down to the version alone.
    auto a = ReleaseManifest::parse(R"(["0.3.0", null, null, "notes", {"linux-x64": ["https://d/y", 5]}])");
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->notes, "notes");
    EXPECT_EQ(a->assets.at("linux-x64").url, "https://d/y");
    EXPECT_EQ(a->assets.at("linux-x64").size, 5u);
    EXPECT_TRUE(ReleaseManifest::parse(R"(["0.3.0"])"));
}

TEST(ReleaseManifest, RefusesBadDocuments) {
    struct Case {
        const char* json;
        const char* starts;
    };
    // Sizes are not converted: -1 and "12" are both an invalid type. A repeated key is an error
    // instead of one value winning. The array form needs at least the version and takes no sixth
    // element.
    const Case cases[] = {
        {R"({"version":"latest"})", "configuration error: invalid release manifest version 'latest'"},
        {R"({"notes":"x"})", "configuration error: invalid release manifest: missing field `version`"},
        {R"({"version":"0.3.0","version":"0.4.0"})",
         "configuration error: invalid release manifest: duplicate"},
        {R"({"version":"0.3.0","assets":{"linux-x64":{"url":"u","size":-1}}})",
         "configuration error: invalid release manifest: invalid type"},
        {R"({"version":"0.3.0","assets":{"linux-x64":{"url":"u","size":"12"}}})",
         "configuration error: invalid release manifest: invalid type"},
        {R"({"version":"0.3.0","assets":{"linux-x64":{"size":1}}})",
         "configuration error: invalid release manifest: missing field `url`"},
        {R"({"version":"0.3.0","assets":[]})", "configuration error: invalid release manifest: invalid type"},
        {R"([])", "configuration error: invalid release manifest: invalid length 0"},
        {R"(["0.3.0",null,null,null,{},6])",
         "configuration error: invalid release manifest: invalid length 6"},
        {R"({"version":)", "configuration error: invalid release manifest: [json.exception.parse_error"},
    };
    for (const Case& c : cases) {
        auto m = ReleaseManifest::parse(c.json);
        ASSERT_FALSE(m) << c.json;
        EXPECT_EQ(m.error().kind, ErrorKind::Config);
        // Only the beginning is compared, because the rest can be the JSON library's own wording.
        EXPECT_TRUE(m.error().display().starts_with(c.starts)) << c.json << " -> " << m.error().display();
    }
}

TEST(ReleaseManifest, OfferForThisPlatform) {
    const std::string page = "https://ovisto.example/download";
    // The parse result is dereferenced unchecked, so every text passed in has to be a valid
    // manifest.
    auto offer = [&](const char* json, const char* current = "0.2.14") {
        return ReleaseManifest::parse(json)->offer(current, platform_key(), page);
    };
    EXPECT_EQ(offer(R"({"version":"0.3.0","assets":{"linux-x64":{"url":"https://d/x","size":9}}})"),
              (AppRelease{"0.3.0", "https://d/x", 9}));
    EXPECT_EQ(offer(R"({"version":"0.3.0"})"), (AppRelease{"0.3.0", page, std::nullopt}));
    EXPECT_EQ(offer(R"({"version":"0.3.0","assets":{"macos-x64":{"url":"https://d/m"}}})"),
              (AppRelease{"0.3.0", page, std::nullopt}));
    // A blank url counts as no asset. Its size of 3 is dropped as well, since it would not
    // describe the page offered instead.
    EXPECT_EQ(offer(R"({"version":"0.3.0","assets":{"linux-x64":{"url":"   ","size":3}}})"),
              (AppRelease{"0.3.0", page, std::nullopt}));
    // Links that are not web addresses are never offered.
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "--help", "ftp://x/y"}) {
        // The raw literal ends inside the url's string, so the appended text closes the quote and
        // the three open braces.
        const std::string json =
            std::string(R"({"version":"0.3.0","assets":{"linux-x64":{"url":")") + bad + "\"}}}";
        EXPECT_EQ(offer(json.c_str()), (AppRelease{"0.3.0", page, std::nullopt})) << bad;
    }
    EXPECT_EQ(offer(R"({"version":"0.2.14"})"), std::nullopt);
    // A release candidate ranks below its release, so 0.2.14-rc.1 is no update for 0.2.14.
    EXPECT_EQ(offer(R"({"version":"0.2.14-rc.1"})"), std::nullopt);
    EXPECT_TRUE(offer(R"({"version":"0.2.14"})", "not a version"));
}

}  // namespace
}  // namespace ovisto::release
