/*
 * Checks how a Settings record is read from TOML text, laid over the built-in defaults, refused
 * with an error that names the key, and written back to disk. Text-only tests pass a string to
 * from_toml and compare the result with defaults() plus a small change. Tests that touch the disk
 * build a Dirs of their own, seed the settings file with spit, go through load and save, and look
 * at the raw bytes with slurp. The injected atomic-write fault outlives the call that sets it, so
 * the test that uses it has to clear it again.
 */
#include "core/settings/config.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/settings/config_toml.hpp"
#include "core/base/paths.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

using ovisto::AppPaths;
using ovisto::ErrorKind;
using ovisto::config::Settings;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as stored, so two results can be compared to prove that a
// file did not change. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes straight to the path, replacing what was there, without going through Settings::save.
// That lets a test plant content the writer would refuse, such as bytes that are not UTF-8.
void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A private directory tree for one test. tmp must stay declared before paths: members are
// initialised in declaration order, and paths is built from tmp.
struct Dirs {
    ovisto::test::TempDir tmp;
    AppPaths paths;
    Dirs() : paths(AppPaths::rooted(tmp / "data", tmp / "config", tmp / "cache")) {
        // Only the config directory is made here. save does not create it, as
        // SaveWithoutTheConfigDirectoryNamesTheSettingsFile shows, so without this line the saving
        // tests would fail with an Io error.
        fs::create_directories(paths.config);
    }
};

// An independent reader: Debian's Python and its tomllib.
int python_toml_check(const fs::path& file) {
    // tomllib.load wants a file opened in binary mode, hence "rb". A parse failure raises an
    // exception, which makes Python exit with a non-zero status. The path travels as sys.argv[1]
    // and not inside the script, so it needs no Python escaping.
    const std::string cmd =
        "/usr/bin/python3 -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' '" + file.string() +
        "' 2>&1";
    // Zero means that Python started and accepted the file. Any other value covers both a refused
    // file and a Python that could not be run.
    return std::system(cmd.c_str());
}

TEST(Settings, NoFileGivesDefaultsAndCreatesNothing) {
    Dirs d;
    auto s = Settings::load(d.paths);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, Settings::defaults());
    EXPECT_EQ(s->ui_language, "uz");
    EXPECT_FALSE(fs::exists(d.paths.settings_file()));
    // Stronger than the check on the settings file alone: a load must leave no temporary or helper
    // file behind either.
    EXPECT_TRUE(fs::is_empty(d.paths.config));
}

// Pins the shipped defaults one by one, so a changed default has to be changed here too. Long
// addresses are checked by their ending only, which leaves the host free to differ.
TEST(Settings, DefaultsCarryTheDocumentedValues) {
    const Settings s = Settings::defaults();
    EXPECT_EQ(s.ocr.languages, std::vector<std::string>{});
    EXPECT_EQ(s.ocr.variant, "best");
    EXPECT_EQ(s.ocr.dpi, 300u);
    EXPECT_FALSE(s.models.catalog_url);
    // ASSERT and not EXPECT, because the rows are indexed right below and a shorter list would be
    // read out of bounds.
    ASSERT_EQ(s.models.sources.size(), 2u);
    EXPECT_EQ(s.models.sources[0].name, "tessdata_best");
    EXPECT_EQ(s.models.sources[1].variant, "fast");
    EXPECT_TRUE(s.models.sources[0].url_template.ends_with("/raw/main/{code}.traineddata"));
    // The program's own distribution address, beside the release manifest.
    EXPECT_EQ(s.models.pdfium_release_url, "https://cdn.ovisto.uz/desktop/pdfium");
    // Compared with the float literal on purpose. The field holds the float nearest to 0.3, which
    // is not equal to the double 0.3, so dropping the f suffix would make this fail.
    EXPECT_EQ(s.ai.temperature, 0.3f);
    EXPECT_EQ(s.ai.local_base_url, "http://127.0.0.1:8765/v1");
    EXPECT_EQ(s.translate.translate_path, "/api/v1/translate");
    EXPECT_EQ(s.translate.result_case, "latin");
    EXPECT_EQ(s.translate.chunk_chars, 1800u);
    EXPECT_TRUE(s.account.login_page.ends_with("/{locale}/desktop-login"));
    EXPECT_FALSE(s.tools.soffice_path);
    EXPECT_FALSE(s.tools.djvu_dir);
    EXPECT_TRUE(s.tools.libreoffice_download.ends_with("/download/download-libreoffice/"));
    EXPECT_TRUE(s.updates.manifest_url.ends_with("/desktop/latest.json"));
    EXPECT_TRUE(s.spelling.enabled);
    EXPECT_FALSE(s.spelling.language);
    EXPECT_FALSE(s.offline.model_dir);
    EXPECT_TRUE(s.offline.models_url.ends_with("/desktop/models/v1"));
    EXPECT_EQ(s.offline.default_languages, (std::vector<std::string>{"uz", "kaa", "ru", "en"}));
    EXPECT_TRUE(s.offline.selected_languages.empty());
    EXPECT_EQ(s.offline.fair_chars_per_day, 2000000u);
    EXPECT_EQ(s.offline.download_retries, 4u);
    EXPECT_EQ(s.ads.sidebar_placement, "right_rail");
    EXPECT_EQ(s.ads.impression_visible_ms, 1000u);
    EXPECT_EQ(s.panel.min_window_width, 1100.0f);
    EXPECT_EQ(s.crash.log_file_max_bytes, 1048576u);
    EXPECT_EQ(s.papers.languages, (std::vector<std::string>{"uz", "kaa", "ru", "en"}));
    // The three numbers are min, max and default, in that order: 4 to 20 pages with 12
    // preselected. WriterLayout shows the same three under their key names.
    EXPECT_EQ(s.papers.referat, (ovisto::config::PageRange{4, 20, 12}));
    EXPECT_EQ(s.papers.slides, (ovisto::config::PageRange{10, 10, 10}));
    EXPECT_EQ(s.papers.business_plan, (ovisto::config::PageRange{20, 35, 25}));
    EXPECT_EQ(s.papers.dissertation, (ovisto::config::PageRange{80, 150, 100}));
    // The result points into the record itself and is not a copy, so it is good only as long as s
    // lives. A kind without a range, such as 4, gives null, and callers have to check for that.
    EXPECT_EQ(s.papers.range_of_kind(1), &s.papers.slides);
    EXPECT_EQ(s.papers.range_of_kind(4), nullptr);
}

