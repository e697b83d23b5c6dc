/*
 * Checks that new names get consecutive ids, that a known name gives back its old symbol, and that
 * stored names stay put while more arrive. The tests share whatever Symbol::intern has already
 * stored, so each brings non-empty names of its own.
 */
#include "core/document/symbol.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ovisto::document::symbol {
namespace {

TEST(Symbol, OneIdPerNameGivenOutInOrder) {
    Symbol a = Symbol::intern("symbol-test-Noto Serif");
    Symbol b = Symbol::intern("symbol-test-https://example.org/");
    Symbol c = Symbol::intern("symbol-test-Ann Author");
    // Consecutive ids need that nothing else interns a new name between these calls.
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(c.id(), b.id() + 1);
    EXPECT_EQ(Symbol::intern("symbol-test-Noto Serif"), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.name(), "symbol-test-Noto Serif");
    EXPECT_EQ(Symbol::intern("").name(), "");
    // An id far past those given out reads as an empty name, just as the interned empty string
    // does.
    EXPECT_EQ(Symbol::from_id(0xFFFFFFF0u).name(), "");
}

TEST(Symbol, NamesStayValidWhileTheInternerGrows) {
    Symbol first = Symbol::intern("symbol-test-first");
    std::string_view view = first.name();
    for (int i = 0; i < 20000; ++i) Symbol::intern("symbol-test-grow-" + std::to_string(i));
    EXPECT_EQ(view, "symbol-test-first");
    // Equal text could come from a copy; equal pointers show the characters were not moved.
    EXPECT_EQ(first.name().data(), view.data());
}

// Threads interning overlapping sets of new names must agree on every id, and names
// read while others write must be complete.
TEST(Symbol, ConcurrentInterningAgrees) {
    constexpr int kThreads = 8;
    constexpr int kNames = 2000;
    std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kNames));
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < kNames; ++k) {
                // 7 and 2000 share no factor, so a thread meets each index exactly once; thread 1
                // goes 131, 138, 145.
                int i = (k * 7 + t * 131) % kNames;  // every thread walks the names in another order
                std::string name = "symbol-test-shared-" + std::to_string(i);
                Symbol s = Symbol::intern(name);
                // Threads write to separate, already sized rows, so ids needs no lock.
                ids[t][i] = s.id();
                if (s.name() != name) bad.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
    std::vector<std::uint32_t> sorted = ids[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two names share an id";
}

}  // namespace
}  // namespace ovisto::document::symbol
