// The papers screen in the whole shell over a loopback documents service, for the run under
// Xvfb.
//   papers_probe RESOURCES WORK LANG
// Requests the run leaves in WORK, each taken once: "sign-in", "referat", "deck", "topic"
// (types a topic into the form's request), "generate", "finish" (the service completes the
// task from then on), "new", "delete" (asks to delete the first history row). The state
// file tells the run which card is shown, what the form and the centre hold, the cache
// folder finished papers open from, and the places of the form's controls and the Open
// buttons.
#include <atomic>
#include <filesystem>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/screens/papers.hpp"
#include "core/instance/secrets.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

// Only the body and the content type are set; status and delay keep the defaults of `test::Reply`.
test::Reply json_reply(std::string body) {
    test::Reply r;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// One message of a Connect stream: a flags byte, the payload's length as four bytes, then the
// payload. With flags 2 and the payload "{}" the result is the seven bytes 02 00 00 00 02 7B 7D.
std::string envelope(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The highest byte goes first, as the protocol wants: a length of 300 is written 00 00 01 2C.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "LANG", 1);
    if (!start) return 2;
    const std::string lang = start->args[0];

    // Shared by the service's handlers and the state callback, hence atomic. Both are declared
    // before the server, so they are destroyed after it and the references its handlers hold stay
    // valid.
    std::atomic<bool> finished{false};
    std::atomic<int> downloads{0};
    test::LoopbackServer server;
    // Three different quotas: referat has some left (5 - 2 = 3), slide has the limit -1 and no
    // "remaining", and business_plan is used up.
    server.on("POST", "/ovisto.documents.v1.DocumentsService/GetUsage",
              json_reply(R"({"usage":{"referat":{"used":2,"limit":5,"remaining":3},"slide":{"used":4,"limit":-1},
                  "business_plan":{"used":5,"limit":5,"remaining":0}}})"));
    // The newest item comes first, so "delete" below picks id 41. "total" is a string because
    // protobuf's JSON writes 64-bit integers that way.
    server.on("POST", "/ovisto.documents.v1.DocumentsService/ListHistory",
              json_reply(R"({"items":[
                  {"id":"41","taskId":"t-7","documentType":"referat","title":"Suv resurslari","createdAt":"2025-03-01T10:20:30Z"},
                  {"id":"40","taskId":"t-6","documentType":"slide","title":"Quyosh tizimi","createdAt":"2025-02-11T08:00:00Z"}],
                  "pagination":{"currentPage":1,"lastPage":1,"total":"2"}})"));
    server.on("POST", "/ovisto.documents.v1.DocumentsService/Generate",
              json_reply(R"({"success":true,"taskId":"t-9"})"));
    // The answer depends on `finished` alone, not on the task asked for. The flag is never set
    // back, so a paper generated after "finish" is reported completed from its first poll.
    server.handle("POST", "/ovisto.documents.v1.DocumentsService/GetTask", [&](const test::Captured&) {
        if (finished) {
            // "dataJson" holds JSON inside a string; building the outer object with nlohmann
            // escapes the inner quotes.
            return json_reply(nlohmann::json{{"status", "completed"},
                                             {"dataJson", R"({"result":{"title":"Iqlim va qishloq xo'jaligi","slides":[1,2,3,4,5,6,7]}})"}}
                                  .dump());
        }
        return json_reply(nlohmann::json{{"status", "processing"}, {"dataJson", R"({"progress":40})"}}.dump());
    });
    // Streams the file's name, one base64 chunk and then the closing message, whose flag 2 marks
    // the end of a Connect stream; its empty object reports no error. Each call is counted, so the
    // run can tell a new download from a file opened again.
    server.handle("POST", "/ovisto.documents.v1.DocumentsService/Download", [&](const test::Captured&) {
        ++downloads;
        test::Reply r;
        r.content_type = "application/connect+json";
        r.pieces = {envelope(0, R"({"meta":{"fileName":"x.docx"}})"), envelope(0, R"({"chunk":"UEsDBA=="})"),
                    envelope(2, "{}")};
        return r;
    });
    // Accepts the deletion but changes nothing: ListHistory is a fixed reply and still lists both
    // items if asked again.
    server.on("POST", "/ovisto.documents.v1.DocumentsService/DeleteHistoryItem", json_reply("{}"));

    config::Settings settings = test::probe_settings();
    settings.ui_language = lang;
    settings.account.api_base_url = test::base_url(server);
    settings.account.timeout_secs = 10;

    screens::papers::PapersScreen* screen = nullptr;
    return test::run_probe(
        *start, settings, "papers probe",
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            ctx.secrets = MemoryStore::shared();
            auto s = std::make_unique<screens::papers::PapersScreen>();
            // The screen is made here so the probe can reach its members. The plain pointer is
            // taken before the move; the map then owns the object, and the pointer holds only
            // while that entry is not replaced.
            screen = s.get();
            application.screens[Route::Papers] = std::move(s);
            ctx.navigate(Route::Papers, {});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            using ::ovisto::papers::PaperKind;
            using ::ovisto::papers::PaperRequest;
            // The account is tested first, so the request stays in WORK until there is one. The
            // requests below are taken first and tested after: a "topic" that comes before a form
            // is open is used up without effect.
            if (ctx.account && test::take_request(*start, "sign-in")) {
                Session s;
                s.token = "probe-paper-access";
                s.refresh_token = "probe-paper-refresh";
                s.expires_at = 4'000'000'000ull;
                // The guard and the account each get the session; `signed_in` below reads the
                // account's.
                ctx.account->guard->adopt_stored(s);
                ctx.account->session = s;
            }
            // The requests are handled in the order of a real use, so "referat", "topic" and
            // "generate" left together all take effect in one call. A new form replaces the old
            // one with its topic.
            if (test::take_request(*start, "referat"))
                screen->request = PaperRequest::make(PaperKind::Referat, ctx.settings.papers, ctx.settings.ui_language);
            if (test::take_request(*start, "deck"))
                screen->request = PaperRequest::make(PaperKind::Slides, ctx.settings.papers, ctx.settings.ui_language);
            if (test::take_request(*start, "topic") && screen->request) screen->request->topic = "Iqlim o'zgarishi";
            if (test::take_request(*start, "generate") && screen->request && ctx.account && ctx.jobs)
                screen->center.generate({*ctx.account, *ctx.jobs, ctx.settings.account}, *screen->request);
            // Only the service changes here; the screen learns of it with its next GetTask.
            if (test::take_request(*start, "finish")) finished = true;
            if (test::take_request(*start, "new")) {
                screen->center.start_over();
                // Without this the card would be "form" again, as the request outlives the
                // generation.
                screen->request.reset();
            }
            if (test::take_request(*start, "delete") && screen->center.history &&
                !screen->center.history->items.empty()) {
                const auto& item = screen->center.history->items.front();
                // Sets only the pending question, shown as "confirm" in the state; nothing is
                // deleted until it is answered.
                screen->confirm_delete = screens::papers::PapersScreen::PendingDelete{item.id, item.display_title()};
            }
            const auto& c = screen->center;
            std::string card = "kinds";
            const bool signed_in = ctx.account && ctx.account->session;
            // The first match wins: a generation hides the form though its request is still set,
            // and "progress" stays the card for a completed or failed task too, so the run must
            // read "status" as well.
            if (!signed_in) card = "signed-out";
            else if (c.offline) card = "offline";
            else if (c.generation) card = "progress";
            else if (screen->request) card = "form";
            std::string status;
            if (c.generation) {
                switch (c.generation->status()) {
                    case ::ovisto::papers::TaskStatus::Pending: status = "pending"; break;
                    case ::ovisto::papers::TaskStatus::Processing: status = "processing"; break;
                    case ::ovisto::papers::TaskStatus::Completed: status = "completed"; break;
                    case ::ovisto::papers::TaskStatus::Failed: status = "failed"; break;
                }
            }
            // In "history" -1 means no list yet and 0 an empty one; "pages" is -1 without a form.
            // "downloads" counts the calls the service got, "downloading" tells whether one still
            // runs. "typing" is true while a text field takes the keyboard, so keys sent then
            // reach it.
            nlohmann::json j{{"route", std::string(route::key(application.current_route))},
                             {"locale", std::string(i18n::locale_code(ctx.i18n.locale))},
                             {"card", card},
                             {"status", status},
                             {"usage", c.usage.has_value()},
                             {"history", c.history ? static_cast<long>(c.history->items.size()) : -1},
                             {"confirm", screen->confirm_delete.has_value()},
                             {"downloads", downloads.load()},
                             {"downloading", c.download_job.running()},
                             {"recent", ctx.ui.recent.empty() ? std::string() : ctx.ui.recent.front().string()},
                             {"toasts", test::toast_texts(ctx)},
                             {"pages", screen->request ? static_cast<long>(screen->request->pages) : -1},
                             {"topic", screen->request ? screen->request->topic : std::string()},
                             {"typing", ImGui::GetIO().WantTextInput},
                             {"cache", ctx.paths.cache.string()},
                             {"places", ui::host().places}};
            return j;
        });
}
