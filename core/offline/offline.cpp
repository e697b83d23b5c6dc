/*
 * Translates text with a local model in deferred tasks. open_engine turns an installed manifest
 * into an OfflineEngine, whose tasks each carry a Session that shares the model and pack list with
 * the engine. A Session locks the model, makes both languages available, splits the texts with
 * group_units, sends the translatable units in one call and hands the answers to assemble, which
 * relies on plans and results being in the same order. The model mutex is taken before the pack
 * mutex, and other code that needs both must keep that order.
 */
#include "core/offline/offline.hpp"

#include <map>

#include "core/translate/languages.hpp"
#include "core/translate/segment.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::offline {

namespace {

// Decodes one scalar value at `i` (the text is valid UTF-8 or treated byte by byte).
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    // The lead byte gives the length, and its remaining bits join six from each following byte. C3
    // A9, for example, gives (3 << 6) | 0x29 = 0xE9 with len 2.
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0;
    };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    if ((b >> 5) == 6 && i + 1 < s.size()) {
        len = 2;
        return static_cast<char32_t>(((b & 0x1F) << 6) | cont(1));
    }
    if ((b >> 4) == 14 && i + 2 < s.size()) {
        len = 3;
        return static_cast<char32_t>(((b & 0x0F) << 12) | (cont(1) << 6) | cont(2));
    }
    if ((b >> 3) == 30 && i + 3 < s.size()) {
        len = 4;
        return static_cast<char32_t>(((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3));
    }
    // A stray or cut-off byte becomes the replacement character with len 1, so loops that step by
    // len still advance and group_units copies the byte unchanged.
    len = 1;
    return 0xFFFD;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// A mark ends a sentence only when whitespace follows, since group_units asks at the start of a
// whitespace run: 3.14 stays whole, while "Hi. Ok" can be cut after the dot.
bool is_sentence_end(char32_t c) {
    switch (c) {
        case U'!':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case 0x06D4:
        case 0x2026:
        case 0x3002:
        case 0xFF01:
        case 0xFF1F:
            return true;
        default:
            return false;
    }
}

std::size_t chars(std::string_view s) { return translate::char_len(s); }

bool has_line_feed(std::string_view s) { return s.find('\n') != std::string_view::npos; }

// The last non-whitespace character of a piece text.
char32_t last_char(std::string_view s) {
    char32_t last = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        const char32_t c = decode(s, i, len);
        if (!is_white_space(c)) last = c;
        i += len;
    }
    return last;
}

struct Piece {
    bool space = false;
    std::string text;
};

}  // namespace

std::int32_t backend_code(std::string_view setting) {
    if (setting == "cpu") return 1;
    if (setting == "metal") return 2;
    return 0;
}

Result<std::unique_ptr<OfflineModel>> load_model(const ModelLoader& loader, const fs::path& path,
                                                 std::int32_t backend) {
    if (!loader)
        return Unexpected(CoreError::config("offline model load failed: no offline engine in this build"));
    auto m = loader(path, backend);
    if (!m) return Unexpected(CoreError::config("offline model load failed: " + m.error()));
    if (!*m) return Unexpected(CoreError::config("offline model load failed: no model"));
    return std::move(*m);
}

// Works in two passes: cut the text into pieces at sentence ends and line breaks, then merge
// neighbouring sentences while they fit. Joining the unit texts gives back the input, which
// assemble needs to restore the layout. With limit 500, "Hi. Ok.\nBye" becomes Translate "Hi.
// Ok.", Keep "\n", Translate "Bye"; with limit 6 the first two sentences need 3 + 1 + 3 = 7
// characters and are split around a kept space.
std::vector<Unit> group_units(std::string_view text, std::size_t limit) {
    std::vector<Piece> pieces;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t c = decode(text, i, len);
        if (!is_white_space(c)) {
            current.append(text.substr(i, len));
            i += len;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size()) {
            c = decode(text, i, len);
            if (!is_white_space(c)) break;
            i += len;
        }
        const std::string run(text.substr(start, i - start));
        if (current.empty()) {
            pieces.push_back({true, run});
        } else if (has_line_feed(run) || is_sentence_end(last_char(current))) {
            pieces.push_back({false, std::move(current)});
            pieces.push_back({true, run});
            current.clear();
        } else {
            // Spaces inside a sentence travel to the model with it, as do trailing ones after text
            // that has no end mark.
            current += run;
        }
    }
    if (!current.empty()) pieces.push_back({false, std::move(current)});

    std::vector<Unit> units;
    std::string unit;
    std::optional<std::string> pending;
    for (auto& p : pieces) {
        if (p.space && !has_line_feed(p.text)) {
            pending = std::move(p.text);
        } else if (p.space) {
            // A line break closes the unit whatever its length.
            if (!unit.empty()) units.push_back({Unit::Kind::Translate, std::move(unit)});
            unit.clear();
            pending.reset();
            units.push_back({Unit::Kind::Keep, std::move(p.text)});
        } else if (unit.empty()) {
            if (pending) units.push_back({Unit::Kind::Keep, std::move(*pending)});
            pending.reset();
            unit = std::move(p.text);
        } else {
            const std::size_t gap_chars = pending ? chars(*pending) : 0;
            const std::string gap = pending ? std::move(*pending) : std::string(" ");
            pending.reset();
            // The gap counts too, and a sum equal to the limit still fits.
            if (chars(unit) + gap_chars + chars(p.text) <= limit) {
                unit += gap;
                unit += p.text;
            } else {
                units.push_back({Unit::Kind::Translate, std::move(unit)});
                units.push_back({Unit::Kind::Keep, gap});
                unit = std::move(p.text);
            }
        }
    }
    if (!unit.empty()) units.push_back({Unit::Kind::Translate, std::move(unit)});
    // This whitespace came after the last unit, so it goes out last. Text of spaces alone yields
    // just this Keep unit.
    if (pending) units.push_back({Unit::Kind::Keep, std::move(*pending)});
    return units;
}

