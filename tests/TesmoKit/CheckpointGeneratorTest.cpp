/*
 * Checks that generated checkpoints have the expected tensor names, shapes and sizes, and that the
 * generator's options change just what they name. The tests compare a shared full set of tensors,
 * and the file it is stored in, with variants made on the spot: one tensor left out, a broken
 * header, or no mark in the metadata. Variants that need a file are written to a temporary
 * directory and read back through the safetensors loader.
 */
#include "CheckpointGenerator.hpp"
#include "Safetensors.hpp"
#include "SafetensorsWriter.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace tesmo;

TEST(CheckpointGenerator, HasThePublishedNamesShapesAndSize) {
    const WeightMap& tensors = test::checkpointTensors();
    EXPECT_EQ(tensors.size(), 1416u);
    std::int64_t values = 0;
    float largest = 0;
    for (const auto& [name, array] : tensors) {
        values += array.size();
        for (const float v : array.values<float>())
            largest = std::max(largest, std::abs(v));
    }
    EXPECT_EQ(values, 9'607'747);
    EXPECT_LT(largest, 7.0f);  // the largest is softplus⁻¹(0.001) in dt_proj.bias
    EXPECT_EQ(tensors.at("dense_encoder.dense_conv_1.0.weight").shape(), (Shape{64, 2, 1, 1}));
    EXPECT_EQ(tensors.at("dense_encoder.dense_block.dense_block.3.0.weight").shape(), (Shape{64, 256, 3, 3}));
    EXPECT_EQ(tensors.at("phase_decoder.up_conv2.0.conv.weight").shape(), (Shape{256, 64, 1, 3}));
    EXPECT_EQ(tensors.at("TSMamba.29.freq_mamba.backward_blocks.x_proj.weight").shape(), (Shape{36, 256}));
    // 9,607,747 float32 values take 38,430,988 bytes, so a file above this bound has room for the
    // tensors in full precision.
    EXPECT_GT(std::filesystem::file_size(test::checkpointPath()), 38'400'000u);
}

TEST(CheckpointGenerator, IsDeterministicAndCanLeaveTensorsOut) {
    const std::string name = "TSMamba.3.time_mamba.forward_blocks.D";
    const WeightMap a = CheckpointGenerator::generate({.omit = {name}});
    // One fewer than the 1416 of the full set.
    EXPECT_EQ(a.size(), 1415u);
    EXPECT_FALSE(a.contains(name));
    // Leaving a tensor out does not shift the values of the others.
    const auto& reference = test::checkpointTensors();
    for (const char* other : {"dense_encoder.dense_conv_1.0.weight", "TSMamba.29.freq_mamba.norm.bias"}) {
        const auto x = a.at(other).values<float>();
        const auto y = reference.at(other).values<float>();
        EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << other;
    }
}

TEST(CheckpointGenerator, BrokenHeaderVariantFailsToLoad) {
    test::TempDir dir;
    const auto path = dir / "broken.safetensors";
    CheckpointGenerator::write(path, {.brokenHeader = true});
    EXPECT_THROW(Safetensors::load(path), SafetensorsError);
    // Reading the metadata alone must fail as well, since it comes from the same header.
    EXPECT_THROW(Safetensors::metadata(path), SafetensorsError);
}

TEST(CheckpointGenerator, MarksWhatItWritesAsGeneratedUnlessUnmarked) {
    // The mark is what keeps a stand-in from being taken for the published file.
    const auto marked = Safetensors::metadata(test::checkpointPath());
    EXPECT_TRUE(marked.contains(std::string(generatedMetadataKey)));
    EXPECT_EQ(marked.at("format"), "pt");

    test::TempDir dir;
    CheckpointGenerator::write(dir / "unmarked.safetensors", {.unmarked = true});
    // Comparing the whole map shows that the mark is gone and that no other key took its place.
    EXPECT_EQ(Safetensors::metadata(dir / "unmarked.safetensors"), (std::map<std::string, std::string>{{"format", "pt"}}));
}
