// The flat interface: argument checks, error capture, batching of the texts of
// one call, and the malloc'd result.
#include "mt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "model.hpp"
#include "modules.hpp"
#include "search.hpp"
#include "session.hpp"

// One loaded engine, behind the opaque handle. The session is built from a reference to the model,
// so the order of the members matters: the model has to outlive it.
struct mt_model {
    // Destroyed backwards: mutex, warnings, languages, session, model.
    std::unique_ptr<mt::Model> model;
    // Empty after loading; the first mt_translate creates it and later calls reuse it.
    std::unique_ptr<mt::Session> session;
    // Snapshots of what the model reports, taken at load and again after each successful
    // mt_add_files.
    std::vector<std::string> languages;
    std::vector<mt::ModuleWarning> warnings;
    // Held by mt_add_files and mt_translate, so adding languages and translating on one handle
    // take turns.
    std::mutex mutex;
};

namespace {

// Written on failure and not cleared on success, so after a good call it still holds the text of
// the thread's previous failure.
thread_local std::string g_error;

// Runs the body of an interface function and turns exceptions into return codes. Handlers are
// tried in order, so CoreMismatch stands first to keep its own code, -2; the other failures return
// what the caller passed as `failure`.
template <typename Fn>
int guarded(int failure, Fn&& fn) {
    try {
        return fn();
    } catch (const mt::modular::CoreMismatch& e) {
        g_error = e.what();
        return -2;
    } catch (const std::exception& e) {
        g_error = e.what();
    } catch (...) {
        g_error = "unknown error";
    }
    return failure;
}

// Null `paths` is accepted only with a count of 0 and gives an empty list; whether an empty list
// is acceptable is left to whoever receives it.
std::vector<std::filesystem::path> path_list(const char* const* paths, size_t count) {
    std::vector<std::filesystem::path> out;
    if (paths == nullptr) {
        if (count > 0) mt::fail("paths are null");
        return out;
    }
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (paths[i] == nullptr) mt::fail("path is null");
        out.emplace_back(paths[i]);
    }
    return out;
}

// Filled by position, so the order here has to follow the fields of mt::LoadParams.
mt::LoadParams load_params(const mt_load_params& p) {
    return {p.backend, p.device, p.n_threads, p.flash_attention, p.map_files};
}

// One encoder input: a whole text, or a piece of one that is longer than the
// model's positions allow.
struct Unit {
    // Index into the caller's texts; the pieces of one split text share it, which is how they are
    // joined again.
    std::size_t text;
    std::vector<std::int32_t> ids;
};

// A source too long for the position table is cut into consecutive pieces that
// fit, each with the language token and end token of the whole, and translated
// piece by piece; failing the whole call would lose every other text.
void split_into(std::vector<Unit>& units, std::size_t text, std::vector<std::int32_t> ids, std::int64_t cap,
                bool has_language_token) {
    // With a cap of 10, a language token and 20 ids, head is 1 and room is 8. Pieces start at 1, 9
    // and 17 and carry 8, 8 and 2 tokens of text, which makes 10, 10 and 4 ids with the language
    // and end tokens.
    if (std::int64_t(ids.size()) <= cap) {
        units.push_back({text, std::move(ids)});
        return;
    }
    const std::size_t head = has_language_token ? 1 : 0;
    const std::int64_t room = cap - std::int64_t(head) - 1;
    // With a room of 0 the loop below would never advance.
    if (room < 1) mt::fail("sequence exceeds the model's position limit");
    const std::int32_t eos = ids.back();
    // The bound stops short of the last id, the end token, which is appended to each piece
    // separately.
    for (std::size_t at = head; at + 1 < ids.size(); at += std::size_t(room)) {
        const std::size_t end = std::min(ids.size() - 1, at + std::size_t(room));
        std::vector<std::int32_t> piece(ids.begin(), ids.begin() + std::ptrdiff_t(head));
        piece.insert(piece.end(), ids.begin() + std::ptrdiff_t(at), ids.begin() + std::ptrdiff_t(end));
        piece.push_back(eos);
        units.push_back({text, std::move(piece)});
    }
}

// Uses malloc because mt_translations_free releases the strings with free.
char* copy_text(const std::string& s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

}  // namespace

