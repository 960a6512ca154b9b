// SPDX-License-Identifier: MIT
// Test signals for the spectrum and the reference they are read against,
// worked out apart from the analysis under test: noise built of known
// lines, whose band powers are exactly what a DFT of one whole period
// gives (the sum of the band's lines), and tones.
#ifndef TARSELALSA_TESTS_SPECTRUM_SIGNALS_H
#define TARSELALSA_TESTS_SPECTRUM_SIGNALS_H

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace spectrum_signals {

constexpr double pi = std::numbers::pi;

// A stereo signal as 16-bit frames.
struct frames {
    std::vector<int16_t> left, right;
    size_t size() const { return left.size(); }
};

inline int16_t sample(double x)
{
    return static_cast<int16_t>(std::clamp(std::lround(x * 32768.0), -32768L, 32767L));
}

// Noise that repeats every `seconds`: every line k / seconds Hz from the
// lowest to below half the rate, at random phases, with the power of white
// (equal) or pink (falling as 1 / f) noise, scaled to `rms_db` dBFS.
struct periodic_noise {
    unsigned rate;
    double line_hz;
    std::vector<double> line_power; // mean square of each line
    std::vector<double> samples;    // one period

    periodic_noise(unsigned rate_, bool pink, double rms_db, unsigned seed, double seconds = 2.0)
        : rate(rate_), line_hz(1.0 / seconds)
    {
        auto n = static_cast<unsigned>(std::lround(rate * seconds));
        n += n % 2;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
        line_power.assign(n / 2 + 1, 0.0);
        double total = 0.0;
        for (unsigned k = 1; k < n / 2; ++k)
            total += line_power[k] = pink ? 1.0 / (k * line_hz) : 1.0;
        double scale = std::pow(10.0, rms_db / 10.0) / total;
        std::vector<kiss_fft_cpx> lines(n / 2 + 1, kiss_fft_cpx{0, 0});
        for (unsigned k = 1; k < n / 2; ++k) {
            line_power[k] *= scale;
            // A line of mean square p has amplitude sqrt(2 p).
            double a = std::sqrt(2.0 * line_power[k]) * n / 2.0, p = phase(random);
            lines[k] = kiss_fft_cpx{static_cast<float>(a * std::cos(p)),
                                    static_cast<float>(a * std::sin(p))};
        }
        kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
        std::vector<float> x(n);
        kiss_fftri(inverse, lines.data(), x.data());
        kiss_fftr_free(inverse);
        samples.assign(x.begin(), x.end());
        for (double &s : samples)
            s /= n;
    }
    double at(uint64_t frame) const { return samples[static_cast<size_t>(frame % samples.size())]; }

    // Twice the mean square of the lines in [lo, hi) (the top band keeps
    // its upper edge): what a band reads, 1.0 being a full-scale sine's.
    double band_power(double lo, double hi, bool top) const
    {
        double sum = 0.0;
        for (size_t k = 1; k < line_power.size(); ++k) {
            double f = static_cast<double>(k) * line_hz;
            if (f >= lo && (f < hi || (top && f <= hi)))
                sum += line_power[k];
        }
        return 2.0 * sum;
    }
};

inline double tone(double amplitude, double hz, size_t frame, unsigned rate, double phase = 0.3)
{
    return amplitude * std::sin(2.0 * pi * hz * static_cast<double>(frame) / rate + phase);
}

inline double db(double power) { return 10.0 * std::log10(power); }

} // namespace spectrum_signals

#endif
