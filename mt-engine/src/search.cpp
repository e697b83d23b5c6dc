/*
 * Drives a Session through one batch, with all hypotheses advancing together one token per decoder
 * step. The entry point checks the input and picks the greedy or the beam loop; both call encode,
 * then reserve_step, then step until each source is done or the longest limit is reached. The beam
 * loop also calls reorder after each step, so the cached state follows the surviving hypotheses.
 * Source s owns the consecutive slots from s * beam in all flat arrays. The length limit and batch
 * grouping at the end are pure helpers that never touch the Session.
 */
#include "search.hpp"

#include <algorithm>
#include <cmath>

#include "error.hpp"

namespace mt {

namespace {

// Marks a slot that holds no hypothesis. It is finite, so a token's log-probability can be added
// to it, and the sum still falls below kAlive.
constexpr float kDead = -1000000000.0f;
constexpr float kAlive = -500000000.0f;

// One extension of a hypothesis. The score is the parent's running sum plus the token's
// log-probability; parent is a slot index in the whole batch, not within its source.
struct Candidate {
    float score;
    std::int32_t parent;
    std::int32_t token;
};

// A completed result. Its score is already divided by the length norm, so results that ended at
// different steps compare directly; the end token is not stored.
struct Finished {
    float score;
    std::vector<std::int32_t> tokens;
};

using Lists = std::vector<std::vector<std::int32_t>>;

// The forced first token (a target language tag): one step whose output is not read, then
// every hypothesis starts with that token. The number of steps taken.
int force_first(Session& session, const SearchConfig& cfg, std::vector<std::int32_t>& inputs, Lists& lists,
                StepResult& r) {
    if (!cfg.forced_first) return 0;
    // The inputs still hold start_id here, so the start token fills cache position 0 before the
    // forced token is fed at position 1.
    session.step(inputs, StepOutput::None, 0, r);
    std::fill(inputs.begin(), inputs.end(), *cfg.forced_first);
    for (auto& l : lists) l.push_back(*cfg.forced_first);
    return 1;
}

Lists greedy(Session& session, const Route& route, const Lists& sources,
             const std::vector<std::int32_t>& limits, const SearchConfig& cfg, int max_len) {
    const std::size_t n = sources.size();
    session.encode(route, sources, 1, max_len);
    session.reserve_step(StepOutput::Argmax, 1);
    std::vector<std::int32_t> inputs(n, cfg.start_id);
    Lists lists(n);
    StepResult r;
    int i = force_first(session, cfg, inputs, lists, r);
    std::vector<bool> done(n);
    // With a forced token and a limit of 1, i is already 1 and the source is done before any
    // output is read.
    for (std::size_t s = 0; s < n; ++s) done[s] = i >= limits[s];
    while (i < max_len && std::find(done.begin(), done.end(), false) != done.end()) {
        session.step(inputs, StepOutput::Argmax, 1, r);
        for (std::size_t s = 0; s < n; ++s) {
            if (done[s]) {
                // step wants a token for every slot, so a finished source is fed padding and its
                // output is ignored.
                inputs[s] = cfg.pad_id;
                continue;
            }
            const std::int32_t t = r.ids[s];
            if (t == cfg.eos_id) {
                done[s] = true;
                inputs[s] = cfg.pad_id;
                continue;
            }
            lists[s].push_back(t);
            inputs[s] = t;
            // The limit ends a source without spending a step on the end token.
            if (static_cast<std::int64_t>(lists[s].size()) >= limits[s]) done[s] = true;
        }
        ++i;
    }
    return lists;
}

Lists beam_search(Session& session, const Route& route, const Lists& sources,
                  const std::vector<std::int32_t>& limits, const SearchConfig& cfg, int max_len) {
    const int B = cfg.beam;
    const std::size_t n = sources.size(), slots = n * static_cast<std::size_t>(B);
    // Twice the beam, but never more candidates than the vocabulary has.
    const int k = static_cast<int>(std::min<std::int64_t>(2 * std::int64_t(B), route.output->ne[1]));
    session.encode(route, sources, B, max_len);
    session.reserve_step(StepOutput::TopK, k);

    std::vector<std::int32_t> inputs(slots, cfg.start_id);
    Lists lists(slots);
    StepResult r;
    int i = force_first(session, cfg, inputs, lists, r);
    std::vector<float> scores(slots, kDead);
    // The slots of a source begin with identical tokens, so only the first is live. Otherwise the
    // first step would fill the beam with copies of one hypothesis.
    for (std::size_t s = 0; s < n; ++s) scores[s * B] = 0.0f;
    std::vector<std::vector<Finished>> finished(n);
    std::vector<bool> done(n);
    for (std::size_t s = 0; s < n; ++s) {
        if (limits[s] <= i) {
            finished[s].push_back({0.0f, lists[s * B]});
            done[s] = true;
        }
    }

    std::vector<Candidate> cands;
    std::vector<float> next_scores(slots);
    Lists next_lists(slots);
    std::vector<std::int32_t> next_inputs(slots), parents(slots);
    auto by_score = [](const auto& a, const auto& b) { return a.score > b.score; };
    while (i < max_len && std::find(done.begin(), done.end(), false) != done.end()) {
        session.step(inputs, StepOutput::TopK, k, r);
        ++i;
        // i already counts the current step and a forced one. With a penalty of 1 and i = 4, a sum
        // of -2.0 becomes -0.5.
        const float norm = std::pow(static_cast<float>(i), cfg.length_penalty);
        for (std::size_t s = 0; s < n; ++s) {
            const std::size_t base = s * B;
            if (done[s]) {
                // A finished source keeps what it has; its slots only idle.
                for (int j = 0; j < B; ++j) {
                    // A row that names itself as parent is not moved by reorder.
                    parents[base + j] = static_cast<std::int32_t>(base + j);
                    next_inputs[base + j] = cfg.pad_id;
                    next_scores[base + j] = scores[base + j];
                    next_lists[base + j] = lists[base + j];
                }
                continue;
            }
            cands.clear();
            for (int j = 0; j < B; ++j) {
                const std::size_t slot = base + j;
                for (int c = 0; c < k; ++c) {
                    const std::size_t at = slot * k + c;
                    cands.push_back(
                        {scores[slot] + r.values[at], static_cast<std::int32_t>(slot), r.ids[at]});
                }
            }
            // Equal scores keep candidate order, so runs are reproducible.
            std::stable_sort(cands.begin(), cands.end(), by_score);
            // Each parent offers the end token at most once, so at most B of the 2B best can be
            // end tokens, and the others can refill the beam.
            cands.resize(std::min<std::size_t>(cands.size(), 2 * std::size_t(B)));
            const std::int64_t cur_len = static_cast<std::int64_t>(lists[base].size()) + 1;
            int filled = 0;
            for (std::size_t rank = 0; rank < cands.size(); ++rank) {
                const Candidate& c = cands[rank];
                if (c.token == cfg.eos_id || cur_len >= limits[s]) {
                    // Only the B best ranks may finish. With B = 2 and ranks end, x, end, y, the
                    // first end is stored, the second is dropped, and x and y go on.
                    if (rank < std::size_t(B) && c.score > kAlive) {
                        Finished f{c.score / norm, lists[c.parent]};
                        if (c.token != cfg.eos_id) f.tokens.push_back(c.token);
                        finished[s].push_back(std::move(f));
                    }
                    continue;
                }
                if (filled >= B) continue;
                const std::size_t slot = base + filled++;
                parents[slot] = c.parent;
                next_inputs[slot] = c.token;
                next_scores[slot] = c.score;
                next_lists[slot] = lists[c.parent];
                next_lists[slot].push_back(c.token);
            }
            // Unfilled slots still take part in the next step, so they need a valid parent and
            // input; the dead score keeps them out of the results.
            for (int j = filled; j < B; ++j) {
                parents[base + j] = static_cast<std::int32_t>(base);
                next_inputs[base + j] = cfg.pad_id;
                next_scores[base + j] = kDead;
                next_lists[base + j] = lists[base + j];
            }
            auto& fin = finished[s];
            std::stable_sort(fin.begin(), fin.end(), by_score);
            if (fin.size() > std::size_t(B)) fin.resize(std::size_t(B));
            // Slot base has the best live sum, as slots are filled in rank order. With norm 4 and
            // a live sum of -4.0, the source stops once its B-th result scores -1.0 or better.
            if (cur_len >= limits[s] ||
                (fin.size() == std::size_t(B) && fin.back().score >= next_scores[base] / norm)) {
                done[s] = true;
            }
        }
        scores.swap(next_scores);
        lists.swap(next_lists);
        inputs.swap(next_inputs);
        session.reorder(parents);
    }

    Lists out(n);
    // Results are sorted best first; a source that finished none falls back on its best live list.
    for (std::size_t s = 0; s < n; ++s)
        out[s] = finished[s].empty() ? lists[s * B] : finished[s].front().tokens;
    return out;
}

}  // namespace

std::vector<std::vector<std::int32_t>> search(Session& session, const Route& route,
                                              const std::vector<std::vector<std::int32_t>>& sources,
                                              const std::vector<std::int32_t>& limits,
                                              const SearchConfig& config) {
    if (sources.size() != limits.size()) fail("length limits do not match sources");
    if (sources.empty()) return {};
    // Starts at 1 because Session::encode rejects a smaller maximum.
    int max_len = 1;
    for (std::int32_t l : limits) max_len = std::max(max_len, l);
    if (config.beam < 2) return greedy(session, route, sources, limits, config, max_len);
    return beam_search(session, route, sources, limits, config, max_len);
}

std::int32_t output_limit(std::size_t n, float ratio, std::int32_t extra, std::int32_t max_length,
                          std::int64_t position_cap) {
    const double product = static_cast<double>(static_cast<float>(n) * ratio);
    // Zero tokens times an infinite ratio is NaN, which would spoil the comparisons below, so the
    // cap stands in. For n = 10, ratio 1.5 and extra 5 the value is 20.
    double limit = std::isnan(product) ? static_cast<double>(position_cap) : std::floor(product) + extra;
    limit = std::min({limit, static_cast<double>(max_length), static_cast<double>(position_cap)});
    if (!(limit >= 1.0)) limit = 1.0;
    return static_cast<std::int32_t>(limit);
}

std::vector<std::vector<std::size_t>> plan_batches(const std::vector<std::size_t>& token_counts,
                                                   std::size_t batch_size) {
    std::vector<std::size_t> order(token_counts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return token_counts[a] > token_counts[b]; });
    // A batch size of 0 would keep the loop below from advancing.
    const std::size_t size = std::max<std::size_t>(batch_size, 1);
    std::vector<std::vector<std::size_t>> groups;
    // Counts {3, 9, 5} with size 2 give the groups {1, 2} and {0}. Neighbours in length share a
    // group, which keeps padding low.
    for (std::size_t at = 0; at < order.size(); at += size) {
        groups.emplace_back(order.begin() + std::ptrdiff_t(at),
                            order.begin() + std::ptrdiff_t(std::min(order.size(), at + size)));
    }
    return groups;
}

}  // namespace mt
