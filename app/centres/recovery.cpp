/*
 * Keeps snapshots of unsaved documents on disk and offers them to a later run. Autosave writes two
 * files per document, STEM.bin with the bytes and STEM.toml with the manifest; the stem is a hash
 * of the document's key, so the next save of that key replaces the same pair. load turns a pair
 * back into an entry, pending lists those of other sessions, and restore copies the data to a new
 * file before it deletes the pair. A snapshot is found through its manifest, so the manifest is
 * written last and removed first.
 */
#include "app/centres/recovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <toml++/toml.h>

#include "core/base/atomic_write.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/toml_text.hpp"
#include "core/base/utf8.hpp"
#include "core/base/version.hpp"

namespace ovisto::desktop::recovery {

namespace fs = std::filesystem;

namespace {

std::uint64_t unix_now() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, because load rejects a negative time.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Paths are bytes; a manifest is UTF-8. A path that is not valid UTF-8 is kept twice:
// readable (with U+FFFD) for the user, and percent-escaped so it comes back exactly.
std::string escape_path(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // '%' is escaped as well, or the way back would be ambiguous: the bytes "a%" followed by
        // 0xFF become "a%25%FF".
        if (c >= 0x80 || c == '%' || c < 0x20) {
            // Three characters and the terminator; `c` is unsigned, so %02X never prints more than
            // two digits.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The inverse of escape_path; a cut or non-hex escape makes the whole text invalid.
std::optional<std::string> unescape_path(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: for "%4" the size is 2 and 0 + 2 >= 2, so it is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            return -1;
        };
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%E9" gives 14 * 16 + 9 = 233, the byte 0xE9.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string manifest_text(const RecoveryDoc& doc) {
    std::string out;
    out += "key = " + toml_string(doc.key) + "\n";
    out += "name = " + toml_string(doc.name) + "\n";
    if (doc.original) {
        const std::string& raw = doc.original->native();
        out += "original = " + toml_string(lossy_utf8(raw)) + "\n";
        if (!is_valid_utf8(raw)) out += "original_escaped = " + toml_string(escape_path(raw)) + "\n";
    }
    out += "extension = " + toml_string(doc.extension) + "\n";
    out += "saved_at = " + std::to_string(unix_now()) + "\n";
    out += "app_version = " + toml_string(kAppVersion) + "\n";
    // Lets pending leave out the snapshots of the running session and end_session find them.
    out += "session = " + toml_string(session_id()) + "\n";
    return out;
}

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string file_stem_text(const fs::path& p) { return lossy_utf8(p.stem().native()); }

bool older_than_max_age(WallClock::time_point t, WallClock::time_point now) {
    // A time in the future is never too old, and an age of exactly kMaxAge is still kept.
    return now > t && now - t > kMaxAge;
}

}  // namespace

// The result names files on disk: with another hash, a document would no longer overwrite or
// discard the snapshot it wrote before. The multiplication wraps, as unsigned arithmetic does, and
// the unsigned loop variable keeps bytes from 0x80 up from being sign-extended.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string stem_of(std::string_view key) {
    // Sixteen hex digits and the terminator; zero padding gives every stem the same length.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
    return buf;
}

const std::string& session_id() {
    // Built once, at the first call, and the same for the rest of the run. The time part tells
    // apart two runs that were given the same process id.
    static const std::string id = [] {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch()).count();
        return std::to_string(::getpid()) + "-" + std::to_string(ns > 0 ? ns : 0);
    }();
    return id;
}

fs::path recovery_dir(const AppPaths& paths) { return paths.data / "recovery"; }

RecoveryDoc RecoveryDoc::for_path(const fs::path& path, std::string extension) {
    return RecoveryDoc{lossy_utf8(path.native()), lossy_utf8(path.filename().native()), std::move(extension),
                       path};
}

RecoveryDoc RecoveryDoc::untitled(std::string key, std::string name, std::string extension) {
    return RecoveryDoc{std::move(key), std::move(name), std::move(extension), std::nullopt};
}

std::string RecoveryDoc::untitled_key(std::string_view extension) {
    static std::atomic<std::uint64_t> counter{0};
    // The counter separates documents within a run and the session id separates runs, so an
    // untitled document does not take over the snapshot of another.
    return "untitled-" + std::string(extension) + "-" + session_id() + "-" + std::to_string(++counter);
}

// --- autosave

Autosave::Autosave(const AppPaths& paths, RecoveryDoc doc)
    : dir_(recovery_dir(paths)), doc_(std::move(doc)), stem_(stem_of(doc_.key)) {}

