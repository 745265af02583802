#include "FeatureMap.hpp"

#include "Cancellation.hpp"
#include "Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tesmo::net {

namespace {

// Where a band's values go: channel c of pixel p at p * depth + c when
// `block` is 0 (channels last), else at ((c / block) * pixels + p) * block
// + c % block, the blocked layout of the convolution that reads the band.
struct BandLayout {
    std::int64_t depth, pixels, block;
};

template <std::int64_t kBlock>
void putBlocks(const float* from, std::int64_t p0, std::int64_t n, std::int64_t depth, std::int64_t c0,
               const BandLayout& l, float* band) {
    for (std::int64_t c = 0; c < depth; c += kBlock) {
        float* plane = band + (c0 + c) / kBlock * l.pixels * kBlock;
        for (std::int64_t i = 0; i < n; ++i)
            std::copy_n(from + i * depth + c, kBlock, plane + (p0 + i) * kBlock);
    }
}

// Writes n pixels of `depth` channels, dense in `from`, to pixel p0 and
// channels from c0 on of the band.
void put(const float* from, std::int64_t p0, std::int64_t n, std::int64_t depth, std::int64_t c0,
         const BandLayout& l, float* band) {
    switch (l.block) {
    case 0:
        for (std::int64_t i = 0; i < n; ++i)
            std::memcpy(band + (p0 + i) * l.depth + c0, from + i * depth,
                        static_cast<std::size_t>(depth) * sizeof(float));
        break;
    case 8:
        putBlocks<8>(from, p0, n, depth, c0, l, band);
        break;
    case 16:
        putBlocks<16>(from, p0, n, depth, c0, l, band);
        break;
    default:
        throw std::logic_error("no band layout with blocks of " + std::to_string(l.block) + " channels");
    }
}

// Moves `count` pixels of a part into the band from pixel `p0` on, applying
// its pending normalisation, a cache-sized chunk at a time so that every
// value goes through memory once. `source(p)` gives where pixel p's values
// lie, dense, as floats or as stored halves; with `roundFirst`, floats are
// rounded to half as they are read.
template <class Source>
void gather(std::int64_t count, std::int64_t depth, const std::optional<Normalisation>& pending, bool half,
            std::int64_t p0, std::int64_t c0, const BandLayout& layout, float* band, Source source,
            bool roundFirst = false) {
    // At most one row block of the normalisation kernel, which then runs
    // on the calling thread.
    const std::int64_t chunk = std::clamp<std::int64_t>(16 * 1024 / depth, 1, 256);
#pragma omp parallel
    {
        std::vector<float> buffer(static_cast<std::size_t>(chunk * depth));
#pragma omp for schedule(static)
        for (std::int64_t p = 0; p < count; p += chunk) {
            const std::int64_t n = std::min(chunk, count - p);
            const auto* values = source(p);
            const float* from = buffer.data();
            if constexpr (std::is_same_v<decltype(values), const Half*>) {
                if (pending) {
                    const Normalisation& m = *pending;
                    Kernels::affinePReLUFromHalves(values, depth, m.scale.data(), m.shift.data(), m.alpha, n,
                                                   buffer.data(), depth);
                } else {
                    toFloat(std::span(values, static_cast<std::size_t>(n * depth)),
                            std::span(buffer.data(), static_cast<std::size_t>(n * depth)));
                }
            } else {
                const float* in = values;
                if (roundFirst) {
                    const auto size = static_cast<std::size_t>(n * depth);
                    roundToHalf(std::span(values, size), std::span(buffer.data(), size));
                    in = buffer.data();
                }
                if (pending) {
                    const Normalisation& m = *pending;
                    Kernels::affinePReLU().variant(half)(in, depth, m.scale.data(), m.shift.data(), m.alpha, n,
                                                         buffer.data(), depth);
                } else {
                    from = in;
                }
            }
            put(from, p0 + p, n, depth, c0, layout, band);
        }
    }
}

// Reads rows [firstRow, firstRow + rows) of a part into the band, as its
// channels from c0 on.
void readPart(const FeatureMap& part, std::int64_t firstRow, std::int64_t rows, float* band, std::int64_t c0,
              const BandLayout& layout, bool half, Scratch& scratch) {
    const std::int64_t depth = part.depth();
    const std::int64_t pixels = rows * part.width();
    const std::int64_t offset = firstRow * part.width() * depth;
    const auto into = [&](std::int64_t count, std::int64_t p0, auto source, bool roundFirst = false) {
        gather(count, depth, part.pending, half, p0, c0, layout, band, source, roundFirst);
    };
    if (part.recomputed) {
        // The layer's output, made again, is rounded as it is read.
        const Recomputed& r = *part.recomputed;
        convolve(*r.layer, r.parts, r.padding, half, pixels, scratch.inner(), [&](const Tile& tile) {
            into(tile.rows * tile.width, (tile.first - firstRow) * tile.width,
                 [&](std::int64_t p) { return static_cast<const float*>(tile.values + p * depth); }, half);
        }, firstRow, firstRow + rows);
    } else if (part.data.dtype() == DType::float16) {
        const Half* src = part.data.data<Half>() + offset;
        into(pixels, 0, [&](std::int64_t p) { return src + p * depth; });
    } else {
        const float* src = part.data.data<float>() + offset;
        into(pixels, 0, [&](std::int64_t p) { return src + p * depth; });
    }
}

// Blocked convolution output to channels last.
template <std::int64_t kBlock> void unblock(const float* from, std::int64_t pixels, std::int64_t depth, float* to) {
    constexpr std::int64_t chunk = 256;
#pragma omp parallel for schedule(static)
    for (std::int64_t p0 = 0; p0 < pixels; p0 += chunk) {
        const std::int64_t n = std::min(chunk, pixels - p0);
        for (std::int64_t c = 0; c < depth; c += kBlock) {
            const float* plane = from + c * pixels;
            for (std::int64_t p = p0; p < p0 + n; ++p)
                std::copy_n(plane + p * kBlock, kBlock, to + p * depth + c);
        }
    }
}

void unblock(const float* from, std::int64_t pixels, std::int64_t depth, std::int64_t block, float* to) {
    if (block == 8)
        unblock<8>(from, pixels, depth, to);
    else if (block == 16)
        unblock<16>(from, pixels, depth, to);
    else
        throw std::logic_error("no band layout with blocks of " + std::to_string(block) + " channels");
}

// The channel block both the layer and every part's channel count allow, or
// 0 for channels last.
std::int64_t blockOf(const ConvLayer& layer, std::span<const FeatureMap* const> parts) {
    const std::int64_t block = layer.conv.block();
    for (const FeatureMap* part : parts)
        if (block == 0 || part->depth() % block != 0)
            return 0;
    return block;
}

} // namespace

