#pragma once

#include <cstdint>
#include <span>

namespace tesmo {

// An IEEE 754 binary16 value, held as its bits. Arithmetic happens in float;
// this type only stores.
struct Half {
    std::uint16_t bits = 0;
    bool operator==(const Half&) const = default;
};

// Rounds to nearest, ties to even; overflow gives ±infinity, NaN stays NaN.
Half halfFromFloat(float value);
float floatFromHalf(Half value);

// bfloat16 bits (the upper half of a float32) to float.
float floatFromBFloat16(std::uint16_t bits);

// Bulk conversions; the spans must have equal sizes. They use F16C vector
// instructions and agree bit for bit with the scalar functions.
void toHalf(std::span<const float> in, std::span<Half> out);
void toFloat(std::span<const Half> in, std::span<float> out);

// Rounds every value to the nearest half and back, in place or into out.
void roundToHalf(std::span<float> values);
void roundToHalf(std::span<const float> in, std::span<float> out);

} // namespace tesmo
