// The spelling centre driven by the context's per-frame poll, with real jobs against a
// loopback server that serves Debian's English pair.
#include "app/centres/spell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/spell_corpus.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::spell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Code = SpellStatus::Code;

// sha256sum prints 64 hex digits and then the file name; only the digits are kept. An outside tool
// works out the digest, so the expected value does not come from the code under test.
std::string sha256_of(const fs::path& file, const test::TempDir& dir) {
    bool ok = false;
    std::string out = test::run_with_input({"sha256sum", file.string()}, "/dev/null", dir / "sum.txt", ok);
    EXPECT_TRUE(ok);
    return out.substr(0, 64);
}

test::Reply served(std::string body, test::HeaderList headers = {}) {
    test::Reply r;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Replaces a file that is already there. The stream is a temporary, so the bytes are flushed and
// the file is closed before the function returns.
void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class SpellCentre : public test::AppTest {
protected:
    test::LoopbackServer server;
    fs::path aff = test::hunspell_dir() / "en_US.aff";
    fs::path dic = test::hunspell_dir() / "en_US.dic";

    void SetUp() override {
        ASSERT_TRUE(fs::exists(dic)) << "run scripts/deps.sh (hunspell-en-us)";
        server.on("GET", "/en_US.aff", served(test::read_all_bytes(aff)));
        server.on("GET", "/en_US.dic", served(test::read_all_bytes(dic)));
        // The downloaded catalogue gives "en" a source; the other rows stay as built in.
        write(paths.data / "tessdata" / "catalog.toml",
              "[[dictionaries]]\ncode = \"en\"\nname = \"English (US)\"\n[dictionaries.source]\n"
              "aff_url = \"" + server.url("/en_US.aff") + "\"\ndic_url = \"" + server.url("/en_US.dic") +
                  "\"\naff_sha256 = \"" + sha256_of(aff, dir) + "\"\ndic_sha256 = \"" + sha256_of(dic, dir) +
                  "\"\nsize = 863512\nlicense = \"SCOWL, BSD\"\nlicense_url = \"https://example.org/README\"\n"
                  "author = \"Kevin Atkinson\"\n");
    }

    // Builds a context and runs one frame. That first poll creates ctx->spelling, and only when
    // there is a job runner, so centre() may be used only after a call with jobs set. A test may
    // call make() again to start over with other settings.
    void make(std::string ui_language = "en", std::optional<std::string> language = std::nullopt, bool jobs = true) {
        config::Settings settings = test::loopback_settings();
        settings.ui_language = std::move(ui_language);
        settings.spelling.language = std::move(language);
        settings.models.catalog_url = server.url("/catalog.toml");
        // An ASSERT inside a helper leaves only that helper; this wrapper stops here too, before
        // ctx is used.
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings), jobs));
        ctx->poll_background();
        ASSERT_TRUE(!jobs || ctx->spelling);
    }

    SpellCenter& centre() { return *ctx->spelling; }

    // Frames until `done` holds (at most 30 s); the toasts they raised.
    template <class F>
    bool frames_until(F done) {
        // Real time, since the downloads and loads are real jobs. A frame runs before done is
        // first asked, so at least one poll takes place.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            ctx->poll_background();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool toasted(std::string_view key, Toast::Kind kind) const {
        // The text is looked up through the context's own translations, so tests can name a toast
        // by its key in whatever interface language they chose.
        for (const Toast& t : ctx->toasts)
            if (t.text == ctx->i18n.t(key) && t.kind == kind) return true;
        return false;
    }
};

TEST_F(SpellCentre, FirstStartFollowsTheInterfaceLanguage) {
    make("en");
    EXPECT_EQ(centre().states.size(), 5u);
    EXPECT_EQ(centre().current_language(), "en");
    EXPECT_EQ(centre().status(), (SpellStatus{Code::Missing, 0}));
    // The catalogue written in SetUp gives a source to en only. A language that could be
    // downloaded is Missing; kaa has no source and is Unavailable.
    EXPECT_EQ(centre().status_of("kaa"), (SpellStatus{Code::Unavailable, 0}));
    EXPECT_FALSE(centre().current());
    EXPECT_EQ(centre().load_jobs, 0u);
    const auto langs = centre().languages();
    ASSERT_EQ(langs.size(), 5u);
    EXPECT_EQ(langs[0], (SpellLanguage{"en", "English (US)", false, true}));
    EXPECT_FALSE(langs[4].available);

    // An interface language no dictionary has: nothing to check with.
    make("xx");
    EXPECT_EQ(centre().current_language(), std::nullopt);
    EXPECT_EQ(centre().status(), (SpellStatus{Code::Unavailable, 0}));
    // Without a job runner there is no centre yet and nothing fails.
    make("en", std::nullopt, false);
    EXPECT_FALSE(ctx->spelling);
}

