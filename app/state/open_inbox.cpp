/*
 * Passes file paths to the UI thread through one mutex-guarded queue. A delivery wakes the reader
 * once, and each take wakes it again while paths remain, so three paths delivered together give
 * three wakes, one per path.
 */
#include "app/state/open_inbox.hpp"

namespace ovisto::desktop::open_inbox {

// The waker runs under the lock: it only posts to the window system and never touches the inbox.

void OpenInbox::deliver(std::vector<std::filesystem::path> paths) const {
    std::lock_guard lock(shared_->mutex);
    for (auto& path : paths) shared_->inbox.queue.push_back(std::move(path));
    if (shared_->inbox.waker) shared_->inbox.waker();
}

std::optional<std::filesystem::path> OpenInbox::next() const {
    std::lock_guard lock(shared_->mutex);
    auto& queue = shared_->inbox.queue;
    if (queue.empty()) return std::nullopt;
    std::filesystem::path path = std::move(queue.front());
    queue.pop_front();
    if (!queue.empty() && shared_->inbox.waker) shared_->inbox.waker();
    return path;
}

void OpenInbox::connect(std::function<void()> waker) const {
    // Declared before the lock so that it is destroyed after the unlock: the old waker's captures
    // may run destructors, which must not happen while the mutex is held.
    std::function<void()> old;
    std::lock_guard lock(shared_->mutex);
    old = std::move(shared_->inbox.waker);
    shared_->inbox.waker = std::move(waker);
    if (!shared_->inbox.queue.empty() && shared_->inbox.waker) shared_->inbox.waker();
}

std::size_t OpenInbox::size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inbox.queue.size();
}

}  // namespace ovisto::desktop::open_inbox
