// The AI assistant card: provider choice, its address and model, and the API key kept in the
// secret store. The key is read, written and removed only in jobs; it never reaches a
// toast, the log or a file of ours.
#include <imgui.h>

#include "app/screens/settings/settings.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/form.hpp"
#include "core/ai/ai.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::settings {
namespace {

constexpr char32_t kKey = 0xE2D6;
constexpr char32_t kWarning = 0xE4E0;
constexpr ui::Rgba kStoredColour = ui::rgb(0x16, 0xA3, 0x4A);
constexpr float kKeyFieldWidth = 320.0f;

// A store the context has not been given (tests, a failed start) fails every key job.
CoreError no_store() { return CoreError::config("keychain: no secret store"); }

}  // namespace

// --- key storage

Result<bool> key_present(const SecretStore& store, std::string_view provider) {
    // The name is parsed and turned back into the kind's own name, and storing and removing do the
    // same, so all three address the same entry. An unknown provider fails here, before the store
    // is touched. The key that is read is tested for presence and then dropped.
    auto kind = ai::parse(provider);
    if (!kind) return Unexpected(std::move(kind).error());
    auto value = store.get(ai::name(*kind));
    if (!value) return Unexpected(std::move(value).error());
    return value->has_value();
}

Result<bool> store_key(SecretStore& store, std::string_view provider, std::string_view key) {
    auto kind = ai::parse(provider);
    if (!kind) return Unexpected(std::move(kind).error());
    // A key pasted as " abc " is stored as "abc". A blank key is not rejected here; the Save key
    // button stays disabled for one.
    if (Status set = store.set(ai::name(*kind), trim(key)); !set) return Unexpected(std::move(set).error());
    return true;
}

Result<bool> remove_key(SecretStore& store, std::string_view provider) {
    auto kind = ai::parse(provider);
    if (!kind) return Unexpected(std::move(kind).error());
    if (Status gone = store.remove(ai::name(*kind)); !gone) return Unexpected(std::move(gone).error());
    // The value answers the same question as key_present, whether a key is stored now, so a save,
    // a removal and a check can all use the same handle type.
    return false;
}

bool key_stored(const std::optional<JobHandle<bool>>& check) {
    // The order matters, as each test guards the next: a handle exists, it has completed, it left
    // a result, the result is not an error, and finally the answer itself is true.
    return check && check->completed && check->result && check->result->has_value() && **check->result;
}

// Uses the same trimming as store_key, so a key of nothing but spaces does not enable the button.
bool key_savable(std::string_view input) { return !trim(input).empty(); }

// --- the jobs

void SettingsScreen::check_key(AppCtx& ctx) {
    key_check.reset();  // an earlier check's answer is never shown
    if (!ctx.jobs) return;
    // The provider is copied into the job, so a later switch does not change which entry this
    // check reads. The switch starts a check of its own.
    key_check.emplace(ctx.jobs->spawn(
        [store = ctx.secrets, provider = ctx.settings.ai.provider](JobContext&) -> Result<bool> {
            if (!store) return Unexpected(no_store());
            return key_present(*store, provider);
        }));
}

void SettingsScreen::save_key(AppCtx& ctx) {
    std::string key = std::move(key_input);
    // A string that has been moved from holds an unspecified value, so it is cleared explicitly to
    // leave the field empty.
    key_input.clear();
    // The next key typed starts out masked again.
    key_reveal = false;
    if (!ctx.jobs) return;
    // The provider is fixed at the moment of the press, so switching providers while the job runs
    // cannot put the key under another entry.
    key_job.emplace(ctx.jobs->spawn([store = ctx.secrets, provider = ctx.settings.ai.provider,
                                     key = std::move(key)](JobContext&) -> Result<bool> {
        if (!store) return Unexpected(no_store());
        return store_key(*store, provider, key);
    }));
}

void SettingsScreen::remove_key(AppCtx& ctx) {
    if (!ctx.jobs) return;
    key_job.emplace(
        ctx.jobs->spawn([store = ctx.secrets, provider = ctx.settings.ai.provider](JobContext&) -> Result<bool> {
            if (!store) return Unexpected(no_store());
            // The qualification is needed: inside the member function the plain name finds the
            // member remove_key, which hides the free function.
            return settings::remove_key(*store, provider);
        }));
}

// --- the card