TEST_F(SpellCentre, InstallThenReady) {
    make("en");
    centre().install("en");
    centre().install("en");  // one task per code
    EXPECT_EQ(centre().tasks.size(), 1u);
    EXPECT_EQ(centre().status_of("en").code, Code::Downloading);
    // A speller is current only after the download has ended and a load job has read the files, so
    // this waits for both.
    ASSERT_TRUE(frames_until([&] { return centre().current() != nullptr; }));
    EXPECT_TRUE(toasted("spell.installed", Toast::Kind::Success));
    EXPECT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(centre().status(), (SpellStatus{Code::Ready, 0}));
    EXPECT_EQ(centre().load_jobs, 1u);
    EXPECT_EQ(server.count("/en_US.dic"), 1u);
    const auto words = centre().current()->misspelled("the quick brwon fox");
    // The pair is a half-open range: "the " and "quick " take 4 + 6 = 10 characters, and brwon
    // fills 10 up to 15.
    EXPECT_EQ(words, (std::vector<std::pair<std::size_t, std::size_t>>{{10, 15}}));
    // The frames above have already taken in the centre's events and raised the toast, so nothing
    // is left to report.
    EXPECT_TRUE(centre().poll().empty());

    // Off and on again with the same language: no new load.
    centre().enabled = false;
    centre().load();
    EXPECT_EQ(centre().status().code, Code::Off);
    // current() is null while checking is off, but the speller is kept: switching on again brings
    // it back with load_jobs still at 1.
    EXPECT_FALSE(centre().current());
    centre().enabled = true;
    centre().load();
    EXPECT_TRUE(centre().current());
    EXPECT_EQ(centre().load_jobs, 1u);

    // Removing the current language drops its speller.
    centre().remove("en");
    EXPECT_FALSE(centre().current());
    EXPECT_EQ(centre().status(), (SpellStatus{Code::Missing, 0}));
    // The speller is gone as soon as remove() returns; the toast is raised by the next frame.
    ctx->poll_background();
    EXPECT_TRUE(toasted("spell.removed", Toast::Kind::Success));
}

TEST_F(SpellCentre, BrokenPairFailsOnceNotEveryFrame) {
    write(paths.data / "spelling" / "en" / "en.aff", "SET UTF-8\n");
    // A .dic file must begin with its word count. This one starts with a word, so the pair is in
    // place but cannot be loaded.
    write(paths.data / "spelling" / "en" / "en.dic", "hello\nworld\n");
    make("en");
    EXPECT_EQ(centre().load_jobs, 1u);
    ASSERT_TRUE(frames_until([&] { return !centre().loading; }));
    // The files stay there and no speller is current, so unless the failure is remembered each of
    // these frames would start another load and raise another toast.
    for (int i = 0; i < 50; ++i) ctx->poll_background();
    EXPECT_EQ(centre().load_jobs, 1u);
    EXPECT_FALSE(centre().current());
    // The status speaks of the files being in place, not of whether they load, so it is Ready
    // while current() is null.
    EXPECT_EQ(centre().status_of("en").code, Code::Ready);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].kind, Toast::Kind::Error);
    EXPECT_NE(ctx->toasts[0].text.find("invalid en dictionary"), std::string::npos) << ctx->toasts[0].text;
    // A refresh is a new attempt.
    centre().refresh();
    centre().load();
    EXPECT_EQ(centre().load_jobs, 2u);
}

