/*
 * Checks that the screen factory serves two routes with one screen class, set apart by its mode,
 * and that each route gets an object of its own.
 */
#include "app/screens/screen.hpp"

#include <gtest/gtest.h>

#include "app/screens/text_translate.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens {
namespace {

TEST(ScreenFactory, TransliterateIsItsOwnTextScreenInScriptMode) {
    test::TempDir dir;
    AppCtx ctx(test::app_paths(dir), test::loopback_settings());

    auto translate = create(Route::TextTranslate, ctx);
    auto script = create(Route::Transliterate, ctx);
    auto* t = dynamic_cast<text_translate::TextTranslateScreen*>(translate.get());
    auto* s = dynamic_cast<text_translate::TextTranslateScreen*>(script.get());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(t->mode, text_translate::Mode::Translate);
    EXPECT_EQ(s->mode, text_translate::Mode::Transliterate);
    EXPECT_EQ(s->source, "auto");
    // Text typed into one screen must not show up in the other, as it would if both routes shared
    // an instance or a buffer.
    t->input = "salom";
    EXPECT_TRUE(s->input.empty());
}

}  // namespace
}  // namespace ovisto::desktop::screens