Scratch& Scratch::inner() {
    if (!inner_) {
        inner_ = std::make_unique<Scratch>(stop_);
        inner_->pool = pool;
    }
    return *inner_;
}

float* Scratch::get(Slot slot, std::int64_t count) {
    if (count > size_[slot]) {
        data_[slot] = Array();  // release before taking more
        data_[slot] = Array::uninitialized({count}, DType::float32, pool);
        size_[slot] = count;
    }
    return data_[slot].data<float>();
}

void copyValues(const float* from, std::int64_t count, float* to) {
    constexpr std::int64_t chunk = 16 * 1024;
#pragma omp parallel for schedule(static) if (count > chunk)
    for (std::int64_t i = 0; i < count; i += chunk)
        std::memcpy(to + i, from + i, static_cast<std::size_t>(std::min(chunk, count - i)) * sizeof(float));
}

void roundValues(float* values, std::int64_t count, bool half) {
    if (!half)
        return;
    constexpr std::int64_t chunk = 16 * 1024;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; i += chunk)
        roundToHalf(std::span(values + i, static_cast<std::size_t>(std::min(chunk, count - i))));
}

ConvLayer::ConvLayer(const Array& weights, const Array& bias, Dnnl::ConvGeometry g)
    : conv(weights, bias, g), kernelHeight(weights.dim(1)), kernelWidth(weights.dim(2)), geometry(g) {}

