/*
 * Checks how the desktop's language is read from the environment and how files and links are
 * handed to xdg-open. Commands are first compared as argument vectors, then one is really started
 * against a script found through PATH. The tests change process-wide variables, so each change
 * goes through a guard that undoes it at scope end.
 */
#include "app/state/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace ovisto::desktop::system {
namespace {

// Sets environment variables for one test and restores them after.
class Env {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change, since the pointer from getenv may not survive
        // setenv. An unset variable is kept as nullopt, distinct from an empty one.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        // Undoing in reverse lets a variable set several times end at its first saved value.
        // LC_ALL set to null, en_US.UTF-8 and C goes back through en_US.UTF-8 and unset to the
        // original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(System, LanguageOfALocaleTag) {
    const struct {
        const char* tag;
        const char* language;
    } cases[] = {{"uz-Latn-UZ", "uz"},    {"RU_RU.UTF-8", "ru"}, {"en", "en"},
                 {"kaa_UZ@latin", "kaa"}, {"_UZ", ""},           {"ru_RU.UTF-8", "ru"}};
    for (const auto& c : cases) EXPECT_EQ(language_of(c.tag), c.language) << c.tag;
}

TEST(System, OsLanguageReadsLcAllThenLcMessagesThenLang) {
    Env env;
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", nullptr);
    EXPECT_EQ(os_language(), std::nullopt);
    env.set("LANG", "ru_RU.UTF-8");
    EXPECT_EQ(os_language(), "ru");
    env.set("LC_MESSAGES", "kaa_UZ.UTF-8");
    EXPECT_EQ(os_language(), "kaa");
    env.set("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(os_language(), "en");
    // The value C yields no language and also ends the search: LC_MESSAGES still says kaa here and
    // is not used.
    env.set("LC_ALL", "C");
    EXPECT_EQ(os_language(), std::nullopt);
}

TEST(System, OpenStartsXdgOpenWithTheTargetAsOneArgument) {
    EXPECT_EQ(open_command("/tmp/a b; rm -rf ~"),
              (std::vector<std::string>{"xdg-open", "/tmp/a b; rm -rf ~"}));
    // A relative name that looks like an option can never be read as one.
    EXPECT_EQ(open_command("--help"), (std::vector<std::string>{"xdg-open", "./--help"}));
    EXPECT_EQ(open_command("https://example.com/?q=1&x=$(id)"),
              (std::vector<std::string>{"xdg-open", "https://example.com/?q=1&x=$(id)"}));
    EXPECT_EQ(reveal_command("/docs/report.pdf"), (std::vector<std::string>{"xdg-open", "/docs"}));
}

// A stand-in xdg-open on PATH records the arguments it was started with.
TEST(System, OpenPassesTheArgumentVectorWithoutAShell) {
    test::TempDir dir;
    const auto log = dir / "args.txt";
    {
        std::ofstream script(dir / "xdg-open");
        // The arguments go to a .part file that is then renamed, so the log appears only once it
        // is complete.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
               << ".part'\n"
               << "mv '" << log.string() << ".part' '" << log.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    Env env;
    // The test directory comes first so its script wins; the system directories remain for mv.
    env.set("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
    const std::filesystem::path target = dir / "it's $(touch pwned) & done.pdf";
    ASSERT_TRUE(open(target));
    // open() can return before the script has finished, so the log is polled for up to 200 × 10
    // ms, about 2 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    // Exactly one line means the name arrived as one argument, its spaces and quote intact.
    EXPECT_EQ(got.str(), target.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST(System, AProgramThatCannotStartIsAnError) {
    test::TempDir dir;
    Env env;
    env.set("PATH", dir.path().c_str());  // no xdg-open here
    const Status s = open("/tmp/x.pdf");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace ovisto::desktop::system
