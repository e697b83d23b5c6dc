/*
 * Keeps a fixed table of operation shapes and turns one entry into a graph that can be run. build
 * switches on the entry's family, makes the input leaves through Builder from one seeded
 * generator, and marks the result as the graph's output. The leaves point straight into byte
 * buffers owned by the returned Prepared, so that object has to outlive the runs. After a run,
 * read_output copies the result out as floats whether it was f32 or i32.
 */
#include "tensor/op_cases.hpp"

#include <cstring>
#include <random>

namespace mt::cases {

namespace {

// name, family, type, d0, d1, d2, tolerance, large
const OpCase kCases[] = {
    {"mul_mat_f32_1024x1024x64", Family::MulMat, DType::F32, 1024, 1024, 64, 1e-4, true},
    {"mul_mat_f16_1024x1024x64", Family::MulMat, DType::F16, 1024, 1024, 64, 1e-4, true},
    {"mul_mat_q8_0_1024x1024x64", Family::MulMat, DType::Q8_0, 1024, 1024, 64, 1e-4, true},
    {"mul_mat_f32_4096x1024x64", Family::MulMat, DType::F32, 1024, 4096, 64, 1e-4, true},
    {"mul_mat_f16_4096x1024x64", Family::MulMat, DType::F16, 1024, 4096, 64, 1e-4, true},
    {"mul_mat_q8_0_4096x1024x64", Family::MulMat, DType::Q8_0, 1024, 4096, 64, 1e-4, true},
    {"mul_mat_q4_0_1024x1024x64", Family::MulMat, DType::Q4_0, 1024, 1024, 64, 1e-4, true},
    {"mul_mat_bf16_1024x1024x64", Family::MulMat, DType::BF16, 1024, 1024, 64, 1e-4, true},
    {"mul_mat_q8_0_gemv_1024x4096x4", Family::MulMat, DType::Q8_0, 1024, 4096, 4, 1e-4, true},
    {"mul_mat_f32_odd_96x37x19", Family::MulMat, DType::F32, 96, 37, 19, 1e-5, false},
    {"mul_mat_q4_0_odd_288x13x7", Family::MulMat, DType::Q4_0, 288, 13, 7, 1e-5, false},
    {"soft_max_mask_200x64x8", Family::SoftMax, DType::F32, 200, 64, 8, 1e-5, false},
    {"flash_attn_f16_64x128x8", Family::FlashAttn, DType::F16, 64, 128, 8, 1e-4, false},
    {"norm_1024x64", Family::Norm, DType::F32, 1024, 64, 1, 1e-5, false},
    {"gelu_4096x64", Family::Gelu, DType::F32, 4096, 64, 1, 1e-5, false},
    {"log_32000x4", Family::Log, DType::F32, 32000, 4, 1, 1e-5, false},
    {"add_bcast_1024x64", Family::Add, DType::F32, 1024, 64, 1, 1e-6, false},
    {"get_rows_q8_0_512x1000x40", Family::GetRows, DType::Q8_0, 512, 1000, 40, 1e-6, false},
    {"top_k_32000x8_k8", Family::TopK, DType::F32, 32000, 8, 8, 0.0, false},
    {"cast_f16_1024x64", Family::Cast, DType::F16, 1024, 64, 1, 1e-6, false},
};

// Works on the caller's graph and Prepared by reference. The generator is shared by all leaves of
// a case, so the order of random calls decides which values each input gets.
struct Builder {
    Graph& g;
    Prepared& p;
    std::mt19937 rng;

