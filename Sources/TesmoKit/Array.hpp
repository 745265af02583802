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

class StoragePool;

// Arrays this large get storage of their own in whole huge pages, which a
// pool may keep.
inline constexpr std::size_t pooledFromBytes = std::size_t{16} << 20;

// A dense row-major array of float32 or float16 values. Copies share their
// storage: once built, an array is treated as a value and not written again.
class Array {
public:
    Array() : Array(Shape{0}) {}
    explicit Array(Shape shape, DType dtype = DType::float32);  // zero-filled
    // For results that are written in full right away.
    static Array uninitialized(Shape shape, DType dtype = DType::float32);
    // The same, those of `pooledFrom` bytes or more in huge pages of their
    // own, taking storage that `pool` (if any) kept and leaving theirs to it
    // when freed.
    static Array uninitialized(Shape shape, DType dtype, StoragePool* pool,
                               std::size_t pooledFrom = pooledFromBytes);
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
    Array(Shape shape, DType dtype, NoFill, StoragePool* pool = nullptr, std::size_t pooledFrom = pooledFromBytes);
    void checkType(DType requested) const;
};

// Storage of large arrays kept after they are freed, for new arrays: a
// forward pass makes its maps afresh, and taking fresh pages for them (the
// kernel clearing them, in a virtual machine the host backing them) cost up
// to a tenth of a pass. A new array takes kept storage of its size, else
// part of a larger kept block, else kept blocks moved together, and fresh
// pages only for what nothing kept covers; the pool holds, alive and kept
// together, no more than its arrays ever needed at once. What it keeps is
// given back by `release`, or when the pool goes; arrays may outlive it.
class StoragePool {
public:
    StoragePool();
    ~StoragePool();
    StoragePool(const StoragePool&) = delete;
    StoragePool& operator=(const StoragePool&) = delete;

    void release();
    std::size_t keptBytes() const;

    struct State;

private:
    friend class Array;
    std::shared_ptr<State> state_;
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