// The embedded text alone must hold every required key: read it without any merge.
TEST(Settings, EmbeddedTextIsCompleteAndInDeclaredOrder) {
    const std::string_view text = ovisto::config::embedded_default_settings();
    EXPECT_TRUE(text.starts_with("ui_language = \"uz\"\n"));
    auto table = toml::parse(text);
    // Calls settings_from_table directly because from_toml would fill a missing key from the
    // defaults and hide the gap this test looks for.
    auto s = ovisto::config::settings_from_table(table);
    ASSERT_TRUE(s) << s.error().display();

    std::vector<std::string> headers;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // Takes only lines that begin with a bracket, so an array value after a key, such as
        // languages = [], is not mistaken for a header. [[models.sources]] is collected once for
        // each default row.
        if (line.starts_with("[")) headers.push_back(line);
    }
    const std::vector<std::string> expected = {"[ocr]",
                                               "[models]",
                                               "[[models.sources]]",
                                               "[[models.sources]]",
                                               "[ai]",
                                               "[translate]",
                                               "[account]",
                                               "[tools]",
                                               "[updates]",
                                               "[spelling]",
                                               "[offline]",
                                               "[ads]",
                                               "[notifications]",
                                               "[panel]",
                                               "[analytics]",
                                               "[crash]",
                                               "[papers]",
                                               "[papers.referat]",
                                               "[papers.slides]",
                                               "[papers.business_plan]",
                                               "[papers.dissertation]"};
    EXPECT_EQ(headers, expected);
}

// One row of the merge test. The expected record is stated as a change to the defaults, so a row
// shows only what its text should alter and does not break when an unrelated default moves.
struct MergeCase {
    const char* name;
    const char* text;
    std::function<void(Settings&)> change;  // applied to the defaults gives the expected record
};

