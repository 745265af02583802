/*
 * Builds new arrays from existing ones: type conversion, axis permutation, joining, slicing and
 * simple float32 arithmetic. Arguments are checked before the result is allocated, and a mismatch
 * throws a standard exception. Results start uninitialized, so the loops must write every element;
 * `matmul` is the exception and starts from zeros because it accumulates. Code that only moves
 * elements works on bytes or unsigned words and so serves both types, while the arithmetic insists
 * on float32.
 */
#include "ArrayOps.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace tesmo {

namespace {

// Counts a negative axis from the end: of 3 dimensions, -1 gives 2, while -4 gives -1 and throws.
// With 0 dimensions every axis throws.
int normalisedAxis(int axis, int ndim) {
    const int a = axis < 0 ? axis + ndim : axis;
    if (a < 0 || a >= ndim)
        throw std::out_of_range("axis " + std::to_string(axis) + " of a " + std::to_string(ndim) +
                                "-dimensional array");
    return a;
}

// Covers the extents in [from, to). An empty range gives 1, so joining or slicing along axis 0
// makes one outer pass.
std::int64_t product(const Shape& shape, std::size_t from, std::size_t to) {
    std::int64_t n = 1;
    for (std::size_t i = from; i < to; ++i)
        n *= shape[i];
    return n;
}

// `data<T>()` throws unless T matches the dtype, so the type is chosen here before the pointer is
// cast.
const std::byte* bytes(const Array& a) {
    return a.dtype() == DType::float32 ? reinterpret_cast<const std::byte*>(a.data<float>())
                                       : reinterpret_cast<const std::byte*>(a.data<Half>());
}

std::byte* bytes(Array& a) {
    return a.dtype() == DType::float32 ? reinterpret_cast<std::byte*>(a.data<float>())
                                       : reinterpret_cast<std::byte*>(a.data<Half>());
}

// Walks the output in row-major order, with `index` counting like an odometer and `offset`
// following it through the input. Transposing [2, 3] to [3, 2] has inStrides {1, 3} and reads
// offsets 0, 3, 1, 4, 2, 5.
template <class Word>
void permute(const Word* in, Word* out, const Shape& outShape, const std::vector<std::int64_t>& inStrides,
             std::int64_t count) {
    const std::size_t n = outShape.size();
    std::vector<std::int64_t> index(n, 0);
    std::int64_t offset = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = in[offset];
        for (std::size_t d = n; d-- > 0;) {
            offset += inStrides[d];
            if (++index[d] < outShape[d])
                break;
            // This axis has run its full extent: take back all its steps, then carry into the next
            // axis to the left.
            offset -= inStrides[d] * outShape[d];
            index[d] = 0;
        }
    }
}

// Without this check `data<float>()` would still throw, but a logic_error that does not name the
// operation.
void requireFloat32(const Array& a, const char* what) {
    if (a.dtype() != DType::float32)
        throw std::invalid_argument(std::string(what) + " needs float32 arrays");
}

} // namespace

Array astype(const Array& a, DType dtype) {
    // The copy shares storage with `a`, so the two must not be written through.
    if (a.dtype() == dtype)
        return a;
    Array result = Array::uninitialized(a.shape(), dtype);
    if (dtype == DType::float16)
        toHalf(a.values<float>(), result.values<Half>());
    else
        toFloat(a.values<Half>(), result.values<float>());
    return result;
}

Array transpose(const Array& a, std::span<const int> axes) {
    const auto n = static_cast<std::size_t>(a.ndim());
    if (axes.size() != n)
        throw std::invalid_argument("transpose of a " + std::to_string(n) + "-dimensional array given " +
                                    std::to_string(axes.size()) + " axes");
    // Row-major strides in elements, not bytes: shape [2, 3, 4] gives {12, 4, 1}.
    std::vector<std::int64_t> strides(n, 1);
    for (std::size_t d = n; d-- > 1;)
        strides[d - 1] = strides[d] * a.shape()[d];

    Shape outShape(n);
    std::vector<std::int64_t> inStrides(n);
    std::vector<bool> used(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const auto axis = static_cast<std::size_t>(normalisedAxis(axes[i], static_cast<int>(n)));
        // Compared after normalising, so -1 and 2 of three dimensions count as a repeat. With n
        // axes in range and none repeated, each is used once and the element count stays that of
        // `a`.
        if (used[axis])
            throw std::invalid_argument("transpose axes repeat axis " + std::to_string(axis));
        used[axis] = true;
        outShape[i] = a.shape()[axis];
        inStrides[i] = strides[axis];
    }
    Array result = Array::uninitialized(outShape, a.dtype());
    // Elements move as unsigned words of their own width, so their bits arrive unchanged.
    if (a.dtype() == DType::float32)
        permute(reinterpret_cast<const std::uint32_t*>(bytes(a)), reinterpret_cast<std::uint32_t*>(bytes(result)),
                outShape, inStrides, a.size());
    else
        permute(reinterpret_cast<const std::uint16_t*>(bytes(a)), reinterpret_cast<std::uint16_t*>(bytes(result)),
                outShape, inStrides, a.size());
    return result;
}

