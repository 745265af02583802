// The network's five hand-written kernels on the CPU.
//
// SIMD through Highway: this file is compiled once per target (AVX2 and
// AVX-512 among them) and the widest one the machine runs is picked at run
// time; the threads come from OpenMP in the target-independent part at the
// end. Vectors always run across channels (64 columns, or the 256 inner
// channels of a Mamba pass), so every lane does the same work on its own
// channel.

#include "Kernels.hpp"

#include "Half.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#ifndef TESMO_KERNELS_SHARED
#define TESMO_KERNELS_SHARED

namespace tesmo::Kernels::detail {

constexpr std::int64_t inner = 256;     // channels per direction
constexpr std::int64_t xzWidth = 1024;  // forward input, backward input, forward gate, backward gate
constexpr std::int64_t outWidth = 512;  // forward and backward outputs
constexpr std::int64_t states = 16;
constexpr std::int64_t projected = 36;  // 4 step inputs, 16 B, 16 C
constexpr std::int64_t convWidth = 4;
constexpr std::int64_t columns = 64;

// Channels the scan runs through a chunk at a time. Half the inner width:
// their states and constants (20 KB) then sit in L1 beside the chunk's rows.
constexpr std::int64_t scanBlock = 128;
constexpr std::int64_t scanBlocks = inner / scanBlock;

// The scan's state buffer, per block of channels: the decays A log2 e, the
// states, then the step weights by input.
constexpr std::int64_t scanBlockFloats = 2 * scanBlock * states + convWidth * scanBlock;
static_assert(scanBlocks * scanBlockFloats == scanStateFloats);

struct MomentsArgs {
    float* x;
    std::int64_t stride;
    const float* center;
    std::int64_t rows;
    std::int64_t rowsPerBlock;
    bool roundToHalf;
    float* sums;
    float* squares;
    Half* halves;
};

struct AffineArgs {
    const float* x;  // or, when null, `halves`
    const Half* halves;
    std::int64_t inStride;
    const float* scale;
    const float* shift;
    const float* alpha;
    float* out;  // or, when null, `halvesOut`
    Half* halvesOut;
    std::int64_t outStride;
};

struct LayerNormArgs {
    const float* pre;
    const float* res;
    const float* w;
    const float* b;
    float eps;
    float* out;  // or, when null, `halvesOut`
    Half* halvesOut;
    std::int64_t halvesOutStride;
};

} // namespace tesmo::Kernels::detail

#endif // TESMO_KERNELS_SHARED

// The SSE4 code would never run: the dispatch below takes AVX2 or AVX-512, or
// else the baseline.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSE4
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "SimdCommon-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tesmo::Kernels::detail::HWY_NAMESPACE {

static_assert(scanBlock % lanes == 0 && inner % lanes == 0 && columns % lanes == 0);

// ---------------------------------------------------------------------------
// Exponentials.
//
// 2^x = 2^floor(x) * 2^f with f = x - floor(x) in [0, 1). 2^f is a degree-5
// polynomial with constant term 1 (so 2^0 is exactly 1) fitted for least
// maximum relative error on [0, 1]: 1.5e-7 as evaluated in float.
//
// On AVX-512, vreduceps gives f and vscalefps multiplies by 2^floor(x), going
// to 0 (through subnormals) and to infinity by itself; x is clamped to
// [-200, 128] only so that -infinity and infinity, whose f would be NaN, give 0
// and infinity. Elsewhere 2^floor(x) is added into the exponent field of 2^f
// as an integer, after clamping x to [-127, 128]: every x <= -127 then gives
// exactly +0 (the bits of 2^0 = 1 minus 127 in the exponent field); between
// -127 and -126 the result is below 2^-126, not exact. The clamps' operand
// order keeps NaN (x86 min/max return their second operand when one is NaN).
//
// `kNonPositive`: x is never above 0, or NaN, as the scan's decays dt A log2 e
// are (dt >= 0, A = -e^A_log <= 0). The upper clamp goes, and on AVX-512 the
// lower one too: only x = -infinity (an infinite step) then gives NaN instead
// of 0, where the state is not finite anyway (dt u is infinite or NaN). The
// scan's state updates are bound by the instructions they issue, whichever
// pipe runs them, so each one left out counts.
//
// `kForHalf`: the result is rounded to half soon after, whose spacing is
// 2^-11 to 2^-10 of a value, so a degree-4 polynomial (2.9e-6) does, one
// multiply-add fewer. Of the half conv-SiLU's outputs, about one in a thousand
// more then differs from the correctly rounded value, by one half ulp.
//
// Written for `kCount` vectors at once, stage by stage: the scan's state
// updates run several at a time this way, so that the out-of-order core finds
// ready work sooner than when each exponential is one long chain.
// The two polynomials' coefficients, highest degree first.
constexpr float exp2Degree5[] = {1.867130050e-03f, 9.017030708e-03f, 5.579991266e-02f,
                                 2.401644439e-01f, 6.931512952e-01f, 1.0f};
constexpr float exp2Degree4[] = {1.342472185e-02f, 5.224562410e-02f, 2.412787335e-01f, 6.930450301e-01f, 1.0f};

// p = the polynomial with coefficients c at each f, by Horner's scheme.
template <int kCount, std::size_t kTerms>
HWY_INLINE void Horner(D d, const float (&c)[kTerms], const V (&f)[kCount], V (&p)[kCount]) {
    static_assert(kTerms >= 2);
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k)
        p[k] = hn::MulAdd(hn::Set(d, c[0]), f[k], hn::Set(d, c[1]));
