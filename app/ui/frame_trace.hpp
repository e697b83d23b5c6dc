// The frame trace's record of who asked for frames: the repaint requests' callers, kept only
// while the window's trace is on (OVISTO_FRAME_TRACE, see window.cpp). One window per process,
// so the record is the process's.
#pragma once

#include <string>
#include <vector>

namespace ovisto::desktop::ui::frame_trace {

// Off until the window turns it on; the request paths test it with one relaxed load.
bool on();
void enable();

// A repaint request from `caller` (a return address).
void asked(const void* caller);
// A timed request from `caller` that became the window's next deadline.
void deadline_set(const void* caller);

struct Askers {
    std::vector<const void*> immediate;  // the requests since the last take, at most 16
    const void* deadline = nullptr;      // who set the deadline that passed, when one did
};
Askers take(bool deadline_passed);

// "module+0xOFFSET" (with the nearest exported name when there is one), for addr2line.
std::string where(const void* address);

}  // namespace ovisto::desktop::ui::frame_trace
