// SPDX-License-Identifier: MIT
#include "spectrum_decimator.h"

#include "four_floats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// For each length (pairs 1 to spectrum_decimator_max_pairs): the Kaiser
// window's shape (beta) that lets it pass the widest range, and that range
// (a fraction of the input rate): flat within 1e-4 up to it and 93 dB
// down from half the rate less it, 3 dB more than promised, for float
// coefficients. Found by trying every beta from 0 to 16 in steps of 0.05,
// the widest range of each by bisection; a fixed beta (Kaiser's for the
// attenuation) makes the shortest filters much longer than they need be
// (5 pairs where 2 do, at the first halving of 48 kHz), and late by more.
struct design {
    double widest_pass;
    double beta;
};
constexpr design designs[spectrum_decimator_max_pairs] = {
    {0.00151, 0.00},  // 1
    {0.01328, 2.50},  // 2
    {0.02569, 6.30},  // 3
    {0.04056, 7.50},  // 4
    {0.06724, 10.40}, // 5
    {0.11355, 9.45},  // 6
    {0.13217, 9.70},  // 7
    {0.14797, 9.60},  // 8
    {0.16030, 9.65},  // 9
    {0.16947, 9.60},  // 10
    {0.17832, 9.50},  // 11
    {0.18386, 9.55},  // 12
    {0.19029, 9.40},  // 13
    {0.19397, 9.50},  // 14
    {0.19874, 9.35},  // 15
    {0.20147, 9.45},  // 16
    {0.20514, 9.30},  // 17
    {0.20724, 9.40},  // 18
    {0.20998, 9.30},  // 19
    {0.21183, 9.35},  // 20
    {0.21370, 9.35},  // 21
    {0.21539, 9.35},  // 22
    {0.21692, 9.35},  // 23
    {0.21849, 9.30},  // 24
    {0.21962, 9.35},  // 25
    {0.22097, 9.30},  // 26
    {0.22191, 9.35},  // 27
    {0.22308, 9.30},  // 28
    {0.22388, 9.35},  // 29
    {0.22491, 9.30},  // 30
    {0.22559, 9.35},  // 31
    {0.22639, 9.35},  // 32
};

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
    unsigned pairs = 1;
    while (pairs < spectrum_decimator_max_pairs && designs[pairs - 1].widest_pass < pass)
        ++pairs;
    return pairs;
}

unsigned spectrum_decimator_delay(unsigned pairs) { return (length(pairs) - 1) / 2; }

// Kaiser-windowed ideal half-band low-pass, its DC gain made exactly one.
void spectrum_decimator_init(spectrum_decimator *d, unsigned pairs)
{
    pairs = std::clamp(pairs, 1u, spectrum_decimator_max_pairs);
    const double beta = designs[pairs - 1].beta;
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
    // Silence before: the first output's window reaches back that far
    // (2 pairs - 1 taps, and the middle just before the first input).
    d->start = 0;
    d->taps_held = 2 * d->pairs - 1;
    d->middles_held = d->pairs;
    std::memset(d->taps, 0, 2 * d->taps_held * sizeof(float));
    std::memset(d->middles, 0, 2 * d->middles_held * sizeof(float));
    d->middle_next = false;
}