// A key present in the user's text wins and an absent one keeps its default. With
// "[papers.referat]\nmax = 30", referat becomes 30 at the top while its min of 4 and default of 12
// stay.
TEST(Settings, UserFileMergesKeyByKeyOverTheDefaults) {
    const std::vector<MergeCase> cases = {
        {"empty", "", [](Settings&) {}},
        {"one ocr key", "[ocr]\ndpi = 200\n", [](Settings& s) { s.ocr.dpi = 200; }},
        {"one offline key", "[offline]\nforce = true\n", [](Settings& s) { s.offline.force = true; }},
        {"one account key", "[account]\ntimeout_secs = 5\n", [](Settings& s) { s.account.timeout_secs = 5; }},
        {"nested range key", "[papers.referat]\nmax = 30\n", [](Settings& s) { s.papers.referat.max = 30; }},
        {"inline table merges", "papers = { poll_ms = 1 }\n", [](Settings& s) { s.papers.poll_ms = 1; }},
        {"sources replaced whole",
         "[[models.sources]]\nname = \"mine\"\nvariant = \"fast\"\nurl_template = \"https://x/{code}\"\n",
         [](Settings& s) {
             // Arrays are replaced, not joined: one user row gives a list of one, not the two
             // default rows plus a third. This is also what lets a user remove a default source.
             s.models.sources = {{"mine", "fast", "https://x/{code}"}};
         }},
        {"empty sources", "[models]\nsources = []\n", [](Settings& s) { s.models.sources.clear(); }},
        {"list emptied", "[offline]\ndefault_languages = []\n",
         [](Settings& s) { s.offline.default_languages.clear(); }},
        {"unknown keys everywhere", "colour = 1\n[papers]\nPoll_ms = 5\ncolour = \"x\"\n[nope]\na = 1\n",
         [](Settings&) {}},
        {"optional set", "[offline]\nmodel_dir = \"/srv/models\"\n[tools]\nsoffice_path = \"  \"\n",
         [](Settings& s) {
             s.offline.model_dir = "/srv/models";
             // A blank string is still a value. It is kept with its spaces and is not turned into
             // an unset option, so code that uses the path has to deal with blanks itself.
             s.tools.soffice_path = "  ";
         }},
        {"integer for a float", "[panel]\nwidth = 300\n[ai]\ntemperature = 1\n",
         [](Settings& s) {
             // Whole numbers are accepted where a float is expected. The opposite is refused: dpi
             // = 300.0 is an error in the next test.
             s.panel.width = 300.0f;
             s.ai.temperature = 1.0f;
         }},
        {"signed keys", "[offline]\nbeam = -3\nbatch = 0\n",
         [](Settings& s) {
             // These two are signed, so zero and negative numbers load, while -1 for an unsigned
             // key such as ocr.dpi is an error.
             s.offline.beam = -3;
             s.offline.batch = 0;
         }},
        {"choices kept as written",
         "[translate]\nresult_case = \"cyrill\"\n[ads]\nfree_mode = \" Sidebar \"\n[offline]\nbackend = "
         "\"Metal\"\n",
         [](Settings& s) {
             // Reading does not trim, change case or check the word against a list of choices.
             // Whoever uses these fields gets the user's spelling.
             s.translate.result_case = "cyrill";
             s.ads.free_mode = " Sidebar ";
             s.offline.backend = "Metal";
         }},
        {"selection kept as read", "[offline]\nselected_languages = [\"RU\", \"ru\", \"ru\"]\n",
         [](Settings& s) {
             // Duplicates and capitals survive the load, so the list cannot be taken as normalised
             // or unique.
             s.offline.selected_languages = {"RU", "ru", "ru"};
         }},
        {"positional section", "translate = [\"https://t\", \"/p\", \"en\", \"ru\", \"latin\", 0, 0, 5]\n",
         [](Settings& s) { s.translate = {"https://t", "/p", "en", "ru", "latin", 0, 0, 5}; }},
        {"positional range", "[papers]\nreferat = [4, 20, 30]\n",
         [](Settings& s) {
             // An array in place of a table fills the fields in declared order. The default of 30
             // lies above the max of 20 and still loads: the reader does not compare the three
             // numbers with each other.
             s.papers.referat = {4, 20, 30};
         }},
        {"largest u32", "[papers]\nhistory_per_page = 4294967295\n",
         [](Settings& s) { s.papers.history_per_page = 4294967295u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Settings::from_toml(c.text);
        ASSERT_TRUE(got) << got.error().display();
        // Starts from fresh defaults in each round, so one row's change cannot leak into the next.
        Settings want = Settings::defaults();
        c.change(want);
        EXPECT_EQ(*got, want);
    }
}

// One refused text with the exact message it must give. The texts are kept to a few keys so that
// the key path in the message is not in doubt.
struct ErrorCase {
    const char* text;
    const char* message;  // the reader's text after "configuration error: "
};

// Every section: a wrong type, an out-of-range number, and the record-level refusals.
TEST(Settings, WrongTypesAndRangesNameTheKeyPath) {
    // Limits are tried one step outside: 4294967296 is one more than u32 holds and 2147483648 one
    // more than i32. A bad array element is reported under the array's key, without an index. A
    // date counts as a map; put in place of a section, it replaces the whole default table in the
    // merge, so nothing fills the fields and the message is a missing field. An array for a
    // section must have the exact length, and one that is too long has its own wording.
    const std::vector<ErrorCase> cases = {
        {"ui_language = 5", "invalid type: integer `5`, expected a string\nin `ui_language`\n"},
        {"ui_language = 1979-05-27", "invalid type: map, expected a string\nin `ui_language`\n"},
        // [ocr]
        {"ocr = 5", "invalid type: integer `5`, expected struct OcrSettings\nin `ocr`\n"},
        {"[ocr]\ndpi = -1", "invalid value: integer `-1`, expected u32\nin `ocr.dpi`\n"},
        {"[ocr]\ndpi = 4294967296", "invalid value: integer `4294967296`, expected u32\nin `ocr.dpi`\n"},
        {"[ocr]\ndpi = 300.0", "invalid type: floating point `300.0`, expected u32\nin `ocr.dpi`\n"},
        {"[ocr]\nlanguages = \"uz\"",
         "invalid type: string \"uz\", expected a sequence\nin `ocr.languages`\n"},
        {"[ocr]\nlanguages = [\"uz\", 5]",
         "invalid type: integer `5`, expected a string\nin `ocr.languages`\n"},
        {"[ocr]\nvariant = { a = 1 }", "invalid type: map, expected a string\nin `ocr.variant`\n"},
        // [models] and its rows
        {"models = \"x\"", "invalid type: string \"x\", expected struct ModelSettings\nin `models`\n"},
        {"[models]\npdfium_release_url = true",
         "invalid type: boolean `true`, expected a string\nin `models.pdfium_release_url`\n"},
        {"[models]\nsources = 5", "invalid type: integer `5`, expected a sequence\nin `models.sources`\n"},
        {"[[models.sources]]\nvariant = \"best\"\nurl_template = \"u\"",
         "missing field `name`\nin `models.sources`\n"},
        {"[[models.sources]]\nname = \"n\"\nvariant = \"best\"",
         "missing field `url_template`\nin `models.sources`\n"},
        {"[models]\nsources = [5]",
         "invalid type: integer `5`, expected struct ModelSource\nin `models.sources`\n"},
        // [ai]
        {"ai = true", "invalid type: boolean `true`, expected struct AiSettings\nin `ai`\n"},
        {"[ai]\nmax_tokens = 4294967296",
         "invalid value: integer `4294967296`, expected u32\nin `ai.max_tokens`\n"},
        {"[ai]\ntemperature = \"hot\"", "invalid type: string \"hot\", expected f32\nin `ai.temperature`\n"},
        // [translate]
        {"[translate]\nchunk_chars = -1",
         "invalid value: integer `-1`, expected usize\nin `translate.chunk_chars`\n"},
        {"[translate]\ntimeout_secs = \"30\"",
         "invalid type: string \"30\", expected u64\nin `translate.timeout_secs`\n"},
        {"translate = [\"a\", \"b\", \"c\", \"d\", \"e\", 1, 2]",
         "invalid length 7, expected struct TranslateSettings with 8 elements\nin `translate`\n"},
        // [account]
        {"[account]\ncode_resend_secs = -5",
         "invalid value: integer `-5`, expected u64\nin `account.code_resend_secs`\n"},
        {"[account]\nlogin_page = 5",
         "invalid type: integer `5`, expected a string\nin `account.login_page`\n"},
        {"account = []", "invalid length 0, expected struct AccountSettings with 8 elements\nin `account`\n"},
        // [tools]
        {"[tools]\nsoffice_path = 5",
         "invalid type: integer `5`, expected a string\nin `tools.soffice_path`\n"},
        {"tools = [\"a\", \"b\"]",
         "invalid length 2, expected struct ToolSettings with 4 elements\nin `tools`\n"},
        // [updates]
        {"[updates]\ncheck_interval_hours = 1.5",
         "invalid type: floating point `1.5`, expected u64\nin `updates.check_interval_hours`\n"},
        {"[updates]\ncheck_interval_hours = -1",
         "invalid value: integer `-1`, expected u64\nin `updates.check_interval_hours`\n"},
        // [spelling]
        {"[spelling]\nenabled = \"yes\"",
         "invalid type: string \"yes\", expected a boolean\nin `spelling.enabled`\n"},
        {"[spelling]\nlanguage = []", "invalid type: sequence, expected a string\nin `spelling.language`\n"},
        // [offline]
        {"[offline]\ndownload_retries = -1",
         "invalid value: integer `-1`, expected u32\nin `offline.download_retries`\n"},
        {"[offline]\ndownload_retries = 4294967296",
         "invalid value: integer `4294967296`, expected u32\nin `offline.download_retries`\n"},
        {"[offline]\nbeam = 2147483648",
         "invalid value: integer `2147483648`, expected i32\nin `offline.beam`\n"},
        {"[offline]\nbatch = \"x\"", "invalid type: string \"x\", expected i32\nin `offline.batch`\n"},
        {"[offline]\nenabled = 1", "invalid type: integer `1`, expected a boolean\nin `offline.enabled`\n"},
        {"[offline]\nselected_languages = \"uz\"",
         "invalid type: string \"uz\", expected a sequence\nin `offline.selected_languages`\n"},
        // [ads]
        {"[ads]\ninterstitial_seconds = -1",
         "invalid value: integer `-1`, expected u32\nin `ads.interstitial_seconds`\n"},
        {"[ads]\ninterstitial_daily_cap = 4294967296",
         "invalid value: integer `4294967296`, expected u32\nin `ads.interstitial_daily_cap`\n"},
        {"[ads]\nsidebar_retry_secs = -1",
         "invalid value: integer `-1`, expected u64\nin `ads.sidebar_retry_secs`\n"},
        {"[ads]\nfree_mode = 1", "invalid type: integer `1`, expected a string\nin `ads.free_mode`\n"},
        // [notifications]
        {"[notifications]\npoll_secs = 1.5",
         "invalid type: floating point `1.5`, expected u64\nin `notifications.poll_secs`\n"},
        {"[notifications]\nenabled = \"true\"",
         "invalid type: string \"true\", expected a boolean\nin `notifications.enabled`\n"},
        // [panel]
        {"[panel]\nnotifications = -1",
         "invalid value: integer `-1`, expected usize\nin `panel.notifications`\n"},
        {"[panel]\nwidth = \"wide\"", "invalid type: string \"wide\", expected f32\nin `panel.width`\n"},
        // [analytics]
        {"[analytics]\nidle_secs = -1",
         "invalid value: integer `-1`, expected u64\nin `analytics.idle_secs`\n"},
        {"[analytics]\nheartbeat_minutes = false",
         "invalid type: boolean `false`, expected u64\nin `analytics.heartbeat_minutes`\n"},
        // [crash]
        {"crash = 5", "invalid type: integer `5`, expected struct CrashSettings\nin `crash`\n"},
        {"[crash]\nlog_lines = -1", "invalid value: integer `-1`, expected usize\nin `crash.log_lines`\n"},
        {"[crash]\nreport = \"no\"", "invalid type: string \"no\", expected a boolean\nin `crash.report`\n"},
        {"crash = [true, 1, 2, 3, 4, 5, 6, 7]",
         "invalid length 8, expected struct CrashSettings with 9 elements\nin `crash`\n"},
        // [papers] and its ranges
        {"papers = 5", "invalid type: integer `5`, expected struct PapersSettings\nin `papers`\n"},
        {"[papers]\npoll_ms = -1", "invalid value: integer `-1`, expected u64\nin `papers.poll_ms`\n"},
        {"[papers]\nhistory_per_page = 5000000000",
         "invalid value: integer `5000000000`, expected u32\nin `papers.history_per_page`\n"},
        {"[papers]\ntopic_max_chars = -2",
         "invalid value: integer `-2`, expected usize\nin `papers.topic_max_chars`\n"},
        {"[papers.referat]\nmin = -1",
         "invalid value: integer `-1`, expected u32\nin `papers.referat.min`\n"},
        {"[papers]\nreferat = [4, 20]",
         "invalid length 2, expected struct PageRange with 3 elements\nin `papers.referat`\n"},
        {"[papers]\nreferat = [4, 20, 12, 1]",
         "invalid length 4, expected fewer elements in array\nin `papers.referat`\n"},
        {"[papers]\nslides = \"ten\"",
         "invalid type: string \"ten\", expected struct PageRange\nin `papers.slides`\n"},
        // keys are visited in byte order, so the first wrong one in that order is named
        {"[papers]\npoll_ms = \"a\"\nhistory_per_page = \"b\"",
         "invalid type: string \"b\", expected u32\nin `papers.history_per_page`\n"},
        {"papers = 1979-05-27T07:32:00Z", "missing field `poll_ms`\nin `papers`\n"},
        {"models = 1979-05-27", "missing field `sources`\nin `models`\n"},
        // a quoted string in a message keeps its escapes
        {"[ocr]\ndpi = \"a\\\"b\\\\c\\n\"",
         "invalid type: string \"a\\\"b\\\\c\\n\", expected u32\nin `ocr.dpi`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = Settings::from_toml(c.text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ErrorKind::Config);
        // Compares the whole text, so the wording, the backquoted key path and the closing newline
        // are all fixed by this test.
        EXPECT_EQ(got.error().display(), std::string("configuration error: ") + c.message);
    }
}

// The services that get a bearer token, an API key or the update and model files: https for
// any host but this machine. The message names the key and never quotes the value.
TEST(Settings, ServiceAddressesMustUseHttpsOffThisMachine) {
    const std::pair<const char*, const char*> refused[] = {
        {"[translate]\nbase_url = \"http://translate.example\"", "translate.base_url"},
        {"[account]\napi_base_url = \"http://user:pw@api.example/\"", "account.api_base_url"},
        {"[ai]\nbase_url = \"http://10.0.0.2:8080\"", "ai.base_url"},
        {"[updates]\nmanifest_url = \"http://cdn.example/latest.json\"", "updates.manifest_url"},
        {"[offline]\nmodels_url = \"http://localhost.example/m\"", "offline.models_url"},
    };
    for (const auto& [text, key] : refused) {
        SCOPED_TRACE(text);
        auto got = Settings::from_toml(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ErrorKind::Config);
        EXPECT_NE(got.error().text.find(std::string("in `") + key + "`"), std::string::npos) << got.error().text;
        EXPECT_NE(got.error().text.find("https"), std::string::npos) << got.error().text;
        // Only the account row holds a password in its address. The message must not repeat it,
        // since error texts may end up in a log or on the screen.
        EXPECT_EQ(got.error().text.find("pw@"), std::string::npos) << got.error().text;
    }
    for (const char* text : {"[translate]\nbase_url = \"https://translate.example\"",
                             "[account]\napi_base_url = \"http://127.0.0.1:4000\"",
                             "[updates]\nmanifest_url = \"http://localhost:9/latest.json\"",
                             "[offline]\nmodels_url = \"http://[::1]:8/m\"",
                             "[ai]\nlocal_base_url = \"http://192.168.1.5:8765/v1\""}) {
        auto got = Settings::from_toml(text);
        EXPECT_TRUE(got) << text << ": " << got.error().display();
    }
}

TEST(Settings, SyntaxErrorsAreConfigErrorsWithThePosition) {
    // Three failures of the parser itself: a header left open, the same key twice in a table, and
    // a 20-digit integer that does not fit in 64 bits.
    for (const char* text :
         {"ui_language = \"uz\"\n[ocr\n", "[ocr]\ndpi = 1\ndpi = 2\n", "a = 99999999999999999999\n"}) {
        SCOPED_TRACE(text);
        auto got = Settings::from_toml(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ErrorKind::Config);
        EXPECT_TRUE(got.error().text.starts_with("TOML parse error at line ")) << got.error().text;
    }
    auto got = Settings::from_toml("ui_language = \"uz\"\n[ocr\n");
    ASSERT_FALSE(got);
    // The message quotes the faulty line after its number, counted from 1, so the user can find
    // the place in the file.
    EXPECT_NE(got.error().text.find("2 | [ocr\n"), std::string::npos) << got.error().text;
    // The explicit length of 14 counts 13 characters of text plus the NUL. Without it the string
    // would end before the NUL and hold plain valid TOML.
    auto nul = Settings::from_toml(std::string("[ocr]\ndpi = 1\0\n", 14));
    ASSERT_FALSE(nul);
    // The message quotes the source line, so the NUL has to be replaced or dropped there. A raw
    // one would cut the text short wherever it is handled as a C string.
    EXPECT_EQ(nul.error().text.find('\0'), std::string::npos);
}

// The parser nests one table per dotted part, recursively: a long key must be refused before it.
TEST(Settings, OverlongDottedKeysAreRefusedNotFollowed) {
    std::string parts = "a";
    // Gives a key of 60001 parts, deep enough to make one level of recursion for each part
    // dangerous for the stack.
    for (int i = 0; i < 60000; ++i) parts += ".a";
    // The same long key in the places a key can stand: a plain assignment, a table header, an
    // inline table, and an inline table that follows other values inside an array.
    for (const std::string& text : {parts + " = 1\n", "[" + parts + "]\n", "x = { " + parts + " = 1 }\n",
                                    "x = [1, { y = 2 }, { " + parts + " = 1 }]\n"}) {
        auto got = Settings::from_toml(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ErrorKind::Config);
        // Checks for the limit's own wording, because any other Config error would mean that the
        // text had already reached the parser.
        EXPECT_NE(got.error().text.find("more than the limit of"), std::string::npos) << got.error().text;
    }
    // Dots in values, strings and comments are not key parts.
    std::string floats = "[ocr]\nlanguages = []\nfloats = [";
    std::string dots(2000, '.');
    // A thousand numbers with a dot each, on one line. A check that counted dots without noticing
    // that it was inside a value would refuse this text.
    for (int i = 0; i < 1000; ++i) floats += "1.5, ";
    // Long runs of dots in a basic string, a literal string, a multi-line string and a comment.
    // The escaped quote inside the multi-line string must not be taken for its end, or the dots
    // after it would look like part of a key. The keys are unknown to [ocr] and therefore ignored.
    floats += "2.5]\nnote = \"" + dots + "\"\nlit = '" + dots + "'\nml = \"\"\"\n" + dots + "\\\"\n" + dots +
              "\"\"\"\n# " + dots + "\nwhen = 1979-05-27T07:32:00.999Z\n";
    auto ok = Settings::from_toml(floats);
    EXPECT_TRUE(ok) << ok.error().display();
}

// Broken variants of a real file: every one gives a record or an error, and a record that
// loads also saves and reloads equal.
TEST(Settings, MutatedFilesNeverCrashTheReader) {
    const std::string base = *Settings::defaults().to_toml();
    // The seed is fixed and the standard defines the output of mt19937, so a failing round comes
    // back the same on each run.
    std::mt19937 rng(20261215);
    static constexpr char kAlphabet[] = "[]{}=.,\"'#\n 0-9aZ\\\x00\xff";
    // Built with an explicit length because the alphabet contains a NUL, where a plain C string
    // would end. The minus one drops only the literal's own terminator.
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        // One to four edits keep most of the text intact, so many rounds get past the parser and
        // reach the code that reads the fields.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Needs a non-empty text, or the remainder would divide by zero. Four edits of at most
            // eight erased characters remove 32 at the most, far less than the full default text.
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    text.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                default:
                    // erase stops at the end of the string, so a count that runs past it is
                    // harmless.
                    text.erase(at, 1 + rng() % 8);
                    break;
            }
        }
        auto got = Settings::from_toml(text);
        // A refusal is a valid outcome here. The point is that the reader returns at all, and that
        // what it accepts can make the round trip below.
        if (!got) continue;
        auto saved = got->to_toml();
        if (!saved) continue;  // e.g. a string that is not UTF-8 cannot be written back
        auto back = Settings::from_toml(*saved);
        // Whatever to_toml agrees to write, from_toml must accept. Otherwise a save could leave
        // the user with a settings file that no longer loads.
        ASSERT_TRUE(back) << back.error().display();
        // A NaN is not equal to itself, so a record that holds one would differ even from an exact
        // copy. The self-comparisons skip the equality check in that case.
        if (got->ai.temperature == got->ai.temperature && got->panel.width == got->panel.width &&
            got->panel.min_window_width == got->panel.min_window_width) {
            EXPECT_EQ(*back, *got);
        }
    }
}