    // Draws n values from [lo, hi) and advances rng, so inserting a call changes the data of later
    // inputs under the same seed.
    std::vector<float> random(std::int64_t n, float lo = -1.0f, float hi = 1.0f) {
        std::uniform_real_distribution<float> dist(lo, hi);
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v) x = dist(rng);
        return v;
    }
    // A leaf of the given type holding values converted from f32.
    Tensor* leaf(DType type, std::initializer_list<std::int64_t> ne, const std::vector<float>& values) {
        // Used for its layout alone: the row stride and byte count of the type, with no data
        // behind it.
        const Tensor shape = describe(type, std::span<const std::int64_t>(ne.begin(), ne.size()));
        // The 64 extra bytes leave room to move the start up to the next 64-byte boundary.
        std::vector<std::byte> bytes(shape.nbytes() + 64);
        // An address 16 past a boundary moves up by 48. The outer % 64 turns the 64 an already
        // aligned address would get into 0.
        std::byte* base = bytes.data() + (64 - reinterpret_cast<std::uintptr_t>(bytes.data()) % 64) % 64;
        const std::int64_t rows = shape.nrows(), n = shape.ne[0];
        for (std::int64_t r = 0; r < rows; ++r) {
            // The source is packed, n floats to a row, while the destination advances by the
            // type's own row stride.
            const float* x = values.data() + r * n;
            std::byte* out = base + static_cast<std::size_t>(r) * shape.nb[1];
            switch (type) {
                case DType::F32:
                    std::memcpy(out, x, static_cast<std::size_t>(n) * 4);
                    break;
                case DType::F16:
                    for (std::int64_t i = 0; i < n; ++i)
                        reinterpret_cast<std::uint16_t*>(out)[i] = f32_to_f16(x[i]);
                    break;
                case DType::BF16:
                    for (std::int64_t i = 0; i < n; ++i)
                        reinterpret_cast<std::uint16_t*>(out)[i] = f32_to_bf16(x[i]);
                    break;
                case DType::Q8_0:
                    quantise_q8_0(x, reinterpret_cast<BlockQ8_0*>(out), n);
                    break;
                case DType::Q4_0:
                    quantise_q4_0(x, reinterpret_cast<BlockQ4_0*>(out), n);
                    break;
                // A type without a case keeps the zero bytes the vector was created with.
                default:
                    break;
            }
        }
        // Moving a vector hands over its heap block, so base stays valid here, and also later when
        // buffers grows and moves its elements.
        p.buffers.push_back(std::move(bytes));
        return g.leaf(type, ne, base);
    }
    // Copies the indices byte for byte, so T must have the element size of the given type. The
    // data pointer is taken before the move and stays valid after it.
    template <typename T>
    Tensor* index_leaf(DType type, std::initializer_list<std::int64_t> ne, const std::vector<T>& values) {
        std::vector<std::byte> bytes(values.size() * sizeof(T));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        std::byte* data = bytes.data();
        p.buffers.push_back(std::move(bytes));
        return g.leaf(type, ne, data);
    }
};

}  // namespace

// The span covers a static array, so it stays valid for the whole program.
std::span<const OpCase> all() { return kCases; }

// The factors are widened to double before multiplying, so large shapes cannot overflow an
// integer.
double flops(const OpCase& c) {
    switch (c.family) {
        case Family::MulMat:
            // One multiply and one add per inner step: 1024 x 1024 x 64 gives 134,217,728.
            return 2.0 * static_cast<double>(c.d0) * static_cast<double>(c.d1) * static_cast<double>(c.d2);
        case Family::FlashAttn:
            // Scores and weighted values each cost 2 d0 d1 d1 per head. The 64x128x8 case gives
            // 33,554,432.
            return 4.0 * static_cast<double>(c.d0) * static_cast<double>(c.d1) * static_cast<double>(c.d1) *
                   static_cast<double>(c.d2);
        default:
            return static_cast<double>(c.d0) * static_cast<double>(c.d1) * static_cast<double>(c.d2);
    }
}

