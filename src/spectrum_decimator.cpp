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
    std::memset(stage.history, 0, sizeof stage.history);
    stage.position = 0;
    stage.odd = false;
}

// Takes one input; true with *out set when it completes a pair.
template <unsigned pairs>
bool step(spectrum_half_band<pairs> &stage, float x, float *out)
{
    constexpr unsigned length = spectrum_half_band<pairs>::length;
    constexpr unsigned middle = 2 * pairs - 1;
    stage.history[stage.position] = x;
    stage.history[stage.position + length] = x;
    stage.position = stage.position + 1 == length ? 0 : stage.position + 1;
    stage.odd = !stage.odd;
    if (stage.odd)
        return false;
    const float *w = stage.history + stage.position;
    float y = 0.5f * w[middle];
    for (unsigned k = 0; k < pairs; ++k)
        y += stage.coefficient[k] * (w[middle - 1 - 2 * k] + w[middle + 1 + 2 * k]);
    *out = y;
    return true;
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
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        float half, quarter;
        if (step(d->first, in[i], &half) && step(d->second, half, &quarter))
            out[written++] = quarter;
    }
    return written;
}