TEST(Settings, LoadErrorsOfTheFile) {
    Dirs d;
    const fs::path file = d.paths.settings_file();

    // Bytes that are not UTF-8 count as a failure to read the file, so the error is Io and carries
    // the path. Text that decodes but holds a wrong type is a Config error, as the next case
    // shows.
    spit(file, "[ocr]\ndpi = \xff\xfe\n");
    auto bad_utf8 = Settings::load(d.paths);
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error().kind, ErrorKind::Io);
    EXPECT_EQ(bad_utf8.error().path, file);

    spit(file, "ocr = 5\n");
    auto wrong = Settings::load(d.paths);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::Config);

    fs::remove(file);
    // A directory at the settings path is not the same as no file: load has to report it and must
    // not fall back to the defaults.
    fs::create_directory(file);
    auto dir = Settings::load(d.paths);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ErrorKind::Io);
    EXPECT_EQ(dir.error().path, file);
}

// Anything but a regular file where the settings should be is an Io error naming it, as a
// directory is, and comes at once: a FIFO would hold the start in open() for good. No save
// replaces it: it is not a file of ours.
TEST(Settings, ASpecialFileIsRefusedAtOnceAndNeverReplaced) {
    using ovisto::test::Special;
    for (const Special kind : {Special::Fifo, Special::Socket}) {
        SCOPED_TRACE(ovisto::test::special_name(kind));
        Dirs d;
        const fs::path file = d.paths.settings_file();
        ASSERT_TRUE(ovisto::test::make_special(kind, file));
        // Starts as a success, so the failure checked below can only come from the load inside the
        // lambda.
        ovisto::Result<Settings> loaded = Settings::defaults();
        ASSERT_TRUE(ovisto::test::returns_in_time([&] { loaded = Settings::load(d.paths); }, file));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, ErrorKind::Io);
        EXPECT_EQ(loaded.error().path, file);
        struct stat before {};
        // lstat looks at the entry without opening it, so it cannot block on the FIFO. A rename
        // over the entry would show as another inode, and a change of file type would show in the
        // mode bits.
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        const auto saved = Settings::defaults().save(d.paths);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().path, file);
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST(Settings, SavedFileIsValidTomlAndReloadsEqual) {
    Dirs d;
    const fs::path file = d.paths.settings_file();
    // A mix of known keys, unknown ones and a quoted name with an escaped quote and backslash.
    // retries is not a key of [translate], so it should vanish on the save just like unknown_root.
    spit(file,
         "ui_language = \"ru\"\n"
         "unknown_root = 1\n"
         "[translate]\nretries = 3\nresult_case = \"cyrill\"\n"
         "[ai]\ntemperature = 0.7\n"
         "[papers.slides]\ndefault = 12\n"
         "[[models.sources]]\nname = \"q\\\"uote\\\\\"\nvariant = \"fast\"\nurl_template = "
         "\"https://x/{code}\"\n");
    auto loaded = Settings::load(d.paths);
    ASSERT_TRUE(loaded) << loaded.error().display();
    loaded->tools.djvu_dir = "/opt/djvu tools";
    loaded->spelling.language = "uz";
    loaded->models.catalog_url = "https://c/catalog.toml";
    // Non-ASCII letters, a tab, a newline and a control character: the last three cannot stand raw
    // in such a string on one line by every TOML reader's rules, so the writer's escaping is put
    // to the test.
    loaded->offline.selected_languages = {"uz", "ЎЗБЕК", "tab\there", "nl\nand\x01control"};

    ASSERT_TRUE(loaded->save(d.paths));
    EXPECT_EQ(python_toml_check(file), 0) << slurp(file);

    const std::string first = slurp(file);
    EXPECT_EQ(first.find("unknown_root"), std::string::npos);
    // The newline in front matters: download_retries is a real key and would match a bare search
    // for retries.
    EXPECT_EQ(first.find("\nretries"), std::string::npos);
    // The value is stored as a float. Printed at double precision it would come out near
    // 0.69999999, so the writer has to use the short form that reads back to the same float.
    EXPECT_NE(first.find("temperature = 0.7\n"), std::string::npos) << first;

    // The saved file holds every key: it reads without the defaults beneath it.
    auto alone = ovisto::config::settings_from_table(toml::parse(first));
    ASSERT_TRUE(alone) << alone.error().display();
    EXPECT_EQ(*alone, *loaded);

    auto reloaded = Settings::load(d.paths);
    ASSERT_TRUE(reloaded) << reloaded.error().display();
    EXPECT_EQ(*reloaded, *loaded);
    ASSERT_TRUE(reloaded->save(d.paths));
    // Saving what was just loaded gives the same bytes, so repeated saves do not make the file
    // drift.
    EXPECT_EQ(slurp(file), first);
}