void convolve(const ConvLayer& layer, std::span<const FeatureMap* const> parts, const Dnnl::Padding& padding,
              bool half, std::int64_t bandPixels, Scratch& scratch, const std::function<void(const Tile&)>& sink,
              std::int64_t from, std::int64_t to) {
    const std::int64_t height = parts.front()->height(), width = parts.front()->width();
    std::int64_t depth = 0;
    for (const FeatureMap* part : parts) {
        if (part->height() != height || part->width() != width)
            throw std::logic_error("feature maps of a concatenation differ in size");
        depth += part->depth();
    }
    if (depth != layer.conv.inChannels())
        throw std::logic_error("convolution reads " + std::to_string(layer.conv.inChannels()) + " channels, given " +
                               std::to_string(depth));

    const auto& g = layer.geometry;
    const std::int64_t outHeight = layer.conv.outHeight(height, padding);
    const std::int64_t outWidth = layer.conv.outWidth(width, padding);
    const std::int64_t outDepth = layer.conv.outChannels();
    if (outHeight <= 0 || outWidth <= 0)
        throw std::logic_error("convolution input is smaller than its kernel");
    const std::int64_t bandRows = std::max<std::int64_t>(1, bandPixels / outWidth);
    const std::int64_t reach = (layer.kernelHeight - 1) * g.dilationH + 1;

    const std::int64_t maxInRows = std::min(height, (bandRows - 1) * g.strideH + reach);
    const std::int64_t block = blockOf(layer, parts);
    const std::int64_t inSize = maxInRows * width * depth, outSize = bandRows * outWidth * outDepth;
    // A blocked convolution's output is unblocked into its input's buffer,
    // which the band no longer needs by then.
    float* in = scratch.get(Scratch::bandInput, block ? std::max(inSize, outSize) : inSize);
    float* out = scratch.get(Scratch::bandOutput, outSize);

    if (to < 0)
        to = outHeight;
    if (from < 0 || to > outHeight)
        throw std::logic_error("convolution rows outside its output");
    for (std::int64_t t0 = from; t0 < to; t0 += bandRows) {
        throwIfCancelled(scratch.stop());
        const std::int64_t t1 = std::min(to, t0 + bandRows);
        // Input rows the band's windows cover, clipped to the map; what lies
        // outside the map is the zero padding.
        const std::int64_t lo = t0 * g.strideH - padding.top;
        const std::int64_t hi = (t1 - 1) * g.strideH - padding.top + reach;
        const std::int64_t a = std::max<std::int64_t>(0, lo), b = std::min(height, hi);

        const BandLayout layout{depth, (b - a) * width, block};
        std::int64_t offset = 0;
        for (const FeatureMap* part : parts) {
            readPart(*part, a, b - a, in, offset, layout, half, scratch);
            offset += part->depth();
        }
        const Dnnl::Padding bandPadding{a - lo, hi - b, padding.left, padding.right};
        float* values = out;
        if (block) {
            layer.conv.blocked(in, b - a, width, bandPadding, out);
            unblock(out, (t1 - t0) * outWidth, outDepth, block, in);
            values = in;
        } else {
            layer.conv(in, b - a, width, depth, bandPadding, out, outDepth);
        }
        sink(Tile{t0, t1 - t0, outWidth, outDepth, values});
    }
}

void Moments::add(float* rows, std::int64_t count, bool roundToHalf, Half* halves) {
    if (count <= 0)
        return;
    constexpr std::int64_t block = 1024;
    const auto blocks = static_cast<std::size_t>((count + block - 1) / block);
    std::vector<float> sums(blocks * channels), squares(blocks * channels);
    const auto total = [](const std::vector<float>& partial) {
        std::array<double, channels> column{};
        for (std::size_t i = 0; i < partial.size(); ++i)
            column[i % channels] += partial[i];
        return column;
    };
    if (!centre_) {
        // The first band's mean as the centre keeps the sums of squares small.
        const std::array<float, channels> zero{};
        Kernels::columnMoments(rows, channels, zero.data(), count, block, roundToHalf, sums.data(), nullptr);
        roundToHalf = false;  // done; storing them as halves below rounds nothing again
        const auto column = total(sums);
        centre_.emplace();
        for (std::size_t c = 0; c < channels; ++c)
            (*centre_)[c] = static_cast<float>(column[c] / static_cast<double>(count));
    }
    Kernels::columnMoments(rows, channels, centre_->data(), count, block, roundToHalf, sums.data(), squares.data(),
                           halves);
    const auto columnSums = total(sums), columnSquares = total(squares);
    for (std::size_t c = 0; c < channels; ++c) {
        sum_[c] += columnSums[c];
        squares_[c] += columnSquares[c];
    }
    count_ += count;
}

