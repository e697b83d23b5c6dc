// Default applications through the real xdg-mime in temporary XDG folders, fake xdg-mime
// programs for the failures, Debian's shared-mime-info for the table and
// desktop-file-validate for the shipped desktop entry.
#include "app/state/default_apps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/state/i18n.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::default_apps {
namespace {

namespace fs = std::filesystem;

const fs::path kEntry = fs::path(OVISTO_SOURCE_DIR) / "resources" / "ovisto-desktop.desktop";
// The 18 extensions in the order the summary joins them. A failure of every type is compared with
// this exact string.
const std::string kAllExtensions =
    "docx, docm, dotx, dotm, doc, dot, xlsx, xlsm, xltx, xls, xlt, pptx, pptm, ppsx, potx, ppt, pps, pot";

// Sets an environment variable for one scope.
class EnvScope {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. If the variable was not set, old_ stays empty and the destructor unsets it instead
    // of leaving an empty value.
    EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvScope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after a later scope had changed
    // it.
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    // The name is not copied, so it must outlive the scope; the string literals passed here do.
    const char* name_;
    std::optional<std::string> old_;
};

// Members are initialised in declaration order, so dir must come before the paths and variables
// built from it. The variables are in place before SetUp runs and are restored, in reverse order,
// before dir is destroyed.
class DefaultApps : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(apps);
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "system" / "applications");
    }
    // copy_file throws when the target exists, so call this once per test.
    void install_entry() { fs::copy_file(kEntry, apps / "ovisto-desktop.desktop"); }
    Desktop desktop(std::optional<fs::path> program = fs::path("/usr/bin/xdg-mime")) const {
        return Desktop{{apps, dir / "system" / "applications"}, std::move(program), std::chrono::seconds(30)};
    }
    // The file needs both the shebang line and the execute permission to be started directly as a
    // program.
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path p = dir / name;
        test::write_file(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // Asks the real xdg-mime, whatever program the test gave to make_default. The output keeps its
    // final newline, which is why expected values end in "\n".
    std::string query(const std::string& type) const {
        return test::run({"/usr/bin/xdg-mime", "query", "default", type}).out;
    }

    test::TempDir dir;
    fs::path apps = dir / "data" / "applications";
    EnvScope data_home{"XDG_DATA_HOME", (dir / "data").string()};
    EnvScope config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
    EnvScope data_dirs{"XDG_DATA_DIRS", (dir / "system").string()};
    // xdg-mime looks at these two variables to choose its behaviour for a particular desktop.
    // Clearing them keeps the result independent of the session running the tests.
    EnvScope desktop_name{"XDG_CURRENT_DESKTOP", std::nullopt};
    EnvScope session{"DESKTOP_SESSION", std::nullopt};
};

TEST_F(DefaultApps, WithOurEntryEveryTypeOpensInTheProgram) {
    install_entry();
    EXPECT_EQ(make_default(desktop()), (Outcome{Outcome::Kind::Applied, {}, {}}));
    const std::vector<std::string> types = content_types();
    // 15 types cover 18 extensions: xls and xlt share one type, and ppt, pps and pot share
    // another.
    ASSERT_EQ(types.size(), 15u);
    for (const std::string& type : types) EXPECT_EQ(query(type), "ovisto-desktop.desktop\n") << type;
}

TEST_F(DefaultApps, OnlyTheAnswerOfTheQueryCounts) {
    install_entry();
    // Assigns everything but claims another program for the Excel type afterwards.
    const fs::path excel = script("xdg-mime-excel",
                                  "if [ \"$1\" = query ] && [ \"$3\" = application/vnd.ms-excel ]; then\n"
                                  "  echo libreoffice-calc.desktop; exit 0\nfi\nexec /usr/bin/xdg-mime \"$@\"");
    // Assignments pass through to the real program, so only the query disagrees. That one Excel
    // type stands for two extensions, and both are named.
    EXPECT_EQ(make_default(desktop(excel)), (Outcome{Outcome::Kind::Partial, {"xls", "xlt"}, {}}));
    // Exits 0 for everything and names nothing.
    const fs::path silent = script("xdg-mime-silent", "exit 0");
    // Exit status 0 alone does not count as success: the query prints no entry name, so every type
    // is reported as failed.
    EXPECT_EQ(make_default(desktop(silent)), (Outcome{Outcome::Kind::Failed, {}, kAllExtensions}));
    // A program that cannot run fails every type too.
    EXPECT_EQ(make_default(desktop(dir / "missing-xdg-mime")).kind, Outcome::Kind::Failed);
}

TEST_F(DefaultApps, WithoutOurEntryNothingRuns) {
    const fs::path marker = dir / "ran";
    // The program leaves a file behind if it is ever started, so the absence of that file shows
    // that make_default stopped before running anything.
    const fs::path recording = script("xdg-mime-recording", "touch '" + marker.string() + "'");
    EXPECT_EQ(make_default(desktop(recording)), (Outcome{Outcome::Kind::Unavailable, {}, {}}));
    EXPECT_FALSE(fs::exists(marker));
    // The entry is found in any of the folders, in order.
    fs::copy_file(kEntry, dir / "system" / "applications" / "ovisto-desktop.desktop");
    // The entry was not installed in the first folder, so the search has to go on to the second.
    EXPECT_EQ(find_desktop_file(desktop().application_dirs, "ovisto-desktop.desktop"),
              dir / "system" / "applications" / "ovisto-desktop.desktop");
}

