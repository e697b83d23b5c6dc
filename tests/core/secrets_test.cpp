/*
 * Puts the secret stores through one shared set of expectations and checks which store
 * system_store() selects. check_store takes a store through a missing, a set, a replaced and a
 * removed secret. It runs on the memory store and, where a session bus and a usable Secret Service
 * answer, on the system keychain. The selection test changes an environment variable of the whole
 * process and restores it at the end.
 */
#include "core/secrets.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ovisto {
namespace {

// The behaviour every store shares.
void check_store(SecretStore& store, const std::string& name) {
    // The answer has two layers: the outer one says whether the store could be asked, the inner
    // one whether the secret exists. The name must not be in use beforehand, and it is gone again
    // at the end.
    auto missing = store.get(name);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(store.remove(name)) << "deleting a missing secret succeeds";

    ASSERT_TRUE(store.set(name, "first"));
    // The second set has to replace the first, and its non-ASCII text has to come back unchanged.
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
    auto a = MemoryStore::shared();
    auto b = MemoryStore::shared();
    ASSERT_TRUE(a->set("anthropic", "key-a"));
    EXPECT_FALSE(*b->get("anthropic"));
}

TEST(MemoryStore, ConcurrentUse) {
    auto store = MemoryStore::shared();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the threads run; the store is shared by
        // reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string name = "n" + std::to_string(t);
                (void)store->set(name, std::to_string(i));
                (void)store->get(name);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each name has a single writer, so its last value is certain: i ends at 499.
    for (int t = 0; t < 8; ++t) EXPECT_EQ(**store->get("n" + std::to_string(t)), "499");
}

TEST(SystemStore, OnlyTheExactWordSelectsMemory) {
    const char* saved = std::getenv("OVISTO_SECRET_STORE");
    // The text is copied because changing the environment may invalidate the pointer from getenv;
    // afterwards saved only tells whether the variable was set.
    const std::string keep = saved ? saved : "";
    const std::pair<const char*, bool> cases[] = {
        {"memory", true},   {"Memory", false}, {" memory", false},
        {"memory ", false}, {"", false},       {nullptr, false},
    };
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

TEST(OsKeychain, SecretServiceRoundTrip) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty address counts as no bus, like an unset one.
    if (!bus || !*bus)
        GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset): the Secret Service "
                        "cannot be reached, so the keychain round trip is not run";
    OsKeychain keychain;
    // The process id keeps test runs going on at the same time from sharing an entry in the user's
    // keychain.
    const std::string name = "ovisto-test-" + std::to_string(::getpid());
    // With a bus but no usable Secret Service every operation must fail cleanly as Config.
    auto probe = keychain.get(name);
    if (!probe) {
        EXPECT_EQ(probe.error().kind, ErrorKind::Config);
        EXPECT_EQ(probe.error().text.rfind("keychain: ", 0), 0u) << probe.error().text;
        return;
    }
    check_store(keychain, name);
}

}  // namespace
}  // namespace ovisto