#pragma GCC unroll 16
    for (std::size_t i = 2; i < kTerms; ++i)
#pragma GCC unroll 16
        for (int k = 0; k < kCount; ++k)
            p[k] = hn::MulAdd(p[k], f[k], hn::Set(d, c[i]));
}

template <int kCount, bool kForHalf = false>
HWY_INLINE void Exp2Polynomial(D d, const V (&f)[kCount], V (&p)[kCount]) {
    if constexpr (kForHalf)
        Horner(d, exp2Degree4, f, p);
    else
        Horner(d, exp2Degree5, f, p);
}

template <int kCount, bool kNonPositive = false, bool kForHalf = false>
HWY_INLINE void Exp2Group(D d, V (&x)[kCount]) {
    V f[kCount], p[kCount];
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    if constexpr (!kNonPositive) {
#pragma GCC unroll 16
        for (int k = 0; k < kCount; ++k)
            x[k] = hn::Min(hn::Set(d, 128.0f), hn::Max(hn::Set(d, -200.0f), x[k]));
    }
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k)
        f[k] = V{_mm512_reduce_ps(x[k].raw, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
    Exp2Polynomial<kCount, kForHalf>(d, f, p);
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k)
        x[k] = V{_mm512_scalef_ps(p[k].raw, x[k].raw)};
#else
    const hn::RebindToSigned<D> di;
    V n[kCount];
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k) {
        x[k] = hn::Max(hn::Set(d, -127.0f), x[k]);
        if constexpr (!kNonPositive)
            x[k] = hn::Min(hn::Set(d, 128.0f), x[k]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k) {
        n[k] = hn::Floor(x[k]);
        f[k] = hn::Sub(x[k], n[k]);
    }
    Exp2Polynomial<kCount, kForHalf>(d, f, p);
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k) {
        // n + 1.5 * 2^23 holds n in its low mantissa bits; shifted left by 23
        // they land in the exponent field and the rest shifts out. Cheaper
        // than a checked float-to-int conversion.
        const auto exponent = hn::ShiftLeft<23>(hn::BitCast(di, hn::Add(n[k], hn::Set(d, 12582912.0f))));
        x[k] = hn::BitCast(d, hn::Add(hn::BitCast(di, p[k]), exponent));
    }
#endif
}

template <bool kForHalf = false> HWY_INLINE V Exp2(D d, V x) {
    V v[1] = {x};
    Exp2Group<1, false, kForHalf>(d, v);
    return v[0];
}

constexpr float log2e = 1.44269504088896340736f;

// e^x as 2^(x log2 e). Rounding x log2 e adds a relative error of up to
// |x| 6e-8 (3e-7 at |x| = 5, 1.2e-6 at |x| = 20); where the kernels take e^x
// of large arguments (softplus, gates) the result is then negligible beside 1.
template <bool kForHalf = false> HWY_INLINE V Exp(D d, V x) {
    return Exp2<kForHalf>(d, hn::Mul(x, hn::Set(d, log2e)));
}

// log(1 + e^x) for x <= 20, x above (the usual threshold of the step size),
// given z = e^-|x|.
//
// log(1 + e^x) = max(x, 0) + log1p(z). log1p(z) = z q(z) with q fitted for
// least relative error on [0, 1], evaluated by Estrin's scheme for a short
// dependency chain: of degree 8 (2.7e-7 as evaluated here, also for tiny z),
// or with `kForHalf` of degree 6 (1.5e-6), three operations fewer.
template <bool kForHalf = false> HWY_INLINE V SoftplusFrom(D d, V x, V z) {
    const V z2 = hn::Mul(z, z);
    const V z4 = hn::Mul(z2, z2);
    V q;
    if constexpr (kForHalf) {
        const V q01 = hn::MulAdd(hn::Set(d, -4.998696446e-01f), z, hn::Set(d, 9.999987483e-01f));
        const V q23 = hn::MulAdd(hn::Set(d, -2.350382805e-01f), z, hn::Set(d, 3.310944140e-01f));
        const V q45 = hn::MulAdd(hn::Set(d, -6.640125811e-02f), z, hn::Set(d, 1.492232680e-01f));
        const V q03 = hn::MulAdd(q23, z2, q01);
        const V q46 = hn::MulAdd(hn::Set(d, 1.414084341e-02f), z2, q45);
        q = hn::MulAdd(q46, z4, q03);
    } else {
        const V q01 = hn::MulAdd(hn::Set(d, -4.999949336e-01f), z, hn::Set(d, 9.999999404e-01f));
        const V q23 = hn::MulAdd(hn::Set(d, -2.484298050e-01f), z, hn::Set(d, 3.331909776e-01f));
        const V q45 = hn::MulAdd(hn::Set(d, -1.366323382e-01f), z, hn::Set(d, 1.910600066e-01f));
        const V q67 = hn::MulAdd(hn::Set(d, -2.950516343e-02f), z, hn::Set(d, 7.822582126e-02f));
        const V q03 = hn::MulAdd(q23, z2, q01);
        const V q47 = hn::MulAdd(q67, z2, q45);
        const V q07 = hn::MulAdd(q47, z4, q03);
        q = hn::MulAdd(hn::Set(d, 5.232676864e-03f), hn::Mul(z4, z4), q07);
    }
    const V soft = hn::MulAdd(z, q, hn::Max(x, hn::Zero(d)));
    return hn::IfThenElse(hn::Le(x, hn::Set(d, 20.0f)), soft, x);
}