TEST_F(DefaultApps, ApplicationFoldersFollowTheBaseDirectoryRules) {
    EXPECT_EQ(application_dirs(), (std::vector<fs::path>{apps, dir / "system" / "applications"}));
    // A relative XDG_DATA_HOME is ignored in favour of .local/share under HOME. In the list below,
    // the relative middle part is dropped and the trailing slash of "/b/" leaves no double slash.
    EnvScope relative{"XDG_DATA_HOME", std::string("relative/data")};
    EnvScope home{"HOME", (dir / "home").string()};
    EnvScope dirs{"XDG_DATA_DIRS", std::string("/a:relative:/b/")};
    EXPECT_EQ(application_dirs(), (std::vector<fs::path>{dir / "home" / ".local/share/applications",
                                                         "/a/applications", "/b/applications"}));
    // With the variable unset, the default list applies, which ends in /usr/share. These scopes
    // nest over the fixture's own and unwind in reverse order, so each restores the value it
    // found.
    EnvScope none{"XDG_DATA_DIRS", std::nullopt};
    EXPECT_EQ(application_dirs().back(), fs::path("/usr/share/applications"));
}

TEST(DefaultAppsTable, SummariesAndTexts) {
    EXPECT_EQ(summarize({}), (Outcome{Outcome::Kind::Applied, {}, {}}));
    EXPECT_EQ(summarize({"application/vnd.ms-excel"}), (Outcome{Outcome::Kind::Partial, {"xls", "xlt"}, {}}));
    // The extensions follow the table's order, not the argument's: PowerPoint is passed first, yet
    // doc comes out first.
    EXPECT_EQ(summarize({"application/vnd.ms-powerpoint", "application/msword"}),
              (Outcome{Outcome::Kind::Partial, {"doc", "ppt", "pps", "pot"}, {}}));
    // When every type fails, the extensions move from the list to the joined text and the kind
    // becomes Failed, not Partial.
    EXPECT_EQ(summarize(content_types()), (Outcome{Outcome::Kind::Failed, {}, kAllExtensions}));
    // A type outside the table matches no extension, so it does not count as a failure.
    EXPECT_EQ(summarize({"text/plain"}).kind, Outcome::Kind::Applied);

    const I18n en("en");
    EXPECT_EQ(outcome_text(en, summarize({})), "Office files now open in Ovisto.");
    EXPECT_EQ(outcome_text(en, summarize({"application/vnd.ms-excel"})),
              "Office files were assigned to Ovisto, but these types could not be: xls, xlt");
    EXPECT_EQ(outcome_text(en, {Outcome::Kind::Unavailable, {}, {}}), "This only works in the installed Ovisto app.");
    EXPECT_EQ(outcome_text(en, summarize(content_types())), "Could not set the default app: " + kAllExtensions);
    const I18n uz("uz");
    EXPECT_NE(outcome_text(uz, summarize({})), outcome_text(en, summarize({})));
}

// Each line of globs2 holds weight, type and glob separated by colons;
// "50:application/msword:*.doc" files application/msword under "doc". Lines with fewer than three
// fields are skipped, as are globs not starting with "*.". A set is kept because one extension may
// have several types.
TEST(DefaultAppsTable, AgreesWithDebiansSharedMimeInfo) {
    std::ifstream globs("/usr/share/mime/globs2");
    ASSERT_TRUE(globs) << "shared-mime-info is not installed";
    std::map<std::string, std::set<std::string>> by_extension;
    for (std::string line; std::getline(globs, line);) {
        std::istringstream in(line);
        std::string weight, type, glob;
        if (!std::getline(in, weight, ':') || !std::getline(in, type, ':') || !std::getline(in, glob, ':')) continue;
        if (glob.starts_with("*.")) by_extension[glob.substr(2)].insert(type);
    }
    // Indexing the map with an unknown extension creates an empty set, so such an extension fails
    // the check instead of throwing.
    for (const OfficeType& t : office_types())
        EXPECT_TRUE(by_extension[std::string(t.extension)].contains(std::string(t.content_type)))
            << t.extension << " is not " << t.content_type;
    EXPECT_EQ(office_types().size(), 18u);
}

TEST(DefaultAppsEntry, DesktopFileValidatesAndListsTheClaimedTypes) {
    const test::Ran r = test::run({"desktop-file-validate", kEntry.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    const std::string text = test::read_all(kEntry);
    // The semicolon ends the match at the whole type. Without it, application/vnd.ms-excel would
    // also be found inside a longer type that begins with the same text.
    for (const std::string& type : content_types()) EXPECT_NE(text.find(type + ";"), std::string::npos) << type;
    for (const char* key : {"Name[uz]=", "Name[kaa]=", "Name[ru]=", "Comment[uz]=", "Comment[kaa]=", "Comment[ru]=",
                            "Exec=ovisto_desktop %F\n", "StartupWMClass=ovisto-desktop\n"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace ovisto::desktop::default_apps
