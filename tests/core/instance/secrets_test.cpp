/*
 * Runs one shared set of checks against both secret stores, the in-memory one and the system
 * keychain, and tests how an environment variable chooses between them. The keychain round trip
 * talks to a D-Bus session and keyring daemon started by the test itself, which have to be up
 * before the first keychain call. Reads have two layers: the outer result says whether the store
 * worked, the inner optional whether the secret exists. Environment changes affect the whole
 * process, and those made for the private service remain in place after its test.
 */
#include "core/instance/secrets.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "programs/probe_process.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;

// The behaviour every store shares.
void check_store(SecretStore& store, const std::string& name) {
    // The name must not exist in the store yet, and it is removed again at the end. An ASSERT here
    // leaves only this helper, so the calling test carries on after a failure.
    auto missing = store.get(name);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(store.remove(name)) << "deleting a missing secret succeeds";

    ASSERT_TRUE(store.set(name, "first"));
    // Setting an existing name replaces its value, and the non-ASCII text has to come back byte
    // for byte.
    ASSERT_TRUE(store.set(name, "sécond ключ"));
    auto got = store.get(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "sécond ключ");

    ASSERT_TRUE(store.remove(name));
    got = store.get(name);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST(MemoryStore, GetSetDelete) {
    auto store = MemoryStore::shared();
    check_store(*store, "account");
}

TEST(MemoryStore, SeparateStoresDoNotShare) {
    // Each call to shared() makes a separate store; sharing happens by passing the returned
    // pointer on.
    auto a = MemoryStore::shared();
    auto b = MemoryStore::shared();
    ASSERT_TRUE(a->set("anthropic", "key-a"));
    EXPECT_FALSE(*b->get("anthropic"));
}

TEST(MemoryStore, ConcurrentUse) {
    auto store = MemoryStore::shared();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread keeps to its own name, so the threads contend for the store but not
                // for a value. That makes the final value predictable: the last write of each is
                // "499".
                const std::string name = "n" + std::to_string(t);
                (void)store->set(name, std::to_string(i));
                (void)store->get(name);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(**store->get("n" + std::to_string(t)), "499");
}

TEST(SystemStore, OnlyTheExactWordSelectsMemory) {
    const char* saved = std::getenv("OVISTO_SECRET_STORE");
    // The value is copied because later setenv calls may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    const std::pair<const char*, bool> cases[] = {
        {"memory", true},   {"Memory", false}, {" memory", false},
        {"memory ", false}, {"", false},       {nullptr, false},
    };
    // A null value stands for an unset variable, which is a different case from an empty one,
    // though both select the keychain.
    for (const auto& [value, memory] : cases) {
        if (value) {
            ::setenv("OVISTO_SECRET_STORE", value, 1);
        } else {
            ::unsetenv("OVISTO_SECRET_STORE");
        }
        auto store = system_store();
        EXPECT_EQ(dynamic_cast<MemoryStore*>(store.get()) != nullptr, memory) << (value ? value : "(unset)");
        EXPECT_EQ(dynamic_cast<OsKeychain*>(store.get()) != nullptr, !memory) << (value ? value : "(unset)");
    }
    // Restoring also tells unset from empty, so later tests see the environment exactly as it was.
    if (saved) {
        ::setenv("OVISTO_SECRET_STORE", keep.c_str(), 1);
    } else {
        ::unsetenv("OVISTO_SECRET_STORE");
    }
}

TEST(OsKeychain, EmptyNameFailsEveryOperation) {
    OsKeychain keychain;
    auto got = keychain.get("");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Config);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(got.error().text.rfind("keychain: ", 0), 0u);
    EXPECT_FALSE(keychain.set("", "x"));
    EXPECT_FALSE(keychain.remove(""));
}

// A Secret Service of our own: a private session bus with GNOME Keyring on it, its
// keyrings in a temporary home, so the test never touches the user's real keychain.
class PrivateSecretService {
public:
    // The order matters because child processes inherit the environment: the home and runtime
    // directories are set before the bus starts, and the bus address before the keyring daemon and
    // the keychain need it.
    PrivateSecretService() {
        ::chmod(home_.path().c_str(), 0700);
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
        bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--print-address=1",
                                              "--nofork", "--nopidfile"});
        auto address = bus_->read_line();
        // Without an address nothing else is started, and ready() stays false for the test to
        // report.
        if (!address || address->empty()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        keyring_.emplace(std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                                  "--components=secrets"});
        // The login keyring is made with this password and unlocked.
        keyring_->write_input("ovisto-test");
        // The daemon reads the password up to the end of its input, so it needs the pipe closed to
        // go on.
        keyring_->close_input();
        // The daemon claims its bus name some time after starting, so the bus is asked repeatedly.
        // With 200 tries and 50 ms between them, the pauses alone add up to 10 seconds before
        // giving up.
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
    // Members are destroyed in reverse order: the keyring goes first, then the bus it is connected
    // to, and last the directory both were using.
    test::TempDir home_;
    std::optional<test::Probe> bus_;
    std::optional<test::Probe> keyring_;
    bool ready_ = false;
};

TEST(OsKeychain, SecretServiceRoundTrip) {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon"})
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (scripts/deps.sh installs it)";
    // Must be created before the keychain is used and outlive it, since it provides the bus
    // address and keeps both daemons running.
    PrivateSecretService service;
    ASSERT_TRUE(service.ready()) << "GNOME Keyring did not come up on the private session bus";
    OsKeychain keychain;
    check_store(keychain, "account");
    // Items of other names stay apart.
    ASSERT_TRUE(keychain.set("anthropic", "sk-1"));
    ASSERT_TRUE(keychain.set("openai_compatible", "sk-2"));
    EXPECT_EQ(**keychain.get("anthropic"), "sk-1");
    EXPECT_EQ(**keychain.get("openai_compatible"), "sk-2");
    ASSERT_TRUE(keychain.remove("anthropic"));
    // The read itself succeeds and the inner optional is empty, while the other name's secret must
    // survive the removal.
    EXPECT_FALSE(*keychain.get("anthropic"));
    EXPECT_EQ(**keychain.get("openai_compatible"), "sk-2");
}

}  // namespace
}  // namespace ovisto
