#pragma once

#include "Array.hpp"

#include <span>

// The array operations the engine needs, each a plain function that computes
// when called.
namespace tesmo {

// Converts the element type; an array already of that type is returned as is.
Array astype(const Array& a, DType dtype);

// Permutes the axes: result axis i is input axis axes[i].
Array transpose(const Array& a, std::span<const int> axes);
inline Array transpose(const Array& a, std::initializer_list<int> axes) {
    return transpose(a, std::span<const int>(axes.begin(), axes.size()));
}

// Joins arrays of one type along an existing axis; other extents must match.
Array concatenate(std::span<const Array> arrays, int axis);
// Joins equally shaped arrays along a new first axis.
Array stack(std::span<const Array> arrays);
// Elements begin ..< end along one axis.
Array slice(const Array& a, int axis, std::int64_t begin, std::int64_t end);

// Float32 matrix product [m, k] · [k, n].
Array matmul(const Array& a, const Array& b);
// Float32 element-wise sum of equally shaped arrays.
Array add(const Array& a, const Array& b);
// Float32 array times a scalar.
Array multiply(const Array& a, float factor);

// Float32 element-wise map.
template <class F> Array map(const Array& a, F f) {
    Array result = Array::uninitialized(a.shape());
    const float* in = a.data<float>();
    float* out = result.data<float>();
    for (std::int64_t i = 0; i < a.size(); ++i)
        out[i] = f(in[i]);
    return result;
}

} // namespace tesmo
