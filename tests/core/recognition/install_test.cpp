// Installing, importing and combining real recognition data from Debian's packages, served
// by a loopback server, and reading a rendered line with tesseract from the result.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/recognition/model_manager.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::LoopbackServer;
using test::read_bytes;
using test::Reply;
using test::TempDir;
using test::write_bytes;

const fs::path kDebianData = "/usr/share/tesseract-ocr/5/tessdata";

// Returns a package's model as bytes. The check is EXPECT because a fatal assertion cannot be used
// in a function that returns a value; its message names the package to install.
std::string debian(const std::string& code) {
    const fs::path p = kDebianData / (code + ".traineddata");
    EXPECT_TRUE(fs::exists(p)) << p << " is missing: scripts/deps.sh installs tesseract-ocr-" << code;
    return read_bytes(p);
}

// The last character is removed without a look, so url("") has to end in its slash. The manager
// then builds addresses such as base + "/best/eng.traineddata".
std::string base_of(const LoopbackServer& server) {
    std::string b = server.url("");
    b.pop_back();
    return b;
}

// The manager takes its address from the server and its store from the folder, so both members are
// declared before it.
class Install : public ::testing::Test {
protected:
    LoopbackServer server;
    TempDir dir;
    fs::path store = dir / "tessdata";
    ModelManager m = test::manager_at(store, base_of(server));
};

TEST_F(Install, EnsureInstallsRecordsAndCombinesRealData) {
    const std::string eng = debian("eng");
    server.on("GET", "/best/eng.traineddata", test::reply(200, eng, {{"ETag", "\"e1\""}}));
    auto got = m.ensure("eng", "best", JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->path, store / "best" / "eng.traineddata");
    EXPECT_EQ(got->size, eng.size());
    auto record = provenance::Provenance::read(got->path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, server.url("/best/eng.traineddata"));
    EXPECT_EQ(record->etag, "e1");
    // sha256sum computes the digest independently of the program's own hashing. It prints 64 hex
    // digits before the file name, hence substr(0, 64).
    EXPECT_EQ(record->sha256, test::shell("sha256sum " + test::quoted(got->path)).substr(0, 64));
    EXPECT_EQ(record->size, eng.size());
    EXPECT_TRUE(record->downloaded_at.has_value());
    EXPECT_FALSE(fs::exists(part_path(got->path)));

    // Installed now: no second request.
    ASSERT_TRUE(m.ensure("eng", "best", JobContext::silent()));
    EXPECT_EQ(server.count("/best/eng.traineddata"), 1u);

    // Putting rus into "custom" while eng is in "best" leaves no single variant with both, which
    // forces the combined folder.
    auto rus = m.import_custom(kDebianData / "rus.traineddata", "rus");
    ASSERT_TRUE(rus) << rus.error().display();
    auto data = m.resolve_tessdata("best", {"eng", "rus"});
    ASSERT_TRUE(data) << data.error().display();
    EXPECT_EQ(*data, store / "active");
    // equivalent is true only for the same file on disk, so "active" must hold links to the
    // installed models and not copies.
    EXPECT_TRUE(fs::equivalent(store / "active" / "eng.traineddata", store / "best" / "eng.traineddata"));
    EXPECT_TRUE(fs::equivalent(store / "active" / "rus.traineddata", store / "custom" / "rus.traineddata"));

    // One variant holds everything: its own directory, and "active" is left as it was.
    auto one = m.resolve_tessdata("fast", {"eng", "eng"});
    ASSERT_TRUE(one);
    // "fast" is just the preference: eng is found in "best", and naming it twice changes nothing.
    EXPECT_EQ(*one, store / "best");
    auto missing = m.resolve_tessdata("best", {"eng", "deu"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::ModelMissing));
    EXPECT_EQ(missing.error().display(), "model deu is not installed");
    // With no languages asked for, the answer is the folder of the preferred variant.
    EXPECT_EQ(m.resolve_tessdata("best", {}), store / "best");

    // tesseract reads a line we render from the combined directory.
    const auto png = dir / "line.png";
    const std::string render = "convert -size 1000x140 xc:white -font DejaVu-Sans -pointsize 64 -fill black "
                               "-annotate +30+100 'Recognition works' " + test::quoted(png) + " 2>&1";
    ASSERT_EQ(std::system(render.c_str()), 0) << render;
    // data still names "active", so this also shows that the calls in between left both of its
    // languages usable.
    const std::string text = test::shell("tesseract " + test::quoted(png) + " - -l eng+rus --tessdata-dir " +
                                         test::quoted(*data) + " 2>/dev/null");
    // A search instead of a comparison, because tesseract's output has line ends around the text.
    EXPECT_NE(text.find("Recognition works"), std::string::npos) << text;
}

