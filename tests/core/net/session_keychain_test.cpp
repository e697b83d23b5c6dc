/*
 * Stores a session through OsKeychain in a real GNOME Keyring, reads it back with a separate
 * program, then loads it through a new keychain object and signs out. PrivateSecretService must be
 * built first, because it points this process's environment at its own bus and home before the
 * keychain is used. The test passes only if the entry is gone at the end.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "core/instance/secrets.hpp"
#include "core/net/session.hpp"
#include "programs/probe_process.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;

// A Secret Service of our own: a private session bus with GNOME Keyring on it, its
// keyrings in a temporary home, so the test never touches the user's real keychain.
class PrivateSecretService {
public:
    // Environment changes come before the daemons start because child processes inherit them. They
    // also stay in this process, which is how the keychain code finds the private bus.
    PrivateSecretService() {
        ::chmod(home_.path().c_str(), 0700);
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
        // Without forking, the daemon remains the process that Probe started. It prints its
        // address on standard output, so reading that line also waits for the bus to come up.
        bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--print-address=1",
                                              "--nofork", "--nopidfile"});
        auto address = bus_->read_line();
        // Leaves ready_ false, so the test reports the failure.
        if (!address || address->empty()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        keyring_.emplace(std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                                  "--components=secrets"});
        // The login keyring is made with this password and unlocked.
        keyring_->write_input("ovisto-test");
        // The daemon reads the password up to the end of its input, so the pipe has to be closed.
        keyring_->close_input();
        // Asks the bus up to 200 times, 50 ms apart, whether the keyring has claimed its name;
        // starting the process alone does not mean it can answer.
        for (int i = 0; i < 200 && !ready_; ++i) {
            test::Probe ask({"/usr/bin/dbus-send", "--session", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            for (auto line = ask.read_line(2s); line; line = ask.read_line(2s)) {
                if (line->find("boolean true") != std::string::npos) ready_ = true;
            }
            ask.wait();
            if (!ready_) std::this_thread::sleep_for(50ms);
        }
    }
    bool ready() const { return ready_; }

private:
    // Members are destroyed in reverse order, so both process objects go before the directory the
    // daemons use.
    test::TempDir home_;
    std::optional<test::Probe> bus_;
    std::optional<test::Probe> keyring_;
    bool ready_ = false;
};

// What secret-tool finds for the session's entry: its text, or none.
std::optional<std::string> lookup() {
    // The attributes must match those OsKeychain stores, or the entry will not be found.
    FILE* tool = ::popen("/usr/bin/secret-tool lookup service ovisto-desktop account account 2>/dev/null", "r");
    if (!tool) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tool)) > 0;) out.append(buf, n);
    const int status = ::pclose(tool);
    // A failure counts as no entry only when nothing was printed.
    if (status != 0 && out.empty()) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(SessionKeychain, StoredWhereOtherToolsFindItAndLoadedAfterARestart) {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (scripts/deps.sh installs it)";
    PrivateSecretService service;
    ASSERT_TRUE(service.ready()) << "GNOME Keyring did not come up on the private session bus";
    Session s;
    s.token = "access.token.value";
    s.refresh_token = "refresh-value";
    s.email = "ann@example.org";
    s.expires_at = 1700000000;
    {
        // The guard lives in its own block, so the load below can only get the session from the
        // keyring.
        auto guard = std::make_shared<SessionGuard>(std::make_shared<OsKeychain>());
        ASSERT_TRUE(guard->adopt_sign_in(s, guard->generation(), CancelToken()));
    }
    EXPECT_EQ(lookup(), s.to_json());
    {
        // A new run of the program.
        OsKeychain keychain;
        auto loaded = Session::load(keychain);
        ASSERT_TRUE(loaded) << loaded.error().display();
        // The result wraps an optional: loading can succeed and still find no session, so both
        // layers are checked.
        ASSERT_TRUE(*loaded);
        EXPECT_EQ(**loaded, s);
        SessionGuard guard(std::make_shared<OsKeychain>());
        // The loaded session is adopted first, so the sign-out acts on a signed-in guard, as in a
        // real run.
        ASSERT_TRUE(guard.adopt_loaded(**loaded, guard.generation()));
        ASSERT_TRUE(guard.sign_out());
    }
    EXPECT_FALSE(lookup());
}

}  // namespace
}  // namespace ovisto
