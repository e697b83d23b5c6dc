// Turns tensor names of a bundle into tensors of the expected shapes and places
// them in memory: pointing into the mapped model files, or copied into one
// buffer. The weight store keeps that memory for the life of the model.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bundle.hpp"
#include "mapped_file.hpp"
#include "tensor/tensor.hpp"

namespace mt {

struct WeightStore {
    std::deque<Tensor> tensors;                     // descriptions; data points into the memory below
    std::vector<std::unique_ptr<MappedFile>> maps;  // released last to first
    std::vector<std::unique_ptr<std::byte, void (*)(void*)>> buffers;
    ~WeightStore();
};

struct Linear {
    Tensor* weight = nullptr;
    Tensor* bias = nullptr;
};
using Norm = Linear;

struct Attention {
    Norm norm;
    Linear q, k, v, o;
    // q, k and v as one product (weight [d, 3d], bias [3d]) over the same
    // memory, where the loader could lay their weights side by side; data is
    // null where it could not (see fused()).
    Linear qkv;
    bool fused() const { return qkv.weight != nullptr && qkv.weight->data != nullptr; }
};

struct FeedForward {
    Norm norm;
    Linear up, down;
};

struct EncoderLayer {
    Attention self_attn;
    FeedForward ffn;
};

struct DecoderLayer {
    Attention self_attn;
    Attention cross_attn;
    FeedForward ffn;
};

struct LayerNaming {
    std::string self_attn, cross_attn, separator, ffn_up, ffn_down;
};
const LayerNaming& m2m100_naming();
namespace modular {
const LayerNaming& naming();
}

struct LayerDims {
    std::int64_t width = 0;
    std::int64_t inner = 0;
};

class TensorLoader {
public:
    TensorLoader(Bundle& bundle, WeightStore& store) : bundle_(bundle), store_(store) {}

    Tensor* optional(const std::string& name);
    Tensor* require(const std::string& name, std::initializer_list<std::int64_t> extents);
    Tensor* first_of(std::initializer_list<std::string> names);
    Linear linear(const std::string& prefix, std::int64_t n, std::int64_t m);
    Norm norm(const std::string& prefix, std::int64_t n);
    Attention attention(const std::string& layer, const std::string& name, const LayerNaming& naming,
                        std::int64_t d);
    FeedForward ffn(const std::string& layer, const LayerNaming& naming, const LayerDims& dims);
    EncoderLayer encoder_layer(const std::string& layer, const LayerNaming& naming, const LayerDims& dims);
    DecoderLayer decoder_layer(const std::string& layer, const LayerNaming& naming, const LayerDims& dims);

    void validate() const;
    // Mapped when map_files is set (the CPU reads host memory directly), else
    // copied; then block weights of whole 16-row groups are turned in place
    // (DType::Q8_0_R16) when the kernels in use have products over them.
    // F32 q, k and v of an attention whose six tensors share one stretch of
    // memory with no other tensor are laid out in it again side by side
    // (weights, then biases) for their one product.
    void place(bool map_files);
    std::size_t size() const { return created_.size(); }

private:
    void map_files();
    void upload();
    void turn_block_weights();
    void lay_side_by_side();

    struct SideBySide {
        Tensor* parts[6];  // q, k and v weights, then their biases
        Tensor* weight;
        Tensor* bias;
    };

    Bundle& bundle_;
    WeightStore& store_;
    std::map<std::string, Tensor*> created_;
    std::vector<SideBySide> side_by_side_;
};

}  // namespace mt