// e^-|x|
template <bool kForHalf = false> HWY_INLINE V ExpNegAbs(D d, V x) {
    return Exp<kForHalf>(d, hn::Or(x, hn::SignBit(d)));
}

// v / (1 + e^-v), e^-v as 2^(v (-log2 e)), for `kCount` vectors at once.
// With `kForHalf`, to the accuracy a rounding to half right after needs.
template <int kCount, bool kForHalf = false> HWY_INLINE void SiLUGroup(D d, V (&v)[kCount]) {
    V e[kCount];
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k)
        e[k] = hn::Mul(v[k], hn::Set(d, -log2e));
    Exp2Group<kCount, false, kForHalf>(d, e);
#pragma GCC unroll 16
    for (int k = 0; k < kCount; ++k)
        v[k] = hn::Div(v[k], hn::Add(hn::Set(d, 1.0f), e[k]));
}

template <bool kForHalf = false> HWY_INLINE V SiLU(D d, V v) {
    V group[1] = {v};
    SiLUGroup<1, kForHalf>(d, group);
    return group[0];
}

// One vector of inputs, from floats or from stored halves.
HWY_INLINE V LoadInput(D d, const float* p) { return hn::LoadU(d, p); }
HWY_INLINE V LoadInput(D d, const Half* p) { return LoadHalves(d, p); }

// ---------------------------------------------------------------------------
// Conv-SiLU over a chunk, one vector of channels at a time down all the rows:
// the taps, the bias and the three inputs before the current one stay in
// registers, so each output costs one load and one store.
//
// Each output is one long chain of dependent steps (taps, exponential,
// division, rounding). The rows go four at a time, stage by stage, so that
// the core finds the next chain's work close by; more would run out of
// registers.
template <int kRows, bool kHalf, class X>
HWY_INLINE void ConvSiLURows(D d, const V (&taps)[convWidth], V bias, const X* x, std::int64_t xStride,
                             V (&window)[convWidth - 1], float* u) {
    // The three inputs before the first row, oldest first, then the rows'.
    V in[convWidth - 1 + kRows], out[kRows];
#pragma GCC unroll 16
    for (int k = 0; k < convWidth - 1; ++k)
        in[k] = window[k];
#pragma GCC unroll 16
    for (int k = 0; k < kRows; ++k)
        in[convWidth - 1 + k] = LoadInput(d, x + k * xStride);
#pragma GCC unroll 16
    for (int k = 0; k < kRows; ++k) {
        out[k] = bias;
#pragma GCC unroll 16
        for (int tap = 0; tap < convWidth; ++tap)
            out[k] = hn::MulAdd(taps[tap], in[k + tap], out[k]);
    }
    SiLUGroup<kRows, kHalf>(d, out);
#pragma GCC unroll 16
    for (int k = 0; k < kRows; ++k)
        hn::StoreU(Stored<kHalf>(d, out[k]), d, u + k * inner);
#pragma GCC unroll 16
    for (int k = 0; k < convWidth - 1; ++k)
        window[k] = in[kRows + k];
}

template <bool kHalf, class X>
void ConvSiLUChunk(const X* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                   float* history, float* u) {
    constexpr int group = 4;
    const D d;
    for (std::int64_t c = 0; c < inner; c += lanes) {
        V taps[convWidth], window[convWidth - 1];
#pragma GCC unroll 16
        for (int tap = 0; tap < convWidth; ++tap)
            taps[tap] = hn::LoadU(d, w + tap * inner + c);
        const V bias = hn::LoadU(d, b + c);
#pragma GCC unroll 16
        for (int k = 0; k < convWidth - 1; ++k)
            window[k] = hn::LoadU(d, history + k * inner + c);
        std::int64_t j = 0;
        for (; j + group <= rows; j += group)
            ConvSiLURows<group, kHalf>(d, taps, bias, x + j * xStride + c, xStride, window, u + j * inner + c);
        for (; j < rows; ++j)
            ConvSiLURows<1, kHalf>(d, taps, bias, x + j * xStride + c, xStride, window, u + j * inner + c);
#pragma GCC unroll 16
        for (int k = 0; k < convWidth - 1; ++k)
            hn::StoreU(window[k], d, history + k * inner + c);
    }
}

void ConvSiLUHalf(const float* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                  float* history, float* u) {
    ConvSiLUChunk<true>(x, xStride, rows, w, b, history, u);
}
void ConvSiLUSingle(const float* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                    float* history, float* u) {
    ConvSiLUChunk<false>(x, xStride, rows, w, b, history, u);
}
void ConvSiLUHalvesIn(const Half* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                      float* history, float* u) {
    ConvSiLUChunk<true>(x, xStride, rows, w, b, history, u);
}

