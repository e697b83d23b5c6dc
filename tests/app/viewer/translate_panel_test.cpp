#include "app/viewer/translate_panel.hpp"

#include <gtest/gtest.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::viewer {
namespace {

// Offline, every page visited fails alike: one toast, not one per page; a page that
// translates again lets the next failure speak; other failures always do.
TEST(TranslatePanel, OfflineFailuresToastOnceUntilAPageTranslates) {
    test::TempDir dir;
    std::unique_ptr<AppCtx> ctx = test::app_context(test::app_paths(dir), test::loopback_settings(), false);
    TranslatePanel panel;
    auto finish = [&](std::uint64_t page, JobResult<std::string> result) {
        auto [tx, rx] = job_channel<std::string>();
        tx.send({JobEvent<std::string>::Done{std::move(result)}});
        panel.translate_job.emplace(TranslationKey::make(page, "en", "uzn_Latn"),
                                    JobHandle<std::string>(std::move(rx), CancelToken{}));
        panel.poll_jobs(*ctx);
    };
    const JobError offline{JobError::Kind::Offline, "no route", {}, false, {}};
    const JobError failed{JobError::Kind::Failed, "server said no", {}, false, {}};
    for (std::uint64_t page = 0; page < 4; ++page) finish(page, std::unexpected(offline));
    EXPECT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(panel.failed.size(), 4u);  // each page keeps its own failure
    finish(4, std::string("salom"));
    finish(5, std::unexpected(offline));
    EXPECT_EQ(ctx->toasts.size(), 2u);
    finish(6, std::unexpected(failed));
    finish(7, std::unexpected(failed));
    EXPECT_EQ(ctx->toasts.size(), 4u);
}

}  // namespace
}  // namespace ovisto::desktop::viewer
