/*
 * Answers navigation questions from constant tables and decides which screen gets a file. Routes
 * and sections are looked up by using the enum value as the row index, so table order and enum
 * order must agree. For files there are two layers: accepted_kinds says what a screen takes,
 * suggestions_for turns that round into a list of screens for one kind, and opening and keeps_drop
 * build on it once the detected content has had its say. Nothing here changes state; the spans
 * handed out point into the constant tables and stay valid for the whole run.
 */
#include "app/state/route.hpp"

#include <algorithm>

#include "core/document/package/kind.hpp"
#include "core/document/package/kind_office.hpp"

namespace ovisto::desktop::route {

namespace {

using document::kind::DocClass;
using document::kind::DocumentKind;
using files::FileKind;

// One screen's fixed data. The key is both the text route_from_key matches and the tail of the
// translation keys, so renaming one also means renaming its catalogue entries.
struct RouteRow {
    Route route;
    std::string_view key;
    Section section;
    char32_t icon;
};

// Rows stand in the order of the Route enum because row() indexes by enum value; a row out of
// place would give one screen the key, section and icon of another.
constexpr RouteRow kRoutes[] = {
    {Route::Home, "home", Section::Home, 0xE2C2},
    {Route::Viewer, "viewer", Section::Document, 0xE0E6},
    {Route::Editor, "editor", Section::Word, 0xE3B2},
    {Route::Ocr, "ocr", Section::Ocr, 0xEBB6},
    {Route::Convert, "convert", Section::Document, 0xE0A0},
    {Route::Tools, "tools", Section::Document, 0xE466},
    {Route::TextTranslate, "text_translate", Section::Translate, 0xE6EE},
    {Route::Transliterate, "transliterate", Section::Script, 0xE0A0},
    {Route::Papers, "papers", Section::Assistant, 0xE62C},
    {Route::Ai, "ai", Section::Assistant, 0xE6A2},
    {Route::Ask, "ask", Section::Assistant, 0xE16E},
    {Route::Models, "models", Section::Settings, 0xE20C},
    {Route::Languages, "languages", Section::Settings, 0xE4A2},
    {Route::Settings, "settings", Section::Settings, 0xE270},
    {Route::Profile, "profile", Section::Settings, 0xE4C4},
};
// Catches a missing or surplus row, but not two rows swapped: the order has to be kept by hand.
static_assert(std::size(kRoutes) == kRouteCount);

constexpr Route kAllRoutes[] = {Route::Home,      Route::Viewer,   Route::Editor,        Route::Ocr,
                                Route::Convert,   Route::Tools,    Route::TextTranslate, Route::Transliterate,
                                Route::Papers,    Route::Ai,       Route::Ask,           Route::Models,
                                Route::Languages, Route::Settings, Route::Profile};

// The tab rows, in display order. Each route listed here also names the same section in kRoutes,
// and the first tab is that section's default route; keep the tables in step when moving a screen.
constexpr Route kDocumentTabs[] = {Route::Viewer, Route::Tools, Route::Convert};
constexpr Route kAssistantTabs[] = {Route::Papers, Route::Ask, Route::Ai};
constexpr Route kSettingsTabs[] = {Route::Settings, Route::Languages, Route::Models, Route::Profile};

// The tabs span only refers to one of the arrays above, so those need static storage and must be
// declared before kSections.
struct SectionRow {
    Section section;
    std::string_view key;
    char32_t icon;
    Route default_route;
    std::span<const Route> tabs;
};

// Indexed by the Section value, like kRoutes. A section with a single screen has empty tabs and is
// reached through its default route alone.
constexpr SectionRow kSections[] = {
    {Section::Home, "home", 0xE2C2, Route::Home, {}},
    {Section::Translate, "translate", 0xE4A2, Route::TextTranslate, {}},
    {Section::Script, "script", 0xE0A0, Route::Transliterate, {}},
    {Section::Word, "word", 0xEB1E, Route::Editor, {}},
    {Section::Document, "document", 0xE702, Route::Viewer, kDocumentTabs},
    {Section::Ocr, "ocr", 0xEBB6, Route::Ocr, {}},
    {Section::Assistant, "assistant", 0xE6A2, Route::Papers, kAssistantTabs},
    {Section::Settings, "settings", 0xE270, Route::Settings, kSettingsTabs},
};
static_assert(std::size(kSections) == kSectionCount);

constexpr Section kAllSections[] = {Section::Home,      Section::Translate, Section::Script,
                                    Section::Word,      Section::Document,  Section::Ocr,
                                    Section::Assistant, Section::Settings};

// The groups of kinds that accepted_kinds hands out. Several routes share a group, so adding a
// kind to one changes the suggestions and the drop handling of each route using it.
constexpr FileKind kViewerKinds[] = {FileKind::Pdf, FileKind::Image};
constexpr FileKind kEditorKinds[] = {FileKind::Office, FileKind::Text};
constexpr FileKind kConvertKinds[] = {FileKind::Pdf, FileKind::Office, FileKind::Text, FileKind::Image};
constexpr FileKind kAskKinds[] = {FileKind::Pdf, FileKind::Office, FileKind::Text};
constexpr FileKind kModelKinds[] = {FileKind::OcrModel};

// Sets the order of the suggestions, which differs from the enum order. A route absent here is
// never suggested, even if accepted_kinds gives it kinds.
constexpr Route kSuggestionOrder[] = {Route::Viewer, Route::Editor,        Route::Ocr,    Route::Convert,
                                      Route::Tools,  Route::TextTranslate, Route::Ai,     Route::Ask,
                                      Route::Models, Route::Settings,      Route::Profile};

// Unchecked index: the value must be a real enumerator, so a number from outside has to be
// validated before it is cast to Route.
const RouteRow& row(Route r) { return kRoutes[static_cast<std::size_t>(r)]; }
const SectionRow& row(Section s) { return kSections[static_cast<std::size_t>(s)]; }

}  // namespace

std::span<const Route> all_routes() { return kAllRoutes; }
std::span<const Section> all_sections() { return kAllSections; }

std::string_view key(Route r) { return row(r).key; }
Section section_of(Route r) { return row(r).section; }
char32_t icon(Route r) { return row(r).icon; }
std::string nav_key(Route r) { return "nav." + std::string(key(r)); }
std::string tab_key(Route r) { return "tab." + std::string(key(r)); }

// The reverse of key(): an exact, case-sensitive match, with none for an unknown key, so stored or
// outside text can be passed in directly.
std::optional<Route> route_from_key(std::string_view k) {
    for (const RouteRow& r : kRoutes) {
        if (r.key == k) return r.route;
    }
    return std::nullopt;
}

std::string_view key(Section s) { return row(s).key; }
std::string label_key(Section s) { return "section." + std::string(key(s)); }
char32_t icon(Section s) { return row(s).icon; }
Route default_route(Section s) { return row(s).default_route; }
std::span<const Route> tabs(Section s) { return row(s).tabs; }

// Routes that take no files fall to the default and get an empty span, which keeps them out of
// suggestions_for and makes keeps_drop refuse for them.
std::span<const FileKind> accepted_kinds(Route r) {
    switch (r) {
        case Route::Viewer:
        case Route::Ocr:
        case Route::Tools:
            return kViewerKinds;
        case Route::Editor:
            return kEditorKinds;
        case Route::Convert:
        case Route::TextTranslate:
            return kConvertKinds;
        case Route::Ask:
            return kAskKinds;
        case Route::Models:
            return kModelKinds;
        default:
            return {};
    }
}

// Filters the fixed order by accepted kind. For Text this gives Editor, Convert, TextTranslate,
// Ask; for OcrModel only Models.
std::vector<Route> suggestions_for(FileKind kind) {
    std::vector<Route> out;
    for (Route r : kSuggestionOrder) {
        const auto kinds = accepted_kinds(r);
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) out.push_back(r);
    }
    return out;
}

