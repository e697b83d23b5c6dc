/*
 * Joins variant and code, variant first: code "uzb" with variant "best" gives "best:uzb".
 */
#include "core/release/models.hpp"

namespace ovisto::models {

std::string update_key(std::string_view code, std::string_view variant) {
    std::string key(variant);
    key.push_back(':');
    key.append(code);
    return key;
}

}  // namespace ovisto::models
