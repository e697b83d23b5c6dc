// Runs the transformer of a loaded model: encodes a batch of sources once, keeps
// the cross-attention keys and values and a growing self-attention cache per
// hypothesis, and runs the decoder one position at a time for all hypotheses.
// Weights are never copied; only per-batch state lives here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules.hpp"
#include "tensor/executor.hpp"
#include "tensor/graph.hpp"

namespace mt {

enum class StepOutput { None = 0, Argmax = 1, TopK = 2 };

struct StepResult {
    std::vector<std::int32_t> ids;
    std::vector<float> values;
};

class Session {
public:
    // Per decoder layer a key and a value tensor over one buffer. The encoded
    // source's are [d_model, source positions, sources]; the decoder's own are
    // [head size, capacity, heads, hypotheses], so each head's history lies in
    // one run of memory that attention reads as a stream.
    struct StateBuffer {
        std::vector<Tensor> keys, values;
        std::unique_ptr<std::byte, void (*)(void*)> buffer{nullptr, &std::free};
        std::size_t bytes = 0;
        void allocate(DType type, std::size_t layers, std::int64_t d0, std::int64_t d1, std::int64_t d2,
                      std::int64_t d3 = 1);
    };

    explicit Session(const Model& model);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void encode(const Route& route, const std::vector<std::vector<std::int32_t>>& sources, int beam,
                int max_length);
    void reserve_step(StepOutput output, int k);
    void step(const std::vector<std::int32_t>& tokens, StepOutput output, int k, StepResult& result);
    void reorder(const std::vector<std::int32_t>& parents);

    // Milliseconds of graph work; the flat interface resets them per call.
    double encode_ms = 0.0;
    double decode_ms = 0.0;

    int capacity() const { return capacity_; }
    int position() const { return position_; }
    bool padded() const { return padded_; }
    DType cache_type() const { return cache_type_; }
    DType mask_type() const { return mask_type_; }
    const StateBuffer& cross_state() const { return cross_; }
    const StateBuffer& self_state() const { return self_; }
    std::int64_t graphs_run() const { return graphs_run_; }

private:
    struct StepNodes {
        Tensor* ids = nullptr;  // argmax: the ids; top-k: each row's k values, then their ids
    };

    double run(Graph& graph);
    void grow();
    StepNodes build_step(Graph& g, const std::vector<std::int32_t>& tokens, int p, StepOutput output, int k);
    Tensor* attend(Graph& g, Tensor* q, Tensor* k, Tensor* v, Tensor* mask, std::int64_t tokens,
                   std::int64_t sequences, std::int64_t head_size);
    Tensor* feed_forward(Graph& g, Tensor* x, const FeedForward& ffn);
    Tensor* mask(Graph& g, std::initializer_list<std::int64_t> shape, const std::vector<float>& values);
    Tensor* layer_norm(Graph& g, Tensor* x, const Norm& n);
    // The linear layer l over layer_norm(x, n) (Graph::norm_linear).
    Tensor* norm_linear(Graph& g, Tensor* x, const Norm& n, Tensor* w, Tensor* bias, Tensor* residual = nullptr,
                        bool relu = false);

    const Model& model_;
    Route route_;
    Executor executor_;
    StateBuffer cross_;
    StateBuffer self_;
    StateBuffer spare_;  // the other half of a growth, kept for the next batch
    std::vector<float> cross_mask_;
    bool padded_ = false;
    DType cache_type_ = DType::F32;
    DType mask_type_ = DType::F32;
    StepOutput reserved_output_ = StepOutput::None;
    int reserved_k_ = 0;
    int capacity_ = 0;
    int sources_ = 0;
    int beam_ = 1;
    int source_len_ = 0;
    int max_length_ = 0;
    int position_ = 0;
    std::int64_t graphs_run_ = 0;
};

}  // namespace mt