std::optional<Route> opening(const std::filesystem::path& path) { return opening(path, DocumentKind::detect(path)); }

// Decides in three steps: dictionaries are refused first, then the detected class picks the
// screen, and only an Unknown class falls back to the extension. The dictionary test must stay
// ahead of the switch, where a Text class would already return the editor.
std::optional<Route> opening(const std::filesystem::path& path, const DocumentKind& kind) {
    // Workbooks and decks of the Office families, legacy included, open in their editors;
    // OpenDocument and the other families are shown by the viewer's previews.
    // Hunspell's .dic and .aff are text that the sniffing would send to the editor;
    // they are dictionary data, which no screen opens.
    if (files::kind_of(path) == FileKind::Dictionary) return std::nullopt;
    switch (kind.doc_class) {
        case DocClass::Pdf:
        case DocClass::Djvu:
        case DocClass::Image:
            return Route::Viewer;
        case DocClass::Spreadsheet:
        case DocClass::Presentation:
        {
            // The class alone does not tell the office families apart, so the file name does. A
            // name that yields no office kind counts as not edited and goes to the viewer.
            const auto office = document::kind::office_name_kind(path);
            const bool edited = office && office->store != document::kind::OfficeStore::OpenDocument;
            return edited ? Route::Editor : Route::Viewer;
        }
        case DocClass::Rich:
        case DocClass::Text:
        case DocClass::Legacy:
            return Route::Editor;
        case DocClass::Unknown:
            break;
    }
    const auto file_kind = files::kind_of(path);
    if (!file_kind) return std::nullopt;
    const auto routes = suggestions_for(*file_kind);
    // Opens by extension only when the choice is unambiguous. An OcrModel file has the single
    // route Models and opens there; an Image has five candidates, so the answer is none and the
    // caller has to decide.
    if (routes.size() == 1) return routes.front();
    return std::nullopt;
}

// Saves the detection for the other routes: their branches below use the path at most, so the
// unknown kind passed for them is never looked at.
bool keeps_drop(Route r, const std::filesystem::path& path) {
    // Only the editor's answer depends on the file's content.
    if (r != Route::Editor) return keeps_drop(r, path, DocumentKind::unknown());
    return keeps_drop(r, path, DocumentKind::detect(path));
}

bool keeps_drop(Route r, const std::filesystem::path& path, const DocumentKind& kind) {
    switch (r) {
        case Route::Home:
        case Route::Viewer:
            return false;
        case Route::Editor: {
            // The editor keeps whatever opening would send to it. The test after this one can also
            // keep a deck or workbook that opening would show in the viewer, so dropping it on the
            // editor counts as a choice.
            if (opening(path, kind) == Route::Editor) return true;
            const auto office = document::kind::office_kind(kind);
            return office && office->is_deck_or_workbook();
        }
        default: {
            // This kind comes from the path and hides the parameter of the same name; the detected
            // content plays no part for these routes.
            const auto kind = files::kind_of(path);
            if (!kind) return false;
            const auto routes = suggestions_for(*kind);
            return std::find(routes.begin(), routes.end(), r) != routes.end();
        }
    }
}

}  // namespace ovisto::desktop::route
