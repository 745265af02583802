/*
 * Turns a signal into log-compressed magnitude and phase per frame, and such arrays back into
 * samples; a separate routine makes a decibel picture of a clip. Analysis and synthesis share the
 * frame sizes and window fixed at construction. Analysis pads half a frame on each side and
 * synthesis skips it again, so both must use the same configuration for samples to line up. The
 * decibel routine chooses its own window from the clip's rate.
 */
#include "SpectralFrontend.hpp"
#include "Uuid.hpp"

#include "Fft.hpp"
#include "TesmoError.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace tesmo {

STFTConfig::STFTConfig(int rate) : sampleRate(rate), nFFT(rate * 320 / 8000), hop(rate / 200) {
    // The integer divisions truncate, and odd results then go up by one: 11025 Hz gives 441 and
    // 55, which become 442 and 56. An even nFFT puts the Nyquist bin exactly at nFFT / 2.
    nFFT += nFFT % 2;
    hop += hop % 2;
}

SpectralFrontend::SpectralFrontend(STFTConfig config) : config_(config), window_(std::size_t(config.nFFT)) {
    // Dividing by nFFT, not nFFT - 1, makes the window periodic: 0 at index 0, 1 at nFFT / 2, and
    // no second zero at the end.
    for (int i = 0; i < config.nFFT; ++i)
        window_[std::size_t(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / config.nFFT));
}

std::vector<float> SpectralFrontend::reflectPad(std::span<const float> x, std::int64_t c) {
    const auto n = static_cast<std::int64_t>(x.size());
    // The left mirror reads up to x[c] and the right one down to x[n - 1 - c], so both stay in
    // range only while n > c.
    if (n <= c)
        throw std::invalid_argument("reflect padding needs more samples than the padding");
    std::vector<float> q(std::size_t(n + 2 * c));
    std::copy(x.begin(), x.end(), q.begin() + c);
    // Samples 1 2 3 4 with c = 2 become 3 2 1 2 3 4 3 2.
    for (std::int64_t j = 0; j < c; ++j) {
        q[std::size_t(c - 1 - j)] = x[std::size_t(1 + j)];
        q[std::size_t(c + n + j)] = x[std::size_t(n - 2 - j)];
    }
    return q;
}

std::pair<Array, Array> SpectralFrontend::analyze(std::span<const float> samples) const {
    const auto n = static_cast<std::int64_t>(samples.size());
    const std::int64_t c = config_.nFFT / 2, bins = config_.bins();
    if (n <= c)
        throw TesmoError::audioTooShort(n);
    const std::vector<float> padded = reflectPad(samples, c);
    // The last frame starts at (frames - 1) * hop, at most n, and the padded signal holds n + nFFT
    // samples, so no frame reads past its end.
    const std::int64_t frames = config_.frames(n);
    Array mag = Array::uninitialized({frames, bins}), pha = Array::uninitialized({frames, bins});
    float* m = mag.data<float>();
    float* p = pha.data<float>();

#pragma omp parallel
    {
        // Declared inside the parallel region so that each thread has its own buffers; threads
        // write separate rows of the outputs.
        std::vector<float> frame(static_cast<std::size_t>(config_.nFFT));
        std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
#pragma omp for schedule(static)
        for (std::int64_t t = 0; t < frames; ++t) {
            const float* start = padded.data() + t * config_.hop;
            for (std::size_t i = 0; i < frame.size(); ++i)
                frame[i] = start[i] * window_[i];
            Fft::forward(frame, spectrum);
            for (std::int64_t k = 0; k < bins; ++k) {
                const float re = spectrum[std::size_t(k)].real();
                const float im = k == 0 || k == c ? 0.0f : spectrum[std::size_t(k)].imag();
                m[t * bins + k] = std::log1p(std::sqrt(re * re + im * im));
                p[t * bins + k] = std::atan2(im, re);
            }
        }
    }
    return {std::move(mag), std::move(pha)};
}

