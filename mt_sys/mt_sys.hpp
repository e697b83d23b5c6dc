// The C++ binding of the engine's flat interface: one owning model type, string
// conversions, and every engine failure as an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct mt_model;

namespace mt_sys {

template <typename T>
using Result = std::expected<T, std::string>;

class Model {
public:
    // backend: 0 automatic, 1 CPU, 2 Metal; threads <= 0 keeps the engine's default.
    static Result<Model> load(const std::vector<std::filesystem::path>& paths, std::int32_t backend,
                              std::int32_t threads);
    ~Model();
    Model(Model&& other) noexcept;
    Model& operator=(Model&& other) noexcept;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    Result<void> add_files(const std::vector<std::filesystem::path>& paths);
    bool has_language(std::string_view code) const;
    Result<std::vector<std::string>> translate(const std::vector<std::string>& texts, std::string_view source,
                                               std::string_view target, std::int32_t beam,
                                               std::int32_t batch);

private:
    explicit Model(mt_model* handle) : handle_(handle) {}
    mt_model* handle_;
};

// The calling thread's last engine error, as valid UTF-8.
std::string last_error();

// NUL-terminated copies; fails with "string contains NUL" at the first string that has one.
Result<std::vector<std::string>> to_cstrings(const std::vector<std::string>& strings);
std::vector<const char*> as_ptrs(const std::vector<std::string>& strings);

// Bytes that are not valid UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mt_sys
