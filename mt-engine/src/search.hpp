// Turns a batch of encoded sources into output token sequences: greedy with a
// beam of 1, otherwise a beam search with a length penalty, early stopping per
// source and a per-source length limit. All hypotheses share one decoder step.
#pragma once

#include <cstdint>
#include <vector>

#include "modules.hpp"
#include "session.hpp"

namespace mt {

// limits: per source, the most tokens its result may hold (the forced first
// token and the end-of-sequence position count).
std::vector<std::vector<std::int32_t>> search(Session& session, const Route& route,
                                              const std::vector<std::vector<std::int32_t>>& sources,
                                              const std::vector<std::int32_t>& limits,
                                              const SearchConfig& config);

// Output tokens a source of n tokens may use: the smallest of max_length,
// floor(n * ratio) + extra and the position cap, at least 1. Clamped in double
// before the conversion, so no ratio can overflow the integer.
std::int32_t output_limit(std::size_t n, float ratio, std::int32_t extra, std::int32_t max_length,
                          std::int64_t position_cap);

// Groups of source indices decoded together: sorted stably by token count,
// longest first, then cut into consecutive groups of batch_size.
std::vector<std::vector<std::size_t>> plan_batches(const std::vector<std::size_t>& token_counts,
                                                   std::size_t batch_size);

}  // namespace mt