void SettingsScreen::api_key_row(AppCtx& ctx, bool stored) {
    // The form field takes its region's width: a child of 320 points holds it.
    const float height = widgets::form::kFieldHeight;
    // With no padding the field can fill the whole child. ImGui reads the window padding when the
    // child begins, so the style is popped right after that.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool open = ImGui::BeginChild("api-key-field", ImVec2(kKeyFieldWidth, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    if (open)
        widgets::form::text_field("api-key", {std::nullopt, key_input, ctx.i18n.t("settings.api_key_hint"),
                                              &key_reveal, true});
    // ImGui requires EndChild after every BeginChild, also when BeginChild returned false and the
    // field was skipped.
    ImGui::EndChild();
    ImGui::SameLine();
    // Moves down by half the height difference to centre the buttons on the field: for a field 40
    // high and a button 24 high that is 8.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (height - ImGui::GetFrameHeight()) * 0.5f);
    ImGui::BeginDisabled(!key_savable(key_input));
    const bool save = ImGui::Button(ui::label_id(ctx.i18n.t("settings.save_key"), "save-key").c_str());
    ImGui::EndDisabled();
    // Runs after EndDisabled because saving empties the input on which the disabled state was
    // based; the begin and end calls are already paired by then.
    if (save) save_key(ctx);
    if (stored) {
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(ctx.i18n.t("settings.remove_key"), "remove-key").c_str())) remove_key(ctx);
    }
}

void SettingsScreen::ai(AppCtx& ctx) {
    card(ctx.i18n.t("settings.ai"), [&] {
        config::AiSettings& ai = ctx.settings.ai;
        // A copy of the provider from before the radio buttons, so that picking the one already
        // selected does not count as a change.
        const std::string before = ai.provider;
        static constexpr std::pair<std::string_view, std::string_view> kProviders[] = {
            {"local", "ai.provider_local"},
            {"anthropic", "ai.provider_anthropic"},
            {"openai_compatible", "ai.provider_openai"},
        };
        for (const auto& [value, key] : kProviders) {
            if (ui::radio_button(ui::label_id(ctx.i18n.t(key), "provider-" + std::string(value)).c_str(),
                                 ai.provider == value))
                ai.provider = std::string(value);
        }
        if (ai.provider != before) {
            // A key typed for one provider must not be saved under another, so the field is
            // emptied on a switch, and the presence check starts over for the new provider.
            key_input.clear();
            check_key(ctx);
        }
        ImGui::Dummy(ImVec2(0, 6.0f));
        // The local provider has no key row. Leaving here also means that key jobs are not polled
        // while it is selected; a finished one is picked up when another provider is chosen.
        if (ai.provider == "local") {
            widgets::hint(ctx.i18n.t("ai.local_note"));
            labeled_text(ctx.i18n.t("settings.local_url"), "local-url", ai.local_base_url);
            labeled_text(ctx.i18n.t("settings.model"), "local-model", ai.local_model);
            return;
        }
        address_field(ctx, ctx.i18n.t("settings.base_url"), "ai-url", ai.base_url);
        labeled_text(ctx.i18n.t("settings.model"), "ai-model", ai.model);
        widgets::plain_label(ctx.i18n.t("settings.api_key"));
        // Polled before key_stored looks at the handle further down, so an answer that has arrived
        // shows in this frame.
        if (key_check) key_check->poll();
        if (key_job) {
            key_job->poll();
            if (key_job->completed) {
                // The result is taken out before the handle is dropped. A job that ended without
                // any result gives no message.
                auto outcome = key_job->take_result();
                key_job.reset();
                if (outcome && *outcome) {
                    ctx.notify(Toast::Kind::Success, "settings.key_updated");
                } else if (outcome) {
                    ctx.report(outcome->error());
                }
                // Whatever the outcome, the store is asked again, so the row shows what the store
                // holds rather than what the job reported. Until that check has finished the key
                // shows as missing and the remove button is hidden.
                check_key(ctx);
            }
        }
        const bool stored = key_stored(key_check);
        api_key_row(ctx, stored);
        if (stored) {
            ui::text_colored(ui::icon_caption(kKey, ctx.i18n.t("settings.key_stored")), kStoredColour);
        } else {
            ui::text_weak(ui::icon_caption(kWarning, ctx.i18n.t("settings.key_missing")));
        }
    });
}

}  // namespace ovisto::desktop::screens::settings
