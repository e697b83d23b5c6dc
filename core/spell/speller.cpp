#include "core/spell/speller.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <hunspell/hunspell.hxx>

#include "core/base/atomic_write.hpp"
#include "core/base/file_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/scratch_dir.hpp"
#include "core/base/utf8.hpp"
#include "core/document/text/encoding.hpp"
#include "core/recognition/download.hpp"

namespace ovisto::spell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSuggestions = 8;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The fields of one line, split at whitespace, after any leading U+FEFF.
std::vector<std::u32string> fields(std::string_view line) {
    std::u32string chars = code_points(line);
    std::size_t i = 0;
    while (i < chars.size() && chars[i] == 0xFEFF) ++i;
    std::vector<std::u32string> out;
    while (i < chars.size()) {
        while (i < chars.size() && is_whitespace(chars[i])) ++i;
        std::size_t j = i;
        while (j < chars.size() && !is_whitespace(chars[j])) ++j;
        if (j > i) out.emplace_back(chars, i, j - i);
        i = j;
    }
    return out;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (!f(text.substr(pos, end - pos))) return;
        pos = end + 1;
    }
}

bool is_set_line(std::string_view line) {
    auto f = fields(line);
    return !f.empty() && f[0] == U"SET";
}

// The .aff text as Hunspell reads it from the decoded copy: every SET line names UTF-8,
// and a file without one gets it in front (Hunspell's own default is ISO 8859-1).
std::string utf8_aff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool found = false;
    for_each_line(text, [&](std::string_view line) {
        if (is_set_line(line)) {
            out += "SET UTF-8";
            found = true;
        } else {
            out += line;
        }
        out += '\n';
        return true;
    });
    if (!found) out.insert(0, "SET UTF-8\n");
    return out;
}

// Hunspell builds an empty dictionary, silently, from a word list whose first line does not
// start with a positive word count; that is the refusal we can see before handing it over.
std::optional<std::string> dic_problem(std::string_view text) {
    std::string_view count = trim(text.substr(0, text.find('\n')));
    while (count.starts_with("\xEF\xBB\xBF")) count = trim(count.substr(3));
    std::size_t digits = 0;
    bool positive = false;
    while (digits < count.size() && count[digits] >= '0' && count[digits] <= '9') positive |= count[digits++] != '0';
    if (!positive) return "the word list does not start with its word count";
    return std::nullopt;
}

}  // namespace

std::string aff_encoding(std::string_view aff) {
    std::string label;
    for_each_line(aff, [&](std::string_view line) {
        if (!is_valid_utf8(line)) return true;
        auto f = fields(line);
        if (f.size() >= 2 && f[0] == U"SET") {
            label = to_utf8(f[1]);
            return false;
        }
        return true;
    });
    if (label.empty()) return "UTF-8";
    label = ascii_lower(label);
    if (label.size() >= 10 && label.starts_with("microsoft-")) label.erase(0, 10);
    return std::string(document::encoding::canonical(label).value_or("UTF-8"));
}

// Hunspell is not safe for concurrent calls, lookups included: one exclusive lock guards
// every call into it. The ignored set has a lock of its own, always taken after the
// dictionary's.
struct Speller::Impl {
    std::mutex dictionary_mutex;
    std::unique_ptr<Hunspell> dictionary;
    mutable std::shared_mutex ignored_mutex;
    std::unordered_set<std::string> ignored;

    bool ignored_has(const std::string& word) const {
        std::shared_lock lock(ignored_mutex);
        return ignored.contains(word);
    }
};

Speller::Speller(std::string code, Apostrophes rule, std::unique_ptr<Impl> impl)
    : code_(std::move(code)), apostrophes_(rule), impl_(std::move(impl)) {}
Speller::Speller(Speller&&) noexcept = default;
Speller& Speller::operator=(Speller&&) noexcept = default;
Speller::~Speller() = default;