TEST_F(Install, ConcurrentResolvesNeverLeaveAFileMissing) {
    write_bytes(store / "best" / "eng.traineddata", test::traineddata_bytes("eng"));
    write_bytes(store / "custom" / "rus.traineddata", test::traineddata_bytes("rus"));
    write_bytes(store / "pack" / "script" / "Latin.traineddata", test::traineddata_bytes("latin"));
    const std::vector<std::string> langs{"eng", "rus", "script/Latin"};
    // Fills "active" before the reader starts, so a file the reader finds absent later was taken
    // away by a resolve and had not simply been missing so far.
    ASSERT_TRUE(m.resolve_tessdata("best", langs));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, gaps{0};
    // Polls without a pause to catch even a short moment in which a link has been removed and its
    // successor is not there yet.
    std::thread reader([&] {
        while (!stop)
            for (const char* f : {"eng.traineddata", "rus.traineddata", "script/Latin.traineddata"})
                if (!fs::exists(store / "active" / f)) ++gaps;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Half the threads see a model replaced in its variant, so links are made anew.
                if (t % 2 == 0 && i % 5 == 0) {
                    // The thread number keeps the writers' temporary files apart. The rename
                    // within one folder swaps the model in one step, so no resolve meets a
                    // half-written or absent rus. Threads 0, 2, 4 and 6 do this at i = 0, 5, 10,
                    // 15 and 20, which makes 20 replacements among 200 resolves.
                    const auto tmp = store / "custom" / ("rus.new" + std::to_string(t));
                    write_bytes(tmp, test::traineddata_bytes("rus " + std::to_string(i)));
                    fs::rename(tmp, store / "custom" / "rus.traineddata");
                }
                auto r = m.resolve_tessdata("best", langs);
                if (!r || *r != store / "active") ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Set after the resolving threads have ended, so the reader watches during all of their work.
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(gaps.load(), 0);
    EXPECT_TRUE(fs::exists(store / "active" / "script" / "Latin.traineddata"));
}

TEST_F(Install, OneDownloadPerKeyAndTheWaiterFindsIt) {
    const std::string uzb = debian("uzb");
    // Sent slowly, so the second ensure arrives while the first one downloads.
    std::vector<std::string> pieces;
    // The + 1 keeps the step above zero, so the loop ends even for tiny data, and limits the reply
    // to eight pieces: 800 bytes would give steps of 101 and eight pieces, the last with 93 bytes.
    for (std::size_t at = 0; at < uzb.size(); at += uzb.size() / 8 + 1) pieces.push_back(uzb.substr(at, uzb.size() / 8 + 1));
    server.on("GET", "/best/uzb.traineddata",
              test::pieces_reply(pieces, std::chrono::milliseconds(30)));
    // Each result is written by one thread and read after that thread is joined, so no lock is
    // needed. The optional stands for "not finished yet".
    std::optional<Result<InstalledModel>> a, b;
    std::thread first([&] { a = m.ensure("uzb", "best", JobContext::silent()); });
    while (server.count("/best/uzb.traineddata") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starts once the server has counted the first request, so the download is under way. This
    // call waits for it and then finds the installed file, which is why the count stays at 1.
    std::thread second([&] { b = m.ensure("uzb", "best", JobContext::silent()); });
    first.join();
    second.join();
    ASSERT_TRUE(*a) << (*a).error().display();
    ASSERT_TRUE(*b) << (*b).error().display();
    EXPECT_EQ((*a)->path, (*b)->path);
    EXPECT_EQ(server.count("/best/uzb.traineddata"), 1u);
    EXPECT_EQ(read_bytes((*a)->path), uzb);

    // download replaces unless it waited for someone who just installed it.
    ASSERT_TRUE(m.download("uzb", "best", JobContext::silent()));
    EXPECT_EQ(server.count("/best/uzb.traineddata"), 2u);
}

TEST_F(Install, OtherVariantsSatisfyEnsureAndBadFilesAreNotInstalled) {
    // A model in another variant is enough for ensure: asked for "best", it returns the "fast" one
    // and sends no request.
    write_bytes(store / "fast" / "deu.traineddata", test::traineddata_bytes());
    auto fast = m.ensure("deu", "best", JobContext::silent());
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->variant, "fast");
    EXPECT_EQ(server.requests().size(), 0u);

    // The transfer itself succeeds with status 200, so it is the check of the content that refuses
    // the file, with a Config error.
    server.on("GET", "/best/fra.traineddata", test::reply(200, "<html>not a model</html>"));
    auto bad = m.fetch("fra", "best", JobContext::silent());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ErrorKind::Config));
    EXPECT_FALSE(fs::exists(store / "best" / "fra.traineddata"));
    EXPECT_FALSE(fs::exists(store / "best" / "fra.traineddata.part"));

    // A code the server has no reply for comes back as ModelMissing, not as a Network error.
    auto unknown = m.ensure("xyz", "best", JobContext::silent());
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is(ErrorKind::ModelMissing));
}

}  // namespace
}  // namespace ovisto::models
