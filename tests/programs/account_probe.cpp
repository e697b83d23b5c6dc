// The whole shell with the account screens over a loopback account server, for the run
// under Xvfb.
//   account_probe RESOURCES WORK LANGUAGE RESEND_SECS LOGO_PNG
// The server signs in "ada@example.org" with the password " pa ss " (spaces included), sends
// and takes the code "424242", serves the avatar, and answers the usage with limits -1, 0
// and 5 of 5. "WORK/state.json" follows the dialog, the centre and the profile screen; the
// typed secrets never reach it, only whether the server got them as typed. Requests the run
// leaves in WORK, each taken once: "open-login", "mode-code", "mode-password", "mode-signup",
// "sign-out", "profile", "delete" (the account menu's deletion entry), "refocus" (the keyboard
// to the dialog's first field), "submit" (what the
// dialog's main button sends), "fill-login" and "fill-signup" (the right password, and a
// sign-up of an address the server says is taken), "browser" (the browser sign-in),
// "login-503", "login-invalid", "login-stall" (4 s, then the answer) and "login-normal" for
// the server's next sign-in answers, "server-down" and "server-up" (the service's address),
// "timeout-2" and "timeout-10", "details-fail", "details-stall" (3 s) and "details-normal"
// for the profile's details.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/screens/profile/profile.hpp"
#include "app/widgets/login_dialog.hpp"
#include "core/instance/secrets.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = " pa ss ";
constexpr const char* kCode = "424242";

test::Reply json(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

const std::string kExchange =
    R"({"data":{"token":"probe-access","refreshToken":"probe-refresh","userId":"3","name":"Ada","surname":"Lovelace","email":"ada@example.org","role":"user"}})";

// What the server answers next.
enum class Answer : int { Normal, Unavailable, Invalid, Stall, Fail };

struct Seen {
    std::atomic<Answer> login{Answer::Normal};
    std::atomic<Answer> details{Answer::Normal};
    std::atomic<int> stalls_done{0};
    std::mutex mutex;
    std::string login_email;
    bool password_as_typed = false;
    std::string code_email;
};

void serve(test::LoopbackServer& server, Seen& seen, const std::string& logo) {
    const auto unauth = json(401, R"({"code":"unauthenticated","message":"wrong email or password"})");
    server.handle("POST", "/ovisto.auth.v1.AuthService/Login", [&seen, unauth](const test::Captured& c) {
        const auto body = nlohmann::json::parse(c.body, nullptr, false);
        switch (seen.login.load()) {
            case Answer::Unavailable:
                return json(503, R"({"code":"unavailable","message":"try later"})");
            case Answer::Invalid:
                return json(400, R"({"code":"invalid_argument","message":"bad request"})");
            case Answer::Stall:
                std::this_thread::sleep_for(std::chrono::seconds(4));
                ++seen.stalls_done;
                break;
            default:
                break;
        }
        std::lock_guard lock(seen.mutex);
        seen.login_email = body.value("email", "");
        seen.password_as_typed = body.value("password", "") == kPassword;
        if (seen.login_email == kEmail && seen.password_as_typed) return json(200, kExchange);
        return unauth;
    });
    server.handle("POST", "/ovisto.auth.v1.AuthService/PasswordlessSend", [&seen](const test::Captured& c) {
        const auto body = nlohmann::json::parse(c.body, nullptr, false);
        std::lock_guard lock(seen.mutex);
        seen.code_email = body.value("email", "");
        return json(200, "{}");
    });
    server.handle("POST", "/ovisto.auth.v1.AuthService/PasswordlessVerify", [unauth](const test::Captured& c) {
        const auto body = nlohmann::json::parse(c.body, nullptr, false);
        if (body.value("token", "") == kCode) return json(200, kExchange);
        return unauth;
    });
    server.on("POST", "/ovisto.auth.v1.AuthService/Signup",
              json(409, R"({"code":"already_exists","message":"taken"})"));
    server.on("POST", "/ovisto.auth.v1.AuthService/Refresh", json(200, R"({"token":"probe-access-2","refreshToken":"probe-refresh-2"})"));
    const auto details =
        json(200, R"({"user":{"id":"3","name":"Ada","surname":"Lovelace","email":"ada@example.org","phone":"+998 90 000 00 00","role":"user","avatar":")" +
                      server.url("/avatar.png") + R"("}})");
    server.handle("POST", "/ovisto.auth.v1.AuthService/GetDetails", [&seen, details](const test::Captured&) {
        switch (seen.details.load()) {
            case Answer::Fail:
                return json(500, R"({"code":"internal","message":"details are down"})");
            case Answer::Stall:
                std::this_thread::sleep_for(std::chrono::seconds(3));
                break;
            default:
                break;
        }
        return details;
    });
    server.on("POST", "/ovisto.documents.v1.DocumentsService/GetUsage",
              json(200, R"({"usage":{"slide":{"used":5,"limit":5},"referat":{"used":3,"limit":-1},"dissertation":{"used":2,"limit":0}}})"));
    test::Reply png;
    png.body = logo;
    png.content_type = "image/png";
    server.on("GET", "/avatar.png", png);
}

std::string mode_name(LoginMode m) {
    switch (m) {
        case LoginMode::Password:
            return "password";
        case LoginMode::Code:
            return "code";
        case LoginMode::Signup:
            return "signup";
    }
    return "?";
}

