#include "Dnnl.hpp"

#include <oneapi/dnnl/dnnl.hpp>
#include <oneapi/dnnl/dnnl_debug.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tesmo::Dnnl {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
constexpr auto f32 = memory::data_type::f32;

// One engine and one stream for the process; oneDNN runs its primitives on
// the shared OpenMP pool, so nothing here owns threads.
dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::stream& cpuStream() {
    static dnnl::stream stream(cpuEngine());
    return stream;
}

std::string text(std::int64_t v) { return std::to_string(v); }

// oneDNN takes non-const handles even for inputs it only reads.
memory wrap(const memory::desc& desc, const void* data) {
    return memory(desc, cpuEngine(), const_cast<void*>(data));
}

// With TESMO_DNNL_VERBOSE set, each new primitive reports the implementation
// oneDNN chose, to catch a fallback to its slow reference code.
template <class PrimitiveDesc> void report(const PrimitiveDesc& pd, const std::string& what) {
    static const bool verbose = std::getenv("TESMO_DNNL_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "tesmo dnnl: %s -> %s\n", what.c_str(), pd.impl_info_str());
}

// A few recently used values by key. A run meets few shapes (the tile, the
// last tile, the map's edges), so a linear search is all it needs.
template <class Key, class Value> class SmallCache {
public:
    explicit SmallCache(std::size_t capacity) : capacity_(capacity) {}

    template <class Make> Value& get(const Key& key, Make&& make) {
        const auto hit = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == key; });
        if (hit != items_.end()) {
            std::rotate(items_.begin(), hit, hit + 1);
            return items_.front().second;
        }
        Value value = make();
        if (items_.size() == capacity_)
            items_.pop_back();
        items_.insert(items_.begin(), {key, std::move(value)});
        return items_.front().second;
    }

private:
    std::size_t capacity_;
    std::vector<std::pair<Key, Value>> items_;  // most recently used first
};

// Weights in the caller's layout, and in each layout a primitive asked for,
// reordered once.
class Weights {
public:
    Weights(Array source, const memory::desc& desc)
        : source_(std::move(source)), user_(wrap(desc, source_.data<float>())) {}

    memory in(const memory::desc& wanted) {
        if (wanted == user_.get_desc())
            return user_;
        for (const auto& [desc, mem] : reordered_)
            if (desc == wanted)
                return mem;
        memory mem(wanted, cpuEngine());
        dnnl::reorder(user_, mem).execute(cpuStream(), user_, mem);
        cpuStream().wait();
        reordered_.emplace_back(wanted, mem);
        return mem;
    }

private:
    Array source_;  // owns the storage user_ points into
    memory user_;
    std::vector<std::pair<memory::desc, memory>> reordered_;
};

// Storage that grows to the largest size asked for and is then reused.
class Scratch {
public:
    float* reserve(std::int64_t count) {
        const auto n = static_cast<std::size_t>(count);
        if (n > capacity_) {
            data_.reset();
            data_.reset(static_cast<float*>(::operator new(n * sizeof(float), alignment)));
            capacity_ = n;
        }
        return data_.get();
    }

private:
    static constexpr std::align_val_t alignment{64};
    struct Free {
        void operator()(float* p) const { ::operator delete(p, alignment); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t capacity_ = 0;
};

// Dense copies of strided images, one pair per calling thread, shared by all
// convolutions: a thread runs one at a time, and a pair per layer would keep
// hundreds of MB alive for the dense blocks alone.
Scratch& inScratch() {
    static thread_local Scratch scratch;
    return scratch;
}

Scratch& outScratch() {
    static thread_local Scratch scratch;
    return scratch;
}

// Channels-last image [rows, width, channels] with pixels `pixelStride` floats apart.
memory::desc imageDesc(std::int64_t rows, std::int64_t width, std::int64_t channels, std::int64_t pixelStride) {
    if (pixelStride == channels)
        return {Dims{1, channels, rows, width}, f32, Tag::nhwc};
    return {Dims{1, channels, rows, width}, f32, Dims{rows * width * pixelStride, 1, width * pixelStride, pixelStride}};
}

// At most this many floats of a strided input (or output) pass through
// scratch per chunk. Copying a whole tile at once measured fastest, so the
// bound only keeps full-length maps from needing a second copy of themselves.
// The variable TESMO_DNNL_CHUNK_FLOATS overrides it, for tuning and for tests.
std::int64_t copyBudget() {
    const char* v = std::getenv("TESMO_DNNL_CHUNK_FLOATS");
    return v ? std::max<std::int64_t>(1, std::atoll(v)) : std::int64_t{16} << 20;
}

} // namespace

std::string instructionSet() {
    using dnnl::cpu_isa;
    switch (dnnl::get_effective_cpu_isa()) {
    case cpu_isa::sse41:
        return "SSE4.1";
    case cpu_isa::avx:
        return "AVX";
    case cpu_isa::avx2:
    case cpu_isa::avx2_vnni:
        return "AVX2";
    case cpu_isa::avx512_core:
    case cpu_isa::avx512_core_vnni:
    case cpu_isa::avx512_core_bf16:
    case cpu_isa::avx512_core_amx:
        return "AVX-512";
    default:
        return "other";
    }
}

// ---------------------------------------------------------------------------

struct Conv2d::State {
    std::int64_t cout, kh, kw, cin;
    ConvGeometry geometry;
    Weights weights;
    Array biasArray;
    memory bias;