Result<std::vector<translate::Language>> resolve_languages(const std::vector<std::string>& codes) {
    const auto& catalog = translate::language_catalog();
    std::map<std::string_view, std::string_view> names;
    for (const auto& l : catalog) names.emplace(l.code, l.name);
    std::vector<translate::Language> out;
    for (const auto& code : codes) {
        const std::string shown = model_store::model_to_catalog(code);
        auto it = names.find(shown);
        // A code the catalogue does not list is shown under its own code instead of failing the
        // engine.
        out.push_back({shown, it != names.end() ? std::string(it->second) : shown});
    }
    return out;
}

// Lets the model grow by one pack on demand. The code must be a model code, as it is compared
// unchanged with the manifest entries. Callers should hold the model mutex, since this calls into
// the model and may change it.
Status Session::ensure_language(Modules* modules, OfflineModel& model, std::string_view code) {
    if (model.has_language(code)) return {};
    auto none = [&] {
        return Unexpected(CoreError::config("the offline model has no language " + std::string(code)));
    };
    if (!modules) return none();
    std::lock_guard lock(modules->mutex);
    // Checked under the lock, because another thread may have added the pack during the wait. A
    // code recorded in added counts as present whatever the model reports.
    if (modules->added.contains(code)) return {};
    if (model.has_language(code)) return {};
    const model_store::ModelFile* file = nullptr;
    for (const auto& f : modules->files) {
        if (!f.is_core() && f.lang && *f.lang == code) {
            file = &f;
            break;
        }
    }
    if (!file) return none();
    auto found = model_store::locate(modules->dir, *file);
    if (!found) return Unexpected(CoreError::model(ModelGap::pack_missing(std::string(code))));
    if (!modules->core_id.empty()) {
        // Reads the manifest afresh instead of using the opened copy: an engine opened for build A
        // refuses a pack once the directory holds B. An unreadable manifest refuses too, and an
        // empty core_id turns the check off.
        auto installed = model_store::ModelManifest::read(modules->dir);
        if (!installed || installed->core_id != modules->core_id) {
            return Unexpected(
                CoreError::config("the offline model was replaced while in use; translate again"));
        }
    }
    if (auto added = model.add_files({*found}); !added) {
        return Unexpected(
            CoreError::config("offline module " + std::string(code) + " failed: " + added.error()));
    }
    // Recorded after success alone, so a failed pack is tried again on the next request.
    modules->added.emplace(code);
    return {};
}

// The next index is shared by the texts of a request and moves on once per Translate unit. If the
// first plan has two such units and the second has one, they take results 0 and 1, then 2;
// starting over for each text would repeat earlier answers.
std::string Session::assemble(const std::vector<Unit>& units, const std::vector<std::string>& results,
                              std::size_t& next, std::string_view target) const {
    std::string out;
    for (const auto& u : units) {
        if (u.kind == Unit::Kind::Keep) {
            out += u.text;
        } else if (next < results.size()) {
            out += results[next++];
        }
    }
    if (result_case == "native") return out;
    const auto language = translate::script_language_of_code(target);
    if (!language) return out;
    // The model's output is taken to be Latin for Uzbek and Cyrillic for the other language. With
    // "cyrill" Uzbek is therefore converted and the other left alone; a value besides "cyrill" and
    // "native" asks for Latin and does the reverse.
    const auto own = *language == translate::ScriptLanguage::Uzbek ? translate::Script::Latin
                                                                   : translate::Script::Cyrillic;
    const auto wanted = result_case == "cyrill" ? translate::Script::Cyrillic : translate::Script::Latin;
    if (own == wanted) return out;
    auto converted = transliterate::transliterate(out, translate::translit_code(*language, own),
                                                  translate::translit_code(*language, wanted));
    // A failed conversion returns the translation in the model's script instead of losing it.
    return converted ? std::move(*converted) : out;
}