Array concatenate(std::span<const Array> arrays, int axis) {
    if (arrays.empty())
        throw std::invalid_argument("concatenate needs at least one array");
    const Array& first = arrays.front();
    const auto ax = static_cast<std::size_t>(normalisedAxis(axis, first.ndim()));
    Shape outShape = first.shape();
    // Starts at zero because the loop below adds every array's extent, the first one's included.
    outShape[ax] = 0;
    for (const Array& a : arrays) {
        // The rank is compared first; `fits` then stops the loop from indexing a shape of another
        // length.
        bool fits = a.ndim() == first.ndim() && a.dtype() == first.dtype();
        for (std::size_t d = 0; fits && d < outShape.size(); ++d)
            fits = d == ax || a.shape()[d] == first.shape()[d];
        if (!fits)
            throw std::invalid_argument("cannot concatenate " + describe(a.shape()) + " with " +
                                        describe(first.shape()) + " along axis " + std::to_string(axis));
        outShape[ax] += a.shape()[ax];
    }
    Array result = Array::uninitialized(outShape, first.dtype());
    // Each outer step copies one block from every array in turn. Joining [2, 3] and [2, 5] along
    // axis 1 makes 2 steps, each writing 3 and then 5 elements, for a result of [2, 8].
    const std::int64_t outer = product(outShape, 0, ax);
    const std::size_t item = itemSize(first.dtype());
    std::byte* out = bytes(result);
    for (std::int64_t o = 0; o < outer; ++o) {
        for (const Array& a : arrays) {
            // The division is exact, since the extents before the axis are the same in all arrays.
            const auto block = static_cast<std::size_t>(a.size() / std::max<std::int64_t>(outer, 1)) * item;
            std::memcpy(out, bytes(a) + static_cast<std::size_t>(o) * block, block);
            out += block;
        }
    }
    return result;
}

Array stack(std::span<const Array> arrays) {
    if (arrays.empty())
        throw std::invalid_argument("stack needs at least one array");
    std::vector<Array> parts;
    parts.reserve(arrays.size());
    // Only shapes are compared here; `concatenate` rejects mixed types.
    for (const Array& a : arrays) {
        if (a.shape() != arrays.front().shape())
            throw std::invalid_argument("cannot stack " + describe(a.shape()) + " with " +
                                        describe(arrays.front().shape()));
        // [3, 4] becomes [1, 3, 4], so two such arrays join to [2, 3, 4]. Reshaping shares
        // storage, so elements are copied just once, in `concatenate`.
        Shape withAxis = a.shape();
        withAxis.insert(withAxis.begin(), 1);
        parts.push_back(a.reshaped(withAxis));
    }
    return concatenate(parts, 0);
}

Array slice(const Array& a, int axis, std::int64_t begin, std::int64_t end) {
    const auto ax = static_cast<std::size_t>(normalisedAxis(axis, a.ndim()));
    const std::int64_t extent = a.shape()[ax];
    // Negative positions are rejected, not counted from the end. Equal begin and end are allowed
    // and give an extent of 0.
    if (begin < 0 || begin > end || end > extent)
        throw std::out_of_range("slice " + std::to_string(begin) + " ..< " + std::to_string(end) +
                                " of an axis of " + std::to_string(extent));
    Shape outShape = a.shape();
    outShape[ax] = end - begin;
    Array result = Array::uninitialized(outShape, a.dtype());
    // For 1 ..< 3 on axis 1 of a float32 [2, 5, 3], `outer` is 2, `inner` 12 bytes and `take` 24;
    // the copies start at bytes 12 and 72 of the input.
    const std::int64_t outer = product(a.shape(), 0, ax);
    const std::size_t inner = static_cast<std::size_t>(product(a.shape(), ax + 1, a.shape().size())) *
                              itemSize(a.dtype());
    const std::byte* in = bytes(a);
    std::byte* out = bytes(result);
    const std::size_t take = static_cast<std::size_t>(end - begin) * inner;
    for (std::int64_t o = 0; o < outer; ++o) {
        std::memcpy(out, in + (static_cast<std::size_t>(o * extent + begin)) * inner, take);
        out += take;
    }
    return result;
}

Array matmul(const Array& a, const Array& b) {
    requireFloat32(a, "matmul");
    requireFloat32(b, "matmul");
    // Ranks are tested first, so `dim(1)` is not asked of an array without that axis.
    if (a.ndim() != 2 || b.ndim() != 2 || a.dim(1) != b.dim(0))
        throw std::invalid_argument("cannot multiply " + describe(a.shape()) + " by " + describe(b.shape()));
    const std::int64_t m = a.dim(0), k = a.dim(1), n = b.dim(1);
    // Zero-filled, because the loops add into it; with k = 0 the product stays all zeros.
    Array result({m, n});
    const float* pa = a.data<float>();
    const float* pb = b.data<float>();
    float* pc = result.data<float>();
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t p = 0; p < k; ++p) {
            // One element of `a` scales a whole row of `b` into a row of the result, so the inner
            // loop reads and writes contiguous memory.
            const float x = pa[i * k + p];
            for (std::int64_t j = 0; j < n; ++j)
                pc[i * n + j] += x * pb[p * n + j];
        }
    return result;
}

Array add(const Array& a, const Array& b) {
    requireFloat32(a, "add");
    requireFloat32(b, "add");
    // Shapes must be identical; nothing is broadcast.
    if (a.shape() != b.shape())
        throw std::invalid_argument("cannot add " + describe(a.shape()) + " and " + describe(b.shape()));
    Array result = Array::uninitialized(a.shape());
    const float* pa = a.data<float>();
    const float* pb = b.data<float>();
    float* out = result.data<float>();
    for (std::int64_t i = 0; i < a.size(); ++i)
        out[i] = pa[i] + pb[i];
    return result;
}

Array multiply(const Array& a, float factor) {
    requireFloat32(a, "multiply");
    return map(a, [factor](float v) { return v * factor; });
}

} // namespace tesmo
