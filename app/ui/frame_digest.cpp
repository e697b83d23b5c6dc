/*
 * Folds everything a frame's draw data holds into one running 64-bit hash. Frame-wide values go in
 * first, then each draw list in order: its commands, its vertices, its indices. The order of the
 * calls is part of the result, and counts and sizes are hashed too, so that neighbouring runs
 * can't blend into each other.
 */
#include "app/ui/frame_digest.hpp"

#include <cstring>
#include <initializer_list>

#include <imgui.h>

namespace ovisto::desktop::ui {

namespace {

// FNV-1a over 64-bit words: a change of any one word always changes the result (both steps
// are one-to-one), and it keeps up with the vertex buffers of a busy screen.
class Digest {
public:
    void word(std::uint64_t w) { h_ = (h_ ^ w) * 0x100000001b3ull; }
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t n = 0;
        for (; n + 8 <= size; n += 8) {
            // Copied out because the buffer needn't be aligned for a 64-bit read.
            std::uint64_t w;
            std::memcpy(&w, p + n, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        if (n < size) {
            std::memcpy(&tail, p + n, size - n);
            // At most 7 bytes are left, so the top byte is free to hold their number: 20 bytes
            // make two full words, then a word of 4 bytes marked with 4.
            word(tail ^ (std::uint64_t(size - n) << 56));
        }
        // Closes the run, so an empty buffer also counts.
        word(size);
    }
    // Hashes the bit pattern, so 0.0 and -0.0 differ though they compare equal.
    void real(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        word(bits);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::uint64_t frame_digest(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                           std::uint32_t clear_rgba) {
    Digest d;
    // The inner casts keep a negative height from sign-extending over the width's half.
    d.word(std::uint64_t(std::uint32_t(framebuffer_width)) << 32 | std::uint32_t(framebuffer_height));
    d.word(clear_rgba);
    d.word(data.Valid ? 1 : 0);
    for (float f : {data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y,
                    data.FramebufferScale.x, data.FramebufferScale.y})
        d.real(f);
    d.word(std::uint64_t(data.CmdListsCount));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList* list = data.CmdLists[i];
        d.word(std::uint64_t(list->CmdBuffer.Size));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (float f : {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}) d.real(f);
            // Only the handle goes in: new pixels behind the same handle leave the digest
            // unchanged.
            d.word(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            d.word(std::uint64_t(cmd.VtxOffset) << 32 | cmd.IdxOffset);
            d.word(cmd.ElemCount);
            d.word(reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
            d.word(reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData));
        }
        d.bytes(list->VtxBuffer.Data, std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        d.bytes(list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    }
    return d.value();
}

}  // namespace ovisto::desktop::ui
