#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The five hand-written operations of the network, on the CPU.
//
// Storage is float32 throughout. The `half` variant of a kernel rounds every
// value it stores to the nearest IEEE half (ties to even), so its outputs hold
// exactly the values a half-precision array would; the `single` variant stores
// float32 results. Inputs are read as float32 whatever the variant, except
// the outputs of products: the half variants of conv-SiLU and the scan read
// each value of xz, the scan each value of xdbl, and the layer norm each
// value of pre as the nearest half, so the products that make them need not
// round them in passes of their own. Arithmetic is float32.
namespace tesmo::Kernels {

// [L, K, seqStride, nStride, P]: element j of sequence n is row
// n * nStride + j * seqStride, for j < L and n < K; P rows in all.
struct MambaParams {
    std::int32_t length;
    std::int32_t count;
    std::int32_t seqStride;
    std::int32_t nStride;
    std::int32_t rows;
};

// Causal depthwise convolution of width 4 plus SiLU, both directions.
// xz [P, 1024] (columns 0-255 forward input, 256-511 backward input),
// convW [2, 4, 256], convB [2, 256] -> u [2, P, 256].
using ConvSiLUFn = void(const float* xz, const float* convW, const float* convB, const MambaParams& params,
                        float* u);

// Selective scan, both directions, gate and skip fused.
// xz [P, 1024] (gates in columns 512-1023), u [2, P, 256], xdbl [2, P, 36]
// (4 step inputs, 16 B, 16 C), dtW [2, 256, 4], dtB [2, 256], A [2, 256, 16],
// D [2, 256] -> out [P, 512] (forward in 0-255, backward in 256-511), each
// value multiplied by yScale.
using ScanFn = void(const float* xz, const float* u, const float* xdbl, const float* dtW, const float* dtB,
                    const float* A, const float* D, const MambaParams& params, float yScale, float* out);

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

constexpr std::string_view columnMomentsName = "tesmo_col_moments";

// Per block of `rowsPerBlock` rows and per column c of 64: the sum over the
// block's rows of (x - center[c]), or of its square when `square`.
// Rows of x are `stride` floats apart. partial is [ceil(rows / rowsPerBlock), 64].
void columnMoments(const float* x, std::int64_t stride, const float* center, std::int64_t rows,
                   std::int64_t rowsPerBlock, bool square, float* partial);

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