// ---------------------------------------------------------------------------
// Selective scan over a chunk, one block of channels after the other.
//
// Positions are the inner loop. The 16 states of each vector of channels live
// in a small block in L1, so that each position's rows (gates, u, out) are
// read and written in whole cache lines and in order.
//
// Per position, three short passes over the block's channels form the step
// sizes (softplus), dt * u and the gate factors; then a pass runs the state
// updates, and a last one forms the outputs (skip, gate, rounding). The step
// size and the gate have long dependency chains; mixed into the state
// updates, or in one loop, they clog the out-of-order window, and the whole
// ran measurably slower. The outputs, at the end of each vector's updates,
// lengthened the chain the core waits on there.
//
// A state update is one exponential, 2^(dt a') with a' = A log2 e hoisted per
// channel, and four multiplies or multiply-adds; the loop is bound by the
// instructions it issues. The updates go a few states at a time, stage by
// stage.
//
// The half scan's outputs are rounded to half, whose spacing is 2^-11 to
// 2^-10 of a value. Its step sizes and gates take the shorter polynomials
// (relative errors of a few 1e-6): an error e in the step size moves a state
// by a few e, as the decays it enters multiply to at most 1, so the outputs
// move by far less than their spacing. The state updates keep the full
// exponential: their errors would add up along a state's memory.

// States updated together, stage by stage: four with 32 vector registers,
// two with 16 (more spill).
constexpr int scanGroup = lanes >= 16 ? 4 : 2;

// A block's constants and zero states, laid out so that a vector load gives
// one value for `lanes` consecutive channels: for the vector of channels
// starting at c, state s is at a2[c * 16 + s * lanes].
void StartScanBlock(const ScanWeights& w, std::int64_t c0, float* a2, float* h, float* dtW) {
    for (std::int64_t c = 0; c < scanBlock; ++c) {
        const std::int64_t vec = c / lanes * lanes, lane = c % lanes;
        for (std::int64_t s = 0; s < states; ++s)
            a2[vec * states + s * lanes + lane] = w.A[(c0 + c) * states + s] * log2e;
        for (std::int64_t k = 0; k < convWidth; ++k)
            dtW[k * scanBlock + c] = w.dtW[(c0 + c) * convWidth + k];
    }
    std::fill(h, h + scanBlock * states, 0.0f);
}

template <bool kHalf, class G>
void ScanChunk(const G* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
               const ScanWeights& w, bool start, float* state, float* out) {
    const D d;
    const V yScale = hn::Set(d, w.yScale);
    // Step size, dt * u and gate factor of each channel at the current position
    // (duAt holds e^-|dt| between the first two passes).
    alignas(64) float dtAt[scanBlock], duAt[scanBlock], gateAt[scanBlock], yAt[scanBlock];
    for (std::int64_t c0 = 0; c0 < inner; c0 += scanBlock) {
        float* a2 = state + c0 / scanBlock * scanBlockFloats;
        float* h = a2 + scanBlock * states;
        float* dtW = h + scanBlock * states;
        if (start)
            StartScanBlock(w, c0, a2, h, dtW);
        const float* dtB = w.dtB + c0;
        const float* skip = w.D + c0;

        for (std::int64_t i = 0; i < rows; ++i) {
            const float* row = xdbl + i * projected;
            const float* uRow = u + i * inner + c0;
            const G* gRow = gate + i * gateStride + c0;
            float* oRow = out + i * inner + c0;

            const V r0 = hn::Set(d, row[0]), r1 = hn::Set(d, row[1]), r2 = hn::Set(d, row[2]),
                    r3 = hn::Set(d, row[3]);
            for (std::int64_t c = 0; c < scanBlock; c += lanes) {
                V dt = hn::MulAdd(hn::LoadU(d, dtW + 0 * scanBlock + c), r0, hn::LoadU(d, dtB + c));
                dt = hn::MulAdd(hn::LoadU(d, dtW + 1 * scanBlock + c), r1, dt);
                dt = hn::MulAdd(hn::LoadU(d, dtW + 2 * scanBlock + c), r2, dt);
                dt = hn::MulAdd(hn::LoadU(d, dtW + 3 * scanBlock + c), r3, dt);
                hn::Store(dt, d, dtAt + c);
                hn::Store(ExpNegAbs<kHalf>(d, dt), d, duAt + c);
            }
            for (std::int64_t c = 0; c < scanBlock; c += lanes) {
                const V dt = SoftplusFrom<kHalf>(d, hn::Load(d, dtAt + c), hn::Load(d, duAt + c));
                hn::Store(dt, d, dtAt + c);
                hn::Store(hn::Mul(dt, hn::LoadU(d, uRow + c)), d, duAt + c);
            }
            for (std::int64_t c = 0; c < scanBlock; c += lanes)
                hn::Store(hn::Mul(SiLU<kHalf>(d, LoadInput(d, gRow + c)), yScale), d, gateAt + c);

            for (std::int64_t c = 0; c < scanBlock; c += lanes) {
                const V dt = hn::Load(d, dtAt + c);
                const V du = hn::Load(d, duAt + c);
                float* hv = h + c * states;
                const float* av = a2 + c * states;
                // Four partial sums keep the output's additions off the
                // critical path.
                V y[4] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
#pragma GCC unroll 16
                for (std::int64_t s0 = 0; s0 < states; s0 += scanGroup) {
                    V e[scanGroup];
#pragma GCC unroll 16
                    for (int k = 0; k < scanGroup; ++k)
                        e[k] = hn::Mul(dt, hn::LoadU(d, av + (s0 + k) * lanes));
                    Exp2Group<scanGroup, true>(d, e);
#pragma GCC unroll 16
                    for (int k = 0; k < scanGroup; ++k) {
                        const std::int64_t s = s0 + k;
                        const V hs =
                            hn::MulAdd(e[k], hn::LoadU(d, hv + s * lanes), hn::Mul(du, hn::Set(d, row[4 + s])));
                        hn::StoreU(hs, d, hv + s * lanes);
                        y[s % 4] = hn::MulAdd(hs, hn::Set(d, row[20 + s]), y[s % 4]);
                    }
                }
                hn::Store(hn::Add(hn::Add(y[0], y[1]), hn::Add(y[2], y[3])), d, yAt + c);
            }
            for (std::int64_t c = 0; c < scanBlock; c += lanes) {
                const V sum = hn::MulAdd(hn::LoadU(d, skip + c), hn::LoadU(d, uRow + c), hn::Load(d, yAt + c));
                hn::StoreU(Stored<kHalf>(d, hn::Mul(sum, hn::Load(d, gateAt + c))), d, oRow + c);
            }
        }
    }
}

