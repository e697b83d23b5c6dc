#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovisto::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What communicate gives for a shell command: both streams, the exit status, and whether the
// deadline ended it. The cases that close their streams before they end wait for the end
// itself, after the pipes have nothing more to say.
struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds deadline;
    std::string out, err;
    int status;
    bool timed_out;
};

const Case kCases[] = {
    {"prints and exits", "echo out; echo err >&2; exit 3", std::chrono::seconds(60), "out\n", "err\n", 3, false},
    {"closes its streams, then exits", "echo early; exec >&- 2>&-; sleep 0.3; exit 5", std::chrono::seconds(60),
     "early\n", "", 5, false},
    {"ends by a signal", "kill -TERM $$", std::chrono::seconds(60), "", "", 128 + 15, false},
    {"closes its streams and outlives the deadline", "exec >&- 2>&-; sleep 60", std::chrono::milliseconds(300), "", "",
     -1, true},
};

TEST(ChildCommunicate, StreamsStatusAndDeadline) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto child = Child::spawn({"/bin/sh", "-c", c.script}, Stdio::pipe(), Stdio::pipe());
        ASSERT_TRUE(child.has_value());
        auto out = child->communicate(Clock::now() + c.deadline, 1 << 20);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->out, c.out);
        EXPECT_EQ(out->err, c.err);
        EXPECT_EQ(out->timed_out, c.timed_out);
        if (!c.timed_out) {
            EXPECT_EQ(out->status, c.status);
        }
        // Reaped either way: nothing is left to wait for.
        EXPECT_FALSE(child->try_wait().has_value());
    }
}

}  // namespace
}  // namespace ovisto::platform
