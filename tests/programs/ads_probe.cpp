// The shell with ads and the notification feed over a loopback desktop service, for the run
// under Xvfb.
//   ads_probe RESOURCES WORK LANGUAGE
// GetAd answers first with a text creative whose click address is a script link, after that
// with an image creative (a PNG from the loopback server) whose attribution points nowhere
// safe; the feed holds one critical notice and one ordinary notification.
// Requests (files in WORK, each taken once): "translate" starts one text translation as the
// text screen does; "close_critical" closes the critical notice; "hide" hides the side
// panel's creative; "open_ad" clicks the side panel's creative; "open_bad_image" offers an
// image creative whose picture is a file address; "bad_picture_ad" puts such a creative in
// the side panel.
// "WORK/state.json" holds what the run waits on, with the places of the bell and the ad's
// options button and, while it is open, the bell's window.
#include <filesystem>
#include <string>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string banner_png() {
    const int w = 300, h = 150;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(40 + x / 2);
            p[1] = std::uint8_t(90 + y);
            p[2] = 200;
            p[3] = 255;
        }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 4, px.data(), w * 4);
    return out;
}

test::Reply json_reply(std::string body) {
    test::Reply r;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "LANGUAGE", 1);
    if (!start) return 2;
    test::LoopbackServer server;
    const json text_ad{{"hasAd", true},
                       {"adKey", "0123456789abcdef"},
                       {"type", "text"},
                       {"title", "Ovisto Cloud"},
                       {"text", "Sync every document."},
                       {"cta", "Try it"},
                       {"clickUrl", "javascript:alert(1)"},
                       {"impressionToken", "imp-text"},
                       {"attribution", {{"label", "Acme"}, {"url", "file:///etc/passwd"}, {"infoUrl", "https://info.example/"}}}};
    // The interstitial's own creative, so hiding the side panel's does not empty it.
    json interstitial_ad = text_ad;
    interstitial_ad["adKey"] = "1111222233334444";
    interstitial_ad["title"] = "Ovisto Premium";
    interstitial_ad["impressionToken"] = "imp-interstitial";
    const json image_ad{{"hasAd", true},
                        {"adKey", "fedcba9876543210"},
                        {"type", "image"},
                        {"imageUrl", server.url("/banner.png")},
                        {"width", 300},
                        {"height", 150},
                        {"clickUrl", "https://ads.example/landing"},
                        {"impressionToken", "imp-image"}};
    server.handle("POST", "/ovisto.desktop.v1.DesktopService/GetAd", [&](const test::Captured& c) {
        const json body = json::parse(c.body, nullptr, false);
        if (body.is_object() && body.value("placement", "") == "interstitial") return json_reply(interstitial_ad.dump());
        const bool hidden = body.is_object() && body.contains("hideKeys") && !body["hideKeys"].empty();
        return json_reply(hidden ? image_ad.dump() : text_ad.dump());
    });
    server.on("POST", "/ovisto.desktop.v1.DesktopService/TrackImpression", json_reply("{}"));
    server.on("POST", "/ovisto.desktop.v1.DesktopService/ListNotifications",
              json_reply(R"({"notifications":[
                  {"id":"7","title":"Service notice","body":"Maintenance tonight.","level":"critical","createdAt":"2026-12-16T10:00:00Z"},
                  {"id":"6","title":"Welcome","body":"Thanks for using Ovisto.","url":"https://ovisto.example/news","createdAt":"2026-12-15T09:00:00Z"}]})"));
    server.on("GET", "/banner.png", test::Reply{200, banner_png(), "image/png", {}, {}, {}, {}, false});
    // A picture that never ends: its head, then a trickle that stays open.
    {
        test::Reply endless;
        endless.content_type = "image/png";
        endless.pieces = {banner_png().substr(0, 64), std::string(512, '\0')};
        endless.piece_delay = std::chrono::milliseconds(200);
        endless.stall = true;
        server.on("GET", "/endless.png", endless);
    }

    config::Settings settings = test::probe_settings();
    settings.ui_language = start->args[0];
    settings.account.api_base_url = "http://127.0.0.1:" + std::to_string(server.port());
    settings.account.timeout_secs = 10;
    settings.ads.free_mode = "interstitial";
    settings.ads.interstitial_min_interval_secs = 0;

    return test::run_probe(*start, settings, "ads probe", {}, [&](app::OvistoApp& application) {
        AppCtx& ctx = application.ctx();
        if (test::take_request(*start, "translate")) ctx.begin_translation(false);
        if (test::take_request(*start, "close_critical") && !ctx.feed.critical_queue.empty())
            ctx.feed.critical_queue.pop_front();
        if (test::take_request(*start, "hide")) ctx.ad_menu(ad_actions::HideAd{}, false);
        if (test::take_request(*start, "open_ad") && ctx.ad_center.sidebar.current)
            ctx.open_service_link(ctx.ad_center.sidebar.current->click_url);
        if (test::take_request(*start, "open_bad_image") && ctx.jobs)
            ctx.ad_center.images.want(*ctx.jobs, ctx.settings.account, "file:///etc/hostname",
                                      desktop::ads::Clock::now());
        // Hostile creatives, taken as the centre takes what the service sent: a picture at a file
        // address, a text of a megabyte, a picture that never ends.
        auto hostile = [&](std::string type, std::string key, std::string image_url) {
            AdInfo ad;
            ad.has_ad = true;
            ad.type = std::move(type);
            ad.ad_key = std::move(key);
            ad.image_url = std::move(image_url);
            ad.click_url = "https://ad.example/";
            return ad;
        };
        if (test::take_request(*start, "bad_picture_ad"))
            ctx.ad_center.sidebar.current = hostile("image", "fedcba9876543210", "file:///etc/hostname");
        if (test::take_request(*start, "huge_text_ad")) {
            AdInfo ad = hostile("text", "aaaabbbbccccdddd", "");
            ad.title = std::string(1 << 20, 'T');
            ad.text = std::string(1 << 20, 'x');
            ad.cta = std::string(1 << 20, 'c');
            desktop::ads::cap_texts(ad);
            ctx.ad_center.sidebar.current = std::move(ad);
        }
        if (test::take_request(*start, "endless_picture_ad"))
            ctx.ad_center.sidebar.current = hostile("image", "eeeeffff00001111", server.url("/endless.png"));
        const desktop::ads::Sidebar& s = ctx.ad_center.sidebar;
        json j{{"ad", s.current ? s.current->ad_key : ""},
               {"image_loaded", bool(s.current && ctx.ad_center.images.loaded(s.current->image_url))},
               {"bad_image_failed", ctx.ad_center.images.failed("file:///etc/hostname")},
               {"interstitial", ctx.ad_center.interstitial.has_value()},
               {"closable", bool(ctx.ad_center.interstitial &&
                                     ctx.ad_center.now() - ctx.ad_center.interstitial->opened_at >=
                                         ctx.ad_center.interstitial->countdown)},
               {"interstitial_ad", bool(ctx.ad_center.interstitial && ctx.ad_center.interstitial->ad)},
               {"critical", ctx.feed.critical_queue.size()},
               {"held", ctx.feed.items.size()},
               {"unread", ctx.ui.notifications.unread(ctx.feed.items)},
               {"popup", ctx.feed.popup_open},
               {"places", ui::host().places},
               {"requests", server.requests().size()}};
        // The bell's window while it is open, for reading only its words.
        if (const ImGuiWindow* w = ImGui::FindWindowByName("###notifications_window"); w && w->WasActive)
            j["notifications_window"] = {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
        json hide_keys = json::array();
        for (const auto& c : server.requests("/ovisto.desktop.v1.DesktopService/GetAd")) {
            const json body = json::parse(c.body, nullptr, false);
            if (body.is_object() && body.contains("hideKeys")) hide_keys = body["hideKeys"];
        }
        j["last_hide_keys"] = hide_keys;
        json paths = json::array();
        for (const auto& c : server.requests()) paths.push_back(c.path);
        j["paths"] = paths;
        return j;
    });
}
