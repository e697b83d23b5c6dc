// Every word drawn in a frame, for an Xvfb run that checks what is on the screen through the
// probe rather than through what tesseract reads on a screenshot. Each probe stands in for the
// toolkit's ImDrawList::AddText, through which every label, button, menu and cell text passes,
// and for the text engine's paint, which draws the editors' text (text_log.cpp, linked into
// every probe); the state file publishes the frame's words beside itself as "drawn.tsv", one
// line per word: left top width height text cap, in screen points, the words a window above
// covers or a clip cuts off left out.
#pragma once

#include <filesystem>
#include <string>

namespace ovisto::test::text_log {

// The current frame's visible words, a line each (empty before the first frame).
std::string frame_words();

// Writes `frame_words()` to `file` (through a temporary and a rename) when they changed since
// the last call.
void publish(const std::filesystem::path& file);

}  // namespace ovisto::test::text_log
