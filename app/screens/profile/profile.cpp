/*
 * Draws the account page once per frame and then carries out what the user picked on it.
 * `ProfileScreen::show` collects pointers into the account centre in a `ProfileView`,
 * `profile_view` draws from that view and returns at most one `ProfileAction`, and the switch
 * behind the page applies it. Because the drawing code only reports a choice, signing out or
 * syncing starts after the view's pointers have been read for the last time. The deletion dialog
 * is handled last, so a click on the delete button brings it up in the same frame.
 */
#include "app/screens/profile/profile.hpp"

#include <algorithm>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/avatar.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/usage_bar.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::profile {

namespace {

constexpr char32_t kEnvelope = 0xE218;
constexpr char32_t kPhone = 0xE3B8;
constexpr char32_t kRetry = 0xE036;
constexpr char32_t kChart = 0xE150;
constexpr char32_t kSignOut = 0xE42A;
constexpr char32_t kTrash = 0xE4A6;
constexpr char32_t kUser = 0xE4C4;
constexpr char32_t kSignIn = 0xE428;
constexpr ui::Rgba kDanger = ui::rgb(220, 38, 38);
constexpr float kAvatarSize = 76.0f;
constexpr float kNameBox = 180.0f;

// The visible gap is larger than `points`, since ImGui adds the style's vertical item spacing
// after the dummy.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Looked up on each call rather than kept as a constant, so a switch between dark and light shows
// in the next frame.
ui::Rgba accent() { return theme::current().dark ? ui::rgb(96, 156, 250) : ui::rgb(37, 99, 235); }

// A card as wide as the region: inner margin 18, radius 10, the window fill and the border.
class ProfileCard {
public:
    ProfileCard() : card_(18.0f, 10.0f, theme::current().window_fill, theme::current().border) {
        // An item of zero height gives the card its width without using a line for content. The
        // floor of 1 keeps the width positive when the region has no room left.
        ImGui::Dummy(ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 0.0f));
    }

private:
    ui::Card card_;
};

void weak_line(std::string_view text) { ui::text_colored(text, theme::current().weak_text); }

void small_weak(std::string_view text) {
    theme::StyleScope small(theme::TextStyle::Small);
    ui::text_colored(text, theme::current().weak_text);
}

// Trimming the joined text covers missing parts: "" and "Lee" give " Lee" and then "Lee", and two
// empty parts give an empty string, which `header_text` relies on for its fallback.
std::string joined(std::string_view a, std::string_view b) {
    std::string s(a);
    s += ' ';
    s += b;
    return std::string(trim(s));
}

void placeholder_card() {
    ProfileCard card;
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 fill = ui::to_u32(theme::current().faint_bg);
    // Widths are shares of the card's inner width: at 400 points the bars are 200, 320 and 140
    // wide.
    const struct {
        float share, height;
    } bars[] = {{0.5f, 18.0f}, {0.8f, 14.0f}, {0.35f, 14.0f}};
    for (const auto& b : bars) {
        // The position is read before the dummy, which moves the cursor on. The dummy is needed
        // because drawing through the draw list reserves no layout space.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(w * b.share, b.height));
        draw->AddRectFilled(at, ImVec2(at.x + w * b.share, at.y + b.height), fill, 8.0f);
    }
}

}  // namespace

// Each field falls back on its own, so a profile with an email but no phone shows its email beside
// the session's phone. The role is taken from the session even when there is a profile. `profile`
// may be null.
HeaderText header_text(const Session& session, const Profile* profile) {
    HeaderText out;
    if (profile) out.name = joined(profile->details.user.name, profile->details.user.surname);
    // Reached without a profile and also with one whose name and surname are both blank.
    if (out.name.empty()) out.name = session.display_name();
    out.email = profile && !profile->details.user.email.empty() ? profile->details.user.email : session.email;
    out.phone = profile && !profile->details.user.phone.empty() ? profile->details.user.phone : session.phone;
    out.role = session.role;
    return out;
}

