/*
 * Checks how checkpoint tensors become the engine's weights, and how a model then prepares those
 * weights for half or single precision. Expected values are worked out again from the checkpoint,
 * by index or by matrix products, and compared with the converted map. The checkpoint and one
 * conversion of it are shared and constant, so a test that changes a tensor copies the checkpoint
 * and converts the copy. The failure tests do this too, and check which tensor the error names
 * when several could be blamed.
 */
#include "ArrayOps.hpp"
#include "CheckpointGenerator.hpp"
#include "TesmoError.hpp"
#include "TesmoModel.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

using namespace tesmo;

namespace {

// Converted at the first call. If the conversion throws, the static stays uninitialised, so the
// next test that calls this tries again and fails as well.
const WeightMap& converted() {
    static const WeightMap map = TesmoModel::convert(test::checkpointTensors());
    return map;
}

// Element [i, j] of a 2-D array, or [i, j, k] of a 3-D one.
float at(const Array& a, std::int64_t i, std::int64_t j) { return a.at(i * a.dim(1) + j); }
// Row-major order: [1, 2, 3] in shape {2, 4, 256} is element (1 * 4 + 2) * 256 + 3 = 1539. An
// index beyond its own extent can land in the next row unnoticed, so loops must keep to the shape.
float at(const Array& a, std::int64_t i, std::int64_t j, std::int64_t k) {
    return a.at((i * a.dim(1) + j) * a.dim(2) + k);
}

} // namespace

TEST(TesmoError, Descriptions) {
    EXPECT_STREQ(TesmoError::missingWeight("TSMamba.0.time_mamba.norm.weight").what(),
                 "Weight file is missing tensor TSMamba.0.time_mamba.norm.weight");
    EXPECT_STREQ(TesmoError::audioTooShort(320).what(), "Audio is too short (320 samples)");
    // The audio error's text is the whole message, while the two kinds above put their own words
    // around it.
    EXPECT_STREQ(TesmoError::audioIO("Cannot create a resampler 1 -> 2 Hz").what(),
                 "Cannot create a resampler 1 -> 2 Hz");
    EXPECT_EQ(TesmoError::audioTooShort(0).sampleCount(), 0);
    EXPECT_EQ(TesmoError::missingWeight("x").kind(), TesmoError::Kind::missingWeight);
}

TEST(ComputePrecision, RawValues) {
    EXPECT_EQ(rawValue(ComputePrecision::float16), "float16");
    // Raw names are matched exactly: another case or an unknown width gives nullopt, not a
    // default.
    EXPECT_EQ(computePrecisionFromRaw("float32"), ComputePrecision::float32);
    EXPECT_EQ(computePrecisionFromRaw("float64"), std::nullopt);
    EXPECT_EQ(computePrecisionFromRaw("Float16"), std::nullopt);
    EXPECT_EQ(allComputePrecisions.front(), ComputePrecision::float16);
}

TEST(TesmoModelConvert, ProducesEveryNameInTheEnginesLayout) {
    const WeightMap& w = converted();
    // Thirty blocks, each with a time and a freq half of 13 tensors, give 780; with the 96 others
    // the map holds 876. A tensor added to a block half changes the count by 60.
    EXPECT_EQ(w.size(), 96u + 30 * 2 * 13);
    // Kernels are [out, height, width, in]. A leading 2 in a block's tensors is the direction,
    // forward then backward; in_proj and out_w instead lay the directions side by side, as 4 * 256
    // and 2 * 256.
    const std::pair<const char*, Shape> shapes[] = {
        {"enc.conv1.conv.weight", {64, 1, 1, 2}},
        {"enc.dense.3.conv.weight", {64, 3, 3, 256}},
        {"enc.conv2.conv.weight", {64, 1, 3, 64}},
        {"mag.up1.conv.weight", {128, 1, 3, 64}},
        {"pha.up2.conv.weight", {256, 3, 1, 64}},
        {"pha.conv_i.weight", {1, 1, 1, 64}},
        {"blocks.0.time.in_proj", {64, 1024}},
        {"blocks.7.freq.conv_w", {2, 4, 256}},
        {"blocks.7.freq.conv_b", {2, 256}},
        {"blocks.29.freq.x_proj", {2, 256, 36}},
        {"blocks.29.time.dt_w", {2, 256, 4}},
        {"blocks.29.time.dt_b", {2, 256}},
        {"blocks.1.time.A", {2, 256, 16}},
        {"blocks.1.time.D", {2, 256}},
        {"blocks.1.time.out_w", {512, 64}},
        {"blocks.1.time.res_w", {64, 64}},
        {"blocks.1.time.out_b", {64}},
        {"blocks.1.time.norm.weight", {64}},
    };
    for (const auto& [name, shape] : shapes) {
        ASSERT_TRUE(w.contains(name)) << name;
        EXPECT_EQ(w.at(name).shape(), shape) << name;
    }
    for (const auto& [name, array] : w)
        EXPECT_EQ(array.dtype(), DType::float32) << name;
}

