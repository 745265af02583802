#pragma once

#include "Array.hpp"

#include <cstdint>
#include <memory>
#include <string>

// Convolutions and matrix products through oneDNN, float32, on the shared
// OpenMP pool. Each object holds one layer's weights, reordered once into the
// library's preferred layout, and a small cache of primitives keyed by the
// input geometry, so repeated calls never rebuild a primitive.
namespace tesmo::Dnnl {

struct ConvGeometry {
    std::int64_t strideH = 1, strideW = 1;
    std::int64_t dilationH = 1, dilationW = 1;  // 1 means no dilation
};

// Zero padding around the input, per call: a tile inside a larger map is
// padded only where it touches the map's edge.
struct Padding {
    std::int64_t top = 0, bottom = 0, left = 0, right = 0;
    bool operator==(const Padding&) const = default;
};

// The instruction set oneDNN's code uses here ("AVX2", "AVX-512", ...): the
// widest the machine runs unless ONEDNN_MAX_CPU_ISA caps it.
std::string instructionSet();

// A 2-D convolution plus bias, channels last.
class Conv2d {
public:
    // weights [cout, kh, kw, cin] float32, bias [cout] float32.
    Conv2d(const Array& weights, const Array& bias, ConvGeometry geometry);
    ~Conv2d();
    Conv2d(const Conv2d&) = delete;
    Conv2d& operator=(const Conv2d&) = delete;

    std::int64_t inChannels() const;
    std::int64_t outChannels() const;
    std::int64_t outHeight(std::int64_t height, const Padding& padding) const;
    std::int64_t outWidth(std::int64_t width, const Padding& padding) const;

    // in [height, width, cin], zero-padded as given, with pixels `inStride` floats apart (>= cin), so a
    // run of channels inside a wider map can be read in place; out
    // [outHeight, outWidth, cout] with pixels `outStride` floats apart (>= cout).
    void operator()(const float* in, std::int64_t height, std::int64_t width, std::int64_t inStride,
                    const Padding& padding, float* out, std::int64_t outStride) const;

    // The channel block b of the layout this layer runs fastest in, where
    // channel c of pixel p of a [height, width] image lies at
    // ((c / b) * height * width + p) * b + c % b; 0 when its channel counts
    // are no multiple of one.
    std::int64_t block() const;
    // As the call above, with `in` and `out` dense in that blocked layout.
    void blocked(const float* in, std::int64_t height, std::int64_t width, const Padding& padding,
                 float* out) const;

private:
    void checkGeometry(std::int64_t height, std::int64_t width, const Padding& padding) const;

    struct State;
    std::unique_ptr<State> state_;
};

// c [m, n] = a [m, k] · b [k, n] (+ bias [n]) (+ c, when accumulate), all
// row-major and dense.
class MatMul {
public:
    // b [k, n] float32, fixed for the object's life.
    explicit MatMul(const Array& b);
    ~MatMul();
    MatMul(const MatMul&) = delete;
    MatMul& operator=(const MatMul&) = delete;

    std::int64_t k() const;
    std::int64_t n() const;

    void operator()(const float* a, std::int64_t m, float* c, const float* bias = nullptr,
                    bool accumulate = false) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tesmo::Dnnl
