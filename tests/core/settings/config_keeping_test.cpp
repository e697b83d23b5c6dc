// The start's settings load: one refused value costs that value alone, a file that does not
// read goes aside by rename, and no save writes values the user did not choose.
#include "core/settings/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/paths.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ovisto::AppPaths;
using ovisto::ErrorKind;
using ovisto::config::LoadReport;
using ovisto::config::Settings;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Dirs {
    ovisto::test::TempDir tmp;
    AppPaths paths;
    Dirs() : paths(AppPaths::rooted(tmp / "data", tmp / "config", tmp / "cache")) {
        fs::create_directories(paths.config);
    }
};

// A user's file: every value here differs from its default.
std::string user_file(std::string_view top, std::string_view ai, std::string_view translate, std::string_view tail) {
    return "ui_language = \"ru\"\n" + std::string(top) +
           "\n[ocr]\ndpi = 200\n\n[ai]\nmodel = \"mine\"\n" + std::string(ai) +
           "\n[translate]\ntimeout_secs = 6\n" + std::string(translate) +
           "\n[ads]\nfree_mode = \"none\"\n" + std::string(tail) + "\n";
}

// The user's own values, each still what the file says.
void expect_user_values(const Settings& s) {
    EXPECT_EQ(s.ui_language, "ru");
    EXPECT_EQ(s.ocr.dpi, 200u);
    EXPECT_EQ(s.ai.model, "mine");
    EXPECT_EQ(s.translate.timeout_secs, 6u);
    EXPECT_EQ(s.ads.free_mode, "none");
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::vector<std::string> keys_of(const LoadReport& r) {
    std::vector<std::string> keys;
    for (const auto& reset : r.resets) keys.push_back(reset.key);
    return keys;
}

// Values the loader refuses: each is set back alone, the file stays as it was, the next save
// keeps every other value and writes back the user's own text of the refused one.
TEST(SettingsKeeping, ARefusedValueCostsThatValueAlone) {
    const struct {
        const char* name;
        std::string text;
        std::string key;
        std::string written_back;  // the line a save keeps for it
        bool raised;
    } cases[] = {
        {"ai address over plain http", user_file("", "base_url = \"http://ai.example.invalid:80\"", "", ""),
         "ai.base_url", "base_url = \"http://ai.example.invalid:80\"", false},
        {"translation address over plain http",
         user_file("", "", "base_url = \"http://mt.example.invalid\"", ""), "translate.base_url",
         "base_url = \"http://mt.example.invalid\"", false},
        {"account address over plain http",
         user_file("", "", "", "\n[account]\napi_base_url = \"http://account.example.invalid\""),
         "account.api_base_url", "api_base_url = \"http://account.example.invalid\"", false},
        {"wrong type", user_file("", "base_url = 17", "", ""), "ai.base_url", "base_url = 17", false},
        {"out of range", user_file("", "", "parallel_requests = -3", ""), "translate.parallel_requests",
         "parallel_requests = -3", false},
        {"unknown choice", user_file("", "provider = \"OpenAI\"", "", ""), "ai.provider",
         "provider = \"OpenAI\"", false},
        {"a list for a number", user_file("", "", "", "\n[crash]\nlog_lines = [1, 2]"), "crash.log_lines",
         "log_lines = [1, 2]", false},
        {"text for a number", user_file("", "", "timeout_secs_x = 1\nchunk_chars = \"https://u:p@x.example.invalid\"", ""),
         "translate.chunk_chars", "chunk_chars = \"https://u:p@x.example.invalid\"", false},
        {"a date for text", user_file("", "local_model = 1979-05-27", "", ""), "ai.local_model",
         "local_model = 1979-05-27", false},
        {"interval of 0", user_file("", "", "", "\n[analytics]\nheartbeat_minutes = 0"),
         "analytics.heartbeat_minutes", "heartbeat_minutes = 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs d;
        const fs::path file = d.paths.settings_file();
        spit(file, c.text);
        const LoadReport loaded = Settings::load_keeping(d.paths);
        ASSERT_FALSE(loaded.error) << loaded.error->display();
        EXPECT_FALSE(loaded.set_aside);
        EXPECT_EQ(keys_of(loaded), std::vector<std::string>{c.key});
        ASSERT_EQ(loaded.resets.size(), 1u);
        EXPECT_EQ(loaded.resets[0].raised, c.raised);
        EXPECT_FALSE(loaded.resets[0].reason.empty());
        // The reason never quotes what the user wrote (it may hold a password).
        EXPECT_EQ(loaded.resets[0].reason.find("example.invalid"), std::string::npos) << loaded.resets[0].reason;
        EXPECT_EQ(loaded.resets[0].reason.find("OpenAI"), std::string::npos) << loaded.resets[0].reason;
        expect_user_values(loaded.settings);
        EXPECT_EQ(slurp(file), c.text) << "loading wrote the file";
        EXPECT_EQ(fs::exists(d.paths.config / "settings.toml.invalid"), false);

        // The user changes something else: the file keeps their values and their own text.
        Settings changed = loaded.settings;
        changed.ocr.dpi = 300;
        ASSERT_TRUE(changed.save(d.paths));
        const std::string saved = slurp(file);
        EXPECT_NE(saved.find("\n" + c.written_back + "\n"), std::string::npos) << saved;
        const LoadReport again = Settings::load_keeping(d.paths);
        EXPECT_EQ(keys_of(again), std::vector<std::string>{c.key});
        EXPECT_EQ(again.settings, changed);
    }
}

// A file that does not read as settings at all goes aside by rename (the same inode, a sparse
// gigabyte stays sparse) before anything can write over it; the first save makes a fresh file.
TEST(SettingsKeeping, AFileThatDoesNotReadIsRenamedAside) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"TOML slip", [](const fs::path& p) { spit(p, user_file("oops = = \"", "", "", "")); }},
        {"not UTF-8", [](const fs::path& p) { spit(p, user_file("", "model = \"\xff\xfe\"", "", "")); }},
        {"sparse gigabyte",
         [](const fs::path& p) {
             spit(p, user_file("", "", "", ""));
             fs::resize_file(p, std::uint64_t(1) << 30);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs d;
        const fs::path file = d.paths.settings_file();
        c.make(file);
        const struct stat before = stat_of(file);
        const LoadReport loaded = Settings::load_keeping(d.paths);
        EXPECT_FALSE(loaded.error);
        ASSERT_TRUE(loaded.set_aside);
        EXPECT_EQ(*loaded.set_aside, d.paths.config / "settings.toml.invalid");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        const struct stat aside = stat_of(*loaded.set_aside);
        EXPECT_EQ(aside.st_ino, before.st_ino);
        EXPECT_EQ(aside.st_size, before.st_size);
        EXPECT_LT(aside.st_blocks * 512, 1 << 20);
        EXPECT_EQ(loaded.settings, Settings::defaults());

        Settings changed = loaded.settings;
        changed.ui_language = "en";
        ASSERT_TRUE(changed.save(d.paths));
        const LoadReport again = Settings::load_keeping(d.paths);
        EXPECT_TRUE(again.resets.empty());
        EXPECT_EQ(again.settings, changed);
        EXPECT_EQ(stat_of(*loaded.set_aside).st_ino, before.st_ino);
    }
}

// A FIFO in the settings file's place is neither read (that would wait for a writer for good)
// nor renamed nor replaced: the defaults run, and every save fails without touching it.
TEST(SettingsKeeping, AFifoStaysWhereItIsAndIsNeverWritten) {
    Dirs d;
    const fs::path file = d.paths.settings_file();
    ASSERT_TRUE(ovisto::test::make_special(ovisto::test::Special::Fifo, file));
    const struct stat before = stat_of(file);
    LoadReport loaded{Settings::defaults(), {}, std::nullopt, false, std::nullopt};
    ASSERT_TRUE(ovisto::test::returns_in_time([&] { loaded = Settings::load_keeping(d.paths); }, file));
    EXPECT_TRUE(loaded.special_file);
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    Settings changed = loaded.settings;
    changed.ui_language = "ru";
    const auto saved = changed.save(d.paths);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::Io);
    EXPECT_EQ(saved.error().path, file);
    const struct stat after = stat_of(file);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.paths.config / "settings.toml.invalid")));
}

