// A bounded undo and redo history of whole states. Consecutive changes of one kind
// (a run of typing) are recorded once, so one undo takes the whole run back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace ovisto::document::edit {

// Kinds are small numbers chosen by the caller; equal consecutive kinds coalesce.
inline constexpr std::uint8_t kChangeNeverCoalesces = 2;
inline constexpr std::uint8_t kNoChange = 255;
// The rich-text editor's limit.
inline constexpr std::size_t kEditorUndoLimit = 200;

template <class S>
struct History {
    std::deque<S> undo;  // oldest first
    std::deque<S> redo;  // oldest first
    std::size_t limit = kEditorUndoLimit;
    std::uint8_t last_kind = kNoChange;

    explicit History(std::size_t limit = kEditorUndoLimit) : limit(limit) {}

    // Records the state before a change. `produce` is called only when the change
    // does not coalesce with the previous one, so a keystroke in a run of typing
    // builds no snapshot.
    template <class F>
    void record_with(std::uint8_t kind, F&& produce) {
        std::uint8_t previous = last_kind;
        last_kind = kind;
        redo.clear();
        if (kind != kChangeNeverCoalesces && kind == previous) return;
        undo.push_back(std::forward<F>(produce)());
        while (undo.size() > limit) undo.pop_front();
    }

    void record(std::uint8_t kind, S state) {
        record_with(kind, [&]() -> S { return std::move(state); });
    }

    // The state to restore, with `current` kept for redo; nothing when there is none
    // (and `current` is dropped).
    std::optional<S> undo_step(S current) { return step(undo, redo, std::move(current)); }
    std::optional<S> redo_step(S current) { return step(redo, undo, std::move(current)); }

private:
    std::optional<S> step(std::deque<S>& from, std::deque<S>& to, S current) {
        if (from.empty()) return std::nullopt;
        S back = std::move(from.back());
        from.pop_back();
        to.push_back(std::move(current));
        last_kind = kNoChange;
        return back;
    }
};

}  // namespace ovisto::document::edit