void ScanHalf(const float* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
              const ScanWeights& w, bool start, float* state, float* out) {
    ScanChunk<true>(gate, gateStride, u, xdbl, rows, w, start, state, out);
}
void ScanSingle(const float* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
                const ScanWeights& w, bool start, float* state, float* out) {
    ScanChunk<false>(gate, gateStride, u, xdbl, rows, w, start, state, out);
}
void ScanHalvesIn(const Half* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
                  const ScanWeights& w, bool start, float* state, float* out) {
    ScanChunk<true>(gate, gateStride, u, xdbl, rows, w, start, state, out);
}

// ---------------------------------------------------------------------------
// Column moments of one block of rows; each column sums its rows in order.

template <bool kRound, bool kSquares, bool kHalves = false>
void MomentsRows(const MomentsArgs& a, std::int64_t block) {
    const D d;
    constexpr std::int64_t vectors = columns / lanes;
    const std::int64_t r0 = block * a.rowsPerBlock;
    const std::int64_t r1 = std::min(a.rows, r0 + a.rowsPerBlock);
    V center[vectors], sum[vectors], square[vectors];
    for (std::int64_t v = 0; v < vectors; ++v) {
        center[v] = hn::LoadU(d, a.center + v * lanes);
        sum[v] = hn::Zero(d);
        square[v] = hn::Zero(d);
    }
    for (std::int64_t r = r0; r < r1; ++r) {
        float* x = a.x + r * a.stride;
        for (std::int64_t v = 0; v < vectors; ++v) {
            V value = hn::LoadU(d, x + v * lanes);
            if constexpr (kHalves) {
                value = StoreHalves(d, value, a.halves + r * columns + v * lanes);
            } else if constexpr (kRound) {
                value = Stored<true>(d, value);
                hn::StoreU(value, d, x + v * lanes);
            }
            const V dev = hn::Sub(value, center[v]);
            sum[v] = hn::Add(sum[v], dev);
            if constexpr (kSquares)
                square[v] = hn::MulAdd(dev, dev, square[v]);
        }
    }
    for (std::int64_t v = 0; v < vectors; ++v) {
        hn::StoreU(sum[v], d, a.sums + block * columns + v * lanes);
        if constexpr (kSquares)
            hn::StoreU(square[v], d, a.squares + block * columns + v * lanes);
    }
}

void MomentsBlock(const MomentsArgs& a, std::int64_t block) {
    if (a.halves)
        a.squares ? MomentsRows<true, true, true>(a, block) : MomentsRows<true, false, true>(a, block);
    else if (a.roundToHalf)
        a.squares ? MomentsRows<true, true>(a, block) : MomentsRows<true, false>(a, block);
    else
        a.squares ? MomentsRows<false, true>(a, block) : MomentsRows<false, false>(a, block);
}

// ---------------------------------------------------------------------------
// Affine + PReLU over rows [r0, r1).

template <bool kHalf, bool kHalvesIn = false, bool kHalvesOut = false>
void AffineRows(const AffineArgs& a, std::int64_t r0, std::int64_t r1) {
    const D d;
    constexpr std::int64_t vectors = columns / lanes;
    V scale[vectors], shift[vectors], alpha[vectors];
    for (std::int64_t v = 0; v < vectors; ++v) {
        scale[v] = hn::LoadU(d, a.scale + v * lanes);
        shift[v] = hn::LoadU(d, a.shift + v * lanes);
        alpha[v] = hn::LoadU(d, a.alpha + v * lanes);
    }
    for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t v = 0; v < vectors; ++v) {
            V x;
            if constexpr (kHalvesIn)
                x = LoadHalves(d, a.halves + r * a.inStride + v * lanes);
            else
                x = hn::LoadU(d, a.x + r * a.inStride + v * lanes);
            const V y = hn::MulAdd(x, scale[v], shift[v]);
            const V activated = hn::IfThenElse(hn::Gt(y, hn::Zero(d)), y, hn::Mul(y, alpha[v]));
            if constexpr (kHalvesOut)
                StoreHalfBits(d, ToHalves(d, activated), a.halvesOut + r * a.outStride + v * lanes);
            else
                hn::StoreU(Stored<kHalf>(d, activated), d, a.out + r * a.outStride + v * lanes);
        }
    }
}

void AffineHalf(const AffineArgs& a, std::int64_t r0, std::int64_t r1) { AffineRows<true>(a, r0, r1); }
void AffineSingle(const AffineArgs& a, std::int64_t r0, std::int64_t r1) { AffineRows<false>(a, r0, r1); }
void AffineHalvesIn(const AffineArgs& a, std::int64_t r0, std::int64_t r1) { AffineRows<true, true>(a, r0, r1); }
void AffineHalves(const AffineArgs& a, std::int64_t r0, std::int64_t r1) { AffineRows<true, true, true>(a, r0, r1); }

