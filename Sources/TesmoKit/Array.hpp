#pragma once

#include "Half.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tesmo {

enum class DType { float32, float16 };

std::size_t itemSize(DType dtype);
std::string_view dtypeName(DType dtype);

using Shape = std::vector<std::int64_t>;

// Product of the extents; throws std::length_error when it overflows.
std::int64_t elementCount(const Shape& shape);
std::string describe(const Shape& shape);

// A dense row-major array of float32 or float16 values. Copies share their
// storage: once built, an array is treated as a value and not written again.
class Array {
public:
    Array() : Array(Shape{0}) {}
    explicit Array(Shape shape, DType dtype = DType::float32);  // zero-filled
    // For results that are written in full right away.
    static Array uninitialized(Shape shape, DType dtype = DType::float32);
    Array(Shape shape, std::span<const float> values);          // float32 copy
    Array(Shape shape, std::initializer_list<float> values)
        : Array(std::move(shape), std::span<const float>(values.begin(), values.size())) {}

    DType dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    int ndim() const { return static_cast<int>(shape_.size()); }
    std::int64_t dim(int axis) const;  // negative counts from the end
    std::int64_t size() const { return size_; }
    std::size_t nbytes() const { return static_cast<std::size_t>(size_) * itemSize(dtype_); }

    // Typed access; T must match the array's dtype (float or Half).
    template <class T> T* data();
    template <class T> const T* data() const;
    template <class T> std::span<T> values() { return {data<T>(), static_cast<std::size_t>(size_)}; }
    template <class T> std::span<const T> values() const {
        return {data<T>(), static_cast<std::size_t>(size_)};
    }

    // Element as float, by flat index; for checks and small reads.
    float at(std::int64_t flatIndex) const;

    // Same storage, new shape with the same element count.
    Array reshaped(Shape shape) const;
    bool sharesStorageWith(const Array& other) const { return storage_ == other.storage_; }

private:
    std::shared_ptr<std::byte> storage_;
    Shape shape_;
    std::int64_t size_ = 0;
    DType dtype_ = DType::float32;

    struct NoFill {};
    Array(Shape shape, DType dtype, NoFill);
    void checkType(DType requested) const;
};

template <class T> T* Array::data() {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, Half>);
    checkType(std::is_same_v<T, float> ? DType::float32 : DType::float16);
    return reinterpret_cast<T*>(storage_.get());
}

template <class T> const T* Array::data() const {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, Half>);
    checkType(std::is_same_v<T, float> ? DType::float32 : DType::float16);
    return reinterpret_cast<const T*>(storage_.get());
}

// Arrays by name: a checkpoint's tensors, or converted weights.
using WeightMap = std::map<std::string, Array, std::less<>>;

} // namespace tesmo
