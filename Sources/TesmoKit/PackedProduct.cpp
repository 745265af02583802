// Small products with a packed right-hand side, by Highway for each SIMD path
// (compiled once per target, as the kernels are).
//
// oneDNN's sgemm packs both factors again on every call; for 64 rows by a
// 64 x 512 matrix that, with its dispatch, left the Mamba projections at two
// thirds of the machine's product rate. Here the weights are packed once and
// each block of rows keeps its sums in registers across the whole depth.

#include "PackedProduct.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#ifndef TESMO_PACKED_PRODUCT_SHARED
#define TESMO_PACKED_PRODUCT_SHARED

namespace tesmo::Kernels::detail {

struct ProductArgs {
    const float* a;
    std::int64_t lda;
    const float* packed;
    std::int64_t k, n, panel;
    float* c;
    std::int64_t ldc, m;
    bool accumulate, half;
    Half* halves;  // instead of c: the results stored as halves
};

} // namespace tesmo::Kernels::detail

#endif // TESMO_PACKED_PRODUCT_SHARED

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSE4
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "PackedProduct.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "SimdCommon-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tesmo::Kernels::detail::HWY_NAMESPACE {


// kRows rows of a times kVectors vectors of one panel's columns, starting at
// `b` (rows `panel` floats apart); `columns` of them are real. C is float, or
// Half for results stored as halves.
template <int kRows, int kVectors, class C>
HWY_INLINE void Block(const ProductArgs& p, const float* a, const float* b, C* c, std::int64_t columns) {
    const D d;
    V sum[kRows][kVectors];
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            sum[r][v] = hn::Zero(d);
    for (std::int64_t i = 0; i < p.k; ++i) {
        V bv[kVectors];
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            bv[v] = hn::Load(d, b + i * p.panel + v * lanes);
#pragma GCC unroll 16
        for (int r = 0; r < kRows; ++r) {
            const V av = hn::Set(d, a[r * p.lda + i]);
#pragma GCC unroll 16
            for (int v = 0; v < kVectors; ++v)
                sum[r][v] = hn::MulAdd(av, bv[v], sum[r][v]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            C* out = c + r * p.ldc + v * lanes;
            const std::int64_t left = columns - v * lanes;
            if constexpr (std::is_same_v<C, Half>) {
                if (left >= lanes) {
                    StoreHalfBits(d, ToHalves(d, sum[r][v]), out);
                } else if (left > 0) {
                    alignas(64) Half h[lanes];
                    StoreHalfBits(d, ToHalves(d, sum[r][v]), h);
                    std::copy_n(h, left, out);
                }
            } else if (left >= lanes) {
                const V value = p.accumulate ? hn::Add(sum[r][v], hn::LoadU(d, out)) : sum[r][v];
                hn::StoreU(p.half ? Stored<true>(d, value) : value, d, out);
            } else if (left > 0) {
                const auto real = hn::FirstN(d, static_cast<std::size_t>(left));
                const V value = p.accumulate ? hn::Add(sum[r][v], hn::MaskedLoad(real, d, out)) : sum[r][v];
                hn::BlendedStore(p.half ? Stored<true>(d, value) : value, real, d, out);
            }
        }
}

// Every row against kVectors vectors of columns: blocks of kRows rows, then
// of half as many, then single rows.
template <int kRows, int kVectors, class C>
void Rows(const ProductArgs& p, const float* b, C* c, std::int64_t columns) {
    std::int64_t r = 0;
    for (; r + kRows <= p.m; r += kRows)
        Block<kRows, kVectors>(p, p.a + r * p.lda, b, c + r * p.ldc, columns);
    if constexpr (kRows > 2)
        for (; r + kRows / 2 <= p.m; r += kRows / 2)
            Block<kRows / 2, kVectors>(p, p.a + r * p.lda, b, c + r * p.ldc, columns);
    for (; r < p.m; ++r)
        Block<1, kVectors>(p, p.a + r * p.lda, b, c + r * p.ldc, columns);
}

template <class C> void ProductInto(const ProductArgs& p, C* out) {
    for (std::int64_t q = 0; q < p.n; q += p.panel) {
        const float* panel = p.packed + q * p.k;
        if constexpr (lanes >= 16) {
            // 32 registers: a whole panel at once, as many rows as leave
            // room for its vectors of b.
            const std::int64_t columns = std::min(p.panel, p.n - q);
            switch (p.panel / lanes) {
            case 4:
                Rows<6, 4>(p, panel, out + q, columns);
                break;
            case 3:
                Rows<8, 3>(p, panel, out + q, columns);
                break;
            case 2:
                Rows<12, 2>(p, panel, out + q, columns);
                break;
            default:
                Rows<16, 1>(p, panel, out + q, columns);
                break;
            }
        } else {
            // 16 registers: 16 columns of the panel at a time, and one vector
            // for a last few.
            constexpr int vectors = int(16 / lanes);
            for (std::int64_t o = 0; o < p.panel && q + o < p.n; o += 16) {
                const std::int64_t columns = std::min<std::int64_t>(16, p.n - q - o);
                if (columns <= lanes)
                    Rows<6, 1>(p, panel + o, out + q + o, columns);
                else
                    Rows<lanes == 8 ? 6 : 2, vectors>(p, panel + o, out + q + o, columns);
            }
        }
    }
}

void Product(const ProductArgs& p) {
    if (p.halves)
        ProductInto(p, p.halves);
    else
        ProductInto(p, p.c);
}

} // namespace tesmo::Kernels::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "SimdDispatch.hpp"

namespace tesmo::Kernels {

namespace detail {
constexpr auto productOnPath = TESMO_PER_PATH(Product);
} // namespace detail

namespace {

// The panel width that pads n least; the widest of equals.
std::int64_t panelFor(std::int64_t n) {
    std::int64_t best = 64;
    for (const std::int64_t width : {48, 32, 16})
        if ((n + width - 1) / width * width < (n + best - 1) / best * best)
            best = width;
    return best;
}

} // namespace

PackedMatrix::PackedMatrix(const float* b, std::int64_t ldb, std::int64_t k, std::int64_t n)
    : k_(k), n_(n), panel_(panelFor(n)) {
    if (k <= 0 || n <= 0 || ldb < n || !b)
        throw std::invalid_argument("a packed matrix needs rows and columns");
    const std::int64_t panels = (n + panel_ - 1) / panel_;
    data_ = Array({panels * panel_ * k});
    float* out = data_.data<float>();
    for (std::int64_t q = 0; q < panels; ++q)
        for (std::int64_t i = 0; i < k; ++i)
            for (std::int64_t j = q * panel_; j < std::min(n, (q + 1) * panel_); ++j)
                out[(q * k + i) * panel_ + j - q * panel_] = b[i * ldb + j];
}

void product(const float* a, std::int64_t lda, const PackedMatrix& b, float* c, std::int64_t ldc, std::int64_t m,
             bool accumulate, bool half) {
    if (m <= 0)
        return;
    detail::productOnPath()({a, lda, b.data(), b.rows(), b.columns(), b.panel(), c, ldc, m, accumulate, half, nullptr});
}

void productToHalves(const float* a, std::int64_t lda, const PackedMatrix& b, Half* c, std::int64_t ldc,
                     std::int64_t m) {
    if (m <= 0)
        return;
    detail::productOnPath()(
        {a, lda, b.data(), b.rows(), b.columns(), b.panel(), nullptr, ldc, m, false, true, c});
}

} // namespace tesmo::Kernels

#endif // HWY_ONCE