// ---------------------------------------------------------------------------
// Layer norm with residual over rows [r0, r1).

// Sum of the vectors, pairwise: a row of 64 equal values sums to exactly 64
// times the value (every partial sum is a power of two times it), so its mean
// is exact and its deviations are exactly zero.
template <std::int64_t kFrom, std::int64_t kCount, std::int64_t kSize> HWY_INLINE V PairwiseSum(const V (&v)[kSize]) {
    if constexpr (kCount == 1)
        return v[kFrom];
    else
        return hn::Add(PairwiseSum<kFrom, kCount / 2>(v), PairwiseSum<kFrom + kCount / 2, kCount / 2>(v));
}

template <bool kHalf, bool kHalvesOut = false>
void LayerNormRows(const LayerNormArgs& a, std::int64_t r0, std::int64_t r1) {
    const D d;
    constexpr std::int64_t vectors = columns / lanes;
    static_assert((vectors & (vectors - 1)) == 0);
    const V invWidth = hn::Set(d, 1.0f / columns);
    const V eps = hn::Set(d, a.eps);
    for (std::int64_t r = r0; r < r1; ++r) {
        const float* pre = a.pre + r * columns;
        const float* res = a.res + r * columns;
        V q[vectors], sq[vectors];
        // The typed half kernel rounds pre as it reads it; the form storing
        // halves is given pre already rounded by the last product.
        for (std::int64_t v = 0; v < vectors; ++v)
            q[v] = Stored<kHalf && !kHalvesOut>(d, hn::LoadU(d, pre + v * lanes));
        const V mean = hn::Mul(hn::SumOfLanes(d, PairwiseSum<0, vectors>(q)), invWidth);
        for (std::int64_t v = 0; v < vectors; ++v) {
            q[v] = hn::Sub(q[v], mean);
            sq[v] = hn::Mul(q[v], q[v]);
        }
        const V var = hn::MulAdd(hn::SumOfLanes(d, PairwiseSum<0, vectors>(sq)), invWidth, eps);
        const V inv = hn::Div(hn::Set(d, 1.0f), hn::Sqrt(var));
        // The whole row of pre is in registers before the first store, and
        // each value of res is read before its own store: out may alias either.
        for (std::int64_t v = 0; v < vectors; ++v) {
            const V y = hn::MulAdd(hn::Mul(q[v], inv), hn::LoadU(d, a.w + v * lanes), hn::LoadU(d, a.b + v * lanes));
            const V sum = hn::Add(y, hn::LoadU(d, res + v * lanes));
            if constexpr (kHalvesOut)
                StoreHalfBits(d, ToHalves(d, sum), a.halvesOut + r * a.halvesOutStride + v * lanes);
            else
                hn::StoreU(Stored<kHalf>(d, sum), d, a.out + r * columns + v * lanes);
        }
    }
}

void LayerNormHalf(const LayerNormArgs& a, std::int64_t r0, std::int64_t r1) { LayerNormRows<true>(a, r0, r1); }
void LayerNormSingle(const LayerNormArgs& a, std::int64_t r0, std::int64_t r1) {
    LayerNormRows<false>(a, r0, r1);
}
void LayerNormHalvesOut(const LayerNormArgs& a, std::int64_t r0, std::int64_t r1) {
    LayerNormRows<true, true>(a, r0, r1);
}

// ---------------------------------------------------------------------------
// Rows of 64 halves, inStride apart, widened into dense rows.

void WidenRows(const Half* x, std::int64_t inStride, std::int64_t rows, float* out) {
    const D d;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; c += lanes)
            hn::StoreU(LoadHalves(d, x + r * inStride + c), d, out + r * columns + c);
}

// ---------------------------------------------------------------------------
// e^x in place over [i0, i1).

void ExpSpan(float* values, std::int64_t i0, std::int64_t i1) {
    const D d;
    std::int64_t i = i0;
    constexpr int group = 4;
    for (; i + group * lanes <= i1; i += group * lanes) {
        V x[group];
#pragma GCC unroll 16
        for (int k = 0; k < group; ++k)
            x[k] = hn::Mul(hn::LoadU(d, values + i + k * lanes), hn::Set(d, log2e));
        Exp2Group(d, x);
#pragma GCC unroll 16
        for (int k = 0; k < group; ++k)
            hn::StoreU(x[k], d, values + i + k * lanes);
    }
    for (; i + lanes <= i1; i += lanes)
        hn::StoreU(Exp(d, hn::LoadU(d, values + i)), d, values + i);
    if (i < i1) {
        alignas(64) float tail[lanes] = {};
        std::copy(values + i, values + i1, tail);
        hn::Store(Exp(d, hn::Load(d, tail)), d, tail);
        std::copy(tail, tail + (i1 - i), values + i);
    }
}

} // namespace tesmo::Kernels::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "SimdDispatch.hpp"

