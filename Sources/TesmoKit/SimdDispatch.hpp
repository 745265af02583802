#pragma once

// Picks, for the SIMD path the kernels currently take, the copy of a function
// that a Highway translation unit compiled for it. Include after
// <hwy/highway.h>, in the part of the unit compiled once (HWY_ONCE).

#include "Kernels.hpp"

namespace tesmo::Kernels::detail {

// One function compiled for each path; a path that the build did not compile
// falls back to the next narrower one.
template <class Fn> struct PerPath {
    Fn* avx512;
    Fn* avx2;
    Fn* baseline;

    Fn* operator()() const {
        switch (simdPath()) {
        case SimdPath::avx512:
            if (avx512)
                return avx512;
            [[fallthrough]];
        case SimdPath::avx2:
            if (avx2)
                return avx2;
            [[fallthrough]];
        case SimdPath::baseline:
            break;
        }
        return baseline;
    }
};

} // namespace tesmo::Kernels::detail

#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX3)
#define TESMO_AVX512(f) &N_AVX3::f
#else
#define TESMO_AVX512(f) nullptr
#endif
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2)
#define TESMO_AVX2(f) &N_AVX2::f
#else
#define TESMO_AVX2(f) nullptr
#endif
#define TESMO_PER_PATH(f)                                                                    \
    ::tesmo::Kernels::detail::PerPath<decltype(HWY_STATIC_DISPATCH(f))> {                    \
        TESMO_AVX512(f), TESMO_AVX2(f), &HWY_STATIC_DISPATCH(f)                               \
    }
