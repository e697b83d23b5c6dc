#include "app/screens/screen.hpp"

#include <gtest/gtest.h>

#include "app/screens/text_translate.hpp"
#include "app/shell/context.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::screens {
namespace {

TEST(ScreenFactory, TransliterateIsItsOwnTextScreenInScriptMode) {
    test::TempDir dir;
    const AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    ASSERT_TRUE(AppPaths::ensure(paths));
    config::Settings settings = config::Settings::defaults();
    settings.ui_language = "en";
    AppCtx ctx(paths, settings);

    auto translate = create(Route::TextTranslate, ctx);
    auto script = create(Route::Transliterate, ctx);
    auto* t = dynamic_cast<text_translate::TextTranslateScreen*>(translate.get());
    auto* s = dynamic_cast<text_translate::TextTranslateScreen*>(script.get());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(t->mode, text_translate::Mode::Translate);
    EXPECT_EQ(s->mode, text_translate::Mode::Transliterate);
    EXPECT_EQ(s->source, "auto");
    t->input = "salom";
    EXPECT_TRUE(s->input.empty());
}

}  // namespace
}  // namespace ovisto::desktop::screens