std::vector<float> SpectralFrontend::synthesize(const Array& amp, const Array& pha, std::int64_t length) const {
    if (amp.ndim() != 2 || amp.shape() != pha.shape() || amp.dim(1) != config_.bins())
        throw std::invalid_argument("amplitude and phase must both be [frames, bins]");
    const std::int64_t frames = amp.dim(0), bins = amp.dim(1), nFFT = config_.nFFT, hop = config_.hop;
    const std::int64_t c = nFFT / 2;
    const float* a = amp.data<float>();
    const float* ph = pha.data<float>();

    // Every frame through the inverse transform and the window, in parallel;
    // the overlap-add after them is a plain pass.
    std::vector<float> windowed(static_cast<std::size_t>(frames * nFFT));
#pragma omp parallel
    {
        std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
#pragma omp for schedule(static)
        for (std::int64_t t = 0; t < frames; ++t) {
            const float* row = a + t * bins;
            const auto nonPositive = std::count_if(row, row + bins, [](float v) { return v <= 0.0f; });
            // More than half the bins at or below zero mute the whole frame: of 161 bins, 81 mute
            // it and 80 do not.
            const bool silent = static_cast<float>(nonPositive) / static_cast<float>(bins) > 0.5f;
            for (std::int64_t k = 0; k < bins; ++k) {
                const float magnitude = silent ? 0.0f : std::expm1(std::max(row[k], 0.0f));
                const float angle = ph[t * bins + k];
                spectrum[std::size_t(k)] = {magnitude * std::cos(angle), magnitude * std::sin(angle)};
            }
            float* out = windowed.data() + t * nFFT;
            Fft::inverse(spectrum, std::span(out, std::size_t(nFFT)));
            const float scale = 1.0f / static_cast<float>(nFFT);
            for (std::int64_t i = 0; i < nFFT; ++i)
                out[i] = out[i] * scale * window_[std::size_t(i)];
        }
    }

    const std::int64_t total = nFFT + hop * std::max<std::int64_t>(frames - 1, 0);
    std::vector<float> signal(static_cast<std::size_t>(total)), norm(static_cast<std::size_t>(total));
    std::vector<float> square(static_cast<std::size_t>(nFFT));
    for (std::int64_t i = 0; i < nFFT; ++i)
        square[std::size_t(i)] = window_[std::size_t(i)] * window_[std::size_t(i)];
    // Neighbouring frames add into the same samples, so this loop must not be split among threads
    // as it stands. The weights are squared windows because the window is applied twice, in
    // analyze and after the inverse transform.
    for (std::int64_t t = 0; t < frames; ++t) {
        float* s = signal.data() + t * hop;
        float* w = norm.data() + t * hop;
        const float* f = windowed.data() + t * nFFT;
        for (std::int64_t i = 0; i < nFFT; ++i) {
            s[i] += f[i];
            w[i] += square[std::size_t(i)];
        }
    }

    std::vector<float> out(std::size_t(std::max<std::int64_t>(length, 0)), 1e-8f);
    // Only samples up to the last frame's centre are computed; later ones keep the 1e-8 fill. At 8
    // kHz, 1010 samples give 26 frames with hop 40, so 1000 are computed and 10 keep the fill.
    const std::int64_t synthesised = std::min(length, hop * (frames - 1));
    for (std::int64_t k = 0; k < synthesised; ++k) {
        const float weight = norm[std::size_t(c + k)];
        out[std::size_t(k)] = weight > 1e-11f ? signal[std::size_t(c + k)] / weight : 0.0f;
    }
    return out;
}

SpectrogramData Spectrogram::compute(const AudioClip& clip, int columns) {
    std::int64_t window = 256;
    while (0.032 * clip.sampleRate > static_cast<double>(window))
        window *= 2;
    const auto n = static_cast<std::int64_t>(clip.samples.size());
    const std::int64_t cols = std::min<std::int64_t>(n / 64, columns);
    const std::int64_t m = std::max<std::int64_t>(1, cols);
    // Spreads the frame starts so that the last frame ends at or just before the clip's end: 48000
    // samples, a 2048 window and 100 columns give a step of 464 and a last frame ending at 47984.
    // Shorter clips are zero-padded below.
    const std::int64_t step = std::max<std::int64_t>(1, (n - window) / std::max<std::int64_t>(1, cols - 1));

    std::vector<float> padded(clip.samples);
    padded.resize(static_cast<std::size_t>(std::max(n, window + step * (m - 1))), 0.0f);
    std::vector<float> hann(static_cast<std::size_t>(window));
    double windowSum = 0;
    for (std::int64_t i = 0; i < window; ++i) {
        hann[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(window)));
        windowSum += hann[static_cast<std::size_t>(i)];
    }

    const std::int64_t bins = window / 2 + 1;
    SpectrogramData result{randomUUID(), static_cast<int>(m), static_cast<int>(bins), clip.sampleRate,
                           std::vector<float>(static_cast<std::size_t>(m * bins))};
    std::vector<float> frame(static_cast<std::size_t>(window));
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
    for (std::int64_t t = 0; t < m; ++t) {
        for (std::int64_t i = 0; i < window; ++i)
            frame[static_cast<std::size_t>(i)] = padded[static_cast<std::size_t>(t * step + i)] * hann[static_cast<std::size_t>(i)];
        Fft::forward(frame, spectrum);
        // A full-scale sine centred on a bin has magnitude windowSum / 2, so the factor 2 /
        // windowSum brings it to 1, or about 0 dB. The added 1e-7 keeps the logarithm finite and
        // sets a floor of -140 dB.
        for (std::int64_t k = 0; k < bins; ++k)
            result.decibels[static_cast<std::size_t>(t * bins + k)] = static_cast<float>(
                20 * std::log10(std::abs(spectrum[static_cast<std::size_t>(k)]) * 2 / windowSum + 1e-7));
    }
    return result;
}

} // namespace tesmo
