// SPDX-License-Identifier: MIT
// An independent, slow spectrum for the tests to check the output against:
// a direct DFT in double precision, the windows written from their textbook
// definitions, bands and levels worked out from first principles.
#ifndef TARSELALSA_TESTS_SPECTRUM_REFERENCE_H
#define TARSELALSA_TESTS_SPECTRUM_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace spectrum_reference {

constexpr double pi = std::numbers::pi;

inline double window_point(int window, unsigned i, unsigned n)
{
    double x = 2.0 * pi * i / n;
    switch (window) {
    case 0:
        return 1.0;
    case 1:
        return std::pow(std::sin(pi * i / n), 2.0);
    case 2:
        return 0.54 - 0.46 * std::cos(x);
    case 4:
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
               0.01168 * std::cos(3 * x);
    default:
        return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
    }
}

inline std::vector<double> band_edges(unsigned bands, bool log_f, unsigned rate)
{
    double lo = 20.0, hi = std::min(20000.0, rate / 2.0);
    std::vector<double> edges(bands + 1);
    for (unsigned i = 0; i <= bands; ++i)
        edges[i] = log_f ? lo * std::exp(std::log(hi / lo) * i / bands)
                         : lo + (hi - lo) * i / bands;
    return edges;
}

// The band whose edges (as band_edges gives them) hold `hz`.
inline size_t band_holding(const std::vector<double> &edges, double hz)
{
    return static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), hz) -
                               edges.begin() - 1);
}

// The first of the loudest bands of a record.
inline size_t loudest_band(const std::vector<uint16_t> &values)
{
    return static_cast<size_t>(std::max_element(values.begin(), values.end()) -
                               values.begin());
}

// Amplitude spectrum, bins 0..n/2, scaled so a sine of amplitude A on a
// bin reads A whatever the window.
inline std::vector<double> amplitudes(const std::vector<float> &block,
                                      int window)
{
    auto n = static_cast<unsigned>(block.size());
    std::vector<double> cos_table(n), sin_table(n), x(n);
    double window_sum = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        cos_table[i] = std::cos(2.0 * pi * i / n);
        sin_table[i] = std::sin(2.0 * pi * i / n);
        double w = window_point(window, i, n);
        window_sum += w;
        x[i] = block[i] * w;
    }
    std::vector<double> a(n / 2 + 1);
    for (unsigned k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        unsigned phase = 0;
        for (unsigned i = 0; i < n; ++i) {
            re += x[i] * cos_table[phase];
            im -= x[i] * sin_table[phase];
            phase = (phase + k) % n;
        }
        a[k] = 2.0 * std::hypot(re, im) / window_sum;
    }
    return a;
}

struct options {
    unsigned bands;
    int max;
    bool log_f;
    bool log_y;
    int window;
};

// Band value from an amplitude spectrum `a` with bins `hz_per_bin` apart:
// the loudest bin with a frequency in [lo, hi) (the top band keeps its high
// edge); a band without a bin reads the spectrum interpolated at its centre
// (geometric for logarithmic bands).
inline double band_value(const std::vector<double> &a, double hz_per_bin,
                         double lo, double hi, bool top, const options &o)
{
    auto last = static_cast<unsigned>(a.size() - 1);
    double m = -1.0;
    for (unsigned k = 0; k <= last; ++k) {
        double f = k * hz_per_bin;
        if (f >= lo && (f < hi || (top && f <= hi)))
            m = std::max(m, a[k]);
    }
    if (m < 0.0) {
        double centre = (o.log_f ? std::sqrt(lo * hi) : (lo + hi) / 2) / hz_per_bin;
        auto k = static_cast<unsigned>(centre);
        double t = centre - k;
        m = a[k] * (1 - t) + a[std::min(k + 1, last)] * t;
    }
    double v = o.log_y ? (m > 0 ? (20 * std::log10(m) + 80) / 80 : 0) : m;
    return std::clamp(v, 0.0, 1.0) * o.max;
}

// Every band read from one block at `rate`: what a single transform of the
// whole span gives.
inline std::vector<double> band_values(const std::vector<float> &block,
                                       unsigned rate, const options &o)
{
    std::vector<double> a = amplitudes(block, o.window);
    std::vector<double> edges = band_edges(o.bands, o.log_f, rate);
    double hz_per_bin = static_cast<double>(rate) / static_cast<double>(block.size());
    std::vector<double> values(o.bands);
    for (unsigned b = 0; b < o.bands; ++b)
        values[b] = band_value(a, hz_per_bin, edges[b], edges[b + 1],
                               b + 1 == o.bands, o);
    return values;
}

// Bands read from two blocks: those whose upper edge lies at or below a
// tenth of the rate from `low`, played at a quarter of the rate; the others
// from `high`, played at the full rate.
inline std::vector<double> split_band_values(const std::vector<float> &low,
                                             const std::vector<float> &high,
                                             unsigned rate, const options &o)
{
    std::vector<double> a_low = amplitudes(low, o.window);
    std::vector<double> a_high = amplitudes(high, o.window);
    std::vector<double> edges = band_edges(o.bands, o.log_f, rate);
    double low_bin_hz = rate / 4.0 / static_cast<double>(low.size());
    double high_bin_hz = static_cast<double>(rate) / static_cast<double>(high.size());
    std::vector<double> values(o.bands);
    for (unsigned b = 0; b < o.bands; ++b) {
        bool is_low = edges[b + 1] <= rate / 10.0;
        values[b] = band_value(is_low ? a_low : a_high,
                               is_low ? low_bin_hz : high_bin_hz, edges[b],
                               edges[b + 1], b + 1 == o.bands, o);
    }
    return values;
}

} // namespace spectrum_reference

#endif