TEST(Settings, WriterLayout) {
    Settings s = Settings::defaults();
    auto text = s.to_toml();
    ASSERT_TRUE(text);
    const std::string& t = *text;
    EXPECT_TRUE(t.starts_with("ui_language = \"uz\"\n\n[ocr]\nlanguages = []\n")) << t;
    // Optional keys without a value are left out.
    for (const char* key : {"soffice_path", "djvu_dir", "model_dir", "catalog_url", "\nlanguage ="}) {
        EXPECT_EQ(t.find(key), std::string::npos) << key;
    }
    EXPECT_NE(t.find("[spelling]\nenabled = true\n\n[offline]"), std::string::npos) << t;
    // Declared order, not the embedded text's: the download keys last in [offline], and in
    // [ads] the rotation keys before `device`.
    EXPECT_LT(t.find("hybrid_recheck_secs"), t.find("selected_languages"));
    EXPECT_LT(t.find("selected_languages"), t.find("download_retries"));
    EXPECT_LT(t.find("rotation_step_ms"), t.find("device = "));
    EXPECT_NE(t.find("min_window_width = 1100.0\nwidth = 260.0\n"), std::string::npos);
    EXPECT_NE(t.find("temperature = 0.3\n"), std::string::npos);
    // Rows of tables after the plain keys of their section; ranges after the plain keys of [papers].
    EXPECT_NE(t.find("[models]\npdfium_release_url = "), std::string::npos);
    EXPECT_LT(t.find("pdfium_release_url"), t.find("[[models.sources]]"));
    EXPECT_NE(t.find("languages = [\"uz\", \"kaa\", \"ru\", \"en\"]\n\n[papers.referat]"), std::string::npos);
    EXPECT_NE(t.find("[papers.referat]\nmin = 4\nmax = 20\ndefault = 12\n"), std::string::npos);

    s.models.sources.clear();
    auto empty = s.to_toml();
    ASSERT_TRUE(empty);
    // An empty list has to be written out. If the key were left out, the next load would take the
    // two default rows from the merge and undo the user's choice. With no rows it is a plain key
    // and stands before pdfium_release_url.
    EXPECT_NE(empty->find("[models]\nsources = []\npdfium_release_url"), std::string::npos) << *empty;
    EXPECT_EQ(empty->find("[[models.sources]]"), std::string::npos);
    auto back = Settings::from_toml(*empty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->models.sources.empty());
}