TEST(TesmoModelConvert, StacksSplitsAndPrecomputesTheMambaParameters) {
    const WeightMap& up = test::checkpointTensors();
    const WeightMap& w = converted();
    const std::string ckpt = "TSMamba.4.freq_mamba.", conv = "blocks.4.freq.";
    const std::string dirs[] = {ckpt + "forward_blocks.", ckpt + "backward_blocks."};

    // in_proj columns: forward input, backward input, forward gate, backward gate.
    const Array& inProj = w.at(conv + "in_proj");
    for (int c = 0; c < 1024; c += 37) {
        // Column 296 is in group 1, so it comes from the backward block's row 40. Column 555 is in
        // group 2, the forward gate, which is the second half of the forward block's rows: 256 +
        // 43 = 299. Rows and columns are exchanged on the way.
        const int group = c / 256, dir = group % 2, source = (group / 2) * 256 + c % 256;
        for (int r = 0; r < 64; r += 9)
            ASSERT_EQ(at(inProj, r, c), at(up.at(dirs[dir] + "in_proj.weight"), source, r)) << r << "," << c;
    }
    for (int dir = 0; dir < 2; ++dir) {
        // The middle extent is 1, so tap k of channel d is element d * 4 + k. The converted kernel
        // puts taps before channels.
        const Array& convW = up.at(dirs[dir] + "conv1d.weight");  // [256, 1, 4]
        const Array& aLog = up.at(dirs[dir] + "A_log");
        const Array& xProj = up.at(dirs[dir] + "x_proj.weight");
        for (int d = 0; d < 256; d += 17) {
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(at(w.at(conv + "conv_w"), dir, k, d), convW.at(d * 4 + k));
            // The state matrix is stored ready for use as -exp(A_log), so a logarithm of 0 becomes
            // -1. This value is computed, so it is compared within a few units in the last place;
            // the copied ones must match exactly.
            for (int s = 0; s < 16; ++s)
                ASSERT_FLOAT_EQ(at(w.at(conv + "A"), dir, d, s), -std::exp(at(aLog, d, s)));
            for (int j = 0; j < 36; j += 5)
                ASSERT_EQ(at(w.at(conv + "x_proj"), dir, d, j), at(xProj, j, d));
            ASSERT_EQ(at(w.at(conv + "D"), dir, d), up.at(dirs[dir] + "D").at(d));
            ASSERT_EQ(at(w.at(conv + "dt_b"), dir, d), up.at(dirs[dir] + "dt_proj.bias").at(d));
            // Unlike x_proj, dt_w keeps the checkpoint's order of rows and columns.
            ASSERT_EQ(at(w.at(conv + "dt_w"), dir, d, 3), at(up.at(dirs[dir] + "dt_proj.weight"), d, 3));
        }
    }
}

