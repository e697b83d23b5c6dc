// The queue of files to open that arrive from outside the UI thread: the command
// line and a second launch of the program. The UI thread takes one path per frame.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ovisto::desktop::open_inbox {

struct Inbox {
    std::deque<std::filesystem::path> queue;
    std::function<void()> waker;
};

// Copies share one queue.
class OpenInbox {
public:
    OpenInbox() : shared_(std::make_shared<Shared>()) {}

    // Appends in order and calls the waker (also for an empty list: it still raises the window).
    void deliver(std::vector<std::filesystem::path> paths) const;
    // The oldest path; wakes again while more remain.
    std::optional<std::filesystem::path> next() const;
    // Replaces the waker; calls it at once when paths are waiting.
    void connect(std::function<void()> waker) const;
    std::size_t size() const;

private:
    struct Shared {
        std::mutex mutex;
        Inbox inbox;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace ovisto::desktop::open_inbox

namespace ovisto::desktop {
using open_inbox::OpenInbox;
}