std::string usage_title(const I18n& i18n, const std::string& key) {
    if (key == "slide") return std::string(i18n.t("account.usage_slide"));
    if (key == "referat") return std::string(i18n.t("account.usage_referat"));
    if (key == "dissertation") return std::string(i18n.t("account.usage_dissertation"));
    if (key == "business_plan") return std::string(i18n.t("account.usage_business_plan"));
    return key;
}

// Sizes the bar from what the text beside it leaves over. The 24 points are the 12-point gap
// before the text and 12 more behind it. With 400 available and a text of 60 the bar is 316 wide;
// with 80 available the result would be -4, so the minimum of 12 applies.
UsageBarSpec usage_bar_spec(const UsageInfo& usage, float available, float text_width) {
    UsageBarSpec spec;
    spec.width = std::max(available - text_width - 24.0f, 12.0f);
    // A negative limit has no meaningful share: the bar keeps its width but stays empty and is not
    // red.
    if (usage.limit < 0) return spec;
    spec.share = usage.fraction();
    // Exactly 1.0 already counts as danger; 0.99 still gets the accent colour.
    spec.danger = spec.share >= 1.0f;
    return spec;
}

// Draws one frame and changes nothing outside ImGui; the caller must act on the result. A null
// `view.session` selects the signed-out card, where `waiting` is the only other field that
// matters.
std::optional<ProfileAction> profile_view(const I18n& t, const ProfileView& view, const std::string* error_text) {
    std::optional<ProfileAction> action;
    const theme::Palette& p = theme::current();

    if (!view.session) {
        // The signed-out card, centred.
        space(24.0f);
        ProfileCard card;
        const float w = ImGui::GetContentRegionAvail().x;
        // Width and left edge are taken once, before any content, because `centred` sets an
        // absolute x for each line.
        const float x0 = ImGui::GetCursorPosX();
        // In a card 400 wide, an item of 100 starts 150 from the left edge. One wider than the
        // card starts at the edge instead of sliding out to the left.
        auto centred = [&](float width) { ImGui::SetCursorPosX(x0 + std::max(0.0f, (w - width) * 0.5f)); };
        {
            // The icon at 62.4 points, scaled from the nearest baked size.
            constexpr float kIconSize = 62.4f;
            ImFont* font = ui::font(ui::Family::Proportional, kIconSize);
            const std::string icon = ui::utf8(kUser);
            // Measured at the same explicit size as it is drawn below; the font's own baked size
            // may differ and would put the icon off centre.
            const ImVec2 extent = font->CalcTextSizeA(kIconSize, FLT_MAX, 0.0f, icon.c_str());
            centred(extent.x);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(extent);
            ImGui::GetWindowDrawList()->AddText(font, kIconSize, at, ui::to_u32(accent()), icon.c_str());
        }
        {
            ui::FontScope strong(ui::Family::Strong, 20.0f);
            const std::string title(t.t("account.signed_out_title"));
            // Must be measured inside the font scope, or the width would belong to the normal font
            // and the title would sit off centre.
            centred(ImGui::CalcTextSize(title.c_str()).x);
            ui::text(title);
        }
        const std::string hint(t.t("account.signed_out_hint"));
        centred(ImGui::CalcTextSize(hint.c_str()).x);
        weak_line(hint);
        space(12.0f);
        if (view.waiting) {
            // A browser glyph, not a spinner: the wait lasts minutes, and an animation would
            // draw the window all that time.
            const std::string waiting(t.t("account.waiting_hint")), glyph = ui::utf8(0xE0F4);
            // Glyph and text are centred as one unit, so the sum includes the item spacing that
            // `SameLine` puts between them.
            centred(ImGui::CalcTextSize(waiting.c_str()).x + ImGui::CalcTextSize(glyph.c_str()).x +
                    ImGui::GetStyle().ItemSpacing.x);
            ui::text_colored(glyph, accent());
            ImGui::SameLine();
            ui::text(waiting);
            const std::string cancel(t.t("account.cancel_login"));
            // A button is as wide as its caption plus the frame padding on both sides. The bare
            // caption is measured, not the labelled string that also carries the id.
            centred(ImGui::CalcTextSize(cancel.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
            if (ImGui::Button(ui::label_id(cancel, "profile_cancel_login").c_str())) action = ProfileAction::CancelLogin;
        } else {
            const std::string caption = ui::icon_caption(kSignIn, t.t("account.sign_in"));
            centred(ImGui::CalcTextSize(caption.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
            if (ui::primary_button(caption, "profile_sign_in")) action = ProfileAction::SignIn;
        }
        return action;
    }

    const HeaderText head = header_text(*view.session, view.profile);
    {
        // The header card.
        ProfileCard card;
        (void)widgets::avatar::avatar(view.avatar, head.name, view.session->user_id, kAvatarSize);
        ImGui::SameLine(0.0f, 12.0f);
        // The group keeps the lines stacked to the right of the avatar; without it the second line
        // would return to the card's left edge.
        ImGui::BeginGroup();
        {
            ui::FontScope strong(ui::Family::Strong, 24.0f);
            ui::text(head.name);
        }
        if (!head.email.empty()) weak_line(ui::icon_caption(kEnvelope, head.email));
        if (!head.phone.empty()) weak_line(ui::icon_caption(kPhone, head.phone));
        if (!head.role.empty()) small_weak(t.tf("account.role", {{"role", head.role}}));
        ImGui::EndGroup();
    }
    space(12.0f);

    if (view.error) {
        ProfileCard card;
        ui::text_colored(t.t("account.load_failed"), kDanger);
        if (error_text) small_weak(*error_text);
        if (ImGui::Button(ui::label_id(ui::icon_caption(kRetry, t.t("common.retry")), "profile_retry").c_str()))
            action = ProfileAction::Retry;
    }
    // Tested again here so that the gap falls after the card's scope has ended, and thus below the
    // card rather than inside it.
    if (view.error) space(12.0f);

    // A profile takes precedence over `loading`, so a repeated sync leaves the known usage on
    // screen instead of flashing placeholders. A profile with no usage entries gets no card.
    if (view.profile) {
        if (!view.profile->usage.usage.empty()) {
            ProfileCard card;
            widgets::card_title(ui::utf8(kChart), t.t("account.usage"));
            for (const auto& [key, usage] : view.profile->usage.usage) {
                ImGui::PushID(key.c_str());
                // The row is placed by absolute coordinates, so its origin and free width are
                // noted before the first item moves the cursor.
                const float row_h = ImGui::GetFrameHeight();
                const float y = ImGui::GetCursorPosY();
                const float x = ImGui::GetCursorPosX();
                const float avail = ImGui::GetContentRegionAvail().x;
                const std::string title = usage_title(t, key);
                // Centres the title in a row of 34 points: a line height of 18 starts 8 points
                // down.
                ImGui::SetCursorPosY(y + std::max(0.0f, (34.0f - ImGui::GetTextLineHeight()) * 0.5f));
                ui::text(title);
                const std::string text = widgets::usage_text(t, usage);
                ImFont* small = ui::font(ui::Family::Proportional, 12.5f);
                // The text's width is needed before the bar is drawn, as the bar takes what the
                // text leaves.
                const float tw = small->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, text.c_str()).x;
                // With 600 points free and a text of 80, the bar gets 600 - 180 - 80 - 24 = 316.
                // The text then starts at 180 + 316 + 12 = 508 and ends at 588, 12 short of the
                // edge.
                const UsageBarSpec spec = usage_bar_spec(usage, avail - kNameBox, tw);
                ImGui::SetCursorPos(ImVec2(x + kNameBox, y + (34.0f - widgets::kUsageBarHeight) * 0.5f));
                widgets::usage_bar(spec.danger ? kDanger : accent(), spec.width, spec.share);
                ImGui::SetCursorPos(ImVec2(x + kNameBox + spec.width + 12.0f,
                                           y + std::max(0.0f, (34.0f - small->FontSize) * 0.5f)));
                small_weak(text);
                // Sets the next row from this row's origin, whatever height its items took.
                ImGui::SetCursorPos(ImVec2(x, y + std::max(34.0f, row_h)));
                // Moving the cursor alone does not extend the content ImGui measures; this empty
                // item makes the row's full height count.
                ImGui::Dummy(ImVec2(0, 0));
                ImGui::PopID();
            }
        }
    } else if (view.loading) {
        placeholder_card();
        space(12.0f);
        placeholder_card();
        space(12.0f);
    }

    space(24.0f);
    // Colours the captions of both buttons below; the pop after them must stay paired with this
    // push.
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(kDanger));
    if (ImGui::Button(ui::label_id(ui::icon_caption(kSignOut, t.t("account.sign_out")), "profile_sign_out").c_str()))
        action = ProfileAction::SignOut;
    ImGui::SameLine();
    if (ImGui::Button(ui::label_id(ui::icon_caption(kTrash, t.t("deletion.open")), "profile_delete").c_str()))
        action = ProfileAction::OpenDeletion;
    ImGui::PopStyleColor();
    (void)p;
    return action;
}

// Replaces a deletion dialog that is already open with a fresh one. It is drawn by the next
// `show`.
void ProfileScreen::apply_intent(Intent intent) {
    if (intent.kind == Intent::Kind::Profile) deletion.emplace();
}

// Without an account centre the view keeps its defaults, which draws the signed-out card.
void ProfileScreen::show(AppCtx& ctx) {
    ProfileView view;
    std::optional<std::string> error_text;
    if (ctx.account) {
        account::AccountCenter& c = *ctx.account;
        if (ui::Textures* textures = ui::host().textures) view.avatar = c.avatar_texture(*textures);
        view.session = c.session ? &*c.session : nullptr;
        view.profile = c.profile ? &*c.profile : nullptr;
        view.error = c.sync_error ? &*c.sync_error : nullptr;
        // Held in a local of this function so that the pointer handed to `profile_view` stays
        // valid while the page is drawn.
        if (c.sync_error) error_text = ctx.error_text(*c.sync_error);
        view.loading = c.syncing.has_value();
        view.waiting = c.login.has_value();
    }
    const std::optional<ProfileAction> action = widgets::page("profile_page", [&] {
        space(24.0f);
        auto a = profile_view(ctx.i18n, view, error_text ? &*error_text : nullptr);
        space(24.0f);
        return a;
    });
    if (action) {
        switch (*action) {
            case ProfileAction::SignIn:
                ctx.login_dialog.show();
                break;
            case ProfileAction::CancelLogin:
                ctx.cancel_sign_in();
                break;
            case ProfileAction::SignOut:
                ctx.sign_out();
                break;
            case ProfileAction::Retry:
                // Does nothing without a job runner, because the sync runs as a job.
                if (ctx.account && ctx.jobs) ctx.account->sync(*ctx.jobs, ctx.settings.account);
                break;
            case ProfileAction::OpenDeletion:
                deletion.emplace();
                break;
        }
    }
    if (deletion) {
        // Under the login window (signing in again) the modal steps aside: two modals at the
        // root would take turns closing each other. Its request is still collected.
        const std::optional<widgets::account_deletion::DeletionAction> d =
            ctx.login_dialog.open ? deletion->collect(ctx) : deletion->show(ctx);
        using D = widgets::account_deletion::DeletionAction;
        // An empty result equals none of the values, so in a frame without a decision the dialog
        // simply stays.
        if (d == D::Close) {
            deletion.reset();
        } else if (d == D::SignIn) {
            // The dialog is kept here, unlike in the other two branches, so the deletion can go on
            // after the user has signed in again.
            ctx.login_dialog.show();
        } else if (d == D::Finish) {
            deletion.reset();
            ctx.finish_account_deletion();
        }
    }
}

}  // namespace ovisto::desktop::screens::profile