Result<std::vector<std::string>> Session::translate_many(const std::vector<std::string>& texts,
                                                         std::string_view source,
                                                         std::string_view target) const {
    // Held for the whole request, so sessions sharing the model take turns and none adds a pack
    // during another's translation.
    std::lock_guard lock(model->mutex);
    if (auto s = ensure_language(modules.get(), *model->model, source); !s) return Unexpected(s.error());
    if (auto s = ensure_language(modules.get(), *model->model, target); !s) return Unexpected(s.error());
    std::vector<std::vector<Unit>> plans;
    std::vector<std::string> payloads;
    for (const auto& t : texts) {
        plans.push_back(group_units(t, kUnitChars));
        for (const auto& u : plans.back()) {
            if (u.kind == Unit::Kind::Translate) payloads.push_back(u.text);
        }
    }
    std::vector<std::string> results;
    // Texts of whitespace alone need no model call; assemble rebuilds them from their Keep units.
    if (!payloads.empty()) {
        auto r = model->model->translate(payloads, source, target, beam, batch);
        if (!r) return Unexpected(CoreError::config("offline translate failed: " + r.error()));
        // Silently dropping text the model did not answer for would lose part of the user's text.
        if (r->size() != payloads.size()) {
            return Unexpected(CoreError::config("offline translate failed: the model returned " +
                                                std::to_string(r->size()) + " results for " +
                                                std::to_string(payloads.size()) + " units"));
        }
        results = std::move(*r);
    }
    std::vector<std::string> out;
    std::size_t next = 0;
    for (const auto& plan : plans) out.push_back(assemble(plan, results, next, target));
    return out;
}

Result<std::string> Session::translate(std::string_view text, std::string_view source,
                                       std::string_view target) const {
    auto r = translate_many({std::string(text)}, source, target);
    if (!r) return Unexpected(r.error());
    return r->empty() ? std::string() : std::move(r->front());
}

// Raises beam and batch to at least 1 and shares the model, so sessions can outlast the engine. A
// null modules pointer limits the engine to the languages the model already has.
Result<std::unique_ptr<OfflineEngine>> OfflineEngine::from_parts(
    std::string result_case, std::unique_ptr<OfflineModel> model, std::shared_ptr<Modules> modules,
    std::string name, std::vector<std::string> codes, std::int32_t beam, std::int32_t batch) {
    // Must come before codes is moved into the engine below.
    auto languages = resolve_languages(codes);
    if (!languages) return Unexpected(languages.error());
    std::unique_ptr<OfflineEngine> e(new OfflineEngine());
    e->result_case_ = std::move(result_case);
    e->model_ = std::make_shared<SharedModel>();
    e->model_->model = std::move(model);
    e->modules_ = std::move(modules);
    e->beam_ = beam < 2 ? 1 : beam;
    e->batch_ = batch < 2 ? 1 : batch;
    e->name_ = std::move(name);
    e->codes_ = std::move(codes);
    e->languages_ = std::move(*languages);
    return e;
}

translate::ChunkTask OfflineEngine::translate_chunk(std::string_view text, std::string_view source,
                                                    std::string_view target) const {
    // The task owns everything it uses, so it may outlive the engine (a cache clear).
    return translate::ChunkTask::deferred(
        [session = session(), text = std::string(text), source = model_store::catalog_to_model(source),
         target = model_store::catalog_to_model(target)](const CancelToken&) -> Result<std::string> {
            // Turns standard exceptions into an ordinary failed result. The token is unused, so a
            // chunk that has started runs to its end.
            try {
                return session.translate(text, source, target);
            } catch (const std::exception& e) {
                return Unexpected(CoreError::config(std::string("offline task failed: ") + e.what()));
            }
        });
}

// Looks for the core file in the manifest and on disk before loading, so a missing model is
// reported as not installed and a failed load as a config error. Packs are not loaded here, just
// listed for ensure_language to add later.
Result<std::unique_ptr<translate::TranslationEngine>> open_engine(const OpenerConfig& config,
                                                                  const ModelLoader& loader) {
    const std::int32_t backend = backend_code(config.backend);
    auto manifest = model_store::ModelManifest::read(config.dir);
    if (!manifest) return Unexpected(manifest.error());
    const auto* core = manifest->core();
    if (!core) return Unexpected(CoreError::model(ModelGap::not_installed()));
    auto core_path = model_store::locate(config.dir, *core);
    if (!core_path) return Unexpected(CoreError::model(ModelGap::not_installed()));
    auto model = load_model(loader, *core_path, backend);
    if (!model) return Unexpected(model.error());
    auto modules = std::make_shared<Modules>();
    modules->dir = config.dir;
    modules->files = manifest->files;
    modules->core_id = manifest->core_id;
    auto engine = OfflineEngine::from_parts(config.result_case, std::move(*model), std::move(modules),
                                            manifest->name.value_or(std::string()), manifest->codes(),
                                            config.beam, config.batch);
    if (!engine) return Unexpected(engine.error());
    return std::unique_ptr<translate::TranslationEngine>(std::move(*engine));
}

}  // namespace ovisto::offline
