// Termination requests from outside (SIGTERM, SIGINT, SIGHUP: a logout, kill, Ctrl+C)
// become an ordinary close request, so the quit guard and the clean end of the
// session still run. A UI thread held in long work cannot take that request: when it
// shows no sign of life for `kTerminationGrace` after one, the process ends at once.
#pragma once

#include <chrono>
#include <functional>

namespace ovisto::platform {

// How long the UI thread may go without a sign of life after a request before the process
// ends without it (the request is then ended within 2 s, whatever the thread does).
#if defined(__SANITIZE_ADDRESS__)
// A sanitized build draws a frame several times slower; its frames are not long work.
inline constexpr std::chrono::milliseconds kTerminationGrace{6000};
#else
inline constexpr std::chrono::milliseconds kTerminationGrace{1500};
#endif

// Blocks those signals in the calling thread (threads started later inherit the mask)
// and starts a thread that calls `on_request` for each one. Call once, early, before
// other threads start. False when the thread cannot be started (signals keep their
// default action then).
bool watch_termination(std::function<void()> on_request);

// The UI thread's sign of life, once per frame: a thread whose frames go on (a quit guard
// asking the user, say) is never cut short.
void note_alive();

// What runs on the watcher's thread just before it ends a process whose UI thread stayed
// silent (the end of the session's bookkeeping); replaces the one before. The process ends
// with 128 plus the signal's number, as the signal's default action would.
void on_termination_unanswered(std::function<void()> last_words);

}  // namespace ovisto::platform
