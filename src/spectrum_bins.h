// SPDX-License-Identifier: MIT
// A few bins of a short transform, worked out directly: for a reader that
// reads a handful of its bins, a recursion per bin over the block costs
// less than the whole transform, whose other bins nobody reads. The bins
// are those kiss_fft's forward transform gives, to float rounding.
//
// The block is complex (left + i right); one recursion, on a real
// coefficient, serves bin k and its mirror n - k, as cos(2 pi k / n) is
// the same for both, and only the last step (a rotation either way)
// tells them apart.
#ifndef TARSELALSA_SPECTRUM_BINS_H
#define TARSELALSA_SPECTRUM_BINS_H

#include <kissfft/kiss_fft.h>

inline constexpr unsigned spectrum_bins_max = 32;

struct spectrum_bins {
    unsigned points; // of the transform, even
    unsigned first;  // bins first .. first + count - 1, at most points / 2
    unsigned count;  // 0 .. spectrum_bins_max
    float twice_cos[spectrum_bins_max];
    float cos[spectrum_bins_max], sin[spectrum_bins_max];
};

// Bins `first` to `last` (last < first for none; both at most points / 2)
// of a transform of `points`; false if there are more than
// spectrum_bins_max of them.
bool spectrum_bins_init(spectrum_bins *b, unsigned points, unsigned first, unsigned last);

// Whether reading the bins directly takes fewer instructions than a
// kiss_fft of their points, as counted on ARMv6; with vectors (x86-64)
// the recursion costs less still, so what pays there pays here too.
bool spectrum_bins_cheaper(const spectrum_bins &b);

// Writes bins k and points - k of the block `x` (points samples) into
// z[k] and z[points - k], for every k the bins hold; the rest of `z`
// (points entries) is left as it was. The bins are those of the block
// weighted by `window` (points values): each sample is weighted as the
// recursion takes it, with no windowed copy of the block.
void spectrum_bins_read(const spectrum_bins &b, const kiss_fft_cpx *x, const float *window,
                        kiss_fft_cpx *z);

#endif
