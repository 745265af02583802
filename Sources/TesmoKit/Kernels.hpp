#pragma once

#include "Half.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// The five hand-written operations of the network, on the CPU.
//
// Storage is float32 throughout. The `half` variant of a kernel rounds every
// value it stores to the nearest IEEE half (ties to even), so its outputs hold
// exactly the values a half-precision array would; the `single` variant stores
// float32 results. Inputs are read as they are (the half network's products
// round what they store, see PackedProduct.hpp), except pre: the half layer
// norm reads each value of it as the nearest half, since it is a sum made
// after the products. Arithmetic is float32.
namespace tesmo::Kernels {

// The Mamba kernels work one direction of one sequence, a chunk of positions
// at a time in the direction's own order (the backward direction's chunks
// hold its positions last to first), on the calling thread alone: the caller
// runs sequences in parallel and keeps what carries from one chunk to the
// next.

// Causal depthwise convolution of width 4 plus SiLU over `rows` positions.
// x: `rows` rows of 256 inputs, `xStride` floats apart; w [4, 256] (tap 3
// weighs the current position), b [256]; history [3, 256]: the three inputs
// before the first row, oldest first, as read (zeros before a sequence's
// first position), left holding the chunk's last three -> u [rows, 256].
using ConvSiLUFn = void(const float* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                        float* history, float* u);

// One direction's scan weights: dtW [256, 4], dtB [256], A [256, 16], D [256].
struct ScanWeights {
    const float* dtW;
    const float* dtB;
    const float* A;
    const float* D;
    float yScale;
};

// Floats of a scan's state: the 16 states of each of the 256 channels and the
// per-channel constants, laid out for the kernel's vectors.
constexpr std::int64_t scanStateFloats = 2 * 256 * 16 + 256 * 4;

// Selective scan, gate and skip fused, over `rows` positions. gate: `rows`
// rows of 256, `gateStride` floats apart; u [rows, 256]; xdbl [rows, 36] (4
// step inputs, 16 B, 16 C); state: scanStateFloats floats, which the kernel
// sets up when `start` (a sequence's first chunk) and carries on otherwise
// -> out [rows, 256], each value multiplied by yScale.
using ScanFn = void(const float* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
                    const ScanWeights& weights, bool start, float* state, float* out);

// out = x * scale + shift, then PReLU with slope alpha, per column of 64.
// Rows of x are `inStride` floats apart and rows of out `outStride` apart
// (64 for dense rows); out may equal x.
using AffinePReLUFn = void(const float* x, std::int64_t inStride, const float* scale, const float* shift,
                           const float* alpha, std::int64_t rows, float* out, std::int64_t outStride);

// out = res + layer-normalised pre (over each row of 64, variance / 64,
// epsilon eps) * w + b. pre, res, out are [P, 64]; out may equal pre or res.
using LayerNormResidualFn = void(const float* pre, const float* res, const float* w, const float* b, float eps,
                                 std::int64_t rows, float* out);

template <class Fn> struct TypedKernel {
    std::string_view name;
    Fn* half;
    Fn* single;
    Fn* variant(bool halfPrecision) const { return halfPrecision ? half : single; }
};

const TypedKernel<ConvSiLUFn>& convSiLU();                    // "tesmo_mamba_conv_silu"
const TypedKernel<ScanFn>& selectiveScan();                   // "tesmo_mamba_scan"
const TypedKernel<AffinePReLUFn>& affinePReLU();              // "tesmo_affine_prelu"
const TypedKernel<LayerNormResidualFn>& layerNormResidual();  // "tesmo_ln_residual"

// The half affine-PReLU reading x as stored halves (rows `inStride` halves
// apart): a half map's pending normalisation applied as it is read.
void affinePReLUFromHalves(const Half* x, std::int64_t inStride, const float* scale, const float* shift,
                           const float* alpha, std::int64_t rows, float* out, std::int64_t outStride);
// The same, storing out as halves: a half map's rows made whole.
void affinePReLUHalves(const Half* x, std::int64_t inStride, const float* scale, const float* shift,
                       const float* alpha, std::int64_t rows, Half* out, std::int64_t outStride);

// The half conv-SiLU and scan reading x and the gate as stored halves (rows
// `xStride` and `gateStride` halves apart): the half network keeps the input
// projection's output as halves.
void convSiLUFromHalves(const Half* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                        float* history, float* u);
void selectiveScanFromHalves(const Half* gate, std::int64_t gateStride, const float* u, const float* xdbl,
                             std::int64_t rows, const ScanWeights& weights, bool start, float* state, float* out);

// Rows of 64 halves, `inStride` halves apart (negative to go backwards),
// widened exactly into dense rows of out, on the calling thread.
void widenHalves(const Half* x, std::int64_t inStride, std::int64_t rows, float* out);

// The half layer norm storing out as halves, rows `outStride` halves apart
// (negative to go backwards): a half map's rows written in place. out must not
// overlap pre or res. pre is read as it is: the half network's last product
// rounds it.
void layerNormResidualToHalves(const float* pre, const float* res, const float* w, const float* b, float eps,
                               std::int64_t rows, Half* out, std::int64_t outStride);

constexpr std::string_view columnMomentsName = "tesmo_col_moments";

// Per block of `rowsPerBlock` rows and per column c of 64: the sum over the
// block's rows of (x - center[c]) into sums, and of its square into squares
// unless that is null; sums and squares are [ceil(rows / rowsPerBlock), 64].
// Rows of x are `stride` floats apart. With `roundToHalf`, each value is first
// rounded to the nearest half and written back: a half convolution's output
// is rounded in the same pass that sums it. Given `halves` ([rows, 64]), the
// rounded values go there as halves instead, and x stays as it was: a half
// map's rows are stored in the same pass.
void columnMoments(float* x, std::int64_t stride, const float* center, std::int64_t rows, std::int64_t rowsPerBlock,
                   bool roundToHalf, float* sums, float* squares, Half* halves = nullptr);

// values[i] = e^values[i], `passes` times over, through the kernels'
// vectorised exponential on all threads; for measuring its rate.
void exponentials(float* values, std::int64_t count, int passes = 1);

// The SIMD code path the kernels take: the widest this machine runs unless set
// otherwise (tests run every path; measurements compare them). Under valgrind,
// which has no AVX-512, the widest is AVX2.
enum class SimdPath { baseline, avx2, avx512 };
std::string_view simdPathName(SimdPath path);
std::vector<SimdPath> supportedSimdPaths();  // widest first
SimdPath simdPath();
// Throws std::invalid_argument for a path this machine cannot run.
void setSimdPath(SimdPath path);

} // namespace tesmo::Kernels
