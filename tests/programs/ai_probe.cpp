// The AI screens for the run under Xvfb: the document generator and the ask screen over a
// loopback OpenAI-compatible provider whose key sits in the memory store, and a probe host
// that shows the writing-assistant panel over a loopback assistant service. The run moves
// between them with request files in the work folder ("ask", "panel", "select", "generate";
// "silent" asks the open document a question the provider takes and never answers, "cancel"
// cancels the pending answer); the state file tells it what each shows.
//   ai_probe RESOURCES WORK LANG
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/screens/ai/ai_screen.hpp"
#include "app/screens/ask/ask_screen.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/assist_panel.hpp"
#include "app/widgets/task_card.hpp"
#include "core/ai/templates.hpp"
#include "core/instance/secrets.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

// A key the run greps for in every log and file afterwards.
constexpr std::string_view kKey = "sk-probe-7f3a9c1e5b2d4068";
constexpr std::string_view kLetter = "Generated letter for the probe.\n\nDear colleagues, the meeting moves to Friday.";
constexpr std::string_view kAnswer = "The answer is in clause three.";
constexpr std::string_view kSilentQuestion = "Is anyone there?";
constexpr std::string_view kSelection = "Bu gap qayta yozilsin.";

std::string envelope(std::string_view payload) {
    std::string out(1, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

class PanelHost final : public screens::Screen {
public:
    void show(AppCtx& ctx) override {
        if (ctx.account && !ctx.account->session) {
            Session s;
            s.token = "probe-access";
            s.refresh_token = "probe-refresh";
            s.expires_at = 4'000'000'000ull;
            ctx.account->guard->adopt_stored(s);
            ctx.account->session = s;
        }
        ImGui::BeginChild("assist-side", ImVec2(440, 0), true);
        if (auto apply = panel.show(ctx, kSelection)) replaced = apply->text;
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("document", ImVec2(0, 0), true);
        ImGui::TextUnformatted(replaced.empty() ? kSelection.data() : replaced.c_str());
        ImGui::EndChild();
        const std::string now = panel.preview_text();
        if (!now.empty()) previews.insert(now.size());
    }
    widgets::assist_panel::AssistPanel panel{assist::EditorKind::Word};
    std::string replaced;
    std::set<std::size_t> previews;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "LANG", 1);
    if (!start) return 2;
    const std::string lang = start->args[0];

    // A text of 70,000 characters, many of them two bytes long; the provider must receive
    // exactly its first 60,000 between the document tags.
    std::string doc;
    for (int i = 0; ::ovisto::assist::char_count(doc) < 70000; ++i) doc += "Bob " + std::to_string(i) + ": shartnoma ж.\n";
    doc = ::ovisto::ai::truncate_chars(doc, 70000u);
    const fs::path long_txt = start->work / "long.txt";
    std::ofstream(long_txt, std::ios::binary) << doc;
    const std::string expected = ::ovisto::ai::truncate_chars(doc, 60000u);

    std::atomic<int> asked{0}, sent_ok{0}, keyed{0};
    test::LoopbackServer provider;
    provider.handle("POST", "/chat/completions", [&](const test::Captured& c) {
        if (c.header("Authorization") == "Bearer " + std::string(kKey)) ++keyed;
        const auto body = nlohmann::json::parse(c.body, nullptr, false);
        std::string user = body.is_discarded() ? std::string() : body["messages"].back()["content"].get<std::string>();
        test::Reply r;
        if (user.find(kSilentQuestion) != std::string::npos) {
            // Taken and never answered (the server cuts the wait when it stops).
            r.delay = std::chrono::hours(1);
            return r;
        }
        std::string reply(kLetter);
        if (auto open = user.find("<document>\n"); open != std::string::npos) {
            ++asked;
            const auto close = user.find("\n</document>");
            if (close != std::string::npos && user.substr(open + 11, close - open - 11) == expected) ++sent_ok;
            reply = kAnswer;
        }
        r.content_type = "application/json";
        r.body = nlohmann::json{{"choices", {{{"message", {{"content", reply}}}}}}}.dump();
        return r;
    });

    test::LoopbackServer assistant;
    test::Reply status;
    status.content_type = "application/json";
    status.body = R"({"usage":{"used":2,"limit":20,"remaining":18},"operations":["OPERATION_REWRITE","OPERATION_PROMPT"]})";
    assistant.on("POST", "/ovisto.assist.v1.AssistService/GetStatus", status);
    test::Reply write;
    write.content_type = "application/connect+json";
    for (const char* piece : {"Yangi ", "matn ", "asta ", "sekin ", "yozildi."})
        write.pieces.push_back(envelope(nlohmann::json{{"delta", {{"text", piece}}}}.dump()));
    write.pieces.back() += envelope(R"({"done":{"finishReason":"stop","usage":{"limit":20,"remaining":17}}})");
    write.piece_delay = std::chrono::milliseconds(1500);
    assistant.on("POST", "/ovisto.assist.v1.AssistService/Write", write);

    config::Settings settings = test::probe_settings();
    settings.ui_language = lang;
    settings.ai.provider = "openai_compatible";
    settings.ai.base_url = test::base_url(provider);
    settings.account.api_base_url = test::base_url(assistant);

    screens::ai::AiScreen* ai = nullptr;
    screens::ask::AskScreen* ask = nullptr;
    PanelHost* host = nullptr;
    std::string shown = "ai";
    bool silent_pending = false;
    // From the cancel to the end of the answer's job, in milliseconds (-1 before).
    std::optional<std::chrono::steady_clock::time_point> cancelled_at;
    long cancel_ms = -1;
    return test::run_probe(
        *start, settings, "ai probe",
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            ctx.secrets = MemoryStore::shared();
            (void)ctx.secrets->set("openai_compatible", kKey);
            auto a = std::make_unique<screens::ai::AiScreen>();
            ai = a.get();
            application.screens[Route::Ai] = std::move(a);
            auto q = std::make_unique<screens::ask::AskScreen>();
            ask = q.get();
            application.screens[Route::Ask] = std::move(q);
            auto h = std::make_unique<PanelHost>();
            host = h.get();
            application.screens[Route::Viewer] = std::move(h);
            ctx.navigate(Route::Ai, {});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            if (test::take_request(*start, "ask")) {
                shown = "ask";
                ctx.navigate(Route::Ask, {long_txt});
            }
            if (test::take_request(*start, "panel")) {
                shown = "panel";
                ctx.navigate(Route::Viewer, {});
            }
            if (test::take_request(*start, "silent")) silent_pending = true;
            if (silent_pending && ask->load_job && ask->load_job->result && ask->load_job->result->has_value()) {
                ask->question = std::string(kSilentQuestion);
                silent_pending = !ask->send(ctx);
            }
            if (test::take_request(*start, "cancel") && !ask->exchanges.empty()) {
                cancelled_at = std::chrono::steady_clock::now();
                ask->exchanges.back().job.cancel();
            }
            if (cancelled_at && cancel_ms < 0 && !ask->exchanges.empty()) {
                auto& job = ask->exchanges.back().job;
                job.poll();
                if (job.completed)
                    cancel_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - *cancelled_at)
                                                      .count());
            }
            if (test::take_request(*start, "select") && ai->loaded()) {
                ai->selected = 0;
                ai->values = screens::ai::initial_values(ai->loaded()->front().fields);
                ai->step = 1;
            }
            if (test::take_request(*start, "generate") && ai->loaded() && ai->selected)
                ai->start_generate(ctx, ai->loaded()->at(*ai->selected));
            nlohmann::json j;
            j["shown"] = shown;
            j["step"] = ai->step;
            j["templates"] = ai->loaded() ? ai->loaded()->size() : 0;
            j["selected"] = ai->selected ? static_cast<long>(*ai->selected) : -1;
            j["columns"] = widgets::task_card::columns(ai->grid_width, 300.0f, 3).count;
            j["grid_width"] = ai->grid_width;
            j["result_filled"] = ai->result_filled;
            j["result_text"] = ai->result_text;
            j["letter"] = std::string(kLetter);
            j["recent"] = ctx.ui.recent.empty() ? std::string() : ctx.ui.recent.front().string();
            j["ask_loaded"] = ask->load_job && ask->load_job->result && ask->load_job->result->has_value();
            j["asked"] = asked.load();
            j["sent_ok"] = sent_ok.load();
            j["keyed"] = keyed.load();
            j["answered"] = !ask->exchanges.empty() && ask->exchanges.back().job.completed &&
                            ask->exchanges.back().job.result && ask->exchanges.back().job.result->has_value();
            j["waiting"] = !ask->exchanges.empty() && !ask->exchanges.back().job.completed;
            j["cancel_ms"] = cancel_ms;
            j["panel_ready"] = host->panel.status.has_value();
            j["writing"] = host->panel.write_task.running();
            j["previews"] = host->previews.size();
            j["panel_result"] = host->panel.result.has_value();
            j["replaced"] = host->replaced;
            j["toasts"] = test::toast_texts(ctx);
            return j;
        });
}
