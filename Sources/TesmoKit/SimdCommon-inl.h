// What the Highway code of the kernels and the products shares, for every
// target that includes it (Highway's per-target header idiom): the vector
// type, and conversions to and from half precision.

#if defined(TESMO_SIMD_COMMON_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TESMO_SIMD_COMMON_INL_H_
#undef TESMO_SIMD_COMMON_INL_H_
#else
#define TESMO_SIMD_COMMON_INL_H_
#endif

#include "Half.hpp"

#include <algorithm>
#include <cstdint>

#include <hwy/highway.h>

#if defined(__F16C__)
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace tesmo::Kernels::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;
constexpr std::int64_t lanes = static_cast<std::int64_t>(hn::MaxLanes(D()));

// A vector's worth of halves in a register, and the two conversions: to
// halves (nearest, ties to even) and back to float, which is exact.
#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_X86 == 0
using Halves = hn::Vec<hn::Rebind<hwy::float16_t, D>>;
HWY_INLINE Halves ToHalves(D, V v) { return hn::DemoteTo(hn::Rebind<hwy::float16_t, D>(), v); }
HWY_INLINE V FromHalves(D d, Halves h) { return hn::PromoteTo(d, h); }
HWY_INLINE Halves LoadHalfBits(D, const Half* p) {
    return hn::LoadU(hn::Rebind<hwy::float16_t, D>(), reinterpret_cast<const hwy::float16_t*>(p));
}
HWY_INLINE void StoreHalfBits(D, Halves h, Half* p) {
    hn::StoreU(h, hn::Rebind<hwy::float16_t, D>(), reinterpret_cast<hwy::float16_t*>(p));
}
#elif defined(__F16C__)
// Highway's conversion on the SSE targets truncates and mangles NaN; the
// build's baseline has F16C anyway.
using Halves = __m128i;
HWY_INLINE Halves ToHalves(D, V v) { return _mm_cvtps_ph(v.raw, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
HWY_INLINE V FromHalves(D, Halves h) { return V{_mm_cvtph_ps(h)}; }
HWY_INLINE Halves LoadHalfBits(D, const Half* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
HWY_INLINE void StoreHalfBits(D, Halves h, Half* p) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), h); }
#else
struct Halves {
    Half h[lanes];
};
HWY_INLINE Halves ToHalves(D d, V v) {
    alignas(64) float values[lanes];
    hn::Store(v, d, values);
    Halves out;
    for (std::int64_t i = 0; i < lanes; ++i)
        out.h[i] = halfFromFloat(values[i]);
    return out;
}
HWY_INLINE V FromHalves(D d, const Halves& h) {
    alignas(64) float values[lanes];
    for (std::int64_t i = 0; i < lanes; ++i)
        values[i] = floatFromHalf(h.h[i]);
    return hn::Load(d, values);
}
HWY_INLINE Halves LoadHalfBits(D, const Half* p) {
    Halves out;
    std::copy(p, p + lanes, out.h);
    return out;
}
HWY_INLINE void StoreHalfBits(D, const Halves& h, Half* p) { std::copy(h.h, h.h + lanes, p); }
#endif

// The value a half-precision store would keep, still as float; v itself for
// single precision.
template <bool kHalf> HWY_INLINE V Stored(D d, V v) {
    if constexpr (kHalf)
        return FromHalves(d, ToHalves(d, v));
    else
        return v;
}

// Stores v as halves and returns what they hold, as float: Stored<true>(d, v)
// with the halves kept.
HWY_INLINE V StoreHalves(D d, V v, Half* p) {
    const Halves h = ToHalves(d, v);
    StoreHalfBits(d, h, p);
    return FromHalves(d, h);
}

// One vector of stored halves, widened exactly.
HWY_INLINE V LoadHalves(D d, const Half* p) { return FromHalves(d, LoadHalfBits(d, p)); }

} // namespace tesmo::Kernels::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // TESMO_SIMD_COMMON_INL_H_