TEST(Settings, UnwritableValuesFailTheSaveWithConfig) {
    Dirs d;
    Settings big = Settings::defaults();
    // 2 to the power of 63 is one more than a signed 64-bit integer holds, the range TOML integers
    // are built on, so the value has no form in the file.
    big.crash.retry_secs = 1ull << 63;
    Settings bytes = Settings::defaults();
    // The byte 0xff does not occur in valid UTF-8, and a TOML file must be UTF-8.
    bytes.tools.soffice_path = std::string("/bin/\xff");
    for (const Settings* s : {&big, &bytes}) {
        auto saved = s->save(d.paths);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ErrorKind::Config);
        // The failure has to come before anything is written. The second record also relies on
        // this, as both share one directory.
        EXPECT_FALSE(fs::exists(d.paths.settings_file()));
    }
}

TEST(Settings, FailedSaveLeavesTheOldFileWhole) {
    Dirs d;
    const fs::path file = d.paths.settings_file();
    Settings s = Settings::defaults();
    s.ocr.dpi = 600;
    ASSERT_TRUE(s.save(d.paths));
    const std::string before = slurp(file);

    s.ocr.dpi = 200;
    ovisto::set_atomic_write_fault_for_testing(ovisto::AtomicWriteFault::BeforeRename);
    auto saved = s.save(d.paths);
    // Cleared before the first assertion. A failed ASSERT leaves the test at once, and a fault
    // still set would then break later saves in the same process.
    ovisto::set_atomic_write_fault_for_testing(ovisto::AtomicWriteFault::None);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::Io);
    EXPECT_EQ(saved.error().path, file);
    EXPECT_EQ(slurp(file), before);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(d.paths.config)) left.push_back(e.path().filename());
    // The whole directory listing is compared, so a temporary file left behind by the failed save
    // would show up here.
    EXPECT_EQ(left, std::vector<fs::path>{"settings.toml"});
    auto reloaded = Settings::load(d.paths);
    ASSERT_TRUE(reloaded);
    // The disk still has 600 from the first save, although the record in memory was already set to
    // 200.
    EXPECT_EQ(reloaded->ocr.dpi, 600u);
}

