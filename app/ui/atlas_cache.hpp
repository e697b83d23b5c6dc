// The built font atlas kept on disk between starts: its texture and every font's glyphs and
// metrics, under a key of everything the bake read (the toolkit's build, each face's
// configuration with its glyph ranges, and the font files by path, device, inode, size and
// modification time). Restoring it gives the atlas a fresh bake of the same key gives, without
// rasterising a glyph.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ovisto::desktop::ui {

// One font file as the atlas' faces read it: `data` is the pointer their configurations hold.
struct AtlasFile {
    std::string path;
    bool present = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    const void* data = nullptr;
};

// A cache file larger than this is not read.
inline constexpr std::uint64_t kAtlasCacheMaxBytes = 64ull << 20;

// The key of `atlas` with its faces added and not built yet; `files` are the font files the
// faces' data came from.
std::string atlas_cache_key(const ImFontAtlas& atlas, std::span<const AtlasFile> files);

// The cache file of a built `atlas` under `key`.
std::string atlas_cache_bytes(const ImFontAtlas& atlas, std::string_view key);

// Restores the built state of `atlas`, its faces added as for the bake of `key` and not built,
// from a cache file's bytes. False, leaving the atlas as it was, when the bytes are of another
// key, of another build, damaged or do not fit the atlas' faces.
bool restore_atlas_cache(ImFontAtlas& atlas, std::string_view key, std::string_view bytes);

}  // namespace ovisto::desktop::ui
