/*
 * Runs the dictionary store against a throwaway folder tree and checks what is left on disk as
 * well as what the calls return. The base fixture roots a store in its own temp directory and can
 * write a two-word pair to import. The derived fixture adds a loopback HTTP server, digests taken
 * with the sha256sum command and an entry pointing at that server. A recurring rule is that a
 * refused or interrupted operation leaves the earlier pair, or nothing, and no temporary files.
 */
#include "core/spell/dictionary_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/recognition/provenance.hpp"
#include "support/http_server.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::spell {
namespace {

namespace fs = std::filesystem;
using test::read_all_bytes;

constexpr std::string_view kAff = "SET UTF-8\nTRY loehwrdf\n";
constexpr std::string_view kDic = "2\nhello\nworld\n";

test::Reply served(std::string body, test::HeaderList headers = {}) {
    test::Reply r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// An ofstream does not create missing folders and fails without throwing, so the parents are made
// first.
void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Hashes with an external command, so the expected digest does not come from the code under test.
// The output starts with 32 bytes in hex, which is 64 characters; the file name after them is cut
// off.
std::string sha256sum(const fs::path& file, const test::TempDir& dir) {
    bool ok = false;
    std::string out = test::run_with_input({"sha256sum", file.string()}, "/dev/null", dir / "sum.txt", ok);
    EXPECT_TRUE(ok);
    return out.substr(0, 64);
}

// Part files anywhere under the store.
std::vector<fs::path> leftovers(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A root that does not exist sets ec and gives the end iterator, so the result is then empty
    // and nothing is thrown.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".part") || name.ends_with(".prev") || name.ends_with(".tmp")) out.push_back(it->path());
    }
    return out;
}

// dir must stay declared before store: members are initialised in declaration order, and the
// store's paths are built from dir.
class DictionaryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    DictionaryStore store = DictionaryStore::for_app(AppPaths::rooted(dir / "data", dir / "config", dir / "cache"));

    fs::path own_pair() {
        write(dir / "mine" / "my.aff", kAff);
        write(dir / "mine" / "my.dic", kDic);
        return dir / "mine";
    }
};

TEST_F(DictionaryStoreTest, PathsAndSegments) {
    EXPECT_EQ(store.root, dir / "data" / "spelling");
    auto f = store.files("uz_Cyrl");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, store.root / "uz_Cyrl" / "uz_Cyrl.aff");
    EXPECT_EQ(f->second, store.root / "uz_Cyrl" / "uz_Cyrl.dic");
    EXPECT_EQ(*store.user_words("en"), store.root / "user" / "en.txt");
    for (const char* bad : {"../x", "a/b", "a.b", "", ".."}) {
        EXPECT_FALSE(store.installed(bad)) << bad;
        auto r = store.remove(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), std::string("configuration error: invalid model name segment '") + bad + "'");
        // The pair itself is valid here, so the refusal can come from the code alone, with the
        // same message as remove.
        auto i = store.import(bad, own_pair() / "my.aff", own_pair() / "my.dic");
        ASSERT_FALSE(i);
        EXPECT_EQ(i.error().display(), r.error().display());
    }
    // Seen from data/spelling, the code "../x" would lead to data/x. The refused calls may create
    // neither that nor the store's root.
    EXPECT_FALSE(fs::exists(dir / "data" / "x"));
    EXPECT_FALSE(fs::exists(store.root));
}

TEST_F(DictionaryStoreTest, ImportInstalledRemove) {
    EXPECT_FALSE(store.installed("kaa"));
    EXPECT_EQ(store.require("kaa").error().display(), "model kaa is not installed");
    const fs::path mine = own_pair();
    auto got = store.import("kaa", mine / "my.aff", mine / "my.dic");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(got->imported);
    // 23 bytes of aff and 14 of dic make 37: the size covers both files.
    EXPECT_EQ(got->size, kAff.size() + kDic.size());
    EXPECT_EQ(store.installed("kaa"), *got);
    EXPECT_EQ(read_all_bytes(got->dic), kDic);

    // The user word list survives a removal and is read again by the next load.
    auto sp = store.load(DictionaryEntry{"kaa", "Qaraqalpaqsha", Apostrophes::Plain, std::nullopt});
    ASSERT_TRUE(sp) << sp.error().display();
    EXPECT_FALSE(sp->misspelled("qala").empty());
    // The word goes to user/kaa.txt, which lies beside the kaa folder and not in it, so removing
    // the pair can leave it alone.
    ASSERT_TRUE(sp->add_to_user("qala"));
    ASSERT_TRUE(store.remove("kaa"));
    EXPECT_FALSE(store.installed("kaa"));
    EXPECT_FALSE(fs::exists(got->aff));
    EXPECT_EQ(read_all_bytes(store.root / "user" / "kaa.txt"), "qala\n");
    EXPECT_TRUE(store.remove("kaa"));  // nothing there: still fine
    ASSERT_TRUE(store.import("kaa", mine / "my.aff", mine / "my.dic"));
    auto again = store.load(DictionaryEntry{"kaa", "Qaraqalpaqsha", Apostrophes::Plain, std::nullopt});
    ASSERT_TRUE(again);
    // "qala" comes from the kept user list and "hello" from the new import, so both must be in the
    // loaded speller.
    EXPECT_TRUE(again->misspelled("qala hello").empty());
    EXPECT_TRUE(leftovers(store.root).empty());
}