    // A primitive splits its work for the thread count of the thread that
    // made it, so each count the pass runs with gets primitives of its own.
    struct Key {
        std::int64_t height, width;
        Padding padding;
        bool blocked;
        int threads;
        bool operator==(const Key&) const = default;
    };
    struct Plan {
        dnnl::convolution_forward primitive;
        memory weights;
    };
    SmallCache<Key, Plan> plans{32};

    struct CopyKey {
        std::int64_t rows, width, channels, stride;
        bool toDense;
        int threads;
        bool operator==(const CopyKey&) const = default;
    };
    SmallCache<CopyKey, dnnl::reorder> copies{16};
    std::mutex mutex;  // guards the caches

    State(const Array& w, const Array& b, ConvGeometry g)
        : cout(w.dim(0)), kh(w.dim(1)), kw(w.dim(2)), cin(w.dim(3)), geometry(g),
          weights(w, memory::desc(Dims{cout, cin, kh, kw}, f32, Tag::ohwi)), biasArray(b),
          bias(wrap(memory::desc(Dims{cout}, f32, Tag::x), biasArray.data<float>())) {}

    std::int64_t extentH() const { return (kh - 1) * geometry.dilationH + 1; }
    std::int64_t extentW() const { return (kw - 1) * geometry.dilationW + 1; }

    std::int64_t outH(std::int64_t height, const Padding& p) const {
        const std::int64_t span = height + p.top + p.bottom - extentH();
        return span < 0 ? 0 : span / geometry.strideH + 1;
    }
    std::int64_t outW(std::int64_t width, const Padding& p) const {
        const std::int64_t span = width + p.left + p.right - extentW();
        return span < 0 ? 0 : span / geometry.strideW + 1;
    }

    // The channel block of the layout oneDNN's direct convolutions run
    // fastest in, [channels / block, height, width, block]: three to four
    // times the rate of channels last for the network's 3x3 layers.
    std::int64_t block() const { return blockSize; }
    std::int64_t blockSize = preferredBlock();

    static Tag blockTag(std::int64_t b) { return b == 16 ? Tag::aBcd16b : Tag::aBcd8b; }
    memory::desc blockedDesc(std::int64_t rows, std::int64_t width, std::int64_t channels) const {
        return {Dims{1, channels, rows, width}, f32, blockTag(blockSize)};
    }

    // The block of the layout oneDNN itself picks for this layer, if it is
    // one of the two the maps can be gathered in; it follows the instruction
    // set (8 channels for AVX2, 16 for AVX-512).
    std::int64_t preferredBlock() const {
        if (cin % 8 != 0 || cout % 8 != 0)
            return 0;
        const std::int64_t h = extentH() + 3 * geometry.strideH, w = extentW() + 3 * geometry.strideW;
        const Dims in{1, cin, h, w}, out{1, cout, outH(h, {}), outW(w, {})};
        try {
            const dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                memory::desc(in, f32, Tag::any), memory::desc(Dims{cout, cin, kh, kw}, f32, Tag::any),
                bias.get_desc(), memory::desc(out, f32, Tag::any), Dims{geometry.strideH, geometry.strideW},
                Dims{geometry.dilationH - 1, geometry.dilationW - 1}, Dims{0, 0}, Dims{0, 0});
            const dnnl::convolution_forward::primitive_desc pd(desc, cpuEngine());
            for (const std::int64_t b : {16, 8})
                if (cin % b == 0 && cout % b == 0 && pd.src_desc() == memory::desc(in, f32, blockTag(b)) &&
                    pd.dst_desc() == memory::desc(out, f32, blockTag(b)))
                    return b;
        } catch (const dnnl::error&) {
        }
        return 0;
    }
    memory::desc inDesc(std::int64_t height, std::int64_t width, bool blocked) const {
        return blocked ? blockedDesc(height, width, cin) : imageDesc(height, width, cin, cin);
    }
    memory::desc outDesc(std::int64_t height, std::int64_t width, const Padding& p, bool blocked) const {
        const std::int64_t oh = outH(height, p), ow = outW(width, p);
        return blocked ? blockedDesc(oh, ow, cout) : imageDesc(oh, ow, cout, cout);
    }

