// SPDX-License-Identifier: MIT
#include "spectrum_decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Designed for more than the 90 dB promised: Kaiser's estimates fall a
// little short for the shortest filters.
constexpr double stop_db = 96.0;

// Modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= x / (2.0 * k);
        sum += term * term;
    }
    return sum;
}

unsigned length(unsigned pairs) { return 4 * pairs - 1; }

} // namespace

unsigned spectrum_decimator_pairs(double pass)
{
    // Kaiser's estimate of the length for the attenuation and the width of
    // the transition, from `pass` to 0.5 - `pass`, with a margin of a pair.
    double transition = std::max(0.5 - 2.0 * pass, 0.01);
    double taps = (stop_db - 7.95) / (14.36 * transition) + 6.0;
    auto pairs = static_cast<unsigned>(std::ceil((taps + 1.0) / 4.0));
    return std::clamp(pairs, 1u, spectrum_decimator_max_pairs);
}

unsigned spectrum_decimator_delay(unsigned pairs) { return (length(pairs) - 1) / 2; }

// Kaiser-windowed ideal half-band low-pass, its DC gain made exactly one.
void spectrum_decimator_init(spectrum_decimator *d, unsigned pairs)
{
    pairs = std::clamp(pairs, 1u, spectrum_decimator_max_pairs);
    const double beta = 0.1102 * (stop_db - 8.7);
    const double half = 2.0 * pairs - 1.0;
    double raw[spectrum_decimator_max_pairs];
    double sum = 0.0;
    for (unsigned k = 0; k < pairs; ++k) {
        double n = 2.0 * k + 1.0;
        double ideal = std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n);
        double r = n / half;
        raw[k] = ideal * bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
        sum += raw[k];
    }
    d->pairs = pairs;
    for (unsigned k = 0; k < pairs; ++k)
        d->coefficient[k] = static_cast<float>(raw[k] * 0.25 / sum);
    spectrum_decimator_clear(d);
}

void spectrum_decimator_clear(spectrum_decimator *d)
{
    // Silence before: the first output's window reaches back that far.
    std::memset(d->pending, 0, sizeof d->pending);
    d->held = length(d->pairs) - 1;
}

size_t spectrum_decimator_push(spectrum_decimator *d, const kiss_fft_cpx *in, size_t count,
                               kiss_fft_cpx *out)
{
    const unsigned pairs = d->pairs;
    const unsigned len = length(pairs);
    const unsigned middle = 2 * pairs - 1;
    const float *h = d->coefficient;
    size_t written = 0;
    while (count > 0) {
        size_t n = std::min<size_t>(count, spectrum_decimator_chunk);
        std::memcpy(d->pending + d->held, in, n * sizeof(kiss_fft_cpx));
        size_t have = d->held + n;
        // One output for every window of `len` pending inputs that ends on
        // an even input; windows are two inputs apart.
        size_t outputs = have >= len ? (have - len) / 2 + 1 : 0;
        for (size_t j = 0; j < outputs; ++j) {
            const kiss_fft_cpx *w = d->pending + 2 * j + middle;
            float re = 0.5f * w[0].r, im = 0.5f * w[0].i;
            for (unsigned k = 0; k < pairs; ++k) {
                const kiss_fft_cpx &a = w[-1 - 2 * static_cast<int>(k)];
                const kiss_fft_cpx &b = w[1 + 2 * k];
                re += h[k] * (a.r + b.r);
                im += h[k] * (a.i + b.i);
            }
            out[written + j] = kiss_fft_cpx{re, im};
        }
        written += outputs;
        size_t used = 2 * outputs;
        d->held = static_cast<unsigned>(have - used);
        std::memmove(d->pending, d->pending + used, d->held * sizeof(kiss_fft_cpx));
        in += n;
        count -= n;
    }
    return written;
}
