/*
 * Wraps the engine's C calls in Model, which owns one engine handle. A call first turns its
 * strings into checked, NUL-terminated copies and pointer arrays, then calls the engine and, on
 * failure, returns the text from last_error. Text coming back from the engine passes through
 * lossy_utf8, so callers receive valid UTF-8.
 */
#include "mt_sys/mt_sys.hpp"

#include <utility>

#include "mt.h"

namespace mt_sys {

namespace {

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(lossy_utf8(p.string()));
    return out;
}

// A C string ends at its first NUL, so without this test the rest of the text would be dropped
// silently.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// Decodes one sequence at a time and copies it unchanged when it is valid; each byte that starts
// no valid sequence is replaced on its own.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // min is the smallest code point that needs this length. It rejects overlong forms: C0
            // 80 decodes to 0, below 0x80.
            len = 2, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000;
        }
        // len is still 0 for a stray continuation byte or a lead byte from F8 up; the second test
        // catches a sequence cut off by the end of the input.
        bool ok = len != 0 && i + len <= n;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
        // AC starts with 2 and, six bits at a time, becomes 0x20AC.
        std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (b[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // E2 82 41 thus gives two U+FFFD and then "A", which skipping all three bytes would
            // lose.
            ++i;  // resynchronise on the next byte
        }
    }
    return out;
}

Result<std::vector<std::string>> to_cstrings(const std::vector<std::string>& strings) {
    for (const std::string& s : strings) {
        if (has_nul(s)) return std::unexpected(std::string("string contains NUL"));
    }
    return strings;  // std::string keeps a terminating NUL after its bytes
}

// The pointers borrow from the strings, which must outlive them unchanged; callers here keep the
// vector in a local until the engine call returns.
std::vector<const char*> as_ptrs(const std::vector<std::string>& strings) {
    std::vector<const char*> out;
    out.reserve(strings.size());
    for (const std::string& s : strings) out.push_back(s.c_str());
    return out;
}

std::string last_error() {
    const char* e = mt_last_error();
    if (e == nullptr) return "unknown mt-engine error";
    return lossy_utf8(e);
}

Result<Model> Model::load(const std::vector<std::filesystem::path>& paths, std::int32_t backend,
                          std::int32_t threads) {
    auto strings = to_cstrings(path_texts(paths));
    if (!strings) return std::unexpected(strings.error());
    const auto ptrs = as_ptrs(*strings);
    // Starts from the engine's defaults, so fields not set below keep them.
    mt_load_params params = mt_load_default_params();
    params.backend = backend;
    params.n_threads = threads;
    mt_model* handle = mt_load(ptrs.data(), ptrs.size(), &params);
    if (handle == nullptr) return std::unexpected(last_error());
    return Model(handle);
}

Model::~Model() {
    if (handle_ != nullptr) mt_free(handle_);
}

// The source is left with a null handle, which its destructor skips, so the handle is freed once.
Model::Model(Model&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Model& Model::operator=(Model&& other) noexcept {
    // Without this test, self-assignment would free the handle and then keep the dangling pointer.
    if (this != &other) {
        if (handle_ != nullptr) mt_free(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Result<void> Model::add_files(const std::vector<std::filesystem::path>& paths) {
    auto strings = to_cstrings(path_texts(paths));
    if (!strings) return std::unexpected(strings.error());
    const auto ptrs = as_ptrs(*strings);
    if (mt_add_files(handle_, ptrs.data(), ptrs.size()) != 0) return std::unexpected(last_error());
    return {};
}

bool Model::has_language(std::string_view code) const {
    // "en" followed by a NUL and more bytes would otherwise be looked up as "en".
    if (has_nul(code)) return false;
    // A string_view need not end in a NUL, so the C call gets a copy.
    const std::string copy(code);
    return mt_has_language(handle_, copy.c_str()) != 0;
}

Result<std::vector<std::string>> Model::translate(const std::vector<std::string>& texts,
                                                  std::string_view source, std::string_view target,
                                                  std::int32_t beam, std::int32_t batch) {
    // Returns before the engine or the language codes are looked at.
    if (texts.empty()) return std::vector<std::string>{};
    auto strings = to_cstrings(texts);
    if (!strings) return std::unexpected(strings.error());
    if (has_nul(source)) return std::unexpected(std::string("source contains NUL"));
    if (has_nul(target)) return std::unexpected(std::string("target contains NUL"));
    const std::string src(source), tgt(target);
    const auto ptrs = as_ptrs(*strings);
    mt_translate_params params = mt_translate_default_params();
    params.beam_size = beam;
    params.batch_size = batch;
    mt_translations out{};
    if (mt_translate(handle_, ptrs.data(), ptrs.size(), src.c_str(), tgt.c_str(), &params, &out) != 0) {
        return std::unexpected(last_error());
    }
    std::vector<std::string> result;
    result.reserve(out.count);
    for (std::size_t i = 0; i < out.count; ++i)
        result.push_back(out.texts[i] ? lossy_utf8(out.texts[i]) : "");
    // The texts belong to out, so they are copied into result before this frees them; a null text
    // has become an empty string, keeping the positions.
    mt_translations_free(&out);
    return result;
}

}  // namespace mt_sys
