/*
 * Checks how files and screens are matched: which screen opens a file, which screens keep a
 * dropped file, and which are suggested for a file kind. The fixture writes small real files into
 * a temporary directory, so the first two are judged from bytes on disk. The remaining tests need
 * no files and pin the order and consistency of the route and section tables.
 */
#include "app/state/route.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace ovisto::desktop::route {
namespace {

using files::FileKind;

// Binary mode and an explicit length keep the bytes exactly as given, NULs included.
void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A zip package with the given members, made by the zip tool.
void package(const test::TempDir& dir, const std::string& name,
             std::initializer_list<std::pair<std::string, std::string>> members) {
    const auto src = dir / (name + ".src");
    std::filesystem::create_directories(src);
    std::string list;
    for (const auto& [member, text] : members) {
        std::filesystem::create_directories((src / member).parent_path());
        write(src / member, text);
        // The quotes stop the shell from reading the brackets of [Content_Types].xml as a pattern.
        list += " '" + member + "'";
    }
    // Running inside the source directory keeps member names relative, such as word/document.xml.
    // The members are stored uncompressed (-0), without extra file attributes (-X) and in list
    // order, which puts an OpenDocument mimetype first and readable as plain bytes.
    const std::string cmd =
        "cd '" + src.string() + "' && zip -q -X -0 '" + (dir / name).string() + "'" + list;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the zip tool is needed (scripts/deps.sh)";
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir / "a.pdf", "%PDF-1.4\n%\xE2\xE3\n1 0 obj\n<<>>\nendobj\n");
        // The length is spelled out because the literal holds NULs, at which a plain const char*
        // conversion would stop. The count is 8 signature bytes, 4 length bytes and 4 for IHDR, 16
        // in all.
        write(dir / "scan.PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
        write(dir / "notes.txt", "plain words\n");
        write(dir / "eng.traineddata", std::string("\0\x01\x02\x03binary", 10));
        write(dir / "uz.dic", "2\nsalom/A\ndunyo\n");
        write(dir / "blob.bin", std::string("\0\0\xff\xfe", 4));
        package(dir, "letter.docx",
                {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
        package(dir, "sheet.xlsx", {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
        package(dir, "deck.pptx", {{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p/>"}});
        package(dir, "sheet.ods",
                {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}});
    }
    test::TempDir dir;
};

// A known extension is not enough: missing.pdf has no content to read and gets no screen. The
// dictionary uz.dic gets none either, although it is readable text like notes.txt, which goes to
// the editor.
TEST_F(Files, OpeningPicksTheScreenByContentThenByExtension) {
    const struct {
        const char* name;
        std::optional<Route> route;
    } cases[] = {
        {"a.pdf", Route::Viewer},       {"scan.PNG", Route::Viewer},        {"notes.txt", Route::Editor},
        {"letter.docx", Route::Editor}, {"sheet.xlsx", Route::Editor},      {"deck.pptx", Route::Editor},
        {"sheet.ods", Route::Viewer},   {"eng.traineddata", Route::Models}, {"uz.dic", std::nullopt},
        {"blob.bin", std::nullopt},     {"missing.pdf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(opening(dir / c.name), c.route) << c.name;
}

// Keeping a drop is a separate question from opening. The editor keeps sheet.ods although opening
// that file picks the viewer, while the viewer does not keep even a.pdf, the kind it opens.
TEST_F(Files, KeepsDropOnTheScreenThatTakesTheFile) {
    const struct {
        Route route;
        const char* name;
        bool keeps;
    } cases[] = {
        {Route::Home, "a.pdf", false},
        {Route::Viewer, "a.pdf", false},
        {Route::Viewer, "letter.docx", false},
        {Route::Editor, "letter.docx", true},
        {Route::Editor, "sheet.ods", true},
        {Route::Editor, "a.pdf", false},
        {Route::Ocr, "a.pdf", true},
        {Route::Ocr, "notes.txt", false},
        {Route::TextTranslate, "scan.PNG", true},
        {Route::Transliterate, "notes.txt", false},
        {Route::Models, "eng.traineddata", true},
        {Route::Settings, "a.pdf", false},
        {Route::Convert, "blob.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keeps_drop(c.route, dir / c.name), c.keeps) << key(c.route) << " " << c.name;
}

TEST(Routes, SuggestionsFollowTheAcceptedKinds) {
    using V = std::vector<Route>;
    // The comparison is of whole vectors, so the order of the suggestions counts as well as their
    // membership.
    EXPECT_EQ(suggestions_for(FileKind::Pdf),
              (V{Route::Viewer, Route::Ocr, Route::Convert, Route::Tools, Route::TextTranslate, Route::Ask}));
    EXPECT_EQ(suggestions_for(FileKind::Office),
              (V{Route::Editor, Route::Convert, Route::TextTranslate, Route::Ask}));
    EXPECT_EQ(suggestions_for(FileKind::Image),
              (V{Route::Viewer, Route::Ocr, Route::Convert, Route::Tools, Route::TextTranslate}));
    EXPECT_EQ(suggestions_for(FileKind::OcrModel), (V{Route::Models}));
    EXPECT_EQ(suggestions_for(FileKind::Dictionary), V{});
}

TEST(Routes, TablesOfRoutesAndSections) {
    ASSERT_EQ(all_routes().size(), kRouteCount);
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        const Route r = all_routes()[i];
        // Each enum value must equal its index in all_routes(), so a route added or moved in one
        // place has to be moved in the other too.
        EXPECT_EQ(std::size_t(r), i);
        EXPECT_EQ(route_from_key(key(r)), r);
        // Every route sits in its section's tab row when that section has one.
        const auto row = tabs(section_of(r));
        if (!row.empty()) {
            EXPECT_NE(std::find(row.begin(), row.end(), r), row.end()) << key(r);
        }
    }
    EXPECT_EQ(key(Route::TextTranslate), "text_translate");
    EXPECT_EQ(nav_key(Route::Transliterate), "nav.transliterate");
    EXPECT_EQ(section_of(Route::Ask), Section::Assistant);
    EXPECT_EQ(section_of(Route::Profile), Section::Settings);
    EXPECT_EQ(default_route(Section::Document), Route::Viewer);
    // A section's default need not be the route one expects from its name: Ask is also in
    // Assistant, yet Papers is what opens.
    EXPECT_EQ(default_route(Section::Assistant), Route::Papers);
    // The begin and end iterators come from two separate calls, so tabs() has to return a view of
    // the same lasting storage each time.
    EXPECT_EQ((std::vector<Route>(tabs(Section::Document).begin(), tabs(Section::Document).end())),
              (std::vector<Route>{Route::Viewer, Route::Tools, Route::Convert}));
    EXPECT_EQ(icon(Section::Word), U'\uEB1E');
    EXPECT_EQ(icon(Route::Home), U'\uE2C2');
    EXPECT_EQ(label_key(Section::Ocr), "section.ocr");
}

}  // namespace
}  // namespace ovisto::desktop::route
