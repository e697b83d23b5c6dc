// Immutable bytes that every copy shares.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ovisto::document {

// A document keeps its source package and its images as bytes, and the editor's undo
// history holds up to 200 whole copies of the document: copies share one buffer
// instead of duplicating megabytes. Nothing can change the bytes once wrapped.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(std::string bytes);
    SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}
    explicit SharedBytes(std::string_view bytes) : SharedBytes(std::string(bytes)) {}
    // Bytes of a file mapped read-only that `owner` keeps, viewed in place, not copied.
    static SharedBytes of_mapping(std::shared_ptr<const void> owner, std::string_view bytes);

    std::string_view view() const { return held_ ? held_->view : std::string_view(); }
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    // Whether the bytes are a file mapped read-only (of_mapping).
    bool mapped() const { return held_ && held_->keep; }
    // What keeps the bytes (an empty buffer for no bytes), for readers that keep them open; the
    // same object for every copy, so that it also tells one buffer from another.
    std::shared_ptr<const void> buffer() const;
    // Whether both hold the very same buffer (not just equal bytes).
    bool shares_buffer_with(const SharedBytes& other) const { return held_ && held_ == other.held_; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.held_ == b.held_ || a.view() == b.view();
    }

private:
    // The bytes in a string of their own, or in what another owner keeps.
    struct Held {
        std::string own;
        std::shared_ptr<const void> keep;
        std::string_view view;
    };
    std::shared_ptr<const Held> held_;
};

}  // namespace ovisto::document