Result<Speller> Speller::from_bytes(std::string code, Apostrophes rule, std::string_view aff,
                                    std::string_view dic) {
    const std::string encoding = aff_encoding(aff);
    const std::string aff_text = utf8_aff(decode(aff, encoding));
    const std::string dic_text = decode(dic, encoding);
    if (auto problem = dic_problem(dic_text))
        return Unexpected(CoreError::config("invalid " + code + " dictionary: " + *problem));

    // Hunspell reads files only: the decoded texts go to a private folder that is removed
    // as soon as the dictionary is built.
    auto scratch = ScratchDir::create("spell");
    if (!scratch) return Unexpected(std::move(scratch).error());
    const fs::path aff_path = scratch->path() / "dictionary.aff";
    const fs::path dic_path = scratch->path() / "dictionary.dic";
    if (auto s = write_file(aff_path, aff_text, 0600); !s) return Unexpected(std::move(s).error());
    if (auto s = write_file(dic_path, dic_text, 0600); !s) return Unexpected(std::move(s).error());

    auto impl = std::make_unique<Impl>();
    try {
        impl->dictionary = std::make_unique<Hunspell>(aff_path.c_str(), dic_path.c_str());
    } catch (const std::exception& e) {
        return Unexpected(CoreError::config("invalid " + code + " dictionary: " + e.what()));
    }
    return Speller(std::move(code), rule, std::move(impl));
}

Result<Speller> Speller::with_user_words(const fs::path& path) && {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        auto text = read_file(path, limits::kSpellUserWordsMaxBytes);
        if (!text) return Unexpected(std::move(text).error());
        if (!is_valid_utf8(*text))
            return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
        std::lock_guard lock(impl_->dictionary_mutex);
        for_each_line(*text, [&](std::string_view line) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            std::string_view word = trim(line);
            // A word the checker refuses is passed over.
            if (valid_word(word)) impl_->dictionary->add(std::string(word));
            return true;
        });
    }
    user_words_ = path;
    return std::move(*this);
}

std::vector<std::pair<std::size_t, std::size_t>> Speller::misspelled(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::vector<Token> words = tokens(text, apostrophes_);
    std::lock_guard lock(impl_->dictionary_mutex);
    std::string utf8;
    for (const Token& t : words) {
        utf8.clear();
        for (char32_t c : t.word) append_utf8(utf8, c);
        if (impl_->dictionary->spell(utf8)) continue;
        if (impl_->ignored_has(utf8)) continue;
        out.emplace_back(t.start, t.end);
    }
    return out;
}

bool Speller::is_known(std::string_view word) const {
    const std::string w(word);
    std::lock_guard lock(impl_->dictionary_mutex);
    return impl_->dictionary->spell(w) || impl_->ignored_has(w);
}

namespace {

std::string normalized(Apostrophes rule, std::string_view word) {
    std::u32string chars = code_points(trim(word));
    normalize(rule, chars);
    return to_utf8(chars);
}

}  // namespace

std::vector<std::string> Speller::suggest(std::string_view word) const {
    const std::string w = normalized(apostrophes_, word);
    std::vector<std::string> list;
    {
        std::lock_guard lock(impl_->dictionary_mutex);
        list = impl_->dictionary->suggest(w);
    }
    if (list.size() > kMaxSuggestions) list.resize(kMaxSuggestions);
    return list;
}

Status Speller::add_to_user(std::string_view word) const {
    const std::string w = normalized(apostrophes_, word);
    if (!valid_word(std::string_view(w))) return Unexpected(CoreError::config("'" + w + "' cannot be added"));
    {
        std::lock_guard lock(impl_->dictionary_mutex);
        if (impl_->dictionary->add(w) != 0)
            return Unexpected(CoreError::config("the dictionary refused the word '" + w + "'"));
    }
    if (!user_words_) return {};
    if (auto s = models::create_parent(*user_words_); !s) return s;
    int fd = ::open(user_words_->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Unexpected(CoreError::io_errno(*user_words_));
    // A file edited by hand may end without a line break: the new word gets a line of its own
    // instead of joining the last one.
    std::string line;
    if (off_t end = ::lseek(fd, 0, SEEK_END); end > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line += '\n';
    }
    line += w + "\n";
    // One write of the whole line, so lines from two writers never interleave.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    CoreError failure = CoreError::io_errno(*user_words_);
    const bool ok = n == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) {
        if (n >= 0) failure = CoreError::io(*user_words_, std::make_error_code(std::errc::no_space_on_device));
        return Unexpected(std::move(failure));
    }
    return {};
}

void Speller::ignore(std::string_view word) const {
    std::string w = normalized(apostrophes_, word);
    std::unique_lock lock(impl_->ignored_mutex);
    impl_->ignored.insert(std::move(w));
}

}  // namespace ovisto::spell
