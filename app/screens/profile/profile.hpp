// The account screen: a sign-in card while signed out (or a waiting notice during a browser
// sign-in); signed in, the header card with the avatar and contact lines, an error card after
// a failed profile sync, the usage card, placeholders while the first profile loads, and the
// sign-out and delete buttons. Everything is read from the account centre each frame; the
// only state is the open deletion dialog.
#pragma once

#include <optional>

#include <imgui.h>

#include "app/screens/screen.hpp"
#include "app/widgets/account_deletion.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/account.hpp"
#include "core/net/session.hpp"

namespace ovisto::desktop {
class I18n;
}

namespace ovisto::desktop::screens::profile {

enum class ProfileAction : std::uint8_t { SignIn, CancelLogin, SignOut, Retry, OpenDeletion };

// What one frame draws from.
struct ProfileView {
    const Session* session = nullptr;
    const Profile* profile = nullptr;
    ImTextureID avatar{};
    const JobError* error = nullptr;
    bool loading = false;
    bool waiting = false;
};

// The header's texts: the profile's values where it has them, else the session's.
struct HeaderText {
    std::string name;
    std::string email;
    std::string phone;
    std::string role;
    bool operator==(const HeaderText&) const = default;
};
HeaderText header_text(const Session& session, const Profile* profile);

// The row title of a usage key: the catalogue's text for the four known keys, else the key.
std::string usage_title(const I18n& i18n, const std::string& key);
// The bar of one usage row: width, share and whether it is red.
struct UsageBarSpec {
    float width = 0;
    float share = 0;
    bool danger = false;
};
UsageBarSpec usage_bar_spec(const UsageInfo& usage, float available, float text_width);

// The page's content; the user's choice of this frame.
std::optional<ProfileAction> profile_view(const I18n& i18n, const ProfileView& view, const std::string* error_text);

class ProfileScreen : public Screen {
public:
    std::optional<widgets::account_deletion::AccountDeletion> deletion;

    void show(AppCtx& ctx) override;
    void apply_intent(Intent intent) override;
};

}  // namespace ovisto::desktop::screens::profile
