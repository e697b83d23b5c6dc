// Document fonts in the editor: a face is drawn in the UI family until it is installed,
// then in its own "doc:" family; requests of one face share one entry and one installation.
#include "app/editor/fonts.hpp"

#include <gtest/gtest.h>

#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::desktop::editor::fonts {
namespace {

using document::Symbol;

class EditorFonts : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_builtin_fonts();
        registry(sys)->catalog = &catalog;
    }
    // The next frame: what install_pending handed over is taken into use.
    void next_frame() {
        install_pending(sys);
        sys.begin_frame();
    }
    FaceRequest named(std::string_view family, bool bold = false, bool italic = false) {
        return {Symbol::intern(family), bold, italic, std::nullopt};
    }
    ::ovisto::fonts::FontCatalog catalog = ::ovisto::fonts::FontCatalog::of({});
    ui::text::TextSystem sys{ui::text::default_definitions(std::vector<std::string>{})};
};

TEST_F(EditorFonts, FallbackUntilInstalledThenTheDocumentFace) {
    struct Case {
        FaceRequest request;
        std::string fallback;
        std::string family;  // after installation
        bool synthetic_italic;
    } cases[] = {
        {named("Noto Serif"), "proportional", "doc:Noto Serif|0|0|0", false},
        {named("noto serif", true), "strong", "doc:Noto Serif|1|0|0", false},
        // The catalogue's own fallback for a family it lacks, under a family of its own.
        {named("No Such Family"), "proportional", "doc:Noto Sans|0|0|0", false},
        {named("Courier Whatever", false, true), "proportional", "doc:Noto Sans Mono|0|1|0", true},
        // A symbol the interner never gave out counts as unset: the generic family decides.
        {{Symbol::from_id(0xFFFFFF0u), false, false, Generic::Mono}, "proportional", "doc:Noto Sans Mono|0|0|0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const Resolved before = resolve(sys, c.request);
        EXPECT_EQ(before.family, c.fallback);
        EXPECT_EQ(before.synthetic_italic, c.request.italic);
        EXPECT_TRUE(registry(sys)->pending);
        // Handed over, but the engine takes new fonts only with its next frame.
        install_pending(sys);
        EXPECT_EQ(resolve(sys, c.request).family, c.fallback);
        sys.begin_frame();
        const Resolved after = resolve(sys, c.request);
        EXPECT_EQ(after.family, c.family);
        EXPECT_EQ(after.synthetic_italic, c.synthetic_italic);
        // The family draws the document face first, then the UI's faces.
        const auto& list = sys.store().definitions().families.at(c.family);
        ASSERT_GE(list.size(), 1u);
        EXPECT_EQ("doc:" + list.front(), c.family);
        EXPECT_EQ(sys.store().faces(c.family).front()->name, list.front());
    }
    // Nothing more to install: the fonts in use stay as they are.
    const std::uint64_t version = sys.store().version();
    next_frame();
    EXPECT_EQ(sys.store().version(), version);
}

TEST_F(EditorFonts, OneFaceOneEntryOneInstallation) {
    const FaceRequest a = named("Noto Serif");
    const FaceRequest b{std::nullopt, false, false, Generic::Serif};
    resolve(sys, a);
    resolve(sys, b);
    next_frame();
    EXPECT_EQ(resolve(sys, a), resolve(sys, b));
    const auto reg = registry(sys);
    EXPECT_EQ(reg->entries.size(), 2u);  // one per request, both of one face
    EXPECT_EQ(reg->entries.at(a).key, reg->entries.at(b).key);
    std::size_t families = 0;
    for (const auto& [name, list] : sys.store().definitions().families) families += name.starts_with("doc:");
    EXPECT_EQ(families, 1u);
    // A second editor in the same context shares the registry.
    EXPECT_EQ(registry(sys), reg);
}

TEST_F(EditorFonts, AnUnreadableFaceIsNotRetried) {
    test::TempDir dir;
    const auto junk = dir / "junk.ttf";
    test::save(junk, std::vector<std::uint8_t>(4096, 0x5A));
    catalog = ::ovisto::fonts::FontCatalog::of({{junk, 0, {"Broken Sans"}, 400, 100, {}}});
    const FaceRequest r = named("Broken Sans", true);
    EXPECT_EQ(resolve(sys, r).family, "strong");
    EXPECT_FALSE(registry(sys)->pending);
    next_frame();
    EXPECT_EQ(resolve(sys, r).family, "strong");
    EXPECT_FALSE(registry(sys)->pending);
    EXPECT_FALSE(is_installed(sys, registry(sys)->entries.at(r).family));
}

}  // namespace
}  // namespace ovisto::desktop::editor::fonts
