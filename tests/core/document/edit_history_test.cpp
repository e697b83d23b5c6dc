/*
 * Checks the undo history through its public lists: what a record stores, what undo and redo hand
 * back, and how the size limit trims. The caller passes its current state into each step, and that
 * state lands on the opposite list, so a later redo can return it.
 */
#include "core/document/edit_history.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ovisto::document::edit {
namespace {

TEST(History, Coalescing) {
    struct Case {
        std::vector<std::uint8_t> kinds;
        // Kinds 0 and 1 coalesce with an equal predecessor, while kind 2 is stored each time: in
        // {1, 1, 2, 2, 1} just the second 1 adds nothing, which leaves 4.
        std::size_t stored;
    } cases[] = {{{0, 0, 0}, 1}, {{0, 1, 0}, 3}, {{2, 2, 2}, 3}, {{1, 1, 2, 2, 1}, 4}};
    for (const auto& c : cases) {
        History<int> h;
        int calls = 0;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) h.record_with(c.kinds[i], [&] { return ++calls; });
        EXPECT_EQ(h.undo.size(), c.stored);
        EXPECT_EQ(static_cast<std::size_t>(calls), c.stored);  // coalesced records build no state
    }
}

TEST(History, UndoRedo) {
    History<std::string> h;
    h.record(0, "a");
    h.record(1, "b");
    auto back = h.undo_step("c");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "b");
    EXPECT_EQ(h.last_kind, kNoChange);
    auto forward = h.redo_step("b");
    ASSERT_TRUE(forward);
    EXPECT_EQ(*forward, "c");  // the state current before the undo

    // After an undo the same kind records again, and any record empties redo.
    h.undo_step("c");
    h.record(1, "b2");
    EXPECT_TRUE(h.redo.empty());
    EXPECT_EQ(h.undo.back(), "b2");
    h.undo_step("x");
    ASSERT_EQ(h.redo.size(), 1u);
    h.record(9, "y");
    h.record(9, "z");  // coalesces, still clears redo
    EXPECT_TRUE(h.redo.empty());

    History<int> empty;
    EXPECT_FALSE(empty.undo_step(1));
    EXPECT_FALSE(empty.redo_step(1));
    EXPECT_TRUE(empty.redo.empty());
}

TEST(History, LimitDropsTheOldest) {
    History<int> h(200);
    for (int i = 0; i < 201; ++i) h.record(2, i);
    ASSERT_EQ(h.undo.size(), 200u);
    EXPECT_EQ(h.undo.front(), 1);
    int current = 1000, steps = 0;
    // Each step moves one state from undo to redo, so the sum stays at the limit of 200.
    while (auto s = h.undo_step(current)) {
        current = *s;
        ++steps;
        EXPECT_LE(h.undo.size() + h.redo.size(), h.limit);
    }
    EXPECT_EQ(steps, 200);
    EXPECT_EQ(current, 1);
}

}  // namespace
}  // namespace ovisto::document::edit