Normalisation Moments::normalisation(const float* weight, const float* bias, const float* alpha) const {
    Normalisation n;
    n.alpha = alpha;
    for (std::size_t c = 0; c < channels; ++c) {
        const double shiftOfMean = count_ ? sum_[c] / count_ : 0.0;
        const double mean = (centre_ ? (*centre_)[c] : 0.0f) + shiftOfMean;
        const double variance = count_ ? std::max(0.0, squares_[c] / count_ - shiftOfMean * shiftOfMean) : 0.0;
        const float scale = static_cast<float>(1.0 / std::sqrt(variance + 1e-5)) * weight[c];
        n.scale[c] = scale;
        n.shift[c] = bias[c] - static_cast<float>(mean) * scale;
    }
    return n;
}

FeatureMap makeMap(std::int64_t height, std::int64_t width, std::int64_t depth, bool half, StoragePool* pool) {
    // A map is written whole and its size comes back every pass, so its pages
    // are worth keeping from a few huge pages up: the half network's decoder
    // maps at 16 kHz are 10 MB. (Pooling every buffer from that size up made
    // passes slower.)
    constexpr std::size_t mapsPooledFrom = std::size_t{8} << 20;
    return FeatureMap{
        Array::uninitialized({height, width, depth}, half ? DType::float16 : DType::float32, pool, mapsPooledFrom),
        {}};
}

void store(FeatureMap& map, std::int64_t at, const float* rows, std::int64_t count) {
    constexpr std::int64_t chunk = 64;  // rows, 16 KB of floats
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; i += chunk)
        storeStrided(map, at + i, rows + i * channels, channels, std::min(chunk, count - i));
}

void storeStrided(FeatureMap& map, std::int64_t at, const float* rows, std::int64_t stride, std::int64_t count) {
    // Dense rows go over in one piece.
    const std::int64_t pieces = stride == channels ? 1 : count;
    const std::int64_t values = (stride == channels ? count : 1) * channels;
    const auto length = static_cast<std::size_t>(values);
    if (map.data.dtype() == DType::float16) {
        Half* dst = map.data.data<Half>() + at * channels;
        for (std::int64_t i = 0; i < pieces; ++i)
            toHalf(std::span(rows + i * stride, length), std::span(dst + i * channels, length));
    } else {
        float* dst = map.data.data<float>() + at * channels;
        for (std::int64_t i = 0; i < pieces; ++i)
            std::memcpy(dst + i * channels, rows + i * stride, length * sizeof(float));
    }
}

Array materialise(const FeatureMap& map, bool half, StoragePool* pool) {
    const std::int64_t height = map.height(), width = map.width(), depth = map.depth();
    Scratch scratch;
    if (!half) {
        Array rows = Array::uninitialized({height * width, depth}, DType::float32, pool);
        readPart(map, 0, height, rows.data<float>(), 0, BandLayout{depth, height * width, 0}, false, scratch);
        return rows;
    }
    FeatureMap halves = makeMap(height, width, depth, true, pool);
    if (map.data.dtype() == DType::float16 && !map.recomputed && map.pending && depth == channels) {
        // Stored halves to halves in one pass.
        const Normalisation& m = *map.pending;
        Kernels::affinePReLUHalves(map.data.data<Half>(), depth, m.scale.data(), m.shift.data(), m.alpha,
                                   height * width, halves.data.data<Half>(), depth);
        return halves.data.reshaped({height * width, depth});
    }
    // Through a float buffer a band of rows at a time, not a float copy of
    // the whole map.
    const std::int64_t bandRows = std::max<std::int64_t>(1, 32 * 1024 / width);
    std::vector<float> band(static_cast<std::size_t>(std::min(bandRows, height) * width * depth));
    for (std::int64_t h0 = 0; h0 < height; h0 += bandRows) {
        const std::int64_t rows = std::min(bandRows, height - h0);
        readPart(map, h0, rows, band.data(), 0, BandLayout{depth, rows * width, 0}, true, scratch);
        store(halves, h0 * width, band.data(), rows * width);
    }
    return halves.data.reshaped({height * width, depth});
}

} // namespace tesmo::net
