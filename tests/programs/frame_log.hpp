// What a probe's stand-in for one of the app's functions noted in the toolkit's current frame:
// the entries start over with each frame, and every call is counted, so a run can tell that
// the stand-in is in place.
#pragma once

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace ovisto::test {

template <class Entry>
struct FrameLog {
    int frame = -1;
    std::vector<Entry> entries;
    long long calls = 0;

    // A call in the current frame: the entries of an earlier frame go first.
    void called() {
        const int now = GImGui != nullptr ? GImGui->FrameCount : 0;
        if (frame != now) {
            frame = now;
            entries.clear();
        }
        ++calls;
    }
    // Whether the entries are the current frame's.
    bool current() const { return GImGui != nullptr && frame == GImGui->FrameCount; }
};

}  // namespace ovisto::test
