/*
 * Checks how update information is gathered over HTTP and turned into a verdict. The header tests
 * call the parsing helpers directly with literal values, and the decision test feeds hand-made
 * remote versions, local digests and stored records to decide. The probe tests script a loopback
 * server per test, run probe against its URLs and then read back both the result and the requests
 * the server saw. Routes have to be registered before the probe that uses them.
 */
#include "core/recognition/probe.hpp"

#include <gtest/gtest.h>

#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::provenance {
namespace {

using test::LoopbackServer;
using test::Reply;
using State = UpdateStatus;

// Has the length of a SHA-256 digest in hex and is lower case, so that an upper-case local digest
// can show that the comparison ignores case.
const std::string kSha(64, 'a');

TEST(ProbeHeaders, EtagsDigestsAndSizesAreNormalised) {
    struct EtagCase {
        std::string in;
        std::optional<std::string> etag;
        std::optional<std::string> sha;
    };
    const std::string upper(64, 'F');
    // Whitespace, an upper-case W/ and repeated quotes are stripped, and nothing left means no
    // tag. A lower-case w/ is not a weak marker: the value then starts with w, so its inner quote
    // stays and just the closing one goes. A tag counts as a digest when it has exactly 64 hex
    // digits, and that digest is lowered while the tag keeps its case.
    const EtagCase cases[] = {
        {"W/\"abc\"", "abc", std::nullopt},
        {"\"\"abc\"\"", "abc", std::nullopt},
        {"  \"abc\"  ", "abc", std::nullopt},
        {"W/", std::nullopt, std::nullopt},
        {"\"\"", std::nullopt, std::nullopt},
        {"w/\"abc\"", "w/\"abc", std::nullopt},
        {"\"" + upper + "\"", "" + upper, std::string(64, 'f')},
        {std::string(63, 'a'), std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::string(65, 'a'), std::nullopt},
        {std::string(63, 'a') + "g", std::string(63, 'a') + "g", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_etag(c.in), c.etag) << c.in;
        EXPECT_EQ(linked_sha(c.in), c.sha) << c.in;
    }

    struct SizeCase {
        std::string value;
        std::optional<std::uint64_t> size;
    };
    // Zero counts as unknown, not as an empty file. The largest 64-bit value still parses, and one
    // more gives no size instead of wrapping round to 0.
    const SizeCase sizes[] = {{"12", 12},          {" +12 ", 12},   {"0", std::nullopt},
                              {"-5", std::nullopt}, {"12 MB", std::nullopt}, {"1 2", std::nullopt},
                              {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
                              {"", std::nullopt}};
    for (const auto& c : sizes) {
        EXPECT_EQ(size_header({{"Content-Length", c.value}}, "content-length"), c.size) << c.value;
    }
    // A value with bytes outside ASCII is treated as if the header were absent, whereas a tab
    // inside a value is kept. Names match without regard to case, and the first of two equal names
    // wins.
    EXPECT_EQ(header({{"ETag", "caf\xC3\xA9"}}, "etag"), std::nullopt);
    EXPECT_EQ(header({{"ETag", "a\tb"}, {"etag", "second"}}, "etag"), "a\tb");
}

TEST(Decide, DigestsWinOverEntityTags) {
    const Provenance with_etag{"u", "e1", std::nullopt, std::nullopt, std::nullopt};
    const Provenance no_etag{"u", std::nullopt, kSha, 1, std::nullopt};
    struct Case {
        RemoteVersion remote;
        std::optional<std::string> local;
        std::optional<Provenance> record;
        State want;
    };
    const std::string upper(64, 'A');
    // Digests decide when both sides have one; otherwise the remote tag is compared with the
    // recorded tag. In the third row E1 equals e1, so tags are compared without case too. With
    // neither pair complete the answer is Undetermined, not Available.
    const Case cases[] = {
        {{1, kSha, "e2"}, upper, with_etag, State::Current},             // case-blind, tags ignored
        {{1, std::string(64, 'b'), "e1"}, kSha, with_etag, State::Available},  // equal tags, new digest
        {{1, std::nullopt, "E1"}, kSha, with_etag, State::Current},      // no remote digest: tags
        {{1, std::nullopt, "e2"}, kSha, with_etag, State::Available},
        {{1, kSha, "e1"}, std::nullopt, with_etag, State::Current},      // no local digest: tags
        {{1, std::nullopt, "e1"}, std::nullopt, no_etag, State::Undetermined},
        {{1, std::nullopt, "e1"}, std::nullopt, std::nullopt, State::Undetermined},
        {{1, std::nullopt, std::nullopt}, std::nullopt, with_etag, State::Undetermined},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(decide(c.remote, c.local, c.record), c.want) << "case " << i;
    }
}

TEST(Probe, FollowsRedirectsByHandAndGathersHeaders) {
    LoopbackServer server;
    // Eight redirects, the first one carrying the linked digest and size.
    for (int i = 0; i < 8; ++i) {
        Reply hop = test::reply(302);
        // The first Location is a bare path and the later ones are full URLs, so relative and
        // absolute targets both have to be resolved.
        hop.headers = {{"Location", i == 0 ? "/hop1" : server.url("/hop" + std::to_string(i + 1))}};
        if (i == 0) hop.headers.push_back({"x-linked-etag", "\"" + std::string(64, 'C') + "\""});
        if (i == 0) hop.headers.push_back({"x-linked-size", "777"});
        server.on("GET", "/hop" + std::to_string(i), hop);
    }
    server.on("GET", "/hop8", test::reply(200, std::string(10, 'x'), {{"ETag", "W/\"v1\""}}));
    auto ok = probe(server.url("/hop0"));
    ASSERT_TRUE(ok) << ok.error().display();
    // The digest comes from the first hop and must survive seven more redirects. The final answer
    // has just the tag v1, which is no digest.
    EXPECT_EQ(ok->linked_sha, std::string(64, 'c'));
    EXPECT_EQ(ok->size, 777u);  // the redirect's linked size wins over the final length
    EXPECT_EQ(ok->etag, "v1");
    EXPECT_EQ(server.count("/hop8"), 1u);
    // The route is registered for GET, yet the probe asks with HEAD, so no model body is
    // downloaded to learn its version.
    EXPECT_EQ(server.requests("/hop8").at(0).method, "HEAD");

    // One hop more is a ninth redirect.
    server.on("GET", "/extra", test::reply(301, "", {{"Location", "/hop0"}}));
    auto far = probe(server.url("/extra"));
    ASSERT_FALSE(far);
    // /extra leads to /hop0, and the eight hops after it make nine redirects, one above the limit.
    // The error names the URL the caller passed, not the hop where the probe gave up.
    EXPECT_TRUE(far.error().is(ErrorKind::Network));
    EXPECT_EQ(far.error().text, server.url("/extra") + ": too many redirects");

    // The final answer's length counts when no linked size was seen.
    server.on("GET", "/plain", test::reply(200, std::string(42, 'x')));
    auto plain = probe(server.url("/plain"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size, 42u);
    EXPECT_EQ(plain->linked_sha, std::nullopt);
}

TEST(Probe, RefusesWhatItCannotFollow) {
    LoopbackServer server;
    // A 304 falls among the redirect statuses here, so without a Location it is an error and not a
    // sign that nothing changed.
    server.on("GET", "/bare", test::reply(304));
    server.on("GET", "/file", test::reply(302, "", {{"Location", "file:///etc/passwd"}}));
    // Plain http is refused for this host, although the loopback server's own http URLs are
    // followed. The rule therefore depends on the host as well as the scheme.
    server.on("GET", "/insecure", test::reply(302, "", {{"Location", "http://example.org/x"}}));
    server.on("GET", "/gone", test::reply(404));
    struct Case {
        std::string url;
        std::string contains;
    };
    const Case cases[] = {
        {server.url("/bare"), ": redirect without location"},
        {server.url("/file"), server.url("/file") + ": "},
        {server.url("/insecure"), "https"},
        {server.url("/gone"), "404"},
        {"file:///etc/passwd", "file:///etc/passwd: "},
        {"/relative/eng.traineddata", "/relative/eng.traineddata: "},
    };
    for (const auto& c : cases) {
        auto r = probe(c.url);
        ASSERT_FALSE(r) << c.url;
        // A bad scheme or a relative URL has the same error kind as an HTTP failure, so callers
        // have one kind to handle.
        EXPECT_TRUE(r.error().is(ErrorKind::Network)) << c.url;
        EXPECT_NE(r.error().text.find(c.contains), std::string::npos) << r.error().text;
    }
    EXPECT_EQ(server.count("/x"), 0u);
}

}  // namespace
}  // namespace ovisto::provenance