TEST(Settings, SaveWithoutTheConfigDirectoryNamesTheSettingsFile) {
    ovisto::test::TempDir tmp;
    const AppPaths paths = AppPaths::rooted(tmp / "data", tmp / "missing", tmp / "cache");
    // The error names the settings file and not a temporary name or the directory, and the save
    // does not create the directory on its own.
    auto saved = Settings::defaults().save(paths);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::Io);
    EXPECT_EQ(saved.error().path, paths.settings_file());
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(Settings, UnreadableFileCanBeSetAsideBeforeTheNextSave) {
    Dirs d;
    const std::string broken = "[ocr]\ndpi = \"high\"\n[translate]\nbase_url = \"https://mine\"\n";
    spit(d.paths.settings_file(), broken);
    ASSERT_FALSE(Settings::load(d.paths));
    // The refused file is moved out of the way under a new name, and that path is returned so the
    // user can be told where it went.
    auto aside = Settings::set_aside_unreadable(d.paths);
    ASSERT_TRUE(aside) << aside.error().display();
    EXPECT_EQ(*aside, d.paths.config / "settings.toml.invalid");
    ASSERT_TRUE(Settings::defaults().save(d.paths));
    // Checked after the save of the defaults, which shows that the new file did not touch the
    // user's old text.
    EXPECT_EQ(slurp(*aside), broken);
}

