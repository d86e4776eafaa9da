#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

// Small spectral tools for the physics tests: a radix-2 FFT, the Hann-windowed magnitude spectrum
// of a probe signal, and the DFT of a signal at one chosen frequency.
namespace physics_support {

inline void fftInPlace(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Magnitudes of the FFT of the mean-free, Hann-windowed signal, zero-padded to padded samples (a
// power of two). Bin k is the frequency k / (padded * dt).
inline std::vector<double> hannSpectrum(const std::vector<double>& signal, std::size_t padded) {
    double mean = 0.0;
    for (double s : signal) mean += s;
    mean /= static_cast<double>(signal.size());
    std::vector<std::complex<double>> a(padded, 0.0);
    const double n = static_cast<double>(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        a[i] = (signal[i] - mean) * w;
    }
    fftInPlace(a);
    std::vector<double> magnitude(padded / 2);
    for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(a[k]);
    return magnitude;
}

// Position of a peak between bins, from a parabola through the logarithms of the three bins
// around the local maximum at k (exact for a Gaussian peak, close for the Hann main lobe).
inline double refinedPeak(const std::vector<double>& magnitude, std::size_t k) {
    const double a = std::log(magnitude[k - 1]), b = std::log(magnitude[k]),
                 c = std::log(magnitude[k + 1]);
    return static_cast<double>(k) + 0.5 * (a - c) / (a - 2.0 * b + c);
}

// X(f) = sum_n x_n exp(-j 2 pi f n dt): the transform that matches time dependence exp(jwt).
inline std::complex<double> dftAt(const std::vector<double>& signal, double f, double dt) {
    std::complex<double> sum(0.0);
    for (std::size_t n = 0; n < signal.size(); ++n)
        sum +=
            signal[n] * std::polar(1.0, -2.0 * std::numbers::pi * f * dt * static_cast<double>(n));
    return sum;
}

}  // namespace physics_support
