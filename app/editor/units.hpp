// The one conversion between the document's points and the centimetres the editor's dialogs,
// menus and ruler show. Single precision in exactly this order of operations, so that a value
// converted there and back the same way always compares equal.
#pragma once

namespace ovisto::desktop::editor {

inline constexpr float kPtPerMm = 2.8346457f;  // 72 / 25.4

inline float pt_to_cm(float pt) { return pt / kPtPerMm / 10.0f; }
inline float cm_to_pt(float cm) { return cm * 10.0f * kPtPerMm; }

}  // namespace ovisto::desktop::editor
