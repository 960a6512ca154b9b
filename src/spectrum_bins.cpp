// SPDX-License-Identifier: MIT
#include "spectrum_bins.h"

#include "four_floats.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace {

// Bin k = e^(i w) s(n - 1) - s(n - 2) and its mirror e^(-i w) s(n - 1) -
// s(n - 2), from the recursion's last two states (real, imaginary).
inline void write_bins(const spectrum_bins &b, unsigned i, const float *last,
                       const float *before, kiss_fft_cpx *z)
{
    const unsigned k = b.first + i, n = b.points;
    const float co = b.cos[i], si = b.sin[i];
    const float br = last[0], bi = last[1], ar = before[0], ai = before[1];
    z[k] = kiss_fft_cpx{co * br - si * bi - ar, si * br + co * bi - ai};
    z[k == 0 ? 0 : n - k] = kiss_fft_cpx{co * br + si * bi - ar, co * bi - si * br - ai};
}

#ifdef TARSELALSA_FOUR_FLOATS
// Where there are vectors: two bins (their states' real and imaginary
// parts side by side) to a vector, V vectors over the block at once, so
// that each sample is loaded once for all of them.
constexpr unsigned group_bins = 8;

template <unsigned V>
void read_group(const spectrum_bins &b, unsigned g, unsigned bins, const kiss_fft_cpx *x,
                const float *window, kiss_fft_cpx *z)
{
    four_floats c[V], s1[V], s2[V];
    for (unsigned q = 0; q < V; ++q) {
        // A lane past the last bin runs on a coefficient of 0 and is not kept.
        float c0 = b.twice_cos[g + 2 * q], c1 = 2 * q + 1 < bins ? b.twice_cos[g + 2 * q + 1] : 0;
        c[q] = four_floats{c0, c0, c1, c1};
        s1[q] = four_floats{};
        s2[q] = four_floats{};
    }
    // s(m) = x(m) + 2 cos(w) s(m - 1) - s(m - 2), two samples a pass so the
    // states swap roles instead of moving: `s2` ends as s(n - 2) and `s1`
    // as s(n - 1).
    for (unsigned m = 0; m < b.points; m += 2) {
        const four_floats u = four_floats{x[m].r, x[m].i, x[m].r, x[m].i} * window[m];
        const four_floats v =
            four_floats{x[m + 1].r, x[m + 1].i, x[m + 1].r, x[m + 1].i} * window[m + 1];
        for (unsigned q = 0; q < V; ++q)
            s2[q] = u - s2[q] + c[q] * s1[q];
        for (unsigned q = 0; q < V; ++q)
            s1[q] = v - s1[q] + c[q] * s2[q];
    }
    float last[4 * V], before[4 * V];
    for (unsigned q = 0; q < V; ++q)
        for (unsigned j = 0; j < 4; ++j) {
            last[4 * q + j] = s1[q][j];
            before[4 * q + j] = s2[q][j];
        }
    for (unsigned i = 0; i < bins; ++i)
        write_bins(b, g + i, last + 2 * i, before + 2 * i, z);
}

void read_groups(const spectrum_bins &b, unsigned g, const kiss_fft_cpx *x, const float *window,
                 kiss_fft_cpx *z)
{
    for (; g + group_bins <= b.count; g += group_bins)
        read_group<4>(b, g, group_bins, x, window, z);
    const unsigned rest = b.count - g;
    switch ((rest + 1) / 2) {
    case 4:
        read_group<4>(b, g, rest, x, window, z);
        break;
    case 3:
        read_group<3>(b, g, rest, x, window, z);
        break;
    case 2:
        read_group<2>(b, g, rest, x, window, z);
        break;
    case 1:
        read_group<1>(b, g, rest, x, window, z);
        break;
    default:
        break;
    }
}
#else
// Scalar floating point (ARMv6's VFP): W bins at once over the block, their
// states in registers, so that each sample is loaded once for all of them.
constexpr unsigned group_bins = 4;

template <unsigned W>
void read_group(const spectrum_bins &b, unsigned g, const kiss_fft_cpx *x, const float *window,
                kiss_fft_cpx *z)
{
    float c[2 * W], s1[2 * W] = {}, s2[2 * W] = {};
    for (unsigned j = 0; j < 2 * W; ++j)
        c[j] = b.twice_cos[g + j / 2];
    // As above, two samples a pass.
    for (unsigned m = 0; m < b.points; m += 2) {
        const float u[2] = {x[m].r * window[m], x[m].i * window[m]},
                    v[2] = {x[m + 1].r * window[m + 1], x[m + 1].i * window[m + 1]};
        for (unsigned j = 0; j < 2 * W; ++j)
            s2[j] = u[j % 2] - s2[j] + c[j] * s1[j];
        for (unsigned j = 0; j < 2 * W; ++j)
            s1[j] = v[j % 2] - s1[j] + c[j] * s2[j];
    }
    for (unsigned w = 0; w < W; ++w)
        write_bins(b, g + w, s1 + 2 * w, s2 + 2 * w, z);
}

void read_groups(const spectrum_bins &b, unsigned g, const kiss_fft_cpx *x, const float *window,
                 kiss_fft_cpx *z)
{
    for (; g + group_bins <= b.count; g += group_bins)
        read_group<4>(b, g, x, window, z);
    switch (b.count - g) {
    case 3:
        read_group<3>(b, g, x, window, z);
        break;
    case 2:
        read_group<2>(b, g, x, window, z);
        break;
    case 1:
        read_group<1>(b, g, x, window, z);
        break;
    default:
        break;
    }
}
#endif

} // namespace

bool spectrum_bins_init(spectrum_bins *b, unsigned points, unsigned first, unsigned last)
{
    b->points = points;
    b->first = first;
    b->count = last < first ? 0 : last - first + 1;
    if (b->count > spectrum_bins_max)
        return false;
    for (unsigned i = 0; i < b->count; ++i) {
        double w = 2 * std::numbers::pi * (first + i) / points;
        b->cos[i] = static_cast<float>(std::cos(w));
        b->sin[i] = static_cast<float>(std::sin(w));
        b->twice_cos[i] = static_cast<float>(2 * std::cos(w));
    }
    return true;
}

bool spectrum_bins_cheaper(const spectrum_bins &b)
{
    // Counted on ARMv6: kiss_fft takes 13 to 15 instructions per point and
    // halving of its points (radices 2 to 5); the recursion 5 to 6 per
    // sample and bin, and some 40 per bin to start and end.
    const unsigned n = b.points;
    unsigned long direct = b.count * (5ul * n + n / 2 + 40);
    unsigned long transform = 14ul * n * std::bit_width(n - 1);
    return direct < transform;
}

void spectrum_bins_read(const spectrum_bins &b, const kiss_fft_cpx *x, const float *window,
                        kiss_fft_cpx *z)
{
    unsigned g = 0;
    // At bin 0 the recursion would sum the sums and take the difference
    // of its last two: a plain sum keeps a constant's rounding small.
    if (b.first == 0 && b.count > 0) {
        kiss_fft_cpx sum{0, 0};
        for (unsigned m = 0; m < b.points; ++m) {
            sum.r += x[m].r * window[m];
            sum.i += x[m].i * window[m];
        }
        z[0] = sum;
        g = 1;
    }
    read_groups(b, g, x, window, z);
}
