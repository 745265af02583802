#include "Array.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace tesmo {

namespace {

constexpr std::align_val_t storageAlignment{64};

// Large arrays (the network's feature maps, hundreds of MB, made fresh for
// each layer) ask for transparent huge pages: first touching them otherwise
// takes one page fault per 4 KB, which costs a tenth of the run in a virtual
// machine.
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t hugeFrom = 8 * hugePage;

constexpr std::align_val_t hugeAlignment{hugePage};

std::byte* allocateHuge(std::size_t n) {
    auto* p = static_cast<std::byte*>(::operator new(n, hugeAlignment));
#if defined(MADV_HUGEPAGE)
    ::madvise(p, n / hugePage * hugePage, MADV_HUGEPAGE);  // only a hint: failure changes nothing
#endif
    return p;
}

void freeHuge(std::byte* p) { ::operator delete(p, hugeAlignment); }

} // namespace

// The pool's arrays alive (`live`) and kept storage (`kept`) never take more
// together than the most its arrays were ever alive at once, or than the
// live ones and a new one: the pool holds no more than its arrays needed at
// their peak.
struct StoragePool::State {
    std::mutex mutex;
    std::vector<std::pair<std::byte*, std::size_t>> kept;  // oldest first
    std::size_t keptBytes = 0, liveBytes = 0, peakLiveBytes = 0;
    bool open = true;  // false once the pool is gone

    void freeOldest() {
        freeHuge(kept.front().first);
        keptBytes -= kept.front().second;
        kept.erase(kept.begin());
    }
    void releaseLocked() {
        while (!kept.empty())
            freeOldest();
    }
    // Kept storage of exactly n bytes, or null: then the caller takes fresh
    // storage, for which room was made, and counts it in with `added`.
    std::byte* take(std::size_t n) {
        const std::lock_guard lock(mutex);
        const auto hit = std::find_if(kept.begin(), kept.end(), [n](const auto& k) { return k.second == n; });
        if (hit == kept.end()) {
            while (!kept.empty() && liveBytes + keptBytes + n > std::max(peakLiveBytes, liveBytes + n))
                freeOldest();
            return nullptr;
        }
        std::byte* p = hit->first;
        keptBytes -= n;
        kept.erase(hit);
        liveBytes += n;
        return p;
    }
    void added(std::size_t n) {
        const std::lock_guard lock(mutex);
        liveBytes += n;
        peakLiveBytes = std::max(peakLiveBytes, liveBytes);
    }
    void give(std::byte* p, std::size_t n) {
        const std::lock_guard lock(mutex);
        liveBytes -= n;
        if (open) {
            kept.emplace_back(p, n);
            keptBytes += n;
        } else {
            freeHuge(p);
        }
    }
};

StoragePool::StoragePool() : state_(std::make_shared<State>()) {}

StoragePool::~StoragePool() {
    const std::lock_guard lock(state_->mutex);
    state_->open = false;
    state_->releaseLocked();
}

void StoragePool::release() {
    const std::lock_guard lock(state_->mutex);
    state_->releaseLocked();
}

std::size_t StoragePool::keptBytes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->keptBytes;
}

namespace {

std::shared_ptr<std::byte> allocate(std::size_t bytes, bool zeroed,
                                    const std::shared_ptr<StoragePool::State>& pool = nullptr) {
    // Never zero bytes, so every array has a distinct, valid pointer.
    std::size_t n = bytes == 0 ? static_cast<std::size_t>(storageAlignment) : bytes;
    if (n >= hugeFrom) {
        // Whole huge pages: the tail of one would not be a huge page anyway,
        // and maps a few rows apart in size can then share kept storage.
        n = (n + hugePage - 1) / hugePage * hugePage;
        std::byte* p = pool ? pool->take(n) : nullptr;
        if (!p) {
            p = allocateHuge(n);
            if (pool)
                pool->added(n);
        }
        if (zeroed)
            std::memset(p, 0, n);
        if (pool)
            return {p, [pool, n](std::byte* q) { pool->give(q, n); }};
        return {p, [](std::byte* q) { freeHuge(q); }};
    }
    auto* p = static_cast<std::byte*>(::operator new(n, storageAlignment));
    if (zeroed)
        std::memset(p, 0, n);
    return {p, [](std::byte* q) { ::operator delete(q, storageAlignment); }};
}

} // namespace

std::size_t itemSize(DType dtype) { return dtype == DType::float32 ? 4 : 2; }

std::string_view dtypeName(DType dtype) { return dtype == DType::float32 ? "float32" : "float16"; }

std::int64_t elementCount(const Shape& shape) {
    std::int64_t n = 1;
    for (const auto extent : shape) {
        if (extent < 0 || __builtin_mul_overflow(n, extent, &n))
            throw std::length_error("array shape " + describe(shape) + " is too large");
    }
    return n;
}

std::string describe(const Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

Array::Array(Shape shape, DType dtype)
    : shape_(std::move(shape)), size_(elementCount(shape_)), dtype_(dtype) {
    storage_ = allocate(nbytes(), true);
}

Array::Array(Shape shape, DType dtype, NoFill, StoragePool* pool)
    : shape_(std::move(shape)), size_(elementCount(shape_)), dtype_(dtype) {
    storage_ = allocate(nbytes(), false, pool ? pool->state_ : nullptr);
}

Array Array::uninitialized(Shape shape, DType dtype) { return Array(std::move(shape), dtype, NoFill{}); }

Array Array::uninitialized(Shape shape, DType dtype, StoragePool* pool) {
    return Array(std::move(shape), dtype, NoFill{}, pool);
}

Array::Array(Shape shape, std::span<const float> values)
    : Array(std::move(shape), DType::float32, NoFill{}) {
    if (values.size() != static_cast<std::size_t>(size_))
        throw std::invalid_argument("array of shape " + describe(shape_) + " given " +
                                    std::to_string(values.size()) + " values");
    std::memcpy(storage_.get(), values.data(), values.size_bytes());
}

std::int64_t Array::dim(int axis) const {
    const int n = ndim();
    const int a = axis < 0 ? axis + n : axis;
    if (a < 0 || a >= n)
        throw std::out_of_range("axis " + std::to_string(axis) + " of a " + std::to_string(n) +
                                "-dimensional array");
    return shape_[static_cast<std::size_t>(a)];
}

float Array::at(std::int64_t flatIndex) const {
    if (flatIndex < 0 || flatIndex >= size_)
        throw std::out_of_range("index " + std::to_string(flatIndex) + " of an array of " +
                                std::to_string(size_) + " values");
    if (dtype_ == DType::float32)
        return data<float>()[flatIndex];
    return floatFromHalf(data<Half>()[flatIndex]);
}

Array Array::reshaped(Shape shape) const {
    if (elementCount(shape) != size_)
        throw std::invalid_argument("cannot reshape " + describe(shape_) + " to " + describe(shape));
    Array result = *this;
    result.shape_ = std::move(shape);
    return result;
}

void Array::checkType(DType requested) const {
    if (requested != dtype_)
        throw std::logic_error(std::string("array holds ") + std::string(dtypeName(dtype_)) +
                               ", not " + std::string(dtypeName(requested)));
}

} // namespace tesmo
