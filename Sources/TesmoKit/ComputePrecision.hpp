#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tesmo {

// The arithmetic of a network: half precision with single-precision state, or
// single precision throughout.
enum class ComputePrecision { float16, float32 };

inline constexpr std::array allComputePrecisions{ComputePrecision::float16, ComputePrecision::float32};

constexpr std::string_view rawValue(ComputePrecision precision) {
    return precision == ComputePrecision::float16 ? "float16" : "float32";
}

constexpr std::optional<ComputePrecision> computePrecisionFromRaw(std::string_view raw) {
    for (const auto precision : allComputePrecisions)
        if (rawValue(precision) == raw)
            return precision;
    return std::nullopt;
}

} // namespace tesmo
