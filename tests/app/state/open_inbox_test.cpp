/*
 * Exercises a queue of file paths that hands them out one at a time. A delivery wakes the consumer
 * once, and next() wakes it again while paths remain, so one next() per wake drains a batch.
 * Copies of the inbox share that queue and connect() installs the single waker.
 */
#include "app/state/open_inbox.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ovisto::desktop::open_inbox {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(OpenInbox, ThreePathsOpenInOrderAndWakeUntilTheLast) {
    OpenInbox inbox;
    int wakes = 0;
    inbox.connect([&] { ++wakes; });
    inbox.deliver({"/a", "/b", "/c"});
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(inbox.next(), std::filesystem::path("/a"));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(inbox.next(), std::filesystem::path("/b"));
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(inbox.next(), std::filesystem::path("/c"));
    // No wake for the last path: the counts 1, 2, 3 were raised with three, two and one paths
    // left.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(inbox.next(), std::nullopt);
}

TEST(OpenInbox, ConnectWakesForEarlierDeliveriesAndReplacesTheWaker) {
    OpenInbox inbox;
    inbox.deliver({"/early"});
    int first = 0, second = 0;
    inbox.connect([&] { ++first; });
    EXPECT_EQ(first, 1);
    inbox.connect([&] { ++second; });
    EXPECT_EQ(second, 1);
    inbox.deliver({});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);  // an empty delivery still wakes (it raises the window)
    EXPECT_EQ(inbox.size(), 1u);
}

TEST(OpenInbox, CopiesShareOneQueueAcrossThreads) {
    OpenInbox inbox;
    OpenInbox listener = inbox;
    std::thread t([listener] {
        for (int i = 0; i < 100; ++i) listener.deliver({std::to_string(i)});
    });
    t.join();
    // The join ends the deliveries before reading starts, so the order 0 to 99 is exact.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(inbox.next(), std::filesystem::path(std::to_string(i)));
    EXPECT_EQ(inbox.next(), std::nullopt);
}

}  // namespace
}  // namespace ovisto::desktop::open_inbox
