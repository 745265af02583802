#pragma once

#include "Array.hpp"

#include <filesystem>

namespace tesmo {

enum class SafetensorsType { f32, f16, bf16 };

// Writes float32 arrays as a safetensors file with the given element type on
// disk. The file appears whole or not at all (written aside, then renamed).
void writeSafetensors(const std::filesystem::path& path, const WeightMap& tensors,
                      SafetensorsType type = SafetensorsType::f32);

} // namespace tesmo
