/*
 * Gives each non-empty value one shared holder, built around a moved-in string or around a view
 * that another owner keeps alive; empty input leaves the holder null.
 */
#include "core/document/shared_bytes.hpp"

namespace ovisto::document {

SharedBytes::SharedBytes(std::string bytes) {
    if (bytes.empty()) return;
    auto held = std::make_shared<Held>();
    held->own = std::move(bytes);
    // Taken after the move, since a short string's characters move with the object.
    held->view = held->own;
    held_ = std::move(held);
}

SharedBytes SharedBytes::of_mapping(std::shared_ptr<const void> owner, std::string_view bytes) {
    SharedBytes out;
    if (!owner || bytes.empty()) return out;
    auto held = std::make_shared<Held>();
    held->keep = std::move(owner);
    held->view = bytes;
    out.held_ = std::move(held);
    return out;
}

std::shared_ptr<const void> SharedBytes::buffer() const {
    if (held_) return held_;
    return std::make_shared<const Held>();
}

}  // namespace ovisto::document
