/*
 * Converts between float and 16-bit formats by working on the bit patterns. The array functions
 * take eight values at a time where F16C is compiled in, and leave the remainder, or everything
 * without it, to the scalar functions. Both paths round to nearest with ties to even. Sizes of
 * input and output must match, which only an assert checks.
 */
#include "Half.hpp"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace tesmo {

Half halfFromFloat(float value) {
    const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const std::uint32_t absf = f & 0x7fffffffu;

    if (absf >= 0x7f800000u) {  // infinity or NaN
        const std::uint32_t mantissa = absf & 0x007fffffu;
        // Setting the quiet bit keeps a NaN whose payload lies wholly in the dropped bits from
        // turning into infinity.
        const std::uint32_t nan = mantissa ? (0x0200u | (mantissa >> 13)) : 0u;
        return Half{static_cast<std::uint16_t>(sign | 0x7c00u | nan)};
    }
    // The bound is 65520, halfway between the largest half, 65504, and 65536; the tie goes up to
    // even.
    if (absf >= 0x477ff000u)  // rounds to 65536 or more
        return Half{static_cast<std::uint16_t>(sign | 0x7c00u)};

    if (absf < 0x38800000u) {  // below the smallest normal half: subnormal or zero
        if (absf < 0x33000000u)  // at most half the smallest subnormal: rounds to 0 (tie to even)
            return Half{static_cast<std::uint16_t>(sign)};
        const std::uint32_t exponent = absf >> 23;
        const std::uint32_t mantissa = (absf & 0x007fffffu) | 0x00800000u;
        // Expresses the value in units of 2^-24, the smallest subnormal. For 2^-24 itself the
        // exponent field is 103, the shift 23 and the result 1.
        const std::uint32_t shift = 126u - exponent;  // 14 … 24
        std::uint32_t result = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (result & 1u)))
            ++result;
        // Rounding up may carry into bit 10, which is then correctly the smallest normal half.
        return Half{static_cast<std::uint16_t>(sign | result)};
    }

    // Normal: rebias the exponent, round the 13 dropped bits to nearest even.
    std::uint32_t result = (absf - 0x38000000u) >> 13;
    // With 1 + 2^-11 the rest is exactly 0x1000 and 0x3c00 is even, so it stays 1.0; 1 + 3 * 2^-11
    // ties at the odd 0x3c01 and goes up to 0x3c02.
    const std::uint32_t rest = absf & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u)))
        ++result;  // a carry into the exponent is the right answer
    return Half{static_cast<std::uint16_t>(sign | result)};
}

float floatFromHalf(Half value) {
    const std::uint32_t h = value.bits;
    const std::uint32_t sign = (h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x03ffu;

    if (exponent == 0x1fu)  // infinity, or NaN made quiet as the F16C unit does
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa ? 0x00400000u : 0u) |
                                    (mantissa << 13));
    // 112 is the difference of the exponent biases, 127 - 15, so 1.0 goes from field 15 to 127.
    if (exponent != 0)
        return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
    if (mantissa == 0)
        return std::bit_cast<float>(sign);
    // Subnormal half: normalise.
    std::uint32_t e = 113;
    // Shifts until the leading one reaches the implicit bit, which is masked off below. Mantissa 1
    // takes ten shifts, leaving e at 103, which is 2^-24. Zero has returned already, or this would
    // not end.
    while ((mantissa & 0x0400u) == 0) {
        mantissa <<= 1;
        --e;
    }
    return std::bit_cast<float>(sign | (e << 23) | ((mantissa & 0x03ffu) << 13));
}

// A bfloat16 is the upper half of a float, so widening is exact.
float floatFromBFloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

void toHalf(std::span<const float> in, std::span<Half> out) {
    assert(in.size() == out.size());
    std::size_t i = 0;
#if defined(__F16C__)
    // The rounding mode is given explicitly, so the thread's current mode has no effect.
    for (; i + 8 <= in.size(); i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in.data() + i),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), h);
    }
#endif
    for (; i < in.size(); ++i)
        out[i] = halfFromFloat(in[i]);
}

void toFloat(std::span<const Half> in, std::span<float> out) {
    assert(in.size() == out.size());
    std::size_t i = 0;
#if defined(__F16C__)
    for (; i + 8 <= in.size(); i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
        _mm256_storeu_ps(out.data() + i, _mm256_cvtph_ps(h));
    }
#endif
    for (; i < in.size(); ++i)
        out[i] = floatFromHalf(in[i]);
}

void roundToHalf(std::span<float> values) { roundToHalf(values, values); }

// `in` and `out` may be the same buffer, as the overload above uses it: each group is read before
// it is written.
void roundToHalf(std::span<const float> in, std::span<float> out) {
    assert(in.size() == out.size());
    std::size_t i = 0;
#if defined(__F16C__)
    for (; i + 8 <= in.size(); i += 8) {
        const __m128i h =
            _mm256_cvtps_ph(_mm256_loadu_ps(in.data() + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm256_storeu_ps(out.data() + i, _mm256_cvtph_ps(h));
    }
#endif
    for (; i < in.size(); ++i)
        out[i] = floatFromHalf(halfFromFloat(in[i]));
}

} // namespace tesmo