    Plan& plan(std::int64_t height, std::int64_t width, const Padding& p, bool blocked) {
        return plans.get(Key{height, width, p, blocked, omp_get_max_threads()}, [&] {
            const dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                inDesc(height, width, blocked), memory::desc(Dims{cout, cin, kh, kw}, f32, Tag::any),
                bias.get_desc(), outDesc(height, width, p, blocked),
                Dims{geometry.strideH, geometry.strideW}, Dims{geometry.dilationH - 1, geometry.dilationW - 1},
                Dims{p.top, p.left}, Dims{p.bottom, p.right});
            const dnnl::convolution_forward::primitive_desc pd(desc, cpuEngine());
            report(pd, "conv " + text(kh) + "x" + text(kw) + " " + text(cin) + "->" + text(cout) + " on " +
                           text(height) + "x" + text(width) + " pad " + text(p.top) + "," + text(p.bottom) + "," +
                           text(p.left) + "," + text(p.right) + (blocked ? " blocked" : ""));
            return Plan{dnnl::convolution_forward(pd), weights.in(pd.weights_desc())};
        });
    }

    // Dense image in, dense image out, channels last or blocked.
    void run(const float* in, std::int64_t height, std::int64_t width, const Padding& p, float* out,
             bool blocked = false) {
        Plan& pl = plan(height, width, p, blocked);
        pl.primitive.execute(cpuStream(), {{DNNL_ARG_SRC, wrap(inDesc(height, width, blocked), in)},
                                           {DNNL_ARG_WEIGHTS, pl.weights},
                                           {DNNL_ARG_BIAS, bias},
                                           {DNNL_ARG_DST, wrap(outDesc(height, width, p, blocked), out)}});
    }

    // Parallel copy of image rows between a strided and a dense layout.
    void copy(const float* from, float* to, std::int64_t rows, std::int64_t width, std::int64_t channels,
              std::int64_t stride, bool toDense) {
        const memory::desc strided = imageDesc(rows, width, channels, stride);
        const memory::desc dense = imageDesc(rows, width, channels, channels);
        const memory::desc& source = toDense ? strided : dense;
        const memory::desc& target = toDense ? dense : strided;
        dnnl::reorder& r = copies.get(CopyKey{rows, width, channels, stride, toDense, omp_get_max_threads()}, [&] {
            const dnnl::reorder::primitive_desc pd(cpuEngine(), source, cpuEngine(), target);
            report(pd, std::string(toDense ? "copy in " : "copy out ") + text(rows) + "x" + text(width) + "x" +
                           text(channels) + " stride " + text(stride));
            return dnnl::reorder(pd);
        });
        memory src = wrap(source, from), dst = wrap(target, to);
        r.execute(cpuStream(), src, dst);
    }

    // Output rows per call to oneDNN. As few calls as the scratch bound
    // allows: each is a parallel region, and a region waits for its slowest
    // thread. Calls of a few rows each ran 15 % faster on an idle machine for
    // 3x3 convolutions of 256 channels, but ten times slower than one call
    // while another process kept a single core busy.
    std::int64_t chunkRows(std::int64_t width, std::int64_t oh, std::int64_t ow, bool copyIn, bool copyOut) const {
        std::int64_t rows = oh;
        if (copyIn) {
            const std::int64_t budgetRows = copyBudget() / (width * cin);
            rows = std::min(rows, (budgetRows - extentH()) / geometry.strideH + 1);
        }
        if (copyOut)
            rows = std::min(rows, copyBudget() / (ow * cout));
        return std::clamp<std::int64_t>(rows, 1, oh);
    }
};

Conv2d::Conv2d(const Array& weights, const Array& bias, ConvGeometry geometry) {
    if (weights.dtype() != DType::float32 || weights.ndim() != 4 || weights.size() == 0)
        throw std::invalid_argument("convolution weights must be a non-empty float32 [cout, kh, kw, cin] array, not " +
                                    describe(weights.shape()));
    if (bias.dtype() != DType::float32 || bias.ndim() != 1 || bias.dim(0) != weights.dim(0))
        throw std::invalid_argument("convolution bias " + describe(bias.shape()) + " does not match weights " +
                                    describe(weights.shape()));
    if (geometry.strideH < 1 || geometry.strideW < 1 || geometry.dilationH < 1 || geometry.dilationW < 1)
        throw std::invalid_argument("convolution strides and dilations must be at least 1");
    state_ = std::make_unique<State>(weights, bias, geometry);
}

