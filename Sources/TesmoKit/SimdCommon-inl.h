// What the Highway code of the kernels and the products shares, for every
// target that includes it (Highway's per-target header idiom): the vector
// type, and rounding to half precision.

#if defined(TESMO_SIMD_COMMON_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TESMO_SIMD_COMMON_INL_H_
#undef TESMO_SIMD_COMMON_INL_H_
#else
#define TESMO_SIMD_COMMON_INL_H_
#endif

#include "Half.hpp"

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

// The value a half-precision store would keep (nearest, ties to even), still as
// float; v itself for single precision.
template <bool kHalf> HWY_INLINE V Stored(D d, V v) {
    if constexpr (!kHalf) {
        (void)d;
        return v;
    } else {
#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_X86 == 0
        const hn::Rebind<hwy::float16_t, D> dh;
        return hn::PromoteTo(d, hn::DemoteTo(dh, v));
#elif defined(__F16C__)
        // Highway's conversion on the SSE targets truncates and mangles NaN;
        // the build's baseline has F16C anyway.
        (void)d;
        return V{_mm_cvtph_ps(_mm_cvtps_ph(v.raw, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC))};
#else
        alignas(64) float values[lanes];
        hn::Store(v, d, values);
        for (float& x : values)
            x = floatFromHalf(halfFromFloat(x));
        return hn::Load(d, values);
#endif
    }
}

// Stores v as halves (nearest, ties to even) and returns what they hold, as
// float: Stored<true>(d, v) with the halves kept.
HWY_INLINE V StoreHalves(D d, V v, Half* p) {
#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_X86 == 0
    const hn::Rebind<hwy::float16_t, D> dh;
    const auto h = hn::DemoteTo(dh, v);
    hn::StoreU(h, dh, reinterpret_cast<hwy::float16_t*>(p));
    return hn::PromoteTo(d, h);
#elif defined(__F16C__)
    (void)d;
    const __m128i h = _mm_cvtps_ph(v.raw, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), h);
    return V{_mm_cvtph_ps(h)};
#else
    alignas(64) float values[lanes];
    hn::Store(v, d, values);
    for (std::int64_t i = 0; i < lanes; ++i) {
        p[i] = halfFromFloat(values[i]);
        values[i] = floatFromHalf(p[i]);
    }
    return hn::Load(d, values);
#endif
}

// One vector of stored halves, widened exactly.
HWY_INLINE V LoadHalves(D d, const Half* p) {
#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_X86 == 0
    const hn::Rebind<hwy::float16_t, D> dh;
    return hn::PromoteTo(d, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t*>(p)));
#elif defined(__F16C__)
    (void)d;
    return V{_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))};
#else
    alignas(64) float values[lanes];
    for (std::int64_t i = 0; i < lanes; ++i)
        values[i] = floatFromHalf(p[i]);
    return hn::Load(d, values);
#endif
}

} // namespace tesmo::Kernels::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // TESMO_SIMD_COMMON_INL_H_