// A request file that names what the server answers next.
void take_answers(const test::ProbeStart& start, Seen& seen) {
    static constexpr std::pair<const char*, Answer> kLogin[] = {
        {"login-503", Answer::Unavailable}, {"login-invalid", Answer::Invalid},
        {"login-stall", Answer::Stall}, {"login-normal", Answer::Normal}};
    static constexpr std::pair<const char*, Answer> kDetails[] = {
        {"details-fail", Answer::Fail}, {"details-stall", Answer::Stall}, {"details-normal", Answer::Normal}};
    for (const auto& [name, answer] : kLogin)
        if (test::take_request(start, name)) seen.login = answer;
    for (const auto& [name, answer] : kDetails)
        if (test::take_request(start, name)) seen.details = answer;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "LANGUAGE RESEND_SECS LOGO_PNG", 3);
    if (!start) return 2;
    test::LoopbackServer server;
    Seen seen;
    serve(server, seen, test::file_bytes(start->args[2]));

    config::Settings settings = test::probe_settings();
    settings.ui_language = start->args[0];
    settings.account.api_base_url = test::base_url(server);
    settings.account.code_resend_secs = std::stoull(start->args[1]);
    settings.account.timeout_secs = 10;
    const auto resend = std::chrono::seconds(settings.account.code_resend_secs);

    return test::run_probe(
        *start, settings, "account probe",
        [&](app::OvistoApp& application) {
            application.ctx().secrets = system_store();
            application.ctx().navigate(Route::Profile, {});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            login::LoginDialog& d = ctx.login_dialog;
            if (test::take_request(*start, "open-login")) d.show();
            if (test::take_request(*start, "mode-code")) d.switch_to(LoginMode::Code);
            if (test::take_request(*start, "mode-password")) d.switch_to(LoginMode::Password);
            if (test::take_request(*start, "sign-out")) ctx.sign_out();
            if (test::take_request(*start, "profile")) ctx.navigate(Route::Profile, {});
            if (test::take_request(*start, "delete")) ctx.pending = NavRequest{{}, Intent::profile(), Route::Profile};
            if (test::take_request(*start, "mode-signup")) d.switch_to(LoginMode::Signup);
            // The keyboard back to the dialog's first field (in the code step, the code).
            if (test::take_request(*start, "refocus")) d.focus_pending = true;
            // A field that has the keyboard keeps its own copy of the text and would write it
            // back over what is filled in: the keyboard is taken away first.
            const bool fill_login = test::take_request(*start, "fill-login");
            const bool fill_signup = test::take_request(*start, "fill-signup");
            if (fill_login || fill_signup) ImGui::ClearActiveID();
            if (fill_login) {
                d.form.email = kEmail;
                d.form.password = kPassword;
            }
            if (fill_signup) {
                d.form.signup.name = "Ada";
                d.form.signup.email = "taken@example.org";
                d.form.signup.password = "secret-1";
                d.form.signup.confirm = "secret-1";
            }
            // What the server and the settings answer comes before what the run submits in the
            // same frame.
            if (test::take_request(*start, "server-down")) ctx.settings.account.api_base_url = "http://127.0.0.1:9";
            if (test::take_request(*start, "server-up")) ctx.settings.account.api_base_url = test::base_url(server);
            if (test::take_request(*start, "timeout-2")) ctx.settings.account.timeout_secs = 2;
            if (test::take_request(*start, "timeout-10")) ctx.settings.account.timeout_secs = 10;
            take_answers(*start, seen);
            if (test::take_request(*start, "submit")) ctx.apply_login({login::LoginAction::Kind::Submit, {}});
            if (test::take_request(*start, "browser")) ctx.sign_in_browser();
            nlohmann::json j{{"route", std::string(route::key(application.current_route))},
                             {"locale", std::string(i18n::locale_code(ctx.i18n.locale))},
                             {"toasts", test::toast_texts(ctx)},
                             {"open", d.open},
                             {"mode", mode_name(d.form.mode)},
                             {"code_sent", d.form.code_sent},
                             {"busy", d.busy()},
                             {"failure", d.failure ? int(d.failure->kind) : -1},
                             {"resend_offered", d.form.code_sent && !d.resend_wait(resend)},
                             {"resend_seconds", d.resend_wait(resend) ? widgets::login_dialog::countdown_seconds(*d.resend_wait(resend)) : 0},
                             {"password_empty", d.form.password.empty()},
                             {"signup_filled", d.form.signup.email == "taken@example.org"},
                             {"stalls_done", seen.stalls_done.load()},
                             {"places", ui::host().places},
                             // A field has the keyboard: typing may start.
                             {"typing", ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->ActiveId != 0}};
            {
                std::lock_guard lock(seen.mutex);
                j["login_email"] = seen.login_email;
                j["password_as_typed"] = seen.password_as_typed;
                j["code_email"] = seen.code_email;
            }
            if (auto it = application.screens.find(Route::Profile); it != application.screens.end()) {
                if (auto* screen = dynamic_cast<screens::profile::ProfileScreen*>(it->second.get()))
                    j["deletion"] = screen->deletion.has_value();
            }
            if (ctx.account) {
                j["loaded"] = !ctx.account->loading.has_value();
                j["signed_in"] = ctx.account->session.has_value();
                j["profile"] = ctx.account->profile.has_value();
                j["avatar"] = bool(ctx.account->avatar);
                j["syncing"] = ctx.account->syncing.has_value();
                j["waiting"] = ctx.account->login.has_value();
                j["sync_error"] = ctx.account->sync_error.has_value();
            }
            return j;
        });
}
