#include "Array.hpp"

#include <algorithm>
#include <cstdint>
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
static_assert(pooledFromBytes % hugePage == 0);

// Mapped directly rather than through the allocator, so that a pool can move
// kept storage's pages (see `moveHuge`). Mapped with a huge page to spare,
// then trimmed to a huge-page boundary.
std::byte* allocateHuge(std::size_t n) {
    void* mapped = ::mmap(nullptr, n + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* base = static_cast<std::byte*>(mapped);
    const std::size_t head = (hugePage - reinterpret_cast<std::uintptr_t>(base) % hugePage) % hugePage;
    std::byte* p = base + head;
    if (head)
        ::munmap(base, head);
    ::munmap(p + n, hugePage - head);
#if defined(MADV_HUGEPAGE)
    ::madvise(p, n, MADV_HUGEPAGE);  // only a hint: failure changes nothing
#endif
    return p;
}

void freeHuge(std::byte* p, std::size_t n) { ::munmap(p, n); }

// Moves the pages of [from, from + n) to `to`, in place of what was mapped
// there; the pages keep their contents and stay huge (both ends lie on huge
// page boundaries). False if the kernel refuses.
bool moveHuge(std::byte* from, std::size_t n, std::byte* to) {
    return ::mremap(from, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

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
        freeHuge(kept.front().first, kept.front().second);
        keptBytes -= kept.front().second;
        kept.erase(kept.begin());
    }
    void releaseLocked() {
        while (!kept.empty())
            freeOldest();
    }
    // Storage of n bytes made of kept pages, or null when nothing is kept:
    // then the caller takes fresh storage and counts it in with `added`.
    //
    // A pass asks for maps of a few sizes in turn (the encoder's, then the
    // decoders' smaller ones, then full-size ones again), so kept storage of
    // the size asked for is rare. Its pages are used all the same: the front
    // of the smallest kept block that holds n, the rest staying kept; else
    // kept blocks, largest first, moved together into one range of n bytes,
    // whose remainder, if any, is fresh. Pages given back to the system cost
    // far more to take again (the kernel clears them, and in a virtual machine
    // the host may have to back them anew) than moving them costs. Blocks are
    // cut only at whole huge pages, so the kernel's mappings they end up
    // split into stay few: at most one per huge page the pool holds.
    std::byte* take(std::size_t n) {
        const std::lock_guard lock(mutex);
        const std::size_t bound = std::max(peakLiveBytes, liveBytes + n);
        if (kept.empty())
            return nullptr;
        auto fits = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->second >= n && (fits == kept.end() || it->second < fits->second))
                fits = it;
        std::byte* p = nullptr;
        if (fits != kept.end()) {
            p = takeFront(fits, n);
        } else {
            p = allocateHuge(n);
            std::size_t filled = 0;
            while (filled < n && !kept.empty()) {
                const auto largest = std::max_element(kept.begin(), kept.end(),
                                                      [](const auto& a, const auto& b) { return a.second < b.second; });
                const std::size_t part = std::min(largest->second, n - filled);
                if (!moveHuge(largest->first, part, p + filled))
                    break;
                takeFront(largest, part);
                filled += part;
            }
        }
        liveBytes += n;
        peakLiveBytes = std::max(peakLiveBytes, liveBytes);
        // A fresh remainder comes only once everything kept has moved in,
        // unless the kernel refused a move: then kept storage goes back.
        while (!kept.empty() && liveBytes + keptBytes > bound)
            freeOldest();
        return p;
    }
    // The first n bytes of a kept block, the rest staying kept.
    std::byte* takeFront(std::vector<std::pair<std::byte*, std::size_t>>::iterator block, std::size_t n) {
        std::byte* p = block->first;
        if (block->second > n) {
            block->first += n;
            block->second -= n;
        } else {
            kept.erase(block);
        }
        keptBytes -= n;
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
            freeHuge(p, n);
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
                                    const std::shared_ptr<StoragePool::State>& pool = nullptr,
                                    std::size_t pooledFrom = pooledFromBytes) {
    // Never zero bytes, so every array has a distinct, valid pointer.
    std::size_t n = bytes == 0 ? static_cast<std::size_t>(storageAlignment) : bytes;
    if (n >= pooledFrom) {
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
        return {p, [n](std::byte* q) { freeHuge(q, n); }};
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

Array::Array(Shape shape, DType dtype, NoFill, StoragePool* pool, std::size_t pooledFrom)
    : shape_(std::move(shape)), size_(elementCount(shape_)), dtype_(dtype) {
    storage_ = allocate(nbytes(), false, pool ? pool->state_ : nullptr, pooledFrom);
}

Array Array::uninitialized(Shape shape, DType dtype) { return Array(std::move(shape), dtype, NoFill{}); }

Array Array::uninitialized(Shape shape, DType dtype, StoragePool* pool, std::size_t pooledFrom) {
    return Array(std::move(shape), dtype, NoFill{}, pool, pooledFrom);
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