TEST_F(DictionaryStoreTest, HalfPairsAreNotInstalled) {
    auto [aff, dic] = *store.files("en");
    write(aff, kAff);
    EXPECT_FALSE(store.installed("en"));
    // A directory at the dic's path exists but is not a file, so a plain existence check would
    // count this as a full pair.
    fs::create_directories(dic);
    EXPECT_FALSE(store.installed("en"));
}

TEST_F(DictionaryStoreTest, RefusedImportWritesNothing) {
    write(dir / "bad.aff", kAff);
    // The words are fine but the leading count line is missing, which makes the dictionary
    // invalid.
    write(dir / "bad.dic", "hello\nworld\n");
    auto r = store.import("kaa", dir / "bad.aff", dir / "bad.dic");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("configuration error: invalid kaa dictionary: ")) << r.error().display();
    // Even the root folder is absent, so the pair is checked before anything is written.
    EXPECT_FALSE(fs::exists(store.root));
    auto missing = store.import("kaa", dir / "nope.aff", dir / "bad.dic");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("io error at " + (dir / "nope.aff").string()));
}

TEST_F(DictionaryStoreTest, OversizedFilesAreRefusedUnread) {
    write(dir / "big.dic", "");
    // One byte over the limit is the smallest size that has to be refused.
    fs::resize_file(dir / "big.dic", limits::kSpellDictionaryMaxBytes + 1);  // sparse
    write(dir / "ok.aff", kAff);
    auto r = store.import("en", dir / "ok.aff", dir / "big.dic");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_FALSE(store.installed("en"));
}

// --- installs from a loopback server serving Debian's English pair

class DictionaryInstallTest : public DictionaryStoreTest {
protected:
    test::LoopbackServer server;
    fs::path aff_file = test::hunspell_dir() / "en_US.aff";
    fs::path dic_file = test::hunspell_dir() / "en_US.dic";
    std::string aff_sum, dic_sum;

    // A failed ASSERT here makes GoogleTest skip the test body, so a machine without the
    // dictionary reports the hint and not a string of later failures.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(dic_file)) << "run scripts/deps.sh (hunspell-en-us)";
        aff_sum = sha256sum(aff_file, dir);
        dic_sum = sha256sum(dic_file, dir);
        server.on("GET", "/en_US.aff", served(read_all_bytes(aff_file), {{"ETag", "\"a1\""}}));
        server.on("GET", "/en_US.dic", served(read_all_bytes(dic_file)));
        store.download_options.read_timeout = std::chrono::seconds(10);
    }

    DictionaryEntry entry() const {
        return DictionaryEntry{"en", "English (US)", Apostrophes::Plain,
                               DictionarySource{server.url("/en_US.aff"), server.url("/en_US.dic"), aff_sum, dic_sum,
                                                1, "SCOWL, BSD", "https://example.org/readme", "SCOWL"}};
    }
};

