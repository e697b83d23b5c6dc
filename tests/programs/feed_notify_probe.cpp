// One run of the shell's notification step over a loopback feed: polls until the fetch was
// taken in, then prints the titles of the queued critical notices. Its desktop notifications
// go to whatever notification service the session bus has (the recording one of the test).
//     feed_notify_probe ROOT
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/context/context.hpp"
#include "tests/app/app_fixture.hpp"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    ovisto::test::LoopbackServer server;
    ovisto::test::Reply reply;
    reply.content_type = "application/json";
    reply.body = R"({"notifications":[
        {"id":"3","title":"Alpha","body":"first","level":"critical"},
        {"id":5,"title":"Beta","body":"second"},
        {"id":4,"title":"Gamma","body":"third","level":"Critical"}]})";
    server.on("POST", "/ovisto.desktop.v1.DesktopService/ListNotifications", reply);
    ovisto::config::Settings settings = ovisto::test::loopback_settings();
    settings.account.api_base_url = ovisto::test::base_of(server);
    settings.account.timeout_secs = 5;
    settings.ads.free_mode = "none";
    settings.notifications.enabled = true;
    ovisto::AppPaths paths = ovisto::AppPaths::rooted(root / "data", root / "config", root / "cache");
    if (!ovisto::AppPaths::ensure(paths)) return 3;
    auto ctx = std::make_unique<ovisto::desktop::AppCtx>(paths, settings);
    auto runner = ovisto::JobRunner::create([] {});
    if (!runner) return 4;
    ctx->jobs.emplace(std::move(*runner));
    ctx->poll_background();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ctx->feed.job && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        ctx->poll_background();
    }
    if (ctx->feed.job) return 5;
    std::string titles;
    for (const auto& n : ctx->feed.critical_queue) titles += (titles.empty() ? "" : ",") + n.title;
    std::printf("held=%zu critical=%s\n", ctx->feed.items.size(), titles.c_str());
    return 0;
}