// A refused value the user then sets is saved as they set it, and the start keeps nothing of
// the old text.
TEST(SettingsKeeping, AValueTheUserSetsReplacesTheTextKeptForIt) {
    Dirs d;
    const fs::path file = d.paths.settings_file();
    spit(file, user_file("", "base_url = \"http://ai.example.invalid:80\"", "", ""));
    LoadReport loaded = Settings::load_keeping(d.paths);
    ASSERT_EQ(keys_of(loaded), std::vector<std::string>{"ai.base_url"});
    EXPECT_EQ(loaded.settings.ai.base_url, Settings::defaults().ai.base_url);
    loaded.settings.ai.base_url = "https://ai.example.invalid/v1";
    ASSERT_TRUE(loaded.settings.save(d.paths));
    // Set back to the default by the user: the default stands from now on.
    loaded.settings.ai.base_url = Settings::defaults().ai.base_url;
    ASSERT_TRUE(loaded.settings.save(d.paths));
    const LoadReport again = Settings::load_keeping(d.paths);
    EXPECT_TRUE(again.resets.empty());
    EXPECT_EQ(again.settings, loaded.settings);
    expect_user_values(again.settings);
    EXPECT_EQ(slurp(file).find("ai.example.invalid"), std::string::npos);
}

// What the loader would refuse never reaches the file, so a saved file always loads.
TEST(SettingsKeeping, AnAddressTheLoaderRefusesIsNeverSaved) {
    for (const char* url : {"http://ai.example.invalid:80", "ftp://ai.example.invalid", "ai.example.invalid"}) {
        SCOPED_TRACE(url);
        Dirs d;
        Settings s = Settings::defaults();
        ASSERT_TRUE(s.save(d.paths));
        const std::string before = slurp(d.paths.settings_file());
        s.ai.base_url = url;
        const auto saved = s.save(d.paths);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ErrorKind::Config);
        EXPECT_EQ(slurp(d.paths.settings_file()), before);
        EXPECT_FALSE(ovisto::config::acceptable_service_url(url));
    }
    EXPECT_TRUE(ovisto::config::acceptable_service_url("http://127.0.0.1:8080/v1"));
    EXPECT_TRUE(ovisto::config::acceptable_service_url("https://ai.example.invalid/v1"));
    EXPECT_TRUE(ovisto::config::acceptable_service_url(""));
}

}  // namespace