namespace {

// Output j of the window that starts at `taps` and `middles`.
inline kiss_fft_cpx output(const float *h, unsigned pairs, const float *taps, const float *middles,
                           size_t j)
{
    const float *m = middles + 2 * j;
    float re = 0.5f * m[0], im = 0.5f * m[1];
#pragma GCC unroll 16
    for (unsigned k = 0; k < pairs; ++k) {
        const float *a = taps + 2 * (j + pairs - 1 - k);
        const float *b = taps + 2 * (j + pairs + k);
        re += h[k] * (a[0] + b[0]);
        im += h[k] * (a[1] + b[1]);
    }
    return kiss_fft_cpx{re, im};
}

#ifdef TARSELALSA_FOUR_FLOATS
// Where there are vectors: two outputs (four floats) share each instruction.
template <unsigned pairs>
void filter_of(const float *h, const float *taps, const float *middles, size_t count,
               kiss_fft_cpx *out)
{
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const float *t = taps + 2 * j, *m = middles + 2 * j;
        four_floats low = 0.5f * load_four(m), high = 0.5f * load_four(m + 4);
#pragma GCC unroll 16
        for (unsigned k = 0; k < pairs; ++k) {
            const float *a = t + 2 * (pairs - 1 - k), *b = t + 2 * (pairs + k);
            low += h[k] * (load_four(a) + load_four(b));
            high += h[k] * (load_four(a + 4) + load_four(b + 4));
        }
        std::memcpy(out + j, &low, sizeof low);
        std::memcpy(out + j + 2, &high, sizeof high);
    }
    for (; j < count; ++j)
        out[j] = output(h, pairs, taps, middles, j);
}
#else
// Scalar floating point (ARMv6's VFP): eight outputs of one channel at a
// time, unrolled with the pairs known when compiled, so that the taps
// neighbouring outputs share are loaded once and stay in registers.
template <unsigned pairs>
void filter_of(const float *h, const float *taps, const float *middles, size_t count,
               kiss_fft_cpx *out)
{
    constexpr unsigned block = 8;
    size_t j = 0;
    for (; j + block <= count; j += block)
        for (unsigned c = 0; c < 2; ++c) {
            const float *t = taps + 2 * j + c, *m = middles + 2 * j + c;
            float sum[block];
#pragma GCC unroll 8
            for (unsigned q = 0; q < block; ++q)
                sum[q] = 0.5f * m[2 * q];
#pragma GCC unroll 16
            for (unsigned k = 0; k < pairs; ++k)
#pragma GCC unroll 8
                for (unsigned q = 0; q < block; ++q)
                    sum[q] += h[k] * (t[2 * (q + pairs - 1 - k)] + t[2 * (q + pairs + k)]);
            float *y = &out[j].r + c;
#pragma GCC unroll 8
            for (unsigned q = 0; q < block; ++q)
                y[2 * q] = sum[q];
        }
    for (; j < count; ++j)
        out[j] = output(h, pairs, taps, middles, j);
}
#endif

// The lengths the analysis's plans use, and any other.
void filter(const float *h, unsigned pairs, const float *taps, const float *middles, size_t count,
            kiss_fft_cpx *out)
{
    switch (pairs) {
    case 2:
        return filter_of<2>(h, taps, middles, count, out);
    case 3:
        return filter_of<3>(h, taps, middles, count, out);
    case 4:
        return filter_of<4>(h, taps, middles, count, out);
    case 5:
        return filter_of<5>(h, taps, middles, count, out);
    case 6:
        return filter_of<6>(h, taps, middles, count, out);
    case 7:
        return filter_of<7>(h, taps, middles, count, out);
    default:
        for (size_t j = 0; j < count; ++j)
            out[j] = output(h, pairs, taps, middles, j);
    }
}

} // namespace

size_t spectrum_decimator_push(spectrum_decimator *d, const kiss_fft_cpx *in, size_t count,
                               kiss_fft_cpx *out)
{
    const unsigned window = 2 * d->pairs; // taps each output reads
    size_t written = 0;
    while (count > 0) {
        size_t n = std::min<size_t>(count, spectrum_decimator_chunk);
        if (d->taps_held + n / 2 + 1 > spectrum_decimator_capacity) {
            // Both buffers from the next output's window on, to their start.
            auto move_down = [start = d->start](float *buffer, unsigned &held) {
                std::memmove(buffer, buffer + 2 * start, 2 * (held - start) * sizeof(float));
                held -= start;
            };
            move_down(d->taps, d->taps_held);
            move_down(d->middles, d->middles_held);
            d->start = 0;
        }
        // Split by phase: inputs alternate between taps and middles.
        size_t i = 0;
        if (d->middle_next) {
            d->middles[2 * d->middles_held] = in[0].r;
            d->middles[2 * d->middles_held + 1] = in[0].i;
            ++d->middles_held;
            i = 1;
        }
        float *t = d->taps + 2 * d->taps_held, *m = d->middles + 2 * d->middles_held;
        size_t pairs_in = (n - i) / 2;
        const kiss_fft_cpx *x = in + i;
        for (size_t p = 0; p < pairs_in; ++p) {
            std::memcpy(t + 2 * p, x + 2 * p, sizeof *x);
            std::memcpy(m + 2 * p, x + 2 * p + 1, sizeof *x);
        }
        d->taps_held += static_cast<unsigned>(pairs_in);
        d->middles_held += static_cast<unsigned>(pairs_in);
        i += 2 * pairs_in;
        d->middle_next = i < n; // one input left over: a tap, and a middle next
        if (i < n) {
            d->taps[2 * d->taps_held] = in[i].r;
            d->taps[2 * d->taps_held + 1] = in[i].i;
            ++d->taps_held;
        }
        // An output for every window of taps complete.
        size_t outputs = d->taps_held >= d->start + window ? d->taps_held - d->start - window + 1 : 0;
        filter(d->coefficient, d->pairs, d->taps + 2 * d->start, d->middles + 2 * d->start, outputs,
               out + written);
        d->start += static_cast<unsigned>(outputs);
        written += outputs;
        in += n;
        count -= n;
    }
    return written;
}
