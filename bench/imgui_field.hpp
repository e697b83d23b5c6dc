// Dear ImGui's own multi-line field over a string that grows as it is typed into: the peer the
// editor benchmarks type into beside our editors.
#pragma once

#include <string>

#include <imgui.h>

namespace ovisto::bench {

inline void growing_multiline(const char* id, std::string& text, ImVec2 size) {
    auto grow = [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
            auto* s = static_cast<std::string*>(data->UserData);
            s->resize(static_cast<std::size_t>(data->BufTextLen));
            data->Buf = s->data();
        }
        return 0;
    };
    ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, ImGuiInputTextFlags_CallbackResize, grow,
                              &text);
}

}  // namespace ovisto::bench
