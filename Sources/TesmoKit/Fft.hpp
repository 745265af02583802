#pragma once

#include <complex>
#include <cstdint>
#include <span>

// Real transforms of one length through FFTW (single precision). Plans are
// made once per length for the life of the process; transforms may run on
// many threads at once.
namespace tesmo::Fft {

// Forward transform without scaling: `in` has n values, `out` n / 2 + 1 bins.
void forward(std::span<const float> in, std::span<std::complex<float>> out);

// Inverse of a half spectrum of n / 2 + 1 bins to n real values, without the
// 1 / n scaling. `in` is overwritten.
void inverse(std::span<std::complex<float>> in, std::span<float> out);

} // namespace tesmo::Fft
