/*
 * Checks how the installed model for a language is chosen, how a search query matches a catalogue
 * entry, and which entries a batch download requests. The batch test brings these together: a
 * catalogue, an installed list, a query, a variant and a queue go in, and the requests still worth
 * making come out.
 */
#include "app/widgets/model_state.hpp"

#include <gtest/gtest.h>

namespace ovisto::desktop::model_state {
namespace {

using downloads::ModelDownloads;
using downloads::ModelRequest;
using models::CatalogEntry;
using models::InstalledModel;

// With best false the entry has only a "fast" location, which gives the batch test a language that
// cannot be fetched as "best". The URLs read e.code because the parameter has been moved from by
// then.
CatalogEntry entry(std::string code, std::string name, std::string script, bool best = true) {
    CatalogEntry e{std::move(code), std::move(name), std::move(script), {}};
    if (best) e.urls.push_back({"best", "https://models.example/best/" + e.code});
    e.urls.push_back({"fast", "https://models.example/fast/" + e.code});
    return e;
}

InstalledModel installed(std::string code, std::string variant) {
    const bool custom = variant == "custom";
    return InstalledModel{code, variant, "/m/" + variant + "/" + code, 10, custom};
}

TEST(ModelState, StatusPrefersTheVariantThenAPackThenACustomThenTheSystemsModel) {
    // The cases hold pointers into this list and are compared by address, so model_status must
    // return an element of the list it was given, and the list must not change after the table is
    // built.
    const std::vector<InstalledModel> list = {installed("eng", "pack"), installed("eng", "best"),
                                              installed("deu", "custom"), installed("uzb", "system"),
                                              installed("deu", "system")};
    struct Case {
        const char* code;
        const char* variant;
        const InstalledModel* found;
    };
    const Case cases[] = {
        {"eng", "best", &list[1]}, {"eng", "fast", &list[0]}, {"deu", "best", &list[2]},
        {"deu", "fast", &list[2]}, {"rus", "best", nullptr},  {"ENG", "best", nullptr},
        // Recognition reads the system's data without a download, whatever variant is chosen.
        {"uzb", "best", &list[3]}, {"uzb", "fast", &list[3]},
    };
    // "eng" as "fast" has no model of that variant, so the pack at index 0 is found; "deu" gets
    // its custom model rather than the system's. "ENG" finds nothing, as codes are case-sensitive.
    for (const Case& c : cases) EXPECT_EQ(model_status(list, c.code, c.variant), c.found) << c.code << " " << c.variant;
}

TEST(ModelState, SearchTrimsLowerCasesAndLooksAtNameCodeAndScript) {
    const CatalogEntry german = entry("deu", "German", "Latin");
    const CatalogEntry azeri = entry("aze_cyrl", "Azerbaijani (Cyrillic)", "Latin");
    const CatalogEntry russian = entry("rus", "Russian", "Cyrillic");
    struct Case {
        const CatalogEntry* e;
        const char* query;
        bool match;
    };
    const Case cases[] = {
        {&german, "   ", true},  {&german, "deu", true},  {&german, " GERM ", true}, {&german, "cyr", false},
        {&azeri, "CYR", true},    {&russian, "Cyr", true}, {&russian, "deu", false},
    };
    // " GERM " becomes "germ" and is found in "german"; a blank query matches. The Azerbaijani
    // entry has the script "Latin", so "CYR" matches by its name or code, while Russian matches
    // only by script.
    for (const Case& c : cases) EXPECT_EQ(catalog_matches(*c.e, c.query), c.match) << c.e->code << " '" << c.query << "'";
}

TEST(ModelState, ABatchLeavesOutWhatIsPendingInstalledOrHasNoLocation) {
    const std::vector<CatalogEntry> catalog = {entry("eng", "English", "Latin"), entry("rus", "Russian", "Cyrillic"),
                                               entry("deu", "German", "Latin"), entry("fra", "French", "Latin"),
                                               entry("ita", "Italian", "Latin", false), entry("spa", "Spanish", "Latin"),
                                               entry("por", "Portuguese", "Latin"), entry("uzb", "Uzbek", "Latin")};
    const std::vector<InstalledModel> have = {installed("fra", "best"), installed("spa", "pack"),
                                              installed("uzb", "system")};
    ModelDownloads queue;
    queue.request(ModelRequest{"eng", "English", "best", downloads::RequestMode::Download});
    // Both are queued here; a running key is pending alike (the queue's own tests run jobs).
    queue.request(ModelRequest{"rus", "Russian", "best", downloads::RequestMode::Download});

    // English and Russian are queued, French is installed as "best", Spanish has a pack, Uzbek has
    // the system's model, and Italian has no "best" location. That leaves German and Portuguese,
    // in catalogue order.
    auto plan = plan_batch(catalog, have, "", "best", queue);
    std::vector<std::string> codes;
    for (const ModelRequest& r : plan) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"deu", "por"}));
    EXPECT_EQ(plan[0], (ModelRequest{"deu", "German", "best", downloads::RequestMode::Download}));

    EXPECT_EQ(plan_batch(catalog, have, "portu", "best", queue).size(), 1u);
    // No entry has a location named "pack" or "custom", so neither variant can be requested.
    EXPECT_TRUE(plan_batch(catalog, have, "", "pack", queue).empty());
    EXPECT_TRUE(plan_batch(catalog, have, "", "custom", queue).empty());
    // The query finds French alone, which is already installed, so a match does not bring it back
    // into the batch.
    EXPECT_TRUE(plan_batch(catalog, have, "french", "best", queue).empty());
}

}  // namespace
}  // namespace ovisto::desktop::model_state
