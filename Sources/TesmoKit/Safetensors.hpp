#pragma once

#include "Array.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tesmo {

// A weight file that is not a well-formed safetensors file.
class SafetensorsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Safetensors {

// Every tensor of the file as float32 (F32, F16 and BF16 are read); the
// metadata entry is ignored. Throws SafetensorsError for malformed content and
// std::filesystem::filesystem_error when the file cannot be read.
WeightMap load(const std::filesystem::path& path);

// The same for a file's bytes; name appears in error messages.
WeightMap parse(std::span<const std::byte> file, std::string_view name);

// The header's "__metadata__" entries that hold strings. Throws as load does
// for a malformed header; the tensors are not read.
std::map<std::string, std::string> metadata(const std::filesystem::path& path);

} // namespace Safetensors
} // namespace tesmo
