// SPDX-License-Identifier: MIT
#include "spectrum_sliding.h"

#include <cstdlib>

namespace {

// Worked out anew after this many blocks' worth of rotations: by then the
// rounding of a rotation (a few parts in 10^8 each) amounts to about
// 10^-4 dB, far below anything a band shows.
constexpr unsigned long blocks_between_starts = 16;

} // namespace

bool spectrum_sliding_init(spectrum_sliding *s, unsigned points, unsigned first, unsigned last)
{
    *s = spectrum_sliding{};
    if (first < 1 || last < first || 2 * last >= points ||
        !spectrum_bins_init(&s->exact, points, first, last))
        return false;
    s->ones = static_cast<float *>(std::malloc(points * sizeof(float)));
    s->bins = static_cast<kiss_fft_cpx *>(std::calloc(points, sizeof(kiss_fft_cpx)));
    if (!s->ones || !s->bins)
        return false;
    for (unsigned m = 0; m < points; ++m)
        s->ones[m] = 1.0f;
    return true;
}

void spectrum_sliding_free(spectrum_sliding *s)
{
    std::free(s->ones);
    std::free(s->bins);
    s->ones = nullptr;
    s->bins = nullptr;
}

void spectrum_sliding_start(spectrum_sliding *s, const kiss_fft_cpx *x)
{
    spectrum_bins_read(s->exact, x, s->ones, s->bins);
    s->moved = 0;
}

void spectrum_sliding_move(spectrum_sliding *s, const kiss_fft_cpx *entering,
                           const kiss_fft_cpx *leaving, size_t count, const kiss_fft_cpx *block)
{
    const spectrum_bins &b = s->exact;
    s->moved += count;
    if (s->moved >= blocks_between_starts * b.points) {
        spectrum_sliding_start(s, block);
        return;
    }
    // Bin k of the block one sample on: e^(2 pi i k / n) (Z(k) - leaving +
    // entering); its mirror turns the other way.
    for (unsigned i = 0; i < b.count; ++i) {
        const float c = b.cos[i], sn = b.sin[i];
        kiss_fft_cpx &bin = s->bins[b.first + i], &mirror = s->bins[b.points - b.first - i];
        float br = bin.r, bi = bin.i, mr = mirror.r, mi = mirror.i;
        for (size_t j = 0; j < count; ++j) {
            const float dr = entering[j].r - leaving[j].r, di = entering[j].i - leaving[j].i;
            const float ur = br + dr, ui = bi + di, vr = mr + dr, vi = mi + di;
            br = ur * c - ui * sn;
            bi = ur * sn + ui * c;
            mr = vr * c + vi * sn;
            mi = vi * c - vr * sn;
        }
        bin = kiss_fft_cpx{br, bi};
        mirror = kiss_fft_cpx{mr, mi};
    }
}

bool spectrum_sliding_cheaper(unsigned points, unsigned direct_bins, double per_update)
{
    // Counted on ARMv6: the recursion of a directly read bin takes about 6
    // instructions a sample and bin over the block, the window 3 a sample;
    // a sliding bin (each read bin and the two beside it, for the window)
    // about 12 a sample for it and its mirror, and 8 a sample to take
    // the difference of what comes and goes.
    const double direct = points * (6.0 * direct_bins + 3.0) + 40.0 * direct_bins;
    const double sliding = per_update * (24.0 * (direct_bins + 2) + 8.0);
    return sliding < direct;
}