namespace {

// How long a thread that finishes a parallel loop early spins before it
// sleeps. libgomp's default spins for some milliseconds: beside other work the
// spinning threads took the cores from the ones still computing, and a pass
// with 8 threads beside a compile job took ten times as long. Waiting asleep
// costs a wake-up of every thread for every loop instead, about 150 µs in a
// virtual machine, thousands of times in a pass. A short spin covers the gaps
// between the loops of a pass; the thread count that follows the machine's
// load keeps a spinning thread off a core that other work needs.
// libgomp reads the setting once, as it loads, from the environment the
// process started with (the C library's start-up restores that one after the
// program's pre-initialisation), so a program that links the kernels starts
// itself again with the setting added, before any library starts. A setting
// the user made stays; under valgrind, which would not follow the new
// process, nothing happens.
void waitBrieflyInOpenMP(int, char** argv, char** envp) {
    std::size_t count = 0;
    for (; envp && envp[count]; ++count) {
        const std::string_view entry(envp[count]);
        if (entry.starts_with("OMP_WAIT_POLICY=") || entry.starts_with("GOMP_SPINCOUNT=") ||
            (entry.starts_with("LD_PRELOAD=") && entry.find("vgpreload") != std::string_view::npos))
            return;
    }
    auto** env = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
    std::copy(envp, envp + count, env);
    env[count] = const_cast<char*>("GOMP_SPINCOUNT=30000");  // a few hundred microseconds
    env[count + 1] = nullptr;
    execve("/proc/self/exe", argv, env);
    // Not started again: the program runs on with OpenMP's default.
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const waitBriefly)(int, char**, char**) =
    &waitBrieflyInOpenMP;

} // namespace