// Every family has an arm that sets out. Returning p keeps the buffers' heap blocks where they
// are, so the leaves made here still point at live data.
Prepared build(const OpCase& c, Graph& g, std::uint32_t seed) {
    Prepared p;
    Builder b{g, p, std::mt19937(seed)};
    Tensor* out = nullptr;
    switch (c.family) {
        case Family::MulMat: {
            // d0 is the length shared by both operands; d1 counts the weight rows and d2 the input
            // rows.
            Tensor* w = b.leaf(c.type, {c.d0, c.d1}, b.random(c.d0 * c.d1));
            Tensor* x = b.leaf(DType::F32, {c.d0, c.d2}, b.random(c.d0 * c.d2));
            out = g.mul_mat(w, x);
            break;
        }
        case Family::SoftMax: {
            Tensor* a = b.leaf(DType::F32, {c.d0, c.d1, c.d2}, b.random(c.d0 * c.d1 * c.d2, -8.0f, 8.0f));
            std::vector<float> m(static_cast<std::size_t>(c.d0 * c.d1), 0.0f);
            // Row r masks its last r % 7 positions: rows 0 and 7 mask none, row 6 masks 194 to 199
            // of 200. No row is masked completely.
            for (std::int64_t r = 0; r < c.d1; ++r) {
                for (std::int64_t i = c.d0 - r % 7; i < c.d0; ++i)
                    m[static_cast<std::size_t>(r * c.d0 + i)] = -__builtin_inff();
            }
            // Half precision can hold -infinity, and this type sends the mask through a row
            // conversion. Its single plane is shared by all d2 planes of a.
            Tensor* mask = b.leaf(DType::F16, {c.d0, c.d1}, m);
            out = g.soft_max(a, mask, 0.125f);
            break;
        }
        case Family::FlashAttn: {
            // d0 head size, d1 positions (queries and keys), d2 heads.
            Tensor* q = b.leaf(DType::F32, {c.d0, c.d1, c.d2}, b.random(c.d0 * c.d1 * c.d2));
            Tensor* k = b.leaf(c.type, {c.d0, c.d1, c.d2}, b.random(c.d0 * c.d1 * c.d2));
            Tensor* v = b.leaf(c.type, {c.d0, c.d1, c.d2}, b.random(c.d0 * c.d1 * c.d2));
            out = g.flash_attn(q, k, v, nullptr, 0.125f);
            break;
        }
        case Family::Norm:
            // The range is centred on 1 rather than 0, so subtracting the mean has a visible
            // effect.
            out = g.norm(b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1, -3.0f, 5.0f)), 1e-5f);
            break;
        case Family::Gelu:
            out = g.gelu(b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1, -6.0f, 6.0f)));
            break;
        case Family::Log:
            // The lower bound keeps inputs positive and the logarithm finite, down to about -13.8.
            out = g.log(b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1, 1e-6f, 1.0f)));
            break;
        case Family::Add: {
            Tensor* a = b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1));
            // The second operand is one row of d0 values, repeated over the d1 rows of a.
            out = g.add(a, b.leaf(DType::F32, {c.d0}, b.random(c.d0)));
            break;
        }
        case Family::GetRows: {
            Tensor* table = b.leaf(c.type, {c.d0, c.d1}, b.random(c.d0 * c.d1));
            std::vector<std::int32_t> rows;
            // The remainder keeps each index within the table while jumping around in it: for 1000
            // rows the picks start 0, 919, 838, 757.
            for (std::int64_t i = 0; i < c.d2; ++i)
                rows.push_back(static_cast<std::int32_t>((i * 7919) % c.d1));
            out = g.get_rows(table, b.index_leaf(DType::I32, {c.d2}, rows));
            break;
        }
        case Family::TopK:
            // For this family d2 is k, not an extent of the input.
            out = g.top_k(b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1, -20.0f, 20.0f)),
                          static_cast<int>(c.d2));
            break;
        case Family::Cast: {
            Tensor* a = b.leaf(DType::F32, {c.d0, c.d1}, b.random(c.d0 * c.d1));
            // Converting there and back exercises both directions and leaves an f32 output that
            // read_output can copy.
            out = g.cast(g.cast(a, c.type), DType::F32);
            break;
        }
    }
    p.out = g.output(out);
    return p;
}

// Indices become floats, which is exact up to 16,777,216. Any other output type is copied as
// packed 4-byte floats, so it must be contiguous f32.
std::vector<float> read_output(const Tensor& out) {
    std::vector<float> v(static_cast<std::size_t>(out.nelements()));
    if (out.type == DType::I32) {
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(static_cast<const std::int32_t*>(out.data)[i]);
    } else {
        std::memcpy(v.data(), out.data, v.size() * 4);
    }
    return v;
}

}  // namespace mt::cases
