#pragma once

#include "Array.hpp"
#include "FeatureMap.hpp"
#include "MambaLayer.hpp"
#include "ThreadBudget.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <deque>
#include <vector>

namespace tesmo::net {

// A convolution followed by instance normalisation and PReLU.
struct ConvNorm {
    ConvNorm(const MambaLayer::Lookup& weight, const std::string& prefix, Dnnl::ConvGeometry geometry);
    ConvLayer layer;
    const float* normWeight;
    const float* normBias;
    const float* slope;
};

// How much of a map is worked at once; memory stays bounded by these, not by
// the piece's length.
struct Tiling {
    // Output pixels per band of a convolution: enough for full-rate products,
    // while a band's input (with its halo) stays a few tens of megabytes.
    std::int64_t bandPixels = 32 * 1024;
    // Positions of a sequence that go through a Mamba pass's stages at once:
    // a chunk's rows (about 4 KB each) then stay in the core's cache.
    std::int64_t chunkRows = 64;
    // Bytes of full-resolution maps a dense block may store at once; beyond
    // it, its first layer's output is recomputed wherever it is read.
    std::int64_t mapBytes = std::int64_t{1} << 30;
};

// The RE-USE network's layers, prepared for one precision, and its forward
// pass over one piece's compressed magnitude and phase.
class Network {
public:
    Network(const MambaLayer::Lookup& weight, bool half, Tiling tiling = {});

    std::pair<Array, Array> operator()(const Array& mag, const Array& pha, const std::function<void(double)>& progress,
                                       const std::stop_token& stop, StageTimes* times = nullptr) const;

    // Gives back the storage the passes' maps and buffers left for the next
    // pass (see StoragePool).
    void releaseStorage() const { storage_.release(); }

private:
    struct Decoder {
        std::deque<ConvNorm> dense;
        ConvNorm up1, up2;
    };

    bool half_;
    Tiling tiling_;
    ConvNorm encoderIn_;
    std::deque<ConvNorm> encoderDense_;
    ConvNorm encoderOut_;
    std::deque<MambaLayer> blocks_;  // block b: time pass 2b, frequency pass 2b + 1
    Decoder magnitude_, phase_;
    ConvLayer magnitudeOut_, phaseReal_, phaseImaginary_;
    mutable ThreadBudget threads_;  // asked before each stretch of the pass
    mutable StoragePool storage_;   // kept from one pass to the next

    enum class Upsample { none, frequency, time };
    // The layer's output as a new map, or written over `overwrite` (one of
    // the parts, of the output's size) as the bands leave its rows behind.
    FeatureMap convNorm(const ConvNorm& layer, std::span<const FeatureMap* const> parts, const Dnnl::Padding& padding,
                        Scratch& scratch, Upsample upsample = Upsample::none, FeatureMap* overwrite = nullptr) const;
    // The layer's output, normalised, but recomputed from `parts` wherever it is read.
    FeatureMap recomputedConvNorm(const ConvNorm& layer, std::vector<const FeatureMap*> parts,
                                  const Dnnl::Padding& padding, Scratch& scratch) const;
    FeatureMap denseBlock(const std::deque<ConvNorm>& layers, FeatureMap input, Scratch& scratch) const;
    FeatureMap decoder(const Decoder& layers, FeatureMap input, Scratch& scratch) const;
    // Channel 0 of the layer's output over [0, height) x [0, width).
    Array crop(const ConvLayer& layer, const FeatureMap& input, std::int64_t height, std::int64_t width,
               Scratch& scratch) const;
};

} // namespace tesmo::net
