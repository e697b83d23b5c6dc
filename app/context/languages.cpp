/*
 * Keeps one pending picker action behind a mutex, so emit and take_combo_action can run on
 * different threads, and finds download sizes by base language.
 */
#include "app/context/languages.hpp"

#include <mutex>

namespace ovisto::desktop {
namespace {

std::mutex g_action_mutex;
std::optional<ComboAction> g_action;

}  // namespace

std::optional<std::uint64_t> OfflineMarks::download_size(std::string_view code) const {
    for (const auto& [pack, size] : packs)
        if (translate::base_key(pack) == translate::base_key(code)) return size;
    return std::nullopt;
}

void emit(ComboAction action) {
    std::lock_guard lock(g_action_mutex);
    g_action = std::move(action);
}

std::optional<ComboAction> take_combo_action() {
    std::lock_guard lock(g_action_mutex);
    // The exchange empties the slot, so an action is handed out once.
    return std::exchange(g_action, std::nullopt);
}

}  // namespace ovisto::desktop