namespace tesmo::Kernels {

// ---------------------------------------------------------------------------
// Dispatch. The kernels pick their SIMD path themselves rather than through
// Highway's run-time library: then nothing links libhwy.so, whose start-up code
// executes an instruction that valgrind rejects on machines that do not
// announce it, and valgrind/callgrind can run everything that uses the kernels
// (it takes the AVX2 path).

namespace {

SimdPath widestSimdPath() {
#if HWY_ARCH_X86
    __builtin_cpu_init();
    // Highway's AVX-512 target needs F, VL, DQ and BW; its AVX2 code also uses
    // FMA and F16C. libgcc also checks that the OS saves the wide registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return SimdPath::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return SimdPath::avx2;
#endif
    return SimdPath::baseline;
}

std::atomic<SimdPath>& currentSimdPath() {
    static std::atomic<SimdPath> path{widestSimdPath()};
    return path;
}

} // namespace

std::string_view simdPathName(SimdPath path) {
    switch (path) {
    case SimdPath::avx512:
        return "AVX-512";
    case SimdPath::avx2:
        return "AVX2";
    case SimdPath::baseline:
        break;
    }
    return "baseline";
}

std::vector<SimdPath> supportedSimdPaths() {
    static const SimdPath widest = widestSimdPath();
    std::vector<SimdPath> paths;
    for (const SimdPath p : {SimdPath::avx512, SimdPath::avx2, SimdPath::baseline})
        if (p <= widest)
            paths.push_back(p);
    return paths;
}

SimdPath simdPath() { return currentSimdPath().load(std::memory_order_relaxed); }

void setSimdPath(SimdPath path) {
    const auto paths = supportedSimdPaths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        throw std::invalid_argument("this machine cannot run the " + std::string(simdPathName(path)) + " kernels");
    currentSimdPath().store(path, std::memory_order_relaxed);
}

namespace detail {

constexpr auto convSiLUHalf = TESMO_PER_PATH(ConvSiLUHalf);
constexpr auto convSiLUSingle = TESMO_PER_PATH(ConvSiLUSingle);
constexpr auto scanHalf = TESMO_PER_PATH(ScanHalf);
constexpr auto scanSingle = TESMO_PER_PATH(ScanSingle);
constexpr auto convSiLUHalvesIn = TESMO_PER_PATH(ConvSiLUHalvesIn);
constexpr auto scanHalvesIn = TESMO_PER_PATH(ScanHalvesIn);
constexpr auto momentsBlock = TESMO_PER_PATH(MomentsBlock);
constexpr auto affineHalf = TESMO_PER_PATH(AffineHalf);
constexpr auto affineSingle = TESMO_PER_PATH(AffineSingle);
constexpr auto affineHalvesIn = TESMO_PER_PATH(AffineHalvesIn);
constexpr auto affineHalves = TESMO_PER_PATH(AffineHalves);
constexpr auto layerNormHalf = TESMO_PER_PATH(LayerNormHalf);
constexpr auto layerNormSingle = TESMO_PER_PATH(LayerNormSingle);
constexpr auto layerNormHalvesOut = TESMO_PER_PATH(LayerNormHalvesOut);
constexpr auto expSpan = TESMO_PER_PATH(ExpSpan);
constexpr auto widenRows = TESMO_PER_PATH(WidenRows);

// Rows per work item of the row-wise kernels: enough that the call per item is
// noise, few enough to spread a few thousand rows over the threads. A single
// item runs on the calling thread: waking the others would cost more.
constexpr std::int64_t rowChunk = 256;

template <bool kHalf>
void convSiLU(const float* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
              float* history, float* u) {
    (kHalf ? convSiLUHalf() : convSiLUSingle())(x, xStride, rows, w, b, history, u);
}

template <bool kHalf>
void scan(const float* gate, std::int64_t gateStride, const float* u, const float* xdbl, std::int64_t rows,
          const ScanWeights& weights, bool start, float* state, float* out) {
    (kHalf ? scanHalf() : scanSingle())(gate, gateStride, u, xdbl, rows, weights, start, state, out);
}

// Splits rows over the threads, rowChunk at a time.
template <class Run> void eachRowChunk(std::int64_t rows, Run run) {
#pragma omp parallel for schedule(static) if (rows > rowChunk)
    for (std::int64_t r = 0; r < rows; r += rowChunk)
        run(r, std::min(rows, r + rowChunk));
}

template <bool kHalf>
void affinePReLU(const float* x, std::int64_t inStride, const float* scale, const float* shift, const float* alpha,
                 std::int64_t rows, float* out, std::int64_t outStride) {
    const AffineArgs args{x, nullptr, inStride, scale, shift, alpha, out, nullptr, outStride};
    const auto run = kHalf ? affineHalf() : affineSingle();
    eachRowChunk(rows, [&](std::int64_t r0, std::int64_t r1) { run(args, r0, r1); });
}

template <bool kHalf>
void layerNormResidual(const float* pre, const float* res, const float* w, const float* b, float eps,
                       std::int64_t rows, float* out) {
    const LayerNormArgs args{pre, res, w, b, eps, out, nullptr, 0};
    const auto run = kHalf ? layerNormHalf() : layerNormSingle();
    eachRowChunk(rows, [&](std::int64_t r0, std::int64_t r1) { run(args, r0, r1); });
}

} // namespace detail

const TypedKernel<ConvSiLUFn>& convSiLU() {
    static const TypedKernel<ConvSiLUFn> kernel{"tesmo_mamba_conv_silu", &detail::convSiLU<true>,
                                                &detail::convSiLU<false>};
    return kernel;
}

const TypedKernel<ScanFn>& selectiveScan() {
    static const TypedKernel<ScanFn> kernel{"tesmo_mamba_scan", &detail::scan<true>, &detail::scan<false>};
    return kernel;
}

const TypedKernel<AffinePReLUFn>& affinePReLU() {
    static const TypedKernel<AffinePReLUFn> kernel{"tesmo_affine_prelu", &detail::affinePReLU<true>,
                                                   &detail::affinePReLU<false>};
    return kernel;
}

void affinePReLUFromHalves(const Half* x, std::int64_t inStride, const float* scale, const float* shift,
                           const float* alpha, std::int64_t rows, float* out, std::int64_t outStride) {
    const detail::AffineArgs args{nullptr, x, inStride, scale, shift, alpha, out, nullptr, outStride};
    const auto run = detail::affineHalvesIn();
    detail::eachRowChunk(rows, [&](std::int64_t r0, std::int64_t r1) { run(args, r0, r1); });
}

void affinePReLUHalves(const Half* x, std::int64_t inStride, const float* scale, const float* shift,
                       const float* alpha, std::int64_t rows, Half* out, std::int64_t outStride) {
    const detail::AffineArgs args{nullptr, x, inStride, scale, shift, alpha, nullptr, out, outStride};
    const auto run = detail::affineHalves();
    detail::eachRowChunk(rows, [&](std::int64_t r0, std::int64_t r1) { run(args, r0, r1); });
}

const TypedKernel<LayerNormResidualFn>& layerNormResidual() {
    static const TypedKernel<LayerNormResidualFn> kernel{"tesmo_ln_residual", &detail::layerNormResidual<true>,
                                                         &detail::layerNormResidual<false>};
    return kernel;
}

void convSiLUFromHalves(const Half* x, std::int64_t xStride, std::int64_t rows, const float* w, const float* b,
                        float* history, float* u) {
    detail::convSiLUHalvesIn()(x, xStride, rows, w, b, history, u);
}

void selectiveScanFromHalves(const Half* gate, std::int64_t gateStride, const float* u, const float* xdbl,
                             std::int64_t rows, const ScanWeights& weights, bool start, float* state, float* out) {
    detail::scanHalvesIn()(gate, gateStride, u, xdbl, rows, weights, start, state, out);
}

void widenHalves(const Half* x, std::int64_t inStride, std::int64_t rows, float* out) {
    detail::widenRows()(x, inStride, rows, out);
}

void layerNormResidualToHalves(const float* pre, const float* res, const float* w, const float* b, float eps,
                               std::int64_t rows, Half* out, std::int64_t outStride) {
    const detail::LayerNormArgs args{pre, res, w, b, eps, nullptr, out, outStride};
    const auto run = detail::layerNormHalvesOut();
    detail::eachRowChunk(rows, [&](std::int64_t r0, std::int64_t r1) { run(args, r0, r1); });
}

void columnMoments(float* x, std::int64_t stride, const float* center, std::int64_t rows, std::int64_t rowsPerBlock,
                   bool roundToHalf, float* sums, float* squares, Half* halves) {
    const detail::MomentsArgs args{x, stride, center, rows, rowsPerBlock, roundToHalf, sums, squares, halves};
    const auto run = detail::momentsBlock();
    const std::int64_t blocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (std::int64_t b = 0; b < blocks; ++b)
        run(args, b);
}

void exponentials(float* values, std::int64_t count, int passes) {
    // Each chunk stays in the core's first-level cache for all its passes, so
    // what is measured is the arithmetic, not the memory (the kernels take
    // their exps of values in registers). The exp clamps its argument, so
    // values that grow to infinity over the passes cost the same.
    constexpr std::int64_t chunk = 4 * 1024;
    const auto run = detail::expSpan();
#pragma omp parallel for schedule(static) if (count > chunk)
    for (std::int64_t i = 0; i < count; i += chunk)
        for (int pass = 0; pass < passes; ++pass)
            run(values, i, std::min(count, i + chunk));
}

} // namespace tesmo::Kernels

#endif // HWY_ONCE
