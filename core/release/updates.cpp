/*
 * Reports what an update check found and remembers which offers the user dismissed. A report lists
 * the app release and the models; available and outstanding narrow the models to those with an
 * update. UpdateLedger::dismiss stores the version or the remote identity of those offers, and
 * pending later removes exactly the offers that still match. load and save carry the ledger across
 * runs as TOML text.
 */
#include "core/release/updates.hpp"

#include <toml++/toml.h>

#include "core/base/atomic_write.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/toml_text.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::updates {

using models::UpdateCheck;

bool UpdateReport::has_updates() const {
    if (app) return true;
    for (const auto& m : models)
        if (m.state == UpdateCheck::State::Available) return true;
    return false;
}

// The pointers lead into models, so the report must outlive them and its list must not change
// meanwhile.
std::vector<const UpdateCheck*> UpdateReport::available() const {
    std::vector<const UpdateCheck*> out;
    for (const auto& m : models)
        if (m.state == UpdateCheck::State::Available) out.push_back(&m);
    return out;
}

UpdateReport UpdateReport::outstanding() const {
    // The initialisers follow the order in which UpdateReport declares its fields; reordering them
    // there needs the same change here.
    UpdateReport r{app, {}, min_supported_version, reachable, notes};
    for (const auto* m : available()) r.models.push_back(*m);
    return r;
}

UpdateLedger UpdateLedger::load(const std::filesystem::path& path) {
    auto parsed = read_toml_file(path);
    if (!parsed) return {};
    const toml::table& table = *parsed;
    UpdateLedger ledger;
    if (const toml::node* n = table.get("last_check")) {
        // value_exact converts nothing, so 5.0 or "5" is damage like a negative number, and the
        // whole ledger reads as empty.
        const auto v = n->value_exact<std::int64_t>();
        if (!v || *v < 0) return {};
        ledger.last_check = static_cast<std::uint64_t>(*v);
    }
    if (const toml::node* n = table.get("dismissed_app")) {
        const auto v = n->value_exact<std::string>();
        if (!v) return {};
        ledger.dismissed_app = *v;
    }
    if (const toml::node* n = table.get("dismissed_models")) {
        const toml::table* models = n->as_table();
        if (!models) return {};
        for (const auto& [key, value] : *models) {
            const auto v = value.value_exact<std::string>();
            if (!v) return {};
            ledger.dismissed_models.emplace(std::string(key.str()), *v);
        }
    }
    return ledger;
}

std::string UpdateLedger::to_toml() const {
    std::string out;
    // The plain keys must come before the table header; after it they would belong to
    // dismissed_models.
    if (last_check) out += "last_check = " + std::to_string(*last_check) + "\n";
    if (dismissed_app) out += "dismissed_app = " + toml_string(*dismissed_app) + "\n";
    if (!dismissed_models.empty()) {
        if (!out.empty()) out += "\n";
        out += "[dismissed_models]\n";
        for (const auto& [key, identity] : dismissed_models)
            out += toml_key(key) + " = " + toml_string(identity) + "\n";
    }
    return out;
}

// Written through the atomic helper: a crash mid-save must not lose the dismissals. A file
// that did not read is kept aside once first.
Status UpdateLedger::save(const std::filesystem::path& path) const {
    // A FIFO, socket or device in the ledger's place (or a link to one) is never written: the
    // ledger of this run lives in memory.
    if (is_special_file(path)) {
        note_special_file(path);
        return {};
    }
    if (auto old = read_toml_file(path); !old && !is_missing_file(old.error())) {
        // If the old file cannot be moved aside, the save stops, so it is not written over.
        if (auto aside = set_aside_unreadable(path); !aside) return Unexpected(std::move(aside).error());
    }
    return write_atomic(path, to_toml());
}

void UpdateLedger::dismiss(const UpdateReport& report) {
    if (report.app) dismissed_app = report.app->version;
    for (const auto& m : report.models) {
        if (m.state != UpdateCheck::State::Available) continue;
        // A model with neither digest nor entity tag has nothing to recognise it by later, so it
        // cannot be dismissed.
        if (auto id = m.remote_identity()) dismissed_models[m.key()] = *id;
    }
}

UpdateReport UpdateLedger::pending(const UpdateReport& report) const {
    UpdateReport r = report.outstanding();
    if (r.app && dismissed_app && *dismissed_app == r.app->version) r.app.reset();
    std::erase_if(r.models, [&](const UpdateCheck& m) {
        const auto id = m.remote_identity();
        if (!id) return false;
        const auto it = dismissed_models.find(m.key());
        // Compared for equality, not order: with aaa dismissed, a remote file that becomes bbb is
        // offered again.
        return it != dismissed_models.end() && it->second == *id;
    });
    return r;
}

}  // namespace ovisto::updates