TEST_F(DictionaryInstallTest, InstallWritesPairAndProvenance) {
    DictionaryEntry e = entry();
    // Digests written in capitals match too.
    for (char& c : e.source->dic_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto got = store.install(e, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_FALSE(got->imported);
    EXPECT_EQ(read_all_bytes(got->dic), read_all_bytes(dic_file));
    auto aff_meta = provenance::Provenance::read(got->aff);
    auto dic_meta = provenance::Provenance::read(got->dic);
    ASSERT_TRUE(aff_meta && dic_meta);
    EXPECT_EQ(aff_meta->sha256, aff_sum);
    // dic_sum is in lower case while the entry's digest was turned into capitals, so the record
    // must hold the lower-case form.
    EXPECT_EQ(dic_meta->sha256, dic_sum);
    EXPECT_EQ(aff_meta->url, server.url("/en_US.aff"));
    EXPECT_EQ(dic_meta->size, fs::file_size(dic_file));
    EXPECT_TRUE(leftovers(store.root).empty());
    auto sp = store.load(e);
    ASSERT_TRUE(sp);
    EXPECT_TRUE(sp->misspelled("the quick brown fox").empty());

    // An import over a downloaded pair drops both records.
    const fs::path mine = own_pair();
    auto imported = store.import("en", mine / "my.aff", mine / "my.dic");
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->imported);
    // Records left behind would give the URL and digest of bytes that are no longer in these
    // files.
    EXPECT_FALSE(fs::exists(provenance::Provenance::sidecar(got->aff)));
    EXPECT_FALSE(fs::exists(provenance::Provenance::sidecar(got->dic)));
}

TEST_F(DictionaryInstallTest, WrongDigestKeepsTheOldPair) {
    const fs::path mine = own_pair();
    ASSERT_TRUE(store.import("en", mine / "my.aff", mine / "my.dic"));
    DictionaryEntry e = entry();
    // The length is right and the value wrong, for the dic alone. The aff still matches its
    // digest, so this also shows that one good file is not put in place without its partner.
    e.source->dic_sha256 = std::string(64, '0');
    auto got = store.install(e, JobContext::silent());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "configuration error: checksum mismatch for " + server.url("/en_US.dic"));
    // Shown as a damaged download, in the interface language; the address stays for the log.
    const JobError shown = JobError::from(got.error());
    EXPECT_EQ(shown.kind, JobError::Kind::Failed);
    EXPECT_EQ(shown.key, "job.integrity");
    EXPECT_TRUE(leftovers(store.root).empty());
    auto still = store.installed("en");
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->imported);
    EXPECT_EQ(read_all_bytes(still->aff), kAff);
}

TEST_F(DictionaryInstallTest, FailureBetweenTheRenamesKeepsTheOldPair) {
    const fs::path mine = own_pair();
    ASSERT_TRUE(store.import("en", mine / "my.aff", mine / "my.dic"));
    // The hook runs when one file has been renamed into place and the other has not, so its
    // failing Status hits the store while the folder holds a mixed pair.
    store.between_renames = [] { return Status(Unexpected(CoreError::config("disk went away"))); };
    auto got = store.install(entry(), JobContext::silent());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "configuration error: disk went away");
    EXPECT_EQ(read_all_bytes(store.root / "en" / "en.aff"), kAff);
    EXPECT_EQ(read_all_bytes(store.root / "en" / "en.dic"), kDic);
    EXPECT_TRUE(leftovers(store.root).empty());
    store.between_renames = nullptr;
    auto sp = store.load(entry());
    ASSERT_TRUE(sp) << sp.error().display();
    EXPECT_TRUE(sp->misspelled("hello world").empty());
    // "quick" is an English word that the imported pair lacks, so its being unknown proves the old
    // pair was loaded.
    EXPECT_FALSE(sp->misspelled("quick").empty());

    // With no pair before, a failure leaves none.
    ASSERT_TRUE(store.remove("en"));
    store.between_renames = [] { return Status(Unexpected(CoreError::config("disk went away"))); };
    EXPECT_FALSE(store.install(entry(), JobContext::silent()));
    // There is no earlier file to put back this time, so undoing the install means that no en.aff
    // remains.
    EXPECT_FALSE(fs::exists(store.root / "en" / "en.aff"));
    EXPECT_TRUE(leftovers(store.root).empty());
}

TEST_F(DictionaryInstallTest, ConcurrentInstallsDownloadOnce) {
    std::optional<Result<InstalledDictionary>> a, b;
    std::thread t1([&] { a = store.install(entry(), JobContext::silent()); });
    std::thread t2([&] { b = store.install(entry(), JobContext::silent()); });
    t1.join();
    t2.join();
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ(**a, **b);
    // The counts hold for any thread timing: the later install must use the finished pair, whether
    // it waited for the first or began after it.
    EXPECT_EQ(server.count("/en_US.aff"), 1u);
    EXPECT_EQ(server.count("/en_US.dic"), 1u);
}

TEST_F(DictionaryInstallTest, CancelLeavesNothing) {
    JobContext job = JobContext::silent();
    // The token is set while the second file is being served.
    server.handle("GET", "/en_US.dic", [&](const test::Captured&) {
        // The reply is still complete and matches its digest, so an install that overlooked the
        // token would succeed.
        job.token.cancel();
        test::Reply r;
        r.body = read_all_bytes(dic_file);
        return r;
    });
    auto got = store.install(entry(), job);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(store.installed("en"));
    EXPECT_TRUE(leftovers(store.root).empty());
}

TEST_F(DictionaryInstallTest, EntryWithoutSourceIsMissing) {
    auto got = store.install(DictionaryEntry{"kaa", "Qaraqalpaqsha", Apostrophes::Plain, std::nullopt}, JobContext::silent());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "model kaa is not installed");
    // The missing source is noticed before any request goes out.
    EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace ovisto::spell