// x·res_w + y_F·out_w[:256] + y_B·out_w[256:] + out_b must equal the
// checkpoint's output projection of [x + out_F(y_F), x + out_B(y_B)].
TEST(TesmoModelConvert, FusedProjectionEqualsTheCheckpointComputation) {
    const WeightMap& up = test::checkpointTensors();
    const WeightMap& w = converted();
    const std::string block = "TSMamba.12.time_mamba.", conv = "blocks.12.time.";
    // Random inputs make the two sides differ if any one of the fused matrices is wrong. Five rows
    // are enough, as each row goes through the same products.
    const Array x = test::randomArray({5, 64}, 11);
    const Array yF = test::randomArray({5, 256}, 12);
    const Array yB = test::randomArray({5, 256}, 13);

    const Array a = add(x, matmul(yF, transpose(up.at(block + "forward_blocks.out_proj.weight"), {1, 0})));
    const Array b = add(x, matmul(yB, transpose(up.at(block + "backward_blocks.out_proj.weight"), {1, 0})));
    // Splitting the projection P into halves P1 and P2 shows what fusing does: x meets both
    // halves, so res_w is the transpose of P1 + P2, and each half of out_w is one direction's
    // out_proj multiplied by its half of P.
    const Array unfused = matmul(concatenate(std::array{a, b}, 1), transpose(up.at(block + "output_proj.weight"), {1, 0}));

    const Array& outW = w.at(conv + "out_w");
    const Array fused = add(add(matmul(x, w.at(conv + "res_w")), matmul(yF, slice(outW, 0, 0, 256))),
                            matmul(yB, slice(outW, 0, 256, 512)));
    const Array& bias = up.at(block + "output_proj.bias");
    ASSERT_EQ(w.at(conv + "out_b").at(7), bias.at(7));
    // The fused weights add and multiply in another order, so the results agree only within
    // rounding. The bias is copied and was compared exactly above.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_NEAR(at(fused, r, c) + w.at(conv + "out_b").at(c), at(unfused, r, c) + bias.at(c), 2e-5)
                << r << "," << c;
}

TEST(TesmoModelConvert, KernelsBecomeChannelsLastWithHeightAndWidthKept) {
    // Kernels with distinct heights and widths show which axis went where
    // (sizes the network can run: its output still covers its input).
    WeightMap up = test::checkpointTensors();
    // Height 2 and width 1 show up in the converted shape as {64, 2, 1, 2}; an exchange would give
    // {64, 1, 2, 2}. Equal extents would hide it.
    const Array first = test::randomArray({64, 2, 2, 1}, 21);   // [out, in, kh, kw]
    const Array second = test::randomArray({256, 64, 1, 2}, 22);
    up.insert_or_assign("dense_encoder.dense_conv_1.0.weight", first);
    up.insert_or_assign("mask_decoder.up_conv2.0.conv.weight", second);
    const WeightMap w = TesmoModel::convert(up);

    const Array& c1 = w.at("enc.conv1.conv.weight");  // [out, kh, kw, in]
    ASSERT_EQ(c1.shape(), (Shape{64, 2, 1, 2}));
    for (int o = 0; o < 64; o += 7)
        for (int i = 0; i < 2; ++i)
            for (int h = 0; h < 2; ++h)
                ASSERT_EQ(c1.at((o * 2 + h) * 2 + i), first.at((o * 2 + i) * 2 + h));

    const Array& c2 = w.at("mag.up2.conv.weight");  // [out, kw, kh, in]: height and width exchanged
    ASSERT_EQ(c2.shape(), (Shape{256, 2, 1, 64}));
    // For o = 31, i = 13, v = 1 the converted element is (62 + 1) * 64 + 13 = 4045, and the
    // checkpoint's is (31 * 64 + 13) * 2 + 1 = 3995.
    for (int o = 0; o < 256; o += 31)
        for (int i = 0; i < 64; i += 13)
            for (int v = 0; v < 2; ++v)
                ASSERT_EQ(c2.at((o * 2 + v) * 64 + i), second.at((o * 64 + i) * 2 + v));
}