// Returns true only when a snapshot was written; false means clean, too early or unchanged. The
// wait runs from the later of the first dirty tick and the last attempt. With an interval of 10 s,
// a document dirty since 100 s is tried at 110 s and then not before 120 s.
Result<bool> Autosave::tick(Clock::time_point now, bool dirty,
                            const std::function<Result<std::string>()>& produce) {
    if (!dirty) {
        // The next edit starts a new wait instead of being saved at once.
        dirty_since_.reset();
        return false;
    }
    if (!dirty_since_) dirty_since_ = now;
    Clock::time_point reference = *dirty_since_;
    if (last_attempt_ && *last_attempt_ > reference) reference = *last_attempt_;
    // The first test covers a `now` that lies before the reference.
    if (now < reference || now - reference < interval_) return false;
    // Set before the bytes are produced, so a failing attempt also waits a full interval rather
    // than being repeated on every tick.
    last_attempt_ = now;
    Result<std::string> bytes = produce();
    if (!bytes) return Unexpected(std::move(bytes.error()));
    const std::uint64_t digest = fnv1a(*bytes);
    // Unchanged bytes cost no disk write. The digest is stored only after a successful write, so
    // the same bytes are tried again after a failed one.
    if (last_digest_ && *last_digest_ == digest) return false;
    if (Status w = write(*bytes); !w) return Unexpected(std::move(w.error()));
    last_digest_ = digest;
    return true;
}

Status Autosave::write(std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return Unexpected(CoreError::io(dir_, ec));
    const std::string manifest = manifest_text(doc_);
    // Both names are checked before either is written, so a refusal leaves the existing pair as it
    // was.
    for (const fs::path& file : {dir_ / (stem_ + ".bin"), dir_ / (stem_ + ".toml")}) {
        if (is_special_file(file)) {
            // Not a file of ours to write through: the document stays in memory only.
            note_special_file(file);
            return Unexpected(CoreError::io(file, std::make_error_code(std::errc::invalid_argument)));
        }
    }
    // The data first: an interruption leaves new data under the previous manifest.
    if (Status s = write_atomic(dir_ / (stem_ + ".bin"), bytes); !s) return s;
    return write_atomic(dir_ / (stem_ + ".toml"), manifest);
}

// The manifest goes first: data left alone by an interruption is not listed, and listed_at clears
// it by age.
void Autosave::discard() {
    (void)remove_if_present(dir_ / (stem_ + ".toml"));
    (void)remove_if_present(dir_ / (stem_ + ".bin"));
    // With the files gone, the next save has to write even if the bytes are the same as before.
    last_digest_.reset();
    dirty_since_.reset();
    last_attempt_.reset();
}

// --- reading back

std::optional<RecoveryEntry> load(const fs::path& manifest) {
    // A required field that is missing or has the wrong type rejects the whole entry; listed_at
    // then treats the manifest as a stray file that goes by age.
    auto parsed = read_toml_file(manifest);
    if (!parsed) return std::nullopt;
    const toml::table& t = *parsed;
    RecoveryEntry e;
    auto str = [&](const char* key, std::string& out) {
        const toml::node* n = t.get(key);
        // value_exact does not convert: a number where text is expected counts as missing.
        const auto v = n ? n->value_exact<std::string>() : std::nullopt;
        if (v) out = *v;
        return v.has_value();
    };
    if (!str("key", e.key) || !str("name", e.name) || !str("extension", e.extension) ||
        !str("app_version", e.app_version) || !str("session", e.session))
        return std::nullopt;
    const toml::node* saved = t.get("saved_at");
    const auto saved_at = saved ? saved->value_exact<std::int64_t>() : std::nullopt;
    if (!saved_at || *saved_at < 0) return std::nullopt;
    e.saved_at = static_cast<std::uint64_t>(*saved_at);
    // An untitled document has no original path. If the key is there, it must be text.
    if (const toml::node* o = t.get("original")) {
        const auto v = o->value_exact<std::string>();
        if (!v) return std::nullopt;
        e.original = fs::path(*v);
        std::string escaped;
        // The escaped form wins because it holds the exact bytes; if it cannot be decoded, the
        // readable path stays.
        if (str("original_escaped", escaped))
            if (auto exact = unescape_path(escaped)) e.original = fs::path(*exact);
    }
    if (!manifest.has_filename()) return std::nullopt;
    e.id = file_stem_text(manifest);
    e.manifest = manifest;
    // The data file is found by the manifest's own name, so the two must keep the same stem.
    e.data = fs::path(manifest).replace_extension("bin");
    std::error_code ec;
    if (!fs::is_regular_file(e.data, ec)) return std::nullopt;
    return e;
}

