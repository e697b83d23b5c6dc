// The part of a compact slide held once, deflated in blocks, and the reading of its children
// from it (or from the part's bytes while those are at hand).
#include "core/presentation/presentation.hpp"

#include <charconv>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <libdeflate.h>

namespace ovisto::presentation {

namespace {

// Level 1: the part is deflated whenever an edit first reads the slide, and that level
// already takes a slide's markup to a small part of its size.
constexpr int kLevel = 1;

template <class T, void (*Free)(T*)>
struct Freed {
    void operator()(T* p) const { Free(p); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, Freed<libdeflate_compressor, libdeflate_free_compressor>>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, Freed<libdeflate_decompressor, libdeflate_free_decompressor>>;

libdeflate_decompressor* decompressor() {
    thread_local const Decompressor d(libdeflate_alloc_decompressor());
    return d.get();
}

}  // namespace

namespace {

libdeflate_compressor* compressor() {
    thread_local const Compressor c(libdeflate_alloc_compressor(kLevel));
    if (!c) std::abort();
    return c.get();
}

}  // namespace

HeldMarkup::HeldMarkup(std::string_view bytes) {
    ends_.reserve((bytes.size() + kBlockBytes - 1) / kBlockBytes);
    append(bytes);
    finish();
}

void HeldMarkup::deflate_block(std::string_view block) {
    thread_local std::string out;
    out.resize(libdeflate_deflate_compress_bound(compressor(), kBlockBytes));
    const std::size_t made = libdeflate_deflate_compress(compressor(), block.data(), block.size(), out.data(), out.size());
    // The bound is room enough for any input of the block's size.
    if (made == 0) std::abort();
    deflated_.append(out, 0, made);
    ends_.push_back(deflated_.size());
}

void HeldMarkup::append(std::string_view bytes) {
    size_ += bytes.size();
    if (!pending_.empty()) {
        const std::size_t take = std::min(bytes.size(), kBlockBytes - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() < kBlockBytes) return;
        deflate_block(pending_);
        pending_.clear();
    }
    // Whole blocks straight from the bytes given; the rest waits for the next ones.
    for (; bytes.size() >= kBlockBytes; bytes.remove_prefix(kBlockBytes)) deflate_block(bytes.substr(0, kBlockBytes));
    if (!bytes.empty()) {
        pending_.reserve(kBlockBytes);
        pending_.append(bytes);
    }
}

void HeldMarkup::finish() {
    if (!pending_.empty()) deflate_block(pending_);
    std::string().swap(pending_);
    deflated_.shrink_to_fit();
}

bool HeldMarkup::inflate(std::size_t index, std::string& out) const {
    if (index >= ends_.size()) return false;
    const std::size_t from = index == 0 ? 0 : ends_[index - 1];
    const std::size_t size = std::min(kBlockBytes, size_ - index * kBlockBytes);
    out.resize(size);
    std::size_t made = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress(decompressor(), deflated_.data() + from, ends_[index] - from, out.data(), size, &made);
    return rc == LIBDEFLATE_SUCCESS && made == size;
}

xml::Node held_node(std::size_t index) {
    // Short enough to live in the string itself: a held child costs its node alone.
    char text[24] = {'\0'};
    const auto end = std::to_chars(text + 1, text + sizeof text, index).ptr;
    return xml::Node::raw(std::string(text, static_cast<std::size_t>(end - text)));
}

std::optional<std::size_t> held_index(const xml::Node& node) {
    const std::string* s = node.as_raw();
    // Markup never holds a NUL character.
    if (!s || s->size() < 2 || (*s)[0] != '\0') return std::nullopt;
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(s->data() + 1, s->data() + s->size(), index);
    if (ec != std::errc() || end != s->data() + s->size()) return std::nullopt;
    return index;
}

std::string_view RawReader::markup(const xml::Node& node) {
    const std::string* own = node.as_raw();
    if (!own) return {};
    const auto index = held_index(node);
    if (!index) return *own;
    if (!origins_ || *index >= origins_->size()) return {};
    const RawOrigin& o = (*origins_)[*index];
    if (!held_) {
        if (o.at > bytes_.size() || o.size > bytes_.size() - o.at) return {};
        return bytes_.substr(o.at, o.size);
    }
    if (o.at > held_->size() || o.size > held_->size() - o.at) return {};
    constexpr std::size_t B = HeldMarkup::kBlockBytes;
    auto load = [&](std::size_t block) {
        if (block == block_) return true;
        block_ = static_cast<std::size_t>(-1);
        if (!held_->inflate(block, inflated_)) return false;
        block_ = block;
        return true;
    };
    const std::size_t first = o.at / B, last = o.size == 0 ? first : (o.at + o.size - 1) / B;
    if (!load(first)) return {};
    if (first == last) return std::string_view(inflated_).substr(o.at - first * B, o.size);
    // A child across blocks is joined from each.
    joined_.clear();
    joined_.reserve(o.size);
    for (std::size_t b = first; b <= last; ++b) {
        if (!load(b)) return {};
        const std::size_t from = b == first ? o.at - first * B : 0;
        const std::size_t to = b == last ? o.at + o.size - last * B : inflated_.size();
        joined_.append(inflated_, from, to - from);
    }
    return joined_;
}

}  // namespace ovisto::presentation
