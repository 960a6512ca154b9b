// SPDX-License-Identifier: MIT
#include "spectrum_decimator.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= x / (2.0 * k);
        sum += term * term;
    }
    return sum;
}

// Kaiser-windowed ideal half-band low-pass, its DC gain made exactly one.
// beta 10 gives 95 dB and more with the lengths used here (checked in
// the tests against the stop bands named in the header).
template <unsigned pairs>
void design(spectrum_half_band<pairs> &stage)
{
    constexpr double beta = 10.0;
    constexpr double half = 2.0 * pairs - 1.0;
    double raw[pairs];
    double sum = 0.0;
    for (unsigned k = 0; k < pairs; ++k) {
        double n = 2.0 * k + 1.0;
        double ideal = std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n);
        double r = n / half;
        raw[k] = ideal * bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
        sum += raw[k];
    }
    for (unsigned k = 0; k < pairs; ++k)
        stage.coefficient[k] = static_cast<float>(raw[k] * 0.25 / sum);
}

template <unsigned pairs>
void clear(spectrum_half_band<pairs> &stage)
{
    // Silence before: the first output's window reaches back that far.
    std::memset(stage.pending, 0, sizeof stage.pending);
    stage.held = spectrum_half_band<pairs>::length - 1;
}

// Takes up to `chunk` inputs; writes one output for every window of
// `length` pending inputs that ends on an even input (counted from the
// clear) and returns how many. Windows are two inputs apart.
template <unsigned pairs>
size_t filter(spectrum_half_band<pairs> &stage, const float *in, size_t count,
              float *out)
{
    constexpr unsigned length = spectrum_half_band<pairs>::length;
    constexpr unsigned middle = 2 * pairs - 1;
    std::memcpy(stage.pending + stage.held, in, count * sizeof(float));
    size_t have = stage.held + count;
    size_t outputs = have >= length ? (have - length) / 2 + 1 : 0;
    const float *h = stage.coefficient;
    for (size_t j = 0; j < outputs; ++j) {
        const float *w = stage.pending + 2 * j + middle;
        float y = 0.5f * w[0];
        for (unsigned k = 0; k < pairs; ++k)
            y += h[k] * (w[-1 - 2 * static_cast<int>(k)] + w[1 + 2 * k]);
        out[j] = y;
    }
    size_t used = 2 * outputs;
    stage.held = static_cast<unsigned>(have - used);
    std::memmove(stage.pending, stage.pending + used, stage.held * sizeof(float));
    return outputs;
}

} // namespace

void spectrum_decimator_init(spectrum_decimator *d)
{
    design(d->first);
    design(d->second);
    spectrum_decimator_clear(d);
}

void spectrum_decimator_clear(spectrum_decimator *d)
{
    clear(d->first);
    clear(d->second);
}

size_t spectrum_decimator_push(spectrum_decimator *d, const float *in,
                               size_t count, float *out)
{
    constexpr size_t chunk = spectrum_half_band<6>::chunk;
    float half[chunk / 2 + 1];
    size_t written = 0;
    while (count > 0) {
        size_t n = count < chunk ? count : chunk;
        size_t made = filter(d->first, in, n, half);
        written += filter(d->second, half, made, out + written);
        in += n;
        count -= n;
    }
    return written;
}
