/*
 * Checks how a hybrid engine picks between an online and an offline translator. Two scripted
 * engines answer with different prefixes, so the returned text tells which one ran, while shared
 * counters and a shared error slot let a test steer and watch them after the hybrid engine owns
 * them. A network error sets the offline mark in the connectivity object and moves the chunk to
 * the offline engine; an authentication error goes straight to the caller. While the mark stands,
 * online is left alone until the recheck time has passed.
 */
#include "core/translate/hybrid.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ovisto::hybrid {
namespace {

using namespace std::chrono_literals;

// An engine that answers with a fixed prefix or fails with a chosen error, counting calls.
struct Scripted final : translate::TranslationEngine {
    std::string prefix;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Held by shared pointer so a test can set or clear the error after the engine has been moved
    // away; an empty optional means success.
    std::shared_ptr<std::optional<CoreError>> fail = std::make_shared<std::optional<CoreError>>();
    explicit Scripted(std::string p) : prefix(std::move(p)) {}
    Result<std::vector<translate::Language>> languages() const override {
        return std::vector<translate::Language>{};
    }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view,
                                         std::string_view) const override {
        ++*calls;
        if (*fail) return translate::ChunkTask::ready(Unexpected(**fail));
        return translate::ChunkTask::ready(prefix + std::string(text));
    }
};

struct Stack {
    // 100 ms is the recheck window. Connectivity and probe are declared before engine so that they
    // outlive it: members are destroyed in reverse order.
    Connectivity connectivity{100ms};
    SourceProbe probe;
    std::shared_ptr<std::atomic<int>> online_calls, offline_calls;
    std::shared_ptr<std::optional<CoreError>> online_fail;
    std::unique_ptr<HybridEngine> engine;

    explicit Stack(bool force = false, std::optional<std::string> model = "c1") {
        auto on = std::make_unique<Scripted>("on:");
        auto off = std::make_unique<Scripted>("off:");
        online_calls = on->calls;
        offline_calls = off->calls;
        online_fail = on->fail;
        engine = std::make_unique<HybridEngine>(OfflineLanguages({"uzn_Latn", "kaa_Cyrl", "eng_Latn"}), model,
                                                connectivity, std::move(on), std::move(off), probe, force);
    }
    Result<std::string> run(std::string_view source = "uz", std::string_view target = "en") {
        return engine->translate_chunk("t", source, target).wait();
    }
};

TEST(HybridEngine, FallsBackOnNetworkErrorsAndRechecks) {
    Stack s;
    EXPECT_EQ(s.run(), "on:t");
    EXPECT_EQ(s.probe.get(), (Source{Source::Kind::Online, {}}));

    *s.online_fail = CoreError::network("translation failed (HTTP 503)");
    EXPECT_EQ(s.run(), "off:t");
    EXPECT_TRUE(s.connectivity.is_offline());
    EXPECT_EQ(s.probe.get(), (Source{Source::Kind::OfflineModel, "c1"}));
    const int online_before = *s.online_calls;
    EXPECT_EQ(s.run(), "off:t");  // inside the recheck window: online is not asked
    EXPECT_EQ(*s.online_calls, online_before);
    // Admission goes offline while the mark stands.
    EXPECT_TRUE(s.engine->admit(10, "uz", "en"));
    // The source uz is covered through uzn_Latn, so the message names the target.
    auto uncovered = s.engine->admit(10, "uz", "deu_Latn");
    ASSERT_FALSE(uncovered);
    EXPECT_EQ(uncovered.error().display(), "deu_Latn needs an internet connection");

    s.online_fail->reset();
    // 120 ms is past the 100 ms window, so the next chunk asks online again, and its success
    // clears the mark.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(s.run(), "on:t");
    EXPECT_FALSE(s.connectivity.is_offline());
}

TEST(HybridEngine, OtherErrorsAndUncoveredLanguages) {
    Stack s;
    *s.online_fail = CoreError::unauthenticated("log in");
    auto r = s.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "log in");
    EXPECT_FALSE(s.connectivity.is_offline());
    EXPECT_EQ(*s.offline_calls, 0);

    *s.online_fail = CoreError::network("down");
    r = s.run("fra_Latn", "uzn_Latn");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "fra_Latn needs an internet connection");
    // The failed online call sets the mark even though the offline engine cannot take this pair
    // over.
    EXPECT_TRUE(s.connectivity.is_offline());
    const int online = *s.online_calls;
    r = s.run("uzn_Latn", "fra_Latn");
    EXPECT_EQ(r.error().display(), "fra_Latn needs an internet connection");
    EXPECT_EQ(*s.online_calls, online);
}

TEST(HybridEngine, ForceNeverAsksOnline) {
    // With no model name the probe reports plain Offline with an empty name instead of
    // OfflineModel.
    Stack s(true, std::nullopt);
    EXPECT_EQ(s.run(), "off:t");
    EXPECT_TRUE(s.engine->admit(5, "uz", "en"));
    EXPECT_EQ(*s.online_calls, 0);
    EXPECT_EQ(s.probe.get(), (Source{Source::Kind::Offline, {}}));
}

TEST(OfflineLanguages, CoversByBaseCode) {
    OfflineLanguages l({"uzn_Latn", "rus_Cyrl"});
    EXPECT_EQ(l.bases(), (std::vector<std::string>{"uz", "ru"}));
    EXPECT_TRUE(l.covers("uz"));
    // Not in the list itself, but it shares the base uz with uzn_Latn.
    EXPECT_TRUE(l.covers("uzb_Cyrl"));
    EXPECT_TRUE(l.covers("ru"));
    EXPECT_FALSE(l.covers("en"));
    EXPECT_EQ(needs_internet(OfflineLanguages({"en"}), "uzn_Latn", "en").display(),
              "uzn_Latn needs an internet connection");
}

}  // namespace
}  // namespace ovisto::hybrid