Conv2d::~Conv2d() = default;

std::int64_t Conv2d::inChannels() const { return state_->cin; }
std::int64_t Conv2d::outChannels() const { return state_->cout; }

std::int64_t Conv2d::outHeight(std::int64_t height, const Padding& padding) const {
    return state_->outH(height, padding);
}

std::int64_t Conv2d::outWidth(std::int64_t width, const Padding& padding) const {
    return state_->outW(width, padding);
}

std::int64_t Conv2d::block() const { return state_->block(); }

void Conv2d::checkGeometry(std::int64_t height, std::int64_t width, const Padding& padding) const {
    const State& s = *state_;
    if (height < 1 || width < 1)
        throw std::invalid_argument("convolution input " + text(height) + " x " + text(width) + " is empty");
    if (padding.top < 0 || padding.bottom < 0 || padding.left < 0 || padding.right < 0)
        throw std::invalid_argument("convolution padding must not be negative");
    if (s.outH(height, padding) < 1 || s.outW(width, padding) < 1)
        throw std::invalid_argument("convolution input " + text(height) + " x " + text(width) +
                                    " with its padding is smaller than the " + text(s.extentH()) + " x " +
                                    text(s.extentW()) + " kernel");
}

void Conv2d::blocked(const float* in, std::int64_t height, std::int64_t width, const Padding& padding,
                     float* out) const {
    State& s = *state_;
    if (s.block() == 0)
        throw std::invalid_argument("convolution of " + text(s.cin) + " -> " + text(s.cout) +
                                    " channels has no blocked layout");
    checkGeometry(height, width, padding);
    if (!in || !out)
        throw std::invalid_argument("convolution given a null buffer");
    const std::lock_guard lock(s.mutex);
    try {
        s.run(in, height, width, padding, out, true);
    } catch (const dnnl::error& e) {
        throw std::runtime_error(std::string("oneDNN convolution failed: ") + e.what());
    }
}

void Conv2d::operator()(const float* in, std::int64_t height, std::int64_t width, std::int64_t inStride,
                        const Padding& padding, float* out, std::int64_t outStride) const {
    State& s = *state_;
    checkGeometry(height, width, padding);
    if (inStride < s.cin)
        throw std::invalid_argument("convolution input stride " + text(inStride) + " is below its " + text(s.cin) +
                                    " input channels");
    if (outStride < s.cout)
        throw std::invalid_argument("convolution output stride " + text(outStride) + " is below its " +
                                    text(s.cout) + " output channels");
    const std::int64_t oh = s.outH(height, padding), ow = s.outW(width, padding);
    if (!in || !out)
        throw std::invalid_argument("convolution given a null buffer");

    // oneDNN runs strided images only in its reference code, many times
    // slower than copying them to and from dense scratch around its JIT code.
    const bool copyIn = inStride != s.cin, copyOut = outStride != s.cout;
    const std::int64_t sh = s.geometry.strideH, ext = s.extentH();
    const std::int64_t rows = s.chunkRows(width, oh, ow, copyIn, copyOut);
    // Output rows [0, topRows) read the top padding, rows from interiorEnd on
    // the bottom padding. They go in the first and the last chunk, so that a
    // call needs at most three primitives whatever the chunk size.
    const std::int64_t topRows = (padding.top + sh - 1) / sh;
    const std::int64_t interiorSpan = height + padding.top - ext;
    const std::int64_t interiorEnd = interiorSpan < 0 ? 0 : interiorSpan / sh + 1;

    const std::lock_guard lock(s.mutex);
    try {
        for (std::int64_t o0 = 0; o0 < oh;) {
            std::int64_t o1 = o0 == 0 ? std::max(rows, topRows) : o0 + rows;
            if (o1 > interiorEnd)
                o1 = oh;
            o1 = std::min(o1, oh);
            // Input rows the chunk's windows cover, before and after clipping to the image.
            const std::int64_t first = o0 * sh - padding.top, last = (o1 - 1) * sh - padding.top + ext - 1;
            const std::int64_t r0 = std::max<std::int64_t>(first, 0), r1 = std::min(last, height - 1);
            float* dst = copyOut ? outScratch().reserve((o1 - o0) * ow * s.cout) : out + o0 * ow * s.cout;
            if (r1 < r0) {
                // Every window of the chunk lies in the padding.
                const float* b = s.biasArray.data<float>();
                for (std::int64_t i = 0; i < (o1 - o0) * ow; ++i)
                    std::copy(b, b + s.cout, dst + i * s.cout);
            } else {
                const std::int64_t chunkHeight = r1 - r0 + 1;
                const float* src = in + r0 * width * inStride;
                if (copyIn) {
                    float* dense = inScratch().reserve(chunkHeight * width * s.cin);
                    s.copy(src, dense, chunkHeight, width, s.cin, inStride, true);
                    src = dense;
                }
                const Padding p{r0 - first, last - r1, padding.left, padding.right};
                s.run(src, chunkHeight, width, p, dst);
            }
            if (copyOut)
                s.copy(dst, out + o0 * ow * outStride, o1 - o0, ow, s.cout, outStride, false);
            o0 = o1;
        }
        cpuStream().wait();
    } catch (const dnnl::error& e) {
        throw std::runtime_error(std::string("oneDNN convolution failed: ") + e.what());
    }
}

