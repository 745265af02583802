// Rates of the oneDNN convolutions and products at the network's shapes.
//   tesmo-dnnl-bench [--quick] [NAME]
// Each new primitive prints the implementation oneDNN picked (on stderr);
// --quick leaves out the full-length maps (2003 frames), which need ~4 GB;
// NAME runs only the cases whose label contains it.
#include "Dnnl.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

using tesmo::Array;
using namespace tesmo::Dnnl;

namespace {

// Small non-zero values: nothing denormal, nothing that overflows.
std::vector<float> filled(std::size_t count) {
    // A fixed seed gives each call the same sequence, so runs are repeatable. The unsigned
    // multiply wraps at 2^32 by design.
    std::vector<float> v(count);
    std::uint32_t x = 12345;
    for (auto& f : v) {
        x = x * 1664525u + 1013904223u;
        // Bits 8 to 23 are used because the low bits of such a generator repeat quickly. 0 maps to
        // -0.5 and 65535 to about 0.49998.
        f = static_cast<float>((x >> 8) & 0xffff) / 65536.0f - 0.5f;
    }
    return v;
}

Array randomArray(tesmo::Shape shape) {
    // The values are made in their own statement so that the count is taken before the shape is
    // moved from.
    const auto values = filled(static_cast<std::size_t>(tesmo::elementCount(shape)));
    return Array(std::move(shape), values);
}

struct Timing {
    double first, best;  // seconds
};

// The first call builds the primitives and reorders the weights; then the
// best of several, since timing drifts on these machines.
template <class F> Timing timed(F&& f) {
    const auto seconds = [&] {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The 1e30 is replaced by the first repeat, and the cold call never counts towards best.
    Timing t{seconds(), 1e30};
    double total = 0;
    // At least 5 repeats, then on until they add up to 1 s or number 20: a 10 ms call runs 20
    // times, a 150 ms call 7 times, a 300 ms call 5 times.
    for (int reps = 0; reps < 5 || (total < 1.0 && reps < 20); ++reps) {
        const double s = seconds();
        t.best = std::min(t.best, s);
        total += s;
    }
    return t;
}

void report(const std::string& label, double flops, Timing t) {
    std::printf("%-56s %9.2f ms %8.1f GFLOP/s  (first call %.1f ms)\n", label.c_str(), t.best * 1e3,
                flops / t.best / 1e9, t.first * 1e3);
    std::fflush(stdout);
}

// Built by position in main, so the field order matters. Strides count floats from one position to
// the next and must be at least the channel count on their side.
struct ConvCase {
    std::int64_t cout, kh, kw, cin;
    ConvGeometry geometry;
    std::int64_t height, width;
    Padding padding;
    std::int64_t inStride, outStride;
};

void benchConv(const std::string& name, const ConvCase& c, const std::string& filter) {
    // Matches the short name only, not the shapes added to the printed label. An empty filter
    // matches every name, and a skipped case returns before allocating anything.
    if (name.find(filter) == std::string::npos)
        return;
    const Conv2d conv(randomArray({c.cout, c.kh, c.kw, c.cin}), randomArray({c.cout}), c.geometry);
    const std::int64_t oh = conv.outHeight(c.height, c.padding), ow = conv.outWidth(c.width, c.padding);
    // Sized by stride, not by channels: a 2003 x 963 map at stride 256 takes about 1.98 GB, and
    // the output as much again.
    const auto in = filled(static_cast<std::size_t>(c.height * c.width * c.inStride));
    std::vector<float> out(static_cast<std::size_t>(oh * ow * c.outStride));
    const Timing t = timed([&] { conv(in.data(), c.height, c.width, c.inStride, c.padding, out.data(), c.outStride); });
    char label[160];
    std::snprintf(label, sizeof label, "%s %lldx%lld %lld->%lld [%lld,%lld] in/out %lld/%lld", name.c_str(),
                  static_cast<long long>(c.kh), static_cast<long long>(c.kw), static_cast<long long>(c.cin),
                  static_cast<long long>(c.cout), static_cast<long long>(c.height), static_cast<long long>(c.width),
                  static_cast<long long>(c.inStride), static_cast<long long>(c.outStride));
    // Two operations per multiply-add, bias not counted. dense.0 at 94 x 963 is 90522 positions
    // times 64 * 64 * 9, doubled: about 6.67 GFLOP.
    report(label, 2.0 * static_cast<double>(oh * ow) * static_cast<double>(c.cout * c.cin * c.kh * c.kw), t);
}

void benchMatMul(const std::string& name, std::int64_t m, std::int64_t k, std::int64_t n, bool bias,
                 bool accumulate, const std::string& filter) {
    if (name.find(filter) == std::string::npos)
        return;
    const MatMul product(randomArray({k, n}));
    const auto a = filled(static_cast<std::size_t>(m * k));
    const auto b = filled(static_cast<std::size_t>(n));
    std::vector<float> c(static_cast<std::size_t>(m * n));
    const Timing t = timed([&] { product(a.data(), m, c.data(), bias ? b.data() : nullptr, accumulate); });
    char label[160];
    std::snprintf(label, sizeof label, "%s %lld x %lld x %lld%s%s", name.c_str(), static_cast<long long>(m),
                  static_cast<long long>(k), static_cast<long long>(n), bias ? " +bias" : "",
                  accumulate ? " +c" : "");
    report(label, 2.0 * static_cast<double>(m) * static_cast<double>(k * n), t);
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    // Recognised only as the first argument; the name filter follows it.
    const bool quick = argc > arg && std::strcmp(argv[arg], "--quick") == 0;
    if (quick)
        ++arg;
    const std::string filter = argc > arg ? argv[arg] : "";
    // The final 0 keeps a value already set in the environment.
    setenv("TESMO_DNNL_VERBOSE", "1", 0);
    const char* threads = std::getenv("OMP_NUM_THREADS");
    // The temporary string lives until printf returns, so its c_str() stays valid for the call.
    std::printf("threads: %s\n", threads ? threads : (std::to_string(std::thread::hardware_concurrency()) + " (all)").c_str());
    try {
        benchMatMul("reference square", 4096, 4096, 4096, false, false, filter);

        // Dense block: conv i reads 64 (i + 1) channels with dilation 2^i
        // along time. In place the input is a run inside a 256-channel map and
        // the output a slice of it (strides 256/256); dense is for comparison.
        std::vector<std::int64_t> heights = {94};
        if (!quick)
            heights.push_back(2003);
        for (const std::int64_t width : {963, 481, 323}) {
            for (const std::int64_t height : heights) {
                // The full-length height runs at the widest map only.
                if (height > 94 && width != 963)
                    continue;
                for (int i = 0; i < 4; ++i) {
                    const std::int64_t cin = 64 * (i + 1), d = std::int64_t{1} << i;
                    // Padding by d keeps the height under dilation d: for i = 2, d = 4, the kernel
                    // spans 9 rows and 4 are added on each side. Here both strides equal the
                    // channel counts, so the maps are dense.
                    const ConvCase base{64, 3, 3, cin, {1, 1, d, 1}, height, width, {d, d, 1, 1}, cin, 64};
                    const std::string name = "dense." + std::to_string(i) + " d" + std::to_string(d);
                    if (width == 963 && height == 94)
                        benchConv(name, base, filter);
                    ConvCase inPlace = base;
                    inPlace.inStride = inPlace.outStride = 256;
                    benchConv(name, inPlace, filter);
                }
            }
        }
        if (!quick) {
            benchConv("enc.conv1", {64, 1, 1, 2, {}, 2005, 965, {}, 2, 64}, filter);
            // Without padding, the stride gives (2003 - 1) / 4 + 1 = 501 rows, the height up1 and
            // up2 use below.
            benchConv("enc.conv2 s(4,2)", {64, 1, 3, 64, {4, 2, 1, 1}, 2003, 963, {}, 64, 64}, filter);
            benchConv("final", {1, 1, 1, 64, {}, 2004, 966, {}, 64, 1}, filter);
        }
        // These two run with --quick too. Each pads only along its kernel's long side, so 501 x
        // 483 is kept.
        benchConv("up1", {128, 1, 3, 64, {}, 501, 483, {0, 0, 1, 1}, 64, 128}, filter);
        benchConv("up2", {256, 3, 1, 64, {}, 501, 483, {1, 1, 0, 0}, 64, 256}, filter);
    } catch (const std::exception& e) {
        // The first failure ends the run, and the remaining cases are not measured.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
