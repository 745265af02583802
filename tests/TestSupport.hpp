#pragma once

#include "Array.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tesmo::test {

// The generated checkpoint in the build tree (made on demand when a test runs
// outside CTest) and its tensors, loaded once per test program.
const std::filesystem::path& checkpointPath();
const WeightMap& checkpointTensors();

// A fresh folder that is removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Seeded uniform values in [low, high).
Array randomArray(Shape shape, std::uint64_t seed, float low = -1.0f, float high = 1.0f);

} // namespace tesmo::test