TEST(TesmoModelConvert, NamesTheFirstMissingTensorInLookupOrder) {
    const auto& order = CheckpointGenerator::publishedTensors();
    struct Case {
        std::vector<std::string> missing;
        std::string reported;
    };
    // The first three cases remove one tensor at the start, in the blocks and at the end. The
    // others remove two, listed with the later one first, so neither the order of removal nor the
    // number of missing tensors may decide which is named.
    const Case cases[] = {
        {{order.front().name}, "dense_encoder.dense_conv_1.0.weight"},
        {{"TSMamba.0.time_mamba.norm.weight"}, "TSMamba.0.time_mamba.norm.weight"},
        {{order.back().name}, "TSMamba.29.freq_mamba.norm.bias"},
        // Lookup order, not name order: the encoder comes before the blocks.
        {{"TSMamba.0.time_mamba.forward_blocks.A_log", "dense_encoder.dense_conv_2.1.bias"},
         "dense_encoder.dense_conv_2.1.bias"},
        {{"TSMamba.5.freq_mamba.output_proj.weight", "TSMamba.5.freq_mamba.backward_blocks.out_proj.weight"},
         "TSMamba.5.freq_mamba.backward_blocks.out_proj.weight"},
        {{"phase_decoder.phase_conv_i.bias", "mask_decoder.final_conv.weight"}, "mask_decoder.final_conv.weight"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, or tensors erased earlier would still be missing and could
        // be the ones reported.
        WeightMap up = test::checkpointTensors();
        for (const auto& name : c.missing)
            up.erase(name);
        try {
            TesmoModel::convert(up);
            ADD_FAILURE() << "converted without " << c.reported;
        } catch (const TesmoError& e) {
            EXPECT_EQ(e.kind(), TesmoError::Kind::missingWeight);
            EXPECT_EQ(e.text(), c.reported);
        }
    }
    // Two cases take their names from the ends of this list, so they test the intended tensors
    // only while its ends are these.
    EXPECT_EQ(order.front().name, "dense_encoder.dense_conv_1.0.weight");
    EXPECT_EQ(order.back().name, "TSMamba.29.freq_mamba.norm.bias");
}

TEST(TesmoModelConvert, IgnoresExtraTensors) {
    WeightMap up = test::checkpointTensors();
    up.emplace("extra.weight", Array({3}));
    EXPECT_EQ(TesmoModel::convert(up).size(), converted().size());
}

TEST(TesmoModel, HalfNetworkKeepsStateInFloat32AndScalesTheResidual) {
    const TesmoModel half(converted(), ComputePrecision::float16);
    EXPECT_EQ(half.precision(), ComputePrecision::float16);
    const WeightMap& w = half.weights();
    // The two additions are y_scale and ln_eps, which are checked at the end.
    EXPECT_EQ(w.size(), converted().size() + 2);

    for (const char* name : {"blocks.0.time.A", "blocks.0.time.D", "blocks.3.freq.dt_w", "blocks.3.freq.dt_b",
                             "blocks.3.freq.conv_w", "blocks.3.freq.conv_b", "enc.conv1.prelu",
                             "enc.conv1.norm.weight", "mag.up2.norm.bias", "blocks.0.time.norm.weight"})
        EXPECT_EQ(w.at(name).dtype(), DType::float32) << name;
    for (const char* name : {"blocks.0.time.in_proj", "blocks.0.time.x_proj", "blocks.0.time.out_w",
                             "blocks.0.time.res_w", "blocks.0.time.out_b", "enc.dense.2.conv.weight",
                             "enc.dense.2.conv.bias", "pha.conv_r.weight"})
        EXPECT_EQ(w.at(name).dtype(), DType::float16) << name;

    const Array& res = converted().at("blocks.0.time.res_w");
    const Array& outB = converted().at("blocks.0.time.out_b");
    // The division comes before the rounding to half. The order matters for small weights: 0.002 /
    // 64 is about 3.1e-5, below the smallest normal half value, where fewer digits are left.
    for (std::int64_t i = 0; i < res.size(); i += 97)
        ASSERT_EQ(w.at("blocks.0.time.res_w").at(i), floatFromHalf(halfFromFloat(res.at(i) / 64)));
    ASSERT_EQ(w.at("blocks.0.time.out_b").at(5), floatFromHalf(halfFromFloat(outB.at(5) / 64)));
    // Only the residual path is scaled.
    ASSERT_EQ(w.at("blocks.0.time.out_w").at(5), floatFromHalf(halfFromFloat(converted().at("blocks.0.time.out_w").at(5))));

    // The factor is 1/64, the same as on res_w and out_b. Scaling values by 1/64 scales their
    // variance by 1/4096, so the epsilon becomes 1e-5 / 4096 = 2.44140625e-9 to keep its weight
    // against it.
    EXPECT_EQ(w.at("y_scale").at(0), 0.015625f);
    EXPECT_NEAR(w.at("ln_eps").at(0), 2.44140625e-9, 1e-15);
}

TEST(TesmoModel, SingleNetworkIsFloat32AndUnscaled) {
    const TesmoModel single(converted(), ComputePrecision::float32);
    const WeightMap& w = single.weights();
    for (const auto& [name, array] : w)
        EXPECT_EQ(array.dtype(), DType::float32) << name;
    // Walks the converted map, not the model's, so the two added scalars are left out and a tensor
    // the model dropped makes the lookup throw.
    for (const auto& [name, array] : converted()) {
        const auto a = w.at(name).values<float>();
        const auto b = array.values<float>();
        // With both ends given, std::equal compares the lengths too, so a shortened tensor fails
        // as well.
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << name;
    }
    EXPECT_EQ(w.at("y_scale").at(0), 1.0f);
    EXPECT_EQ(w.at("ln_eps").at(0), 1e-5f);
}

namespace {

// The TesmoError that converting the checkpoint with `changes` applied gives.
std::optional<TesmoError> conversionError(const std::vector<std::pair<std::string, Array>>& changes) {
    // Replaces tensors in a copy of the checkpoint and returns the error by value, so it outlives
    // the handler. Nothing returned means the conversion succeeded; an exception of another type
    // passes through and fails the test.
    WeightMap up = test::checkpointTensors();
    for (const auto& [name, value] : changes)
        up.insert_or_assign(name, value);
    try {
        TesmoModel::convert(up);
    } catch (const TesmoError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

// A shape other than the network's own once overran the kernels' buffers
// (PReLU slopes, normalisation weights of one value) or computed nonsense.
TEST(TesmoModelConvert, WrongShapesNameTheTensorItsShapeAndTheExpectedOne) {
    // Members are initialised in the order of declaration, so the reported name can default to the
    // tensor. It must stay declared after it.
    struct Case {
        std::string tensor;
        Shape shape;
        std::string detail;
        std::string reported = tensor;
    };
    // In the expected shapes, kh and kw stand for extents the file may choose, and numbers for
    // fixed ones. In the last case the changed weight is accepted with its two channels, and the
    // unchanged bias of one value is what fails.
    const Case cases[] = {
        {"dense_encoder.dense_conv_1.2.weight", {1}, "of shape [1], expected [64]"},
        {"mask_decoder.dense_block.dense_block.2.1.weight", {1}, "of shape [1], expected [64]"},
        {"TSMamba.3.time_mamba.norm.weight", {1}, "of shape [1], expected [64]"},
        {"TSMamba.0.time_mamba.forward_blocks.in_proj.weight", {256, 64}, "of shape [256, 64], expected [512, 64]"},
        {"TSMamba.9.freq_mamba.backward_blocks.out_proj.weight", {64, 128}, "of shape [64, 128], expected [64, 256]"},
        {"phase_decoder.up_conv1.0.conv.weight", {64, 64, 1, 3}, "of shape [64, 64, 1, 3], expected [128, 64, 1, 3]"},
        {"TSMamba.29.freq_mamba.output_proj.bias", {1}, "of shape [1], expected [64]"},
        {"TSMamba.1.time_mamba.forward_blocks.conv1d.weight", {256, 1, 4, 1},
         "of shape [256, 1, 4, 1], expected [256, 1, 4]"},
        {"TSMamba.1.time_mamba.forward_blocks.x_proj.weight", {256, 36}, "of shape [256, 36], expected [36, 256]"},
        {"TSMamba.2.freq_mamba.backward_blocks.A_log", {256, 8}, "of shape [256, 8], expected [256, 16]"},
        // Kernel sizes are the file's, but a kernel has four extents and at least one tap.
        {"dense_encoder.dense_conv_1.0.weight", {64, 2, 3}, "of shape [64, 2, 3], expected [64, 2, kh, kw]"},
        {"dense_encoder.dense_conv_2.0.weight", {64, 64, 0, 3}, "of shape [64, 64, 0, 3], expected [64, 64, kh, 3]"},
        {"dense_encoder.dense_conv_2.0.bias", {128}, "of shape [128], expected [64]"},
        {"dense_encoder.dense_block.dense_block.1.0.weight", {64, 128, 5, 5},
         "of shape [64, 128, 5, 5], expected [64, 128, 3, 3]"},
        // The final layers' channel count is the file's; the bias follows it.
        {"mask_decoder.final_conv.weight", {2, 64, 1, 1}, "of shape [1], expected [2]", "mask_decoder.final_conv.bias"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tensor);
        const auto error = conversionError({{c.tensor, test::randomArray(c.shape, 5)}});
        // Stops here if the conversion succeeded, because the lines below read the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), TesmoError::Kind::malformedWeight);
        EXPECT_EQ(error->text(), c.reported);
        EXPECT_EQ(std::string(error->what()), "Weight file has tensor " + c.reported + " " + c.detail);
    }
}

TEST(TesmoModelConvert, FinalLayersMayHaveMoreChannels) {
    // Weight and bias change together, since the bias must have one value for each output channel
    // of the weight.
    const auto error = conversionError({{"phase_decoder.phase_conv_r.weight", test::randomArray({3, 64, 1, 1}, 6)},
                                        {"phase_decoder.phase_conv_r.bias", test::randomArray({3}, 7)}});
    // The streamed text is evaluated only if the expectation fails, and then there is an error to
    // read.
    EXPECT_FALSE(error) << error->what();
}

// The decoders' output is cropped to the input: kernel sizes that leave it
// smaller could only fail later, in the middle of a file.
TEST(TesmoModelConvert, KernelSizesMustLetTheOutputCoverTheInput) {
    struct Case {
        std::string tensor;
        Shape shape;
        // The name reported is that of the final layer whose output comes out too small, not of
        // the kernel that caused it. An encoder kernel affects both decoders, and the mask decoder
        // is named first.
        std::string reported;
    };
    const Case cases[] = {
        // A first layer three bins wide, where the other layers leave room for one.
        {"dense_encoder.dense_conv_1.0.weight", {64, 2, 1, 3}, "mask_decoder.final_conv.weight"},
        {"phase_decoder.phase_conv_i.weight", {1, 64, 1, 2}, "phase_decoder.phase_conv_i.weight"},
        // Read with height and width exchanged: five taps along time, where there is room for three.
        {"phase_decoder.up_conv2.0.conv.weight", {256, 64, 1, 5}, "phase_decoder.phase_conv_r.weight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tensor);
        const auto error = conversionError({{c.tensor, test::randomArray(c.shape, 8)}});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), TesmoError::Kind::malformedWeight);
        EXPECT_EQ(error->text(), c.reported);
        // The shape in the middle of the message differs between cases, so only the ending is
        // compared here. The case after the loop checks one message in full.
        EXPECT_TRUE(std::string(error->what()).ends_with(", where the kernel sizes leave the network's output smaller "
                                                         "than its input"))
            << error->what();
    }
    const auto error = conversionError({{"dense_encoder.dense_conv_1.0.weight", test::randomArray({64, 2, 1, 3}, 8)}});
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Weight file has tensor mask_decoder.final_conv.weight of shape [1, 64, 1, 1], where "
                                "the kernel sizes leave the network's output smaller than its input");
}

TEST(TesmoModelConvert, NonFiniteWeightsNameTheFirstTensorInLookupOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Changes one value and keeps the shape, so the shape checks pass and only the check for
    // finite values can fail. The index counts elements of the flat array.
    const auto with = [](const std::string& name, std::int64_t index, float value) {
        const Array& original = test::checkpointTensors().at(name);
        std::vector<float> values(original.values<float>().begin(), original.values<float>().end());
        values[static_cast<std::size_t>(index)] = value;
        return std::pair{name, Array(original.shape(), values)};
    };
    // As text, TSMamba.12 sorts before TSMamba.7, so naming block 7 shows that blocks are checked
    // by number and not by name.
    const auto error = conversionError({with("TSMamba.7.freq_mamba.backward_blocks.x_proj.weight", 100, inf),
                                        with("TSMamba.12.time_mamba.norm.bias", 3, nan)});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TesmoError::Kind::malformedWeight);
    EXPECT_STREQ(error->what(),
                 "Weight file has tensor TSMamba.7.freq_mamba.backward_blocks.x_proj.weight holding NaN or infinite values");
    const auto encoder = conversionError({with("dense_encoder.dense_conv_1.1.bias", 0, -inf)});
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->text(), "dense_encoder.dense_conv_1.1.bias");
}
