// Recognition models: what an update check found for one installed model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovisto::models {

// "variant:code", the key of one model in the update ledger and the download queue.
std::string update_key(std::string_view code, std::string_view variant);

struct UpdateCheck {
    enum class State { Current, Available, Undetermined };
    std::string code;
    std::string variant;
    std::optional<std::string> remote_sha256;
    std::optional<std::string> remote_etag;
    State state = State::Undetermined;
    std::string name = {};                     // the catalogue's name of the model
    std::uint64_t local_size = 0;              // of the installed file at the check
    std::optional<std::uint64_t> remote_size = {};  // as the server announced it

    std::string key() const { return update_key(code, variant); }
    // The remote file's identity: its digest when known, else its entity tag.
    std::optional<std::string> remote_identity() const { return remote_sha256 ? remote_sha256 : remote_etag; }
    bool operator==(const UpdateCheck&) const = default;
};

}  // namespace ovisto::models
