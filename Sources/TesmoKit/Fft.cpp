/*
 * Runs real transforms in both directions from a shared cache of FFTW plans, one pair per length.
 * The first call for a length plans under a lock; later ones only look the pair up, and the
 * transform itself runs outside the lock. Neither direction scales, so a round trip multiplies by
 * n.
 */
#include "Fft.hpp"

#include <fftw3.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tesmo::Fft {

namespace {

struct PlanDeleter {
    void operator()(fftwf_plan_s* plan) const { fftwf_destroy_plan(plan); }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

struct Plans {
    Plan forward, inverse;
};

// FFTW's planner is not thread-safe; executing a finished plan on other
// arrays is. Plans are unaligned so that any buffer can be handed to them.
const Plans& plansFor(std::size_t n) {
    static std::mutex mutex;
    static std::map<std::size_t, Plans> plans;
    const std::lock_guard lock(mutex);
    auto it = plans.find(n);
    if (it != plans.end())
        return it->second;
    // These arrays serve planning only. They are distinct, so the plans are out of place, and
    // callers' input and output must not overlap either.
    std::vector<float> real(n);
    std::vector<std::complex<float>> spectrum(n / 2 + 1);
    auto* r = real.data();
    auto* c = reinterpret_cast<fftwf_complex*>(spectrum.data());
    const int size = static_cast<int>(n);
    Plans made{Plan(fftwf_plan_dft_r2c_1d(size, r, c, FFTW_ESTIMATE | FFTW_UNALIGNED)),
               Plan(fftwf_plan_dft_c2r_1d(size, c, r, FFTW_ESTIMATE | FFTW_UNALIGNED))};
    if (!made.forward || !made.inverse)
        throw std::runtime_error("cannot plan a transform of length " + std::to_string(n));
    // The reference outlives the lock: map nodes do not move on insertion, and no entry is erased.
    return plans.emplace(n, std::move(made)).first->second;
}

} // namespace

void forward(std::span<const float> in, std::span<std::complex<float>> out) {
    if (out.size() != in.size() / 2 + 1)
        throw std::invalid_argument("a forward transform of n values gives n / 2 + 1 bins");
    fftwf_execute_dft_r2c(plansFor(in.size()).forward.get(), const_cast<float*>(in.data()),
                          reinterpret_cast<fftwf_complex*>(out.data()));
}

void inverse(std::span<std::complex<float>> in, std::span<float> out) {
    // The length comes from `out`, since the bin count is ambiguous: 8 and 9 values both have 5
    // bins.
    if (in.size() != out.size() / 2 + 1)
        throw std::invalid_argument("an inverse transform to n values takes n / 2 + 1 bins");
    fftwf_execute_dft_c2r(plansFor(out.size()).inverse.get(), reinterpret_cast<fftwf_complex*>(in.data()),
                          out.data());
}

} // namespace tesmo::Fft
