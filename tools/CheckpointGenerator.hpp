#pragma once

#include "Array.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A stand-in for the published RE-USE checkpoint: every tensor under its
// published name and shape, with seeded values in the ranges a trained network
// keeps, so that activations stay well inside half-precision range.
namespace tesmo::CheckpointGenerator {

struct Tensor {
    std::string name;
    Shape shape;
};

// The published tensors in the order the converter looks them up.
const std::vector<Tensor>& publishedTensors();

struct Options {
    std::uint64_t seed = 0x5eed'2026;
    std::vector<std::string> omit;  // tensors left out
    bool brokenHeader = false;      // header bytes overwritten with garbage
    bool unmarked = false;          // without the generated mark: plays the published file in download tests
};

WeightMap generate(const Options& options = {});
void write(const std::filesystem::path& path, const Options& options = {});

} // namespace tesmo::CheckpointGenerator
