#pragma once

#include <algorithm>
#include <cmath>
#include <span>

namespace tesmo {

// A NaN or an infinity is no sound: it is read and written as silence, so that
// one damaged sample neither spreads through the network nor reaches an encoder
// (LAME aborts the process on NaN; integer formats would make it full scale).
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// A sample for formats that hold [-1, 1] only.
inline float clampedSample(float x) { return std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f; }

inline bool allFinite(std::span<const float> samples) {
    return std::ranges::all_of(samples, [](float x) { return std::isfinite(x); });
}

} // namespace tesmo
