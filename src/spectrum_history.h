// SPDX-License-Identifier: MIT
// The spectrum output's own record of what was played: the newest samples,
// mixed to mono, fed each update with only the frames measured since the
// last one, and emptied whenever the stream's positions restart. A block
// read from it never holds anything that was not played since then; what
// it has not seen yet reads as silence.
#ifndef TARSELALSA_SPECTRUM_HISTORY_H
#define TARSELALSA_SPECTRUM_HISTORY_H

#include "spectrum_analysis.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr unsigned spectrum_history_capacity = spectrum_max_fft_size;

// Zero-filled memory is an empty history.
struct spectrum_history {
    float samples[spectrum_history_capacity];
    unsigned next;   // where the next sample goes
    unsigned filled; // samples appended since the last clear, at most the capacity
};

void spectrum_history_clear(spectrum_history &history);

// Appends `count` frames, each the mean of left[i] and right[i] (`right`
// null: left[i] alone), with 1.0 as full scale.
void spectrum_history_append(spectrum_history &history, const int16_t *left,
                             const int16_t *right, size_t count);

// The newest `n` (at most the capacity) samples, oldest first, into
// out[0..n): silence first where fewer have been appended.
void spectrum_history_newest(const spectrum_history &history, unsigned n, float *out);

#endif
