/*
 * Keeps spelling dictionaries on disk as pairs of .aff and .dic files, one folder per language
 * code, and builds spellers from them. A pair arrives either from files the user picks or by
 * download; both ways write part files first and then swap the pair in through the same
 * replacement step. A provenance sidecar beside the .dic is what tells a downloaded pair from an
 * imported one, so downloading writes sidecars and importing deletes them. The user's own words
 * live in a separate folder that replacing or removing a dictionary does not touch.
 */
#include "core/spell/dictionary_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/base/file_write.hpp"
#include "core/recognition/provenance.hpp"

namespace ovisto::spell {

namespace {

using provenance::Provenance;

// Appends to the file name itself: "uz.aff" with ".prev" gives "uz.aff.prev" in the same folder,
// where `/` would name a child of the file.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// Follows symlinks, and any error, a missing file included, counts as false.
bool regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A dictionary file from outside, read whole up to the dictionary cap.
Result<std::string> read_dictionary_file(const fs::path& path) {
    return read_file(path, limits::kSpellDictionaryMaxBytes);
}

// One downloaded file whose digest has matched, waiting at `part`. Its record is written beside
// `target` only after the pair has been replaced.
struct Staged {
    Provenance record;
    fs::path part;
    fs::path target;
};

}  // namespace

// Hex digests compare without regard to ASCII case, so "AB12" equals "ab12"; a difference in
// length fails at once.
bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

DictionaryStore DictionaryStore::for_app(const AppPaths& paths) {
    DictionaryStore store;
    store.root = paths.data / "spelling";
    return store;
}

// Callable only on an rvalue, so it chains onto for_app and moves the store along. Installs wait
// for each other through this registry, so stores that must not download the same dictionary at
// once have to share it.
DictionaryStore DictionaryStore::with_downloads(std::shared_ptr<DownloadRegistry> registry) && {
    downloads = std::move(registry);
    return std::move(*this);
}

// Only computes paths and never touches the disk. Both are built from the checked segment, not the
// raw code: "uz" gives root/uz/uz.aff and root/uz/uz.dic.
Result<std::pair<fs::path, fs::path>> DictionaryStore::files(std::string_view code) const {
    auto seg = models::checked_segment(code);
    if (!seg) return Unexpected(std::move(seg).error());
    const fs::path dir = root / *seg;
    return std::pair{dir / (*seg + ".aff"), dir / (*seg + ".dic")};
}

Result<fs::path> DictionaryStore::user_words(std::string_view code) const {
    auto seg = models::checked_segment(code);
    if (!seg) return Unexpected(std::move(seg).error());
    return root / "user" / (*seg + ".txt");
}

// Half a pair is no dictionary: a bad code, a missing or non-regular file, or a failed size query
// all give nullopt, without saying which.
std::optional<InstalledDictionary> DictionaryStore::installed(std::string_view code) const {
    auto paths = files(code);
    if (!paths) return std::nullopt;
    std::error_code ec;
    const fs::file_status aff = fs::status(paths->first, ec);
    if (ec || !fs::is_regular_file(aff)) return std::nullopt;
    const fs::file_status dic = fs::status(paths->second, ec);
    if (ec || !fs::is_regular_file(dic)) return std::nullopt;
    const std::uintmax_t aff_size = fs::file_size(paths->first, ec);
    if (ec) return std::nullopt;
    const std::uintmax_t dic_size = fs::file_size(paths->second, ec);
    if (ec) return std::nullopt;
    // The .dic sidecar alone decides this; the one beside the .aff is not consulted.
    const bool imported = !regular(Provenance::sidecar(paths->second));
    return InstalledDictionary{std::string(code), paths->first, paths->second,
                               std::uint64_t(aff_size) + std::uint64_t(dic_size), imported};
}

Result<InstalledDictionary> DictionaryStore::require(std::string_view code) const {
    if (auto found = installed(code)) return std::move(*found);
    return Unexpected(CoreError::model_missing(std::string(code)));
}

// Both files are read into memory under the size cap before parsing, and the user's words are
// added last, on top of the finished speller.
Result<Speller> DictionaryStore::load(const DictionaryEntry& entry) const {
    auto found = installed(entry.code);
    if (!found) return Unexpected(CoreError::model_missing(entry.code));
    auto aff = read_dictionary_file(found->aff);
    if (!aff) return Unexpected(std::move(aff).error());
    auto dic = read_dictionary_file(found->dic);
    if (!dic) return Unexpected(std::move(dic).error());
    auto speller = Speller::from_bytes(entry.code, entry.apostrophes, *aff, *dic);
    if (!speller) return Unexpected(std::move(speller).error());
    auto words = user_words(entry.code);
    if (!words) return Unexpected(std::move(words).error());
    return std::move(*speller).with_user_words(*words);
}

// The old pair stays usable until both new files are in place: the old .aff is kept under a
// second name while the .dic follows, and goes back when that step fails, so no failure
// leaves a new .aff beside an old .dic.
Status DictionaryStore::replace_pair(const fs::path& aff_part, const fs::path& aff, const fs::path& dic_part,
                                     const fs::path& dic) const {
    auto drop_parts = [&] {
        models::discard(aff_part);
        models::discard(dic_part);
    };
    const fs::path backup = with_suffix(aff, ".prev");
    // A backup left by an interrupted run has to go first, because create_hard_link fails when the
    // name already exists.
    models::discard(backup);
    const bool had_aff = regular(aff);
    if (had_aff) {
        std::error_code ec;
        // A link leaves the old .aff under its own name while the backup is made. File systems
        // without hard links get a full copy instead.
        fs::create_hard_link(aff, backup, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(aff, backup, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            drop_parts();
            models::discard(backup);
            return Unexpected(CoreError::io(backup, ec));
        }
    }
    if (auto s = models::commit(aff_part, aff); !s) {
        drop_parts();
        models::discard(backup);
        return s;
    }
    // An optional hook; when it fails, the .dic is not committed and the rollback below runs just
    // as for a failed commit.
    Status second = between_renames ? between_renames() : Status{};
    if (second) second = models::commit(dic_part, dic);
    if (!second) {
        std::error_code ec;
        // With no earlier .aff there is nothing to restore, so the new one is deleted and the
        // store again holds no half pair.
        if (had_aff) {
            fs::rename(backup, aff, ec);
        } else {
            fs::remove(aff, ec);
        }
        models::discard(dic_part);
        return second;
    }
    models::discard(backup);
    return {};
}

Result<InstalledDictionary> DictionaryStore::import(std::string_view code, const fs::path& aff,
                                                    const fs::path& dic) const {
    // The code names folders: it is checked before anything is read.
    auto targets = files(code);
    if (!targets) return Unexpected(std::move(targets).error());
    auto aff_bytes = read_dictionary_file(aff);
    if (!aff_bytes) return Unexpected(std::move(aff_bytes).error());
    auto dic_bytes = read_dictionary_file(dic);
    if (!dic_bytes) return Unexpected(std::move(dic_bytes).error());
    // A trial parse whose speller is thrown away: files that do not load are refused before
    // anything in the store changes.
    if (auto check = Speller::from_bytes(std::string(code), Apostrophes::Plain, *aff_bytes, *dic_bytes); !check)
        return Unexpected(std::move(check).error());

    const auto& [aff_target, dic_target] = *targets;
    const fs::path aff_part = models::part_path(aff_target);
    const fs::path dic_part = models::part_path(dic_target);
    if (auto s = models::create_parent(aff_target); !s) return Unexpected(std::move(s).error());
    for (const auto& [part, bytes] : {std::pair{&aff_part, &*aff_bytes}, std::pair{&dic_part, &*dic_bytes}}) {
        if (auto s = write_file(*part, *bytes, 0666); !s) {
            models::discard(aff_part);
            models::discard(dic_part);
            return Unexpected(std::move(s).error());
        }
    }
    if (auto s = replace_pair(aff_part, aff_target, dic_part, dic_target); !s) return Unexpected(std::move(s).error());
    // Sidecars of an earlier download would make the imported pair count as downloaded.
    Provenance::remove(aff_target);
    Provenance::remove(dic_target);
    auto found = installed(code);
    if (!found) return Unexpected(CoreError::model_missing(std::string(code)));
    return std::move(*found);
}

Status DictionaryStore::remove(std::string_view code) const {
    auto targets = files(code);
    if (!targets) return Unexpected(std::move(targets).error());
    for (const fs::path& path : {targets->first, targets->second}) {
        // Nothing there (or nothing readable about it): nothing to delete.
        std::error_code ec;
        // Looks at the entry itself, so a dangling symlink is still found and deleted.
        const fs::file_status st = fs::symlink_status(path, ec);
        if (ec || !fs::exists(st)) continue;
        if (!fs::remove(path, ec) && ec) return Unexpected(CoreError::io(path, ec));
        Provenance::remove(path);
    }
    return {};
}

Result<InstalledDictionary> DictionaryStore::install(const DictionaryEntry& entry, const JobContext& job) const {
    if (!entry.source) return Unexpected(CoreError::model_missing(entry.code));
    const DictionarySource& src = *entry.source;
    auto targets = files(entry.code);
    if (!targets) return Unexpected(std::move(targets).error());

    // The lease lasts until the function returns, covering download, replacement and sidecars. If
    // the install it waited for left no pair, this one carries on and downloads.
    auto lease = downloads->acquire("spell:" + entry.code);
    // Another install of this dictionary held the key: what it installed is the answer.
    if (lease.waited) {
        if (auto found = installed(entry.code)) return std::move(*found);
    }

    std::vector<Staged> staged;
    auto drop_staged = [&] {
        for (const Staged& s : staged) models::discard(s.part);
    };
    const std::pair<const std::string*, const std::string*> wanted[] = {{&src.aff_url, &src.aff_sha256},
                                                                        {&src.dic_url, &src.dic_sha256}};
    const fs::path* target_of[] = {&targets->first, &targets->second};
    // The .aff comes first, and the replacement below relies on that order: staged[0] is the .aff,
    // staged[1] the .dic.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& url = *wanted[i].first;
        const fs::path part = models::part_path(*target_of[i]);
        auto got = models::download_file(url, part, entry.name, job, download_options);
        if (!got) {
            drop_staged();
            return Unexpected(std::move(got).error());
        }
        if (!same_digest(got->sha256, *wanted[i].second)) {
            // This part is not in `staged` yet, so drop_staged would miss it.
            models::discard(part);
            drop_staged();
            // The user reads that the download arrived damaged; the address is the log's.
            return Unexpected(CoreError::config("checksum mismatch for " + url).keyed("job.integrity"));
        }
        staged.push_back(Staged{Provenance{url, got->etag, got->sha256, got->size, provenance::unix_now()}, part,
                                *target_of[i]});
    }
    // The last point at which a cancel stops the install; past it the pair is replaced.
    if (auto s = job.commit(); !s) {
        drop_staged();
        return Unexpected(std::move(s).error());
    }
    // No drop_staged on failure: replace_pair discards the parts itself.
    if (auto s = replace_pair(staged[0].part, staged[0].target, staged[1].part, staged[1].target); !s)
        return Unexpected(std::move(s).error());
    for (const Staged& s : staged)
        if (auto w = s.record.write(s.target); !w) return Unexpected(std::move(w).error());
    return require(entry.code);
}

}  // namespace ovisto::spell