// ---------------------------------------------------------------------------

struct MatMul::State {
    std::int64_t k, n;
    Weights weights;

    struct Key {
        std::int64_t m;
        bool bias, accumulate;
        int threads;  // as for convolutions
        bool operator==(const Key&) const = default;
    };
    struct Plan {
        dnnl::matmul primitive;
        memory weights;
    };
    SmallCache<Key, Plan> plans{16};
    std::mutex mutex;  // guards the cache

    explicit State(const Array& b)
        : k(b.dim(0)), n(b.dim(1)), weights(b, memory::desc(Dims{k, n}, f32, Tag::ab)) {}

    // A primitive per row count: brgemm with a fixed M measured as fast as or
    // faster than a run-time M (which falls back to gemm:jit) on every shape
    // but one, and a run meets only a few row counts.
    Plan& plan(const Key& key) {
        return plans.get(key, [&] {
            dnnl::primitive_attr attr;
            if (key.accumulate) {
                dnnl::post_ops ops;
                ops.append_sum(1.0f);
                attr.set_post_ops(ops);
            }
            const memory::desc a(Dims{key.m, k}, f32, Tag::ab), c(Dims{key.m, n}, f32, Tag::ab);
            const memory::desc b(Dims{k, n}, f32, Tag::any);
            const dnnl::matmul::desc desc = key.bias
                                                ? dnnl::matmul::desc(a, b, memory::desc(Dims{1, n}, f32, Tag::ab), c)
                                                : dnnl::matmul::desc(a, b, c);
            const dnnl::matmul::primitive_desc pd(desc, attr, cpuEngine());
            report(pd, "matmul " + text(key.m) + "x" + text(k) + "x" + text(n) + (key.bias ? " +bias" : "") +
                           (key.accumulate ? " +c" : ""));
            return Plan{dnnl::matmul(pd), weights.in(pd.weights_desc())};
        });
    }
};

MatMul::MatMul(const Array& b) {
    if (b.dtype() != DType::float32 || b.ndim() != 2 || b.size() == 0)
        throw std::invalid_argument("matrix product needs a non-empty float32 [k, n] factor, not " +
                                    describe(b.shape()));
    state_ = std::make_unique<State>(b);
}

MatMul::~MatMul() = default;

std::int64_t MatMul::k() const { return state_->k; }
std::int64_t MatMul::n() const { return state_->n; }

void MatMul::operator()(const float* a, std::int64_t m, float* c, const float* bias, bool accumulate) const {
    State& s = *state_;
    if (m < 0)
        throw std::invalid_argument("matrix product with " + text(m) + " rows");
    if (m == 0)
        return;
    if (!a || !c)
        throw std::invalid_argument("matrix product given a null buffer");
    const std::lock_guard lock(s.mutex);
    try {
        State::Plan& pl = s.plan(State::Key{m, bias != nullptr, accumulate, omp_get_max_threads()});
        std::unordered_map<int, memory> args{{DNNL_ARG_SRC, wrap(memory::desc(Dims{m, s.k}, f32, Tag::ab), a)},
                                             {DNNL_ARG_WEIGHTS, pl.weights},
                                             {DNNL_ARG_DST, wrap(memory::desc(Dims{m, s.n}, f32, Tag::ab), c)}};
        if (bias)
            args.emplace(DNNL_ARG_BIAS, wrap(memory::desc(Dims{1, s.n}, f32, Tag::ab), bias));
        pl.primitive.execute(cpuStream(), args);
        cpuStream().wait();
    } catch (const dnnl::error& e) {
        throw std::runtime_error(std::string("oneDNN matrix product failed: ") + e.what());
    }
}

} // namespace tesmo::Dnnl
