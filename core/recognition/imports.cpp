// Adding recognition models from files the user already has: a single file into "custom",
// a pack (a directory tree or an archive) into "pack". A pack is staged whole, validated
// whole, and only then moved into place.
#include <algorithm>

#include "core/base/archive.hpp"
#include "core/base/disk.hpp"
#include "core/base/utf8.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

namespace {

// Brings model files from disk into the store, writing each to a ".part" path beside its target
// and renaming it with `commit`. A single file is checked first, then copied and committed. For a
// pack, each file of the tree or archive goes through `stage_target`, which picks its code and
// paths; the parts are then filled, all validated, and committed in turn. The `staged` list is the
// state these steps share: it names the parts to delete when one of them fails.
void discard_all(const std::vector<StagedModel>& staged) {
    for (const auto& s : staged) discard(s.part);
}

// Only regular files are imported: a FIFO or device named like a model would block or feed
// the copy for ever.
bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Copies `from` to `to` through a fixed buffer; Io naming `from` on failure.
Result<std::uint64_t> copy_bytes(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // `copy_file` can report false with `ec` left clear; the generic io_error makes sure the
    // failure still carries a code.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec)
        return Unexpected(CoreError::io(from, ec ? ec : std::make_error_code(std::errc::io_error)));
    const auto size = fs::file_size(to, ec);
    if (ec) return Unexpected(CoreError::io(from, ec));
    return size;
}

}  // namespace

Result<InstalledModel> ModelManager::import_custom(const fs::path& source, std::string_view code) const {
    if (!is_plain_file(source)) {
        return Unexpected(CoreError::config(lossy_utf8(source.native()) +
                                            " is not a valid traineddata file: not a regular file"));
    }
    // Checked before any path in the store is made, so a bad file leaves no directory or part
    // behind.
    if (auto v = validate_traineddata(source); !v) return Unexpected(v.error());
    auto target = model_file(kCustomVariant, code);
    if (!target) return Unexpected(std::move(target).error());
    const fs::path part = part_path(*target);
    if (auto s = create_parent(part); !s) return Unexpected(s.error());
    auto size = copy_bytes(source, part);
    if (!size) {
        discard(part);
        return Unexpected(std::move(size).error());
    }
    if (auto s = commit(part, *target); !s) {
        discard(part);
        return Unexpected(s.error());
    }
    return InstalledModel{std::string(code), std::string(kCustomVariant), *target, *size, true};
}

// True means a record was appended and its parent directory exists, so the caller must now fill
// `staged.back().part`. False means the file is passed over. An error ends the whole import: a
// stem such as "my model" gets one, since `model_file` refuses the space.
Result<bool> ModelManager::stage_target(const fs::path& file, std::vector<StagedModel>& staged) const {
    if (file.extension().native() != ".traineddata") return false;
    const std::string stem = file.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return false;
    const fs::path parent = file.parent_path().filename();
    // The nearest folder alone decides: "x/script/Latin.traineddata" becomes "script/Latin",
    // "x/y/eng.traineddata" becomes "eng".
    const std::string code = parent == "script" ? "script/" + stem : stem;
    // Files from different folders can yield the same code, and so the same part path; the first
    // one met wins.
    if (std::any_of(staged.begin(), staged.end(), [&](const StagedModel& s) { return s.code == code; }))
        return false;
    auto target = model_file(kPackVariant, code);
    if (!target) return Unexpected(std::move(target).error());
    if (auto s = create_parent(*target); !s) return Unexpected(s.error());
    // Recorded before any byte is written, so a copy that breaks off is already on the list
    // `discard_all` walks.
    staged.push_back({code, part_path(*target), *target});
    return true;
}

Result<std::vector<InstalledModel>> ModelManager::import_pack(const fs::path& source) const {
    std::vector<StagedModel> staged;
    // Inflated bytes count against the import cap and the room left on the store's disk.
    std::uint64_t budget = import_limits.total_bytes;
    if (auto free = disk::free_space(root)) budget = std::min(budget, *free);
    std::uint64_t written = 0;

    auto stage = [&]() -> Status {
        std::error_code ec;
        if (fs::is_directory(source, ec)) {
            std::vector<fs::path> files;
            if (auto s = collect_files(source, files); !s) return s;
            for (const auto& f : files) {
                if (!is_plain_file(f)) continue;
                auto added = stage_target(f, staged);
                if (!added) return Unexpected(added.error());
                if (!*added) continue;
                auto size = copy_bytes(f, staged.back().part);
                if (!size) return Unexpected(size.error());
                written += *size;
                // Tested after each copy: with a budget of 100, files of 60 and 50 bytes are both
                // on disk before the total of 110 fails the import.
                if (written > budget) {
                    return Unexpected(CoreError::config(lossy_utf8(source.native()) + ": the pack exceeds " +
                                                        std::to_string(budget) + " bytes"));
                }
            }
            return {};
        }
        auto reader = archive::Reader::open(source);
        if (!reader) return Unexpected(reader.error());
        for (;;) {
            auto entry = reader->next();
            if (!entry) return Unexpected(entry.error());
            if (!*entry) return {};
            const archive::Entry& e = **entry;
            if (e.type != archive::Entry::Type::File) continue;  // directories, links, devices
            if (e.name.ends_with('/') || e.name.ends_with('\\')) continue;
            auto rel = archive::relative_name(e.name);
            if (!rel) continue;
            auto added = stage_target(*rel, staged);
            if (!added) return Unexpected(added.error());
            if (!*added) continue;
            // The inner min keeps the unsigned subtraction from wrapping. With a budget of 100 and
            // 70 written, 30 bytes are left for this entry, or fewer if `entry_bytes` is smaller.
            const std::uint64_t left = budget - std::min(budget, written);
            auto size = reader->copy_to(staged.back().part, std::min(import_limits.entry_bytes, left));
            if (!size) return Unexpected(size.error());
            written += *size;
        }
    };
    if (auto s = stage(); !s) {
        discard_all(staged);
        return Unexpected(s.error());
    }
    if (staged.empty()) {
        return Unexpected(CoreError::config(lossy_utf8(source.native()) + " contains no traineddata files"));
    }
    std::vector<std::uint64_t> sizes;
    // Runs through every part before the first commit, so one bad file rejects the pack while the
    // installed models are untouched. `sizes` keeps the order of `staged`, which the next loop
    // relies on.
    for (const auto& s : staged) {
        auto v = validate_traineddata(s.part);
        if (!v) {
            discard_all(staged);
            return Unexpected(v.error());
        }
        sizes.push_back(*v);
    }
    std::vector<InstalledModel> out;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (auto s = commit(staged[i].part, staged[i].target); !s) {
            // Parts before `i` have already been renamed onto their targets, so the cleanup starts
            // at the one that failed.
            for (std::size_t j = i; j < staged.size(); ++j) discard(staged[j].part);
            return Unexpected(s.error());
        }
        out.push_back({staged[i].code, std::string(kPackVariant), staged[i].target, sizes[i], false});
    }
    return out;
}

}  // namespace ovisto::models
