// Termination requests from outside (SIGTERM, SIGINT, SIGHUP: a logout, kill, Ctrl+C)
// become an ordinary close request, so the quit guard and the clean end of the
// session still run.
#pragma once

#include <functional>

namespace ovisto::platform {

// Blocks those signals in the calling thread (threads started later inherit the mask)
// and starts a thread that calls `on_request` for each one. Call once, early, before
// other threads start. False when the thread cannot be started (signals keep their
// default action then).
bool watch_termination(std::function<void()> on_request);

}  // namespace ovisto::platform
