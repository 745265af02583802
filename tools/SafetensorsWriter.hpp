#pragma once

#include "Array.hpp"

#include <filesystem>
#include <string_view>

namespace tesmo {

// Every file written here carries this key in its header's "__metadata__", so
// that a generated stand-in is never taken for the published weights.
inline constexpr std::string_view generatedMetadataKey = "generated";

enum class SafetensorsType { f32, f16, bf16 };

// Writes float32 arrays as a safetensors file with the given element type on
// disk, marked as generated unless told otherwise. The file appears whole or
// not at all (written aside, then renamed).
void writeSafetensors(const std::filesystem::path& path, const WeightMap& tensors,
                      SafetensorsType type = SafetensorsType::f32, bool markGenerated = true);

} // namespace tesmo