TEST_F(SpellCentre, CancelledDownloadIsMissingAgain) {
    // The word list comes in slowly, so the cancel lands while it is on the way.
    test::Reply slow;
    const std::string body = test::read_all_bytes(dic);
    // Steps of a twentieth plus one byte give at most 20 pieces, and the added byte keeps the step
    // above zero. At 250 ms a piece the list takes about 5 s.
    for (std::size_t at = 0; at < body.size(); at += body.size() / 20 + 1) slow.pieces.push_back(body.substr(at, body.size() / 20 + 1));
    slow.piece_delay = 250ms;
    server.on("GET", "/en_US.dic", slow);
    make("en");
    centre().install("en");
    ASSERT_TRUE(frames_until([&] { return server.count("/en_US.dic") == 1; }));
    // This only asks the job to stop. The task goes away on a later frame, once the job has ended,
    // so the test waits for tasks to empty.
    centre().tasks.at("en").handle.cancel();
    ASSERT_TRUE(frames_until([&] { return centre().tasks.empty(); }));
    EXPECT_TRUE(toasted("job.cancelled", Toast::Kind::Info));
    EXPECT_EQ(centre().status_of("en"), (SpellStatus{Code::Missing, 0}));
    // Neither half of the pair nor a partial file may stay, or a later start could take the
    // leftovers for an installed dictionary.
    EXPECT_FALSE(fs::exists(paths.data / "spelling" / "en" / "en.aff"));
    EXPECT_FALSE(fs::exists(paths.data / "spelling" / "en" / "en.dic.part"));
}

TEST_F(SpellCentre, ImportOverTheLoadedLanguageReloads) {
    make("kaa");
    EXPECT_EQ(centre().status().code, Code::Unavailable);
    write(dir / "mine" / "kaa.aff", "SET UTF-8\n");
    write(dir / "mine" / "kaa.dic", "1\nqala\n");
    centre().import("kaa", dir / "mine" / "kaa.aff", dir / "mine" / "kaa.dic");
    // Reported as soon as import() returns, before the next frame.
    EXPECT_EQ(centre().status_of("kaa").code, Code::Loading);
    ASSERT_TRUE(frames_until([&] { return centre().current() != nullptr; }));
    EXPECT_TRUE(toasted("spell.imported", Toast::Kind::Success));
    EXPECT_TRUE(centre().current()->misspelled("qala").empty());
    EXPECT_FALSE(centre().current()->misspelled("awıl").empty());

    write(dir / "mine" / "kaa.dic", "2\nqala\nawıl\n");
    centre().import("kaa", dir / "mine" / "kaa.aff", dir / "mine" / "kaa.dic");
    ctx->poll_background();
    // A speller was current before this import, so current() alone would not prove that the new
    // pair is in; the task has to be finished as well.
    ASSERT_TRUE(frames_until([&] { return centre().tasks.empty() && centre().current() != nullptr; }));
    EXPECT_TRUE(centre().current()->misspelled("qala awıl").empty());
    // One load for each import, none in between.
    EXPECT_EQ(centre().load_jobs, 2u);
}

TEST_F(SpellCentre, ChoicesAreSavedToTheSettingsFile) {
    make("en");
    centre().set_language("en");  // the interface language becomes an explicit choice
    EXPECT_TRUE(centre().settings_changed);
    // A frame writes the settings out and clears the flag. Choosing the same language again below
    // does not set it, so nothing is saved needlessly.
    ctx->poll_background();
    EXPECT_FALSE(centre().settings_changed);
    centre().set_language("en");
    EXPECT_FALSE(centre().settings_changed);
    centre().set_language("ru");
    centre().enabled = false;
    // enabled is a plain field, so whoever changes it has to raise the flag as well.
    centre().settings_changed = true;
    ctx->poll_background();
    EXPECT_EQ(ctx->settings.spelling.language, "ru");
    bool ok = false;
    // Python's own TOML parser reads the file back, so the check does not rest on the program's
    // reader agreeing with its writer. Python prints the boolean as False.
    const std::string out = test::run_with_input(
        {"/usr/bin/python3", "-c",
         "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))['spelling']\nprint(d['enabled'], d['language'])",
         paths.settings_file().string()},
        "/dev/null", dir / "py.txt", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "False ru\n");
}

}  // namespace
}  // namespace ovisto::desktop::spell
