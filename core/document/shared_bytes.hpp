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
    SharedBytes(std::string bytes)
        : bytes_(bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes))) {}
    SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}
    explicit SharedBytes(std::string_view bytes) : SharedBytes(std::string(bytes)) {}

    std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    // The shared buffer itself (an empty one for no bytes), for readers that keep it open.
    std::shared_ptr<const std::string> buffer() const {
        return bytes_ ? bytes_ : std::make_shared<const std::string>();
    }
    // Whether both hold the very same buffer (not just equal bytes).
    bool shares_buffer_with(const SharedBytes& other) const { return bytes_ && bytes_ == other.bytes_; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.bytes_ == b.bytes_ || a.view() == b.view();
    }

private:
    std::shared_ptr<const std::string> bytes_;
};

}  // namespace ovisto::document
