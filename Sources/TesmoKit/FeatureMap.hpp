#pragma once

#include "Array.hpp"
#include "Dnnl.hpp"
#include "StageTimes.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// The network's full-resolution layers, worked in tiles along time so that
// only the maps themselves (and no im2col copies or whole-map scratch) are held.
namespace tesmo::net {

constexpr std::int64_t channels = 64;

// Instance normalisation and PReLU for a map whose raw values are stored:
// value * scale + shift, then the PReLU slope alpha for negatives. Applied
// whenever the map is read, so it is never written back.
struct Normalisation {
    std::array<float, channels> scale{};
    std::array<float, channels> shift{};
    const float* alpha = nullptr;
};

struct ConvLayer;
struct FeatureMap;

// How the rows of a map that is not stored are made again when read: the
// convolution of the channel-wise concatenation of `parts` (which must outlive
// the map) with `padding`; [height, width, depth] is its output's size.
struct Recomputed {
    const ConvLayer* layer;
    std::vector<const FeatureMap*> parts;
    Dnnl::Padding padding;
    std::int64_t height, width, depth;
};

// A [height, width, channels] map stored as float32, or as halves when the
// network runs in half precision (its values are halves then anyway), or not
// stored at all but recomputed whenever it is read, where memory matters more
// than the arithmetic.
struct FeatureMap {
    Array data;
    std::optional<Normalisation> pending;
    std::shared_ptr<const Recomputed> recomputed;

    std::int64_t height() const { return recomputed ? recomputed->height : data.dim(0); }
    std::int64_t width() const { return recomputed ? recomputed->width : data.dim(1); }
    std::int64_t depth() const { return recomputed ? recomputed->depth : data.dim(2); }
    // Bytes a stored map of this size takes.
    std::int64_t storedBytes(bool half) const { return height() * width() * depth() * (half ? 2 : 4); }
};

// Buffers reused through one forward pass, handed out uninitialised: a pass
// asks for the same sizes hundreds of times, and zeroing or faulting in fresh
// memory each time would cost more than the arithmetic.
// A pass's cancellation travels with it, so that every band and group can
// test it: a block of the network takes too long to wait for at 48 kHz.
class Scratch {
public:
    enum Slot { bandInput, bandOutput, mambaWork, slotCount };
    Scratch() = default;
    explicit Scratch(std::stop_token stop) : stop_(std::move(stop)) {}
    float* get(Slot slot, std::int64_t count);
    const std::stop_token& stop() const { return stop_; }
    // Buffers for work nested inside a use of these (recomputing a map while
    // reading it for a convolution).
    Scratch& inner();

    StageTimes* times = nullptr;  // where the pass's stages add their time, if anywhere
    StoragePool* pool = nullptr;  // where large buffers and maps take their storage, if anywhere

private:
    std::stop_token stop_;
    std::array<Array, slotCount> data_;  // Arrays: large ones get huge pages
    std::array<std::int64_t, slotCount> size_{};
    std::unique_ptr<Scratch> inner_;
};

// A convolution with the geometry the tiling needs.
struct ConvLayer {
    ConvLayer(const Array& weights, const Array& bias, Dnnl::ConvGeometry geometry);
    Dnnl::Conv2d conv;
    std::int64_t kernelHeight, kernelWidth;
    Dnnl::ConvGeometry geometry;
};

// A finished run of output rows [first, first + rows) of a convolution,
// float32 [rows, width, outChannels], as the convolution left it: in half
// mode the sink rounds the values (in place, they are its to change) before
// it keeps or passes on any of them, most often in the pass that sums them
// (Moments::add).
struct Tile {
    std::int64_t first, rows, width, depth;
    float* values;
};

// Convolves the channel-wise concatenation of `parts` (in the order given)
// over the whole map, or over output rows [from, to), in bands of output rows
// of about `bandPixels` pixels, handing each band to `sink`. Each part's
// pending normalisation is applied as it is read.
void convolve(const ConvLayer& layer, std::span<const FeatureMap* const> parts, const Dnnl::Padding& padding,
              bool half, std::int64_t bandPixels, Scratch& scratch, const std::function<void(const Tile&)>& sink,
              std::int64_t from = 0, std::int64_t to = -1);

// Column sums of 64-wide rows around a fixed centre, gathered band by band,
// giving an instance normalisation's mean and variance in one pass.
class Moments {
public:
    // With `roundToHalf`, rounds the rows to half in place as it reads them;
    // given `halves`, stores them there as halves instead (rows left as they were).
    void add(float* rows, std::int64_t count, bool roundToHalf, Half* halves = nullptr);
    // scale = weight / sqrt(var + 1e-5), shift = bias - mean * scale.
    Normalisation normalisation(const float* weight, const float* bias, const float* alpha) const;

private:
    std::optional<std::array<float, channels>> centre_;
    std::array<double, channels> sum_{}, squares_{};
    std::int64_t count_ = 0;
};

// Copies `count` floats, in parallel: a band is megabytes, and one thread
// copying it keeps the others waiting.
void copyValues(const float* from, std::int64_t count, float* to);

// Rounds every value to half precision when `half`, in parallel.
void roundValues(float* values, std::int64_t count, bool half);

// A map to hold a convolution's output, in the network's storage type.
FeatureMap makeMap(std::int64_t height, std::int64_t width, std::int64_t depth, bool half,
                   StoragePool* pool = nullptr);

// Copies `rows` 64-wide rows of float values into the map at row `at` (counting
// rows of 64 values).
void store(FeatureMap& map, std::int64_t at, const float* rows, std::int64_t count);

// The same for `count` rows `stride` floats apart, on the calling thread.
void storeStrided(FeatureMap& map, std::int64_t at, const float* rows, std::int64_t stride, std::int64_t count);

// The map's values as [height * width, 64] rows with any pending normalisation
// applied, in the network's storage type.
Array materialise(const FeatureMap& map, bool half, StoragePool* pool = nullptr);

} // namespace tesmo::net