// Lists the snapshots newest first and clears out old ones on the way.
Result<std::vector<RecoveryEntry>> listed_at(const AppPaths& paths, WallClock::time_point now) {
    std::vector<RecoveryEntry> out;
    std::error_code ec;
    const fs::path dir = recovery_dir(paths);
    fs::directory_iterator it(dir, ec);
    // Unsaved work may be in a folder that cannot be read: that must be said, not taken for none.
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return Unexpected(CoreError::io(dir, ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (p.extension() == ".toml") {
            if (auto entry = load(p)) {
                if (older_than_max_age(entry->saved(), now)) {
                    // The data goes only once the manifest is gone; if that fails, the pair stays
                    // whole for the next listing.
                    if (remove_if_present(entry->manifest)) (void)remove_if_present(entry->data);
                } else {
                    out.push_back(std::move(*entry));
                }
                // Only a manifest that loads ends here. Data files and manifests that do not load
                // go on to the check by file time below.
                continue;
            }
        }
        std::error_code mec;
        // Only files of ours go: a link, a FIFO or a device here is left as it is.
        if (!fs::is_regular_file(fs::symlink_status(p, mec))) continue;
        const auto mtime = fs::last_write_time(p, mec);
        if (mec) continue;
        // The file clock may have another epoch, so its time is converted before it is compared
        // with the wall clock.
        const auto wall =
            std::chrono::time_point_cast<WallClock::duration>(std::chrono::file_clock::to_sys(mtime));
        if (older_than_max_age(wall, now)) {
            std::error_code rec;
            fs::remove(p, rec);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RecoveryEntry& a, const RecoveryEntry& b) { return a.saved_at > b.saved_at; });
    return out;
}

std::vector<RecoveryEntry> pending_at(const AppPaths& paths, WallClock::time_point now) {
    auto listed = listed_at(paths, now);
    // Here an unreadable folder counts as empty, and entries of the running session are included.
    return listed ? std::move(*listed) : std::vector<RecoveryEntry>();
}

Result<std::vector<RecoveryEntry>> pending(const AppPaths& paths) {
    auto all = listed_at(paths, WallClock::now());
    // Entries of this session belong to documents that are still open in it, or were until now, so
    // they are not offered.
    if (all) std::erase_if(*all, [](const RecoveryEntry& e) { return e.session == session_id(); });
    return all;
}

void end_session(const AppPaths& paths) {
    std::error_code ec;
    fs::directory_iterator it(recovery_dir(paths), ec);
    if (ec) return;
    // Collected first and removed after the walk, so the folder does not change under the
    // iterator.
    std::vector<RecoveryEntry> own;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto e = load(it->path()); e && e->session == session_id()) own.push_back(std::move(*e));
    }
    for (const auto& e : own)
        if (remove_if_present(e.manifest)) (void)remove_if_present(e.data);
}

fs::path restore_dir(const AppPaths& paths) {
    const fs::path home = home_dir();
    std::error_code ec;
    if (!home.empty() && fs::is_directory(home / "Documents", ec)) return home / "Documents";
    // Only named here; restore creates its fallback folder when it needs it.
    return paths.data / "recovered";
}

// Picks a file name without extension: from the original path, else from the display name.
// Characters that are not portable in file names become underscores, so "Q1: plan?" gives "Q1_
// plan_".
std::string RecoveryEntry::stem() const {
    std::string base;
    if (original && !original->stem().empty())
        base = file_stem_text(*original);
    else if (!fs::path(name).stem().empty())
        base = file_stem_text(fs::path(name));
    else
        base = name;
    std::string cleaned;
    // Goes by code points, so a character of several bytes is kept or replaced as a whole.
    for (char32_t c : code_points(base)) {
        const bool bad = is_control(c) || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' ||
                         c == U'>' || c == U'?' || c == U'\\' || c == U'|';
        append_utf8(cleaned, bad ? U'_' : c);
    }
    const std::string trimmed(trim(cleaned));
    // An empty name or one of blanks only falls back to the id, so the result can be used as a
    // file name.
    return trimmed.empty() ? id : trimmed;
}

