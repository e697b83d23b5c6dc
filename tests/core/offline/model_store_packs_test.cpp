/*
 * Covers OnDemandPacks, which wraps a translation engine and fetches a missing language pack
 * before passing a chunk on. Echo serves as the inner engine and gives the text back, so getting
 * the input out again shows that the call went through. A temporary directory and a loopback
 * server supply the model files.
 */
#include "core/offline/model_store_packs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::model_store {
namespace {

struct Echo final : translate::TranslationEngine {
    Result<std::vector<translate::Language>> languages() const override {
        return std::vector<translate::Language>{};
    }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view,
                                         std::string_view) const override {
        return translate::ChunkTask::ready(std::string(text));
    }
};

TEST(OnDemandPacks, InstallsMissingPacksOnceAndRemembersOnlySuccess) {
    test::TempDir dir;
    test::LoopbackServer server;
    const auto set = test::make_set("c1", {{"kaa_Cyrl", "kaa.bin"}, {"uzn_Latn", "uz.bin"}});
    test::install_locally(dir.path(), set);
    std::filesystem::remove(dir / "kaa.bin");

    // No server yet: the chunk fails naming the model's code, and nothing is remembered.
    auto down = *ModelStore::create(dir.path(), "http://127.0.0.1:1/m");
    OnDemandPacks offline(std::make_unique<Echo>(), down, JobContext::silent());
    // The pack for uzn_Latn is on disk, so the failure comes from kaa alone.
    auto r = offline.translate_chunk("x", "kaa", "uzn_Latn").wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the offline language pack kaa_Cyrl is not installed");

    test::serve(server, "/m", set);
    auto store = *ModelStore::create(dir.path(), server.url("/m"));
    OnDemandPacks packs(std::make_unique<Echo>(), store, JobContext::silent());
    std::vector<std::thread> chunks;
    for (int i = 0; i < 4; ++i) {
        // Four threads ask for the same missing pack, by the short code that the store maps to
        // kaa_Cyrl. The request count below shows that they share one download.
        chunks.emplace_back([&] { EXPECT_EQ(packs.translate_chunk("x", "kaa", "kaa").wait(), "x"); });
    }
    for (auto& t : chunks) t.join();
    EXPECT_EQ(server.count("/m/c1/kaa.bin"), 1u);
    EXPECT_TRUE(test::read_bytes(dir / "kaa.bin") == set.file("kaa.bin").bytes);
    // A language the manifest does not offer passes to the inner engine.
    EXPECT_EQ(packs.translate_chunk("y", "fra_Latn", "uzn_Latn").wait(), "y");
}

TEST(OnDemandPacks, NoModelFailsEveryCode) {
    test::TempDir dir;
    auto store = *ModelStore::create(dir.path(), "https://m.example");
    OnDemandPacks packs(std::make_unique<Echo>(), store, JobContext::silent());
    // With no manifest there is no list of offered languages, so fra_Latn fails here too, while in
    // the test above it passed through.
    for (const char* code : {"kaa", "fra_Latn"}) {
        auto r = packs.translate_chunk("x", code, code).wait();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the offline model is not installed");
    }
}

}  // namespace
}  // namespace ovisto::model_store