extern "C" {

// Automatic backend, first device, 4 threads, automatic flash attention, mapped files.
mt_load_params mt_load_default_params(void) { return mt_load_params{0, 0, 4, 0, 1}; }

// Beam of 4, length penalty 1, two output tokens per source token plus 10, at most 512, batches of
// 8.
mt_translate_params mt_translate_default_params(void) {
    return mt_translate_params{4, 1.0f, 2.0f, 10, 512, 8};
}

// The handle is released into `result` only as the last step. If anything throws before that, the
// unique_ptr frees the half-built handle and null is returned, so the code from guarded is not
// needed.
mt_model* mt_load(const char* const* paths, size_t count, const mt_load_params* params) {
    mt_model* result = nullptr;
    guarded(-1, [&] {
        const mt_load_params p = params != nullptr ? *params : mt_load_default_params();
        auto handle = std::make_unique<mt_model>();
        handle->model = std::make_unique<mt::Model>(path_list(paths, count), load_params(p));
        handle->languages = handle->model->languages();
        handle->warnings = handle->model->warnings();
        result = handle.release();
        return 0;
    });
    return result;
}

// The paths are checked before the lock is taken, so a bad list is reported without waiting for a
// translation running on the same handle.
int mt_add_files(mt_model* model, const char* const* paths, size_t count) {
    return guarded(-1, [&] {
        const auto list = path_list(paths, count);
        if (model == nullptr || !model->model) mt::fail("model is null");
        std::lock_guard lock(model->mutex);
        model->model->add_languages(list);
        model->languages = model->model->languages();
        model->warnings = model->model->warnings();
        return 0;
    });
}

// Answers 0 for null arguments and for an exception too, and leaves the error text as it was.
int mt_has_language(const mt_model* model, const char* code) {
    if (model == nullptr || code == nullptr || !model->model) return 0;
    try {
        return model->model->has_language(code) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Encodes the texts, cuts long ones into units, searches the units in batches, then joins the
// decoded pieces per text. The result is written only after all batches have succeeded.
int mt_translate(mt_model* model, const char* const* texts, size_t count, const char* source,
                 const char* target, const mt_translate_params* params, mt_translations* out) {
    return guarded(-1, [&] {
        // Tested before the struct is zeroed. Zeroing comes ahead of the other checks, so after a
        // later failure the caller can still pass the struct to mt_translations_free. Earlier
        // contents are overwritten, not freed.
        if (out == nullptr) mt::fail("output is null");
        *out = mt_translations{};
        if (model == nullptr || !model->model) mt::fail("model is null");
        if (source == nullptr || target == nullptr) mt::fail("language is null");
        if (texts == nullptr && count > 0) mt::fail("texts are null");
        const mt_translate_params p = params != nullptr ? *params : mt_translate_default_params();
        // Held to the end of the call, since the session and its timers are shared by all
        // translations on this handle.
        std::lock_guard lock(model->mutex);
        const mt::Model& m = *model->model;
        mt::Direction dir = mt::resolve(m, source, target);
        if (!model->session) model->session = std::make_unique<mt::Session>(m);
        mt::Session& session = *model->session;
        // Reset so that the times copied out at the end belong to this call alone.
        session.encode_ms = 0.0;
        session.decode_ms = 0.0;

        // Longest sequence that gets positions: with 1024 positions and a padding index of 1, the
        // cap is 1022.
        const std::int64_t cap = std::int64_t(m.hparams.max_positions) - m.hparams.padding_idx - 1;
        std::vector<Unit> units;
        std::size_t source_tokens = 0;
        for (size_t i = 0; i < count; ++i) {
            // A null entry counts as an empty text, so results keep the indexes of the input.
            std::vector<std::int32_t> ids = dir.encode(texts[i] != nullptr ? texts[i] : "");
            // Counted before splitting, so the language and end tokens repeated in extra pieces
            // are not included.
            source_tokens += ids.size();
            split_into(units, i, std::move(ids), cap, dir.source_token.has_value());
        }
        std::vector<std::size_t> counts;
        for (const Unit& u : units) counts.push_back(u.ids.size());
        mt::SearchConfig cfg = dir.config;
        cfg.beam = p.beam_size < 2 ? 1 : p.beam_size;
        cfg.length_penalty = p.length_penalty;
        const std::size_t batch = p.batch_size < 2 ? 1 : static_cast<std::size_t>(p.batch_size);
        std::vector<std::string> decoded(units.size());
        std::size_t output_tokens = 0;
        // Batches hold indexes into `units` and may come in any order, because each result is
        // stored under the index of its unit.
        for (const auto& members : mt::plan_batches(counts, batch)) {
            std::vector<std::vector<std::int32_t>> group;
            std::vector<std::int32_t> limits;
            for (std::size_t u : members) {
                group.push_back(units[u].ids);
                limits.push_back(
                    mt::output_limit(group.back().size(), p.length_ratio, p.length_extra, p.max_length, cap));
            }
            const auto results = mt::search(session, dir.route, group, limits, cfg);
            for (std::size_t j = 0; j < members.size(); ++j) {
                decoded[members[j]] = dir.decode(results[j]);
                output_tokens += results[j].size();
            }
        }
        // Units of one text were added in order, so appending restores it. A space goes only
        // between pieces that are not empty: "A", "" and "B" give "A B".
        std::vector<std::string> joined(count);
        std::vector<bool> started(count);
        for (std::size_t u = 0; u < units.size(); ++u) {
            std::string& t = joined[units[u].text];
            if (started[units[u].text] && !t.empty() && !decoded[u].empty()) t += ' ';
            t += decoded[u];
            started[units[u].text] = true;
        }

        // At least one slot is requested, because calloc may return null for zero elements and
        // that would be taken for lack of memory. The slots start null, so if a later copy throws,
        // mt_translations_free can release the partly filled array: free ignores null.
        out->texts = static_cast<char**>(std::calloc(count > 0 ? count : 1, sizeof(char*)));
        if (out->texts == nullptr) throw std::bad_alloc();
        out->count = count;
        for (size_t i = 0; i < count; ++i) out->texts[i] = copy_text(joined[i]);
        out->source_tokens = source_tokens;
        out->output_tokens = output_tokens;
        out->encode_ms = session.encode_ms;
        out->decode_ms = session.decode_ms;
        return 0;
    });
}

// Zeroing the struct at the end makes a second call on it do nothing.
void mt_translations_free(mt_translations* out) {
    if (out == nullptr || out->texts == nullptr) return;
    for (size_t i = 0; i < out->count; ++i) std::free(out->texts[i]);
    std::free(out->texts);
    *out = mt_translations{};
}

// Null is accepted, as delete ignores it. The mutex is not taken, so no other call may still be
// using the handle.
void mt_free(mt_model* model) { delete model; }

// The pointer goes into the thread's own string: copy the text before the next failing call on
// this thread replaces it.
const char* mt_last_error(void) { return g_error.c_str(); }

}  // extern "C"