Result<fs::path> RecoveryEntry::restore(const fs::path& fallback, std::string_view suffix) const {
    // The snapshot is copied through a small buffer: a document of any size comes back
    // without being held in memory.
    const int source = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return Unexpected(CoreError::io_errno(data));
    std::optional<fs::path> written;
    std::error_code ec;
    if (original && fs::is_directory(original->parent_path(), ec)) {
        // A failure here is not final: `written` stays empty and the fallback folder is tried.
        if (auto w = copy_unique(original->parent_path(), stem(), suffix, extension, source)) written = *w;
    }
    if (!written) {
        fs::create_directories(fallback, ec);
        if (ec) {
            ::close(source);
            return Unexpected(CoreError::io(fallback, ec));
        }
        // The first attempt may have read part of the source; the same descriptor works again
        // because copy_unique rewinds it.
        auto w = copy_unique(fallback, stem(), suffix, extension, source);
        if (!w) {
            ::close(source);
            return w;
        }
        written = *w;
    }
    ::close(source);
    // Reached only when the copy exists, so a failed restore keeps the snapshot. With the manifest
    // gone first, an interruption here does not offer the document a second time.
    if (Status s = remove_if_present(manifest); !s) return Unexpected(std::move(s.error()));
    if (Status s = remove_if_present(data); !s) return Unexpected(std::move(s.error()));
    return *written;
}

namespace {

// write may take fewer bytes than asked, so the loop drops what was taken and goes on; an
// interrupted call is repeated with the same bytes.
Status write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Unexpected(CoreError::io_errno(path));
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

// Zero turns the test kill off.
std::atomic<std::uint64_t> g_kill_after{0};

// Fills the first free "STEM (SUFFIX[ N]).EXTENSION" in `dir` through `fill(fd, path)`. The copy
// is made whole and synced under no name of its own before it takes the free name, so a kill
// mid-copy never leaves a torn copy beside the user's files.
template <class Fill>
Result<fs::path> create_unique(const fs::path& dir, std::string_view stem, std::string_view suffix,
                               std::string_view extension, Fill fill) {
    // With stem "Notes", suffix "restored" and extension "txt", 1 gives "Notes (restored).txt" and
    // 2 gives "Notes (restored 2).txt".
    const auto name_of = [&](int n) {
        std::string name = std::string(stem) + " (" + std::string(suffix);
        if (n > 1) name += " " + std::to_string(n);
        name += ")";
        if (!extension.empty()) name += "." + std::string(extension);
        return name;
    };
    // Used for error messages only: while the copy is being filled, the name it will get is not
    // settled yet.
    const fs::path first = dir / name_of(1);
    return create_new_durably(dir, name_of, 1000, [&](int fd) { return fill(fd, first); });
}

}  // namespace

Result<fs::path> write_unique(const fs::path& dir, std::string_view stem, std::string_view suffix,
                              std::string_view extension, std::string_view bytes) {
    return create_unique(dir, stem, suffix, extension,
                         [&](int fd, const fs::path& path) { return write_all(fd, bytes, path); });
}

Result<fs::path> copy_unique(const fs::path& dir, std::string_view stem, std::string_view suffix,
                             std::string_view extension, int source) {
    return create_unique(dir, stem, suffix, extension, [&](int fd, const fs::path& path) -> Status {
        // The offset belongs to the descriptor and outlasts a call, so each copy starts by
        // rewinding.
        if (::lseek(source, 0, SEEK_SET) < 0) return Unexpected(CoreError::io_errno(path));
        // One MiB on the heap, whatever the size of the document.
        std::string buffer(1u << 20, '\0');
        std::uint64_t copied = 0;
        for (;;) {
            const ssize_t r = ::read(source, buffer.data(), buffer.size());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Unexpected(CoreError::io_errno(path));
            // End of file, the only way out with success.
            if (r == 0) return {};
            if (Status s = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(r)), path); !s)
                return s;
            copied += static_cast<std::uint64_t>(r);
            // SIGKILL cannot be caught, so no cleanup runs, as in a real kill. The test follows a
            // whole chunk: with full reads, a limit of 1,500,000 bytes stops the copy at
            // 2,097,152.
            if (const std::uint64_t kill = g_kill_after.load(); kill != 0 && copied >= kill) ::raise(SIGKILL);
        }
    });
}

void kill_copy_after_for_testing(std::uint64_t bytes) { g_kill_after.store(bytes); }

Status remove_if_present(const fs::path& path) {
    // A file that is already gone counts as removed, so a cleanup can be repeated. unlink takes a
    // symbolic link itself, not its target.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return Unexpected(CoreError::io_errno(path));
}

}  // namespace ovisto::desktop::recovery
