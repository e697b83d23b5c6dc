// A desktop without a Secret Service: the keychain's failure carries the catalogue text that
// names the missing keyring, so a sign-in or a saved key does not fail with "try again later".
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/instance/secrets.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

TEST(KeychainMissing, FailuresNameTheKeyring) {
    test::TempDir scratch;
    // A session bus address where nothing listens, and no display to start one from.
    const std::string address = "unix:path=" + (scratch.path() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    OsKeychain keychain;
    const Status stored = keychain.set("session", "secret-value");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().is(ErrorKind::Config));
    EXPECT_EQ(stored.error().key, "common.no_keyring");
    EXPECT_EQ(stored.error().display().find("secret-value"), std::string::npos);
    const auto read = keychain.get("session");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().key, "common.no_keyring");
}

}  // namespace
}  // namespace ovisto
