// The sheet editor's undo history: a cheap step per typed cell (its input before and after)
// and a whole workbook copy before every other change. Copies are bounded twice: at most 32,
// and the oldest go while all of them together are estimated above kHistoryBytes, since 32
// copies of a ten-million-cell sheet would not fit in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::desktop::sheet_editor::history {

inline constexpr std::size_t kMaxSnapshots = 32;
inline constexpr std::uint64_t kHistoryBytes = std::uint64_t(1) << 30;

// What a copy of the workbook costs in memory, estimated from its cells.
std::uint64_t estimated_bytes(const workbook::Workbook& book);

// Runs of changes that fold into one step.
enum class MergeKind : std::uint8_t { ColumnWidth = 0, RowHeight = 1 };

struct InputStep {
    std::string before;
    std::string after;
    std::size_t sheet = 0;
    workbook::CellRef cell;
};

struct SnapshotStep {
    std::unique_ptr<workbook::Workbook> book;
    std::size_t sheet = 0;
    workbook::CellRange range;
    std::optional<MergeKind> merge;
    std::uint64_t bytes = 0;  // estimated_bytes of `book`, kept current by travel
};

using Step = std::variant<InputStep, SnapshotStep>;

struct MergeKey {
    std::size_t sheet = 0;
    workbook::CellRange range;
    std::optional<MergeKind> kind;
};

struct History {
    std::vector<Step> undo;
    std::vector<Step> redo;
    MergeKey merge;
    std::uint64_t byte_cap = kHistoryBytes;  // tests lower it

    // Records a step; the redo branch goes.
    void push(Step step);
    // Records a copy taken before a change; a copy for the same sheet, range and merge kind
    // as the last one is released instead (the run's first copy holds the state before it).
    void snapshot(workbook::Workbook copy, std::size_t sheet, workbook::CellRange range, std::optional<MergeKind> kind);
    // Whether a change with this key would be folded into the last step (callers skip the clone).
    bool would_merge(std::size_t sheet, const workbook::CellRange& range, MergeKind kind) const;

    // Whether a copy of this workbook fits under the cap at all; a bigger one would be dropped
    // at once, so callers skip the copy and forget() the history instead.
    bool can_hold(const workbook::Workbook& book) const { return estimated_bytes(book) <= byte_cap; }
    // Every step goes: the states they lead back to can no longer be reached in order.
    void forget();

    std::size_t snapshots() const;
    std::uint64_t snapshot_bytes() const;

private:
    void trim();
    static void release_memory();
};

using Place = std::pair<std::size_t, workbook::CellRange>;
// Applies the top step of `from` to the workbook and moves it onto `to`; the sheet and range
// to show, none when `from` is empty. A failing cell step stays where it was.
Result<std::optional<Place>> travel(std::vector<Step>& from, std::vector<Step>& to, workbook::Workbook& book, bool redo);

}  // namespace ovisto::desktop::sheet_editor::history
