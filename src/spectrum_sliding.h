// SPDX-License-Identifier: MIT
// A few bins of a transform of the newest samples, kept up to date as
// samples come: for a reader whose block is many times longer than what
// an update brings (the lowest bands'), each new sample moves every bin on
// by one rotation, where working the bins out anew would go over the
// whole block at every update.
//
// The bins are those of the block without a window (the window is applied
// on the bins, as on a transform's); each bin k comes with its mirror
// n - k, the block being complex (left + i right). Rounding builds up
// with every rotation, so the bins are worked out anew from the block
// once in a while.
#ifndef TARSELALSA_SPECTRUM_SLIDING_H
#define TARSELALSA_SPECTRUM_SLIDING_H

#include "spectrum_bins.h"

#include <kissfft/kiss_fft.h>

#include <stddef.h>

struct spectrum_sliding {
    // The same bins, worked out from a whole block; its cosines and sines
    // are also the rotations that move each bin on by a sample.
    spectrum_bins exact;
    float *ones; // a window that weighs nothing (points values)
    // Laid out as a transform's bins (points entries): for each k from
    // first to last, bin k at k and its mirror at points - k; the rest
    // unused.
    kiss_fft_cpx *bins;
    unsigned long moved; // samples since the bins were last worked out anew
};

// Bins `first` to `last` (at least 1, below points / 2) of blocks of
// `points`; false when there are too many or memory runs out.
bool spectrum_sliding_init(spectrum_sliding *s, unsigned points, unsigned first, unsigned last);
void spectrum_sliding_free(spectrum_sliding *s);

// The bins of the block `x` (points samples), worked out anew.
void spectrum_sliding_start(spectrum_sliding *s, const kiss_fft_cpx *x);

// Moves the block on by `count` samples: `entering[j]` comes in as
// `leaving[j]` (points samples before it) goes out; `block` is the block
// that ends with the last of them, from which the bins are worked out
// anew when enough rotations have added up.
void spectrum_sliding_move(spectrum_sliding *s, const kiss_fft_cpx *entering,
                           const kiss_fft_cpx *leaving, size_t count, const kiss_fft_cpx *block);

// Whether keeping the bins up to date costs fewer instructions a meter
// update than reading `direct_bins` of them directly from a windowed
// block at each update, with `per_update` samples coming each time.
bool spectrum_sliding_cheaper(unsigned points, unsigned direct_bins, double per_update);

#endif