TEST(Merge, OnlyTablesMerge) {
    toml::table base = toml::parse("a = { x = 1, y = { z = 2 } }\nb = [1, 2]\nc = 3\nd = { k = 1 }\n");
    toml::table overlay = toml::parse("a = { y = { w = 4 } }\nb = [9]\nc = { n = 1 }\nd = 5\ne = \"new\"\n");
    // base is changed in place and overlay is used up. Under a, both sides have a table, so y
    // keeps z and gains w. For b, c and d at least one side is not a table, so the overlay's value
    // replaces the old one whole, in either direction. e exists only in the overlay and is added.
    ovisto::config::merge(base, std::move(overlay));
    const toml::table want =
        toml::parse("a = { x = 1, y = { z = 2, w = 4 } }\nb = [9]\nc = { n = 1 }\nd = 5\ne = \"new\"\n");
    EXPECT_EQ(base, want);
}

// The language code has to match as a whole up to a separator or the end: ru_RU and ru-RU give ru,
// but rus and kaak do not match. Everything else, including English, an empty locale and C, falls
// back to uz.
TEST(FirstRun, OnlyKarakalpakAndRussianAreTakenFromTheLocale) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"kaa", "kaa"},
        {"kaa_UZ.UTF-8", "kaa"},
        {"ru_RU.UTF-8", "ru"},
        {"ru-RU", "ru"},
        {"ru", "ru"},
        {"en_US.UTF-8", "uz"},
        {"en", "uz"},
        {"uz_UZ.UTF-8@cyrillic", "uz"},
        {"", "uz"},
        {"C", "uz"},
        {"POSIX", "uz"},
        {"rus", "uz"},
        {"kaak", "uz"},
    };
    for (const auto& [locale, want] : cases) {
        EXPECT_EQ(ovisto::config::first_run_ui_language(locale), want) << locale;
    }
}

}  // namespace
