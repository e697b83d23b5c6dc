/*
 * Exercises the sharing of one open engine through EngineCache: equal tags get the same engine, a
 * changed tag opens a new one, and a failed open leaves the cache empty. Counted supplies openers
 * that count their calls, and the expected counts build up through a test, so its steps depend on
 * their order.
 */
#include "core/offline/engine_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ovisto::engine_cache {
namespace {

// The opener keeps a pointer to this object, so the object must outlive each call. The counter is
// atomic because openers may run on several threads.
struct Counted {
    std::atomic<int> opens{0};
    Opener opener() {
        return [this]() -> Result<std::unique_ptr<translate::TranslationEngine>> {
            ++opens;
            return std::unique_ptr<translate::TranslationEngine>(
                std::make_unique<translate::ScriptOnlyEngine>());
        };
    }
};

EngineTag tag(std::string dir = "/m/offline", std::int32_t beam = 4) {
    return {dir, "Tiny", "auto", "latin", beam, 1};
}

TEST(EngineCache, OpensOncePerTag) {
    EngineCache cache;
    Counted c;
    auto a = cache.get_or_open(tag(), c.opener());
    // A doubled and a trailing slash name the same directory, so this must not open again.
    auto b = cache.get_or_open(tag("/m//offline/"), c.opener());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(c.opens, 1);
    EXPECT_EQ(a->engine(), b->engine());

    // A new beam opens a new engine; the old one lives on with its holders.
    std::weak_ptr<const translate::TranslationEngine> old = a->engine();
    auto d = cache.get_or_open(tag("/m/offline", 5), c.opener());
    ASSERT_TRUE(d);
    EXPECT_EQ(c.opens, 2);
    EXPECT_FALSE(old.expired());
    // Reassigning a and then b drops the last holders of the beam 4 engine; the cache and d hold
    // the beam 5 one.
    a = cache.get_or_open(tag("/m/offline", 5), c.opener());
    b = a;
    EXPECT_TRUE(old.expired());

    // Each tag differs from the cached one in a single field.
    for (auto changed : {EngineTag{"/m/other", "Tiny", "auto", "latin", 5, 1},
                         EngineTag{"/m/offline", "X", "auto", "latin", 5, 1},
                         EngineTag{"/m/offline", "Tiny", "cpu", "latin", 5, 1},
                         EngineTag{"/m/offline", "Tiny", "auto", "cyrill", 5, 1},
                         EngineTag{"/m/offline", "Tiny", "auto", "latin", 5, 2}}) {
        EXPECT_FALSE(changed == tag("/m/offline", 5));
    }

    cache.clear();
    EXPECT_FALSE(cache.tag());
    EXPECT_TRUE(d->languages());  // still usable after clear
    ASSERT_TRUE(cache.get_or_open(tag("/m/offline", 5), c.opener()));
    EXPECT_EQ(c.opens, 3);
}

TEST(EngineCache, FailedOpenCachesNothingAndConcurrentCallersShare) {
    EngineCache cache;
    auto failed = cache.get_or_open(tag(), [] {
        return Result<std::unique_ptr<translate::TranslationEngine>>(
            Unexpected(CoreError::model(ModelGap::not_installed())));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "the offline model is not installed");
    EXPECT_FALSE(cache.tag());

    Counted c;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(cache.get_or_open(tag(), c.opener())); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.opens, 1);
}

}  // namespace
}  // namespace ovisto::engine_cache
