// The modal in which a signed-in user deletes the account: what goes and what stays, a
// confirmation box, the password (not needed right after a sign-in) and the request as an
// authorized job. It tells its owner to close it, to open the login dialog, or that the
// account is gone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/centres/account.hpp"
#include "core/net/auth.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::widgets::account_deletion {

using ::ovisto::DeletionOutcome;

inline constexpr float kContentWidth = 520.0f;

enum class DeletionAction : std::uint8_t { Close, SignIn, Finish };

// The catalogue key of an outcome's message; empty for the outcomes that end the dialog.
std::string_view outcome_key(DeletionOutcome outcome);

class AccountDeletion {
public:
    account::AccountTask<DeletionOutcome> task;
    std::string password;
    std::optional<std::string> error;
    bool confirm = false;
    bool reveal = false;
    std::optional<DeletionOutcome> outcome;

    AccountDeletion() = default;
    AccountDeletion(AccountDeletion&&) = default;
    AccountDeletion& operator=(AccountDeletion&&) = default;
    ~AccountDeletion();

    bool busy() const { return task.running(); }
    // Collects the request, draws the modal and returns what the owner must do.
    std::optional<DeletionAction> show(AppCtx& ctx);
    // Sends the request (nothing when signed out, or while one runs).
    void start(AppCtx& ctx);
    // What one frame's collection does; returns Finish for the outcomes that end the dialog.
    std::optional<DeletionAction> collect(AppCtx& ctx);

    static void list(const I18n& i18n, std::string_view title, std::span<const std::string_view> items);
};

}  // namespace ovisto::desktop::widgets::account_deletion
