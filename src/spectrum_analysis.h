// SPDX-License-Identifier: MIT
// The spectrum output's arithmetic, free of alsa-lib: mono samples in as
// they are played, one bar value per band out. Kept apart from the plumbing
// so it can be fed made-up signals.
//
// The bands are read from two short transforms instead of one long one.
// Bands up to a tenth of the rate (spectrum_split_hz) come from the newest
// span of spectrum_span_frames, brought down to a quarter of the rate: bins
// as close as a transform of the whole span would give, where bands are
// narrow. Bands above come from the newest quarter of that span at the full
// rate: bins four times wider (or eight, where every band there is wide
// enough), where bands are hundreds of Hz wide.
#ifndef TARSELALSA_SPECTRUM_ANALYSIS_H
#define TARSELALSA_SPECTRUM_ANALYSIS_H

#include "spectrum_bands.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr unsigned spectrum_max_span_frames = 8192;
inline constexpr double spectrum_floor_db = -80.0;

enum spectrum_window {
    spectrum_window_rectangular = 0,
    spectrum_window_hann = 1,
    spectrum_window_hamming = 2,
    spectrum_window_blackman = 3,
    spectrum_window_blackman_harris = 4,
};

// The span the low bands see: 4096 frames up to 48 kHz, 8192 above, so
// their bins stay about 10 Hz apart either way.
unsigned spectrum_span_frames(unsigned rate);
// Points of the quarter-rate transform: a quarter of the span.
unsigned spectrum_transform_size(unsigned rate);
// Points of the full-rate transform for a band layout: an eighth of the
// span when each band above the split is at least four of its bins wide,
// else a quarter.
unsigned spectrum_high_transform_size(unsigned bands, bool log_f, unsigned rate);
// Bands whose upper edge lies at or below this read the quarter-rate
// transform (bins rate / span apart), all others the full-rate one (bins
// 4 x rate / span apart).
double spectrum_split_hz(unsigned rate);

bool spectrum_window_known(int window);

// Fills `w` with the periodic form of the window (the form that analyses a
// stretch of a longer signal) and returns its coherent gain, the mean of its
// points, by which a sine's peak bin is divided to read as its amplitude.
// An unknown window reads as the default, Blackman.
double spectrum_fill_window(int window, float *w, unsigned n);

struct spectrum_settings {
    unsigned bands; // 1.. (more than spectrum_max_bands are that many)
    int max;        // value of a full-scale band; 0.. (clamped to 65535)
    bool log_f;     // logarithmic band edges
    bool log_y;     // dBFS from -80 (0) to 0 (max), else magnitude x max
    int s_factor;   // release time constant in 5 ms steps, 0 = none
    int window;     // enum spectrum_window
};

struct spectrum_analysis;

// Allocates everything later analyses need, for every rate, so that
// neither feeding nor analysing ever allocates. Starts from silence with
// resting bars. Null when memory runs out.
spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings);
void spectrum_analysis_destroy(spectrum_analysis *analysis);

// The bands each analysis writes: the settings' count, at most
// spectrum_max_bands.
unsigned spectrum_analysis_bands(const spectrum_analysis *analysis);

// Back to silence and resting bars, as just created.
void spectrum_analysis_clear(spectrum_analysis *analysis);
// Resting bars, keeping what was fed: the next analysis rises from nothing.
void spectrum_analysis_rest_bars(spectrum_analysis *analysis);

// Takes `count` newly played samples, oldest first, 1.0 as full scale. Each
// sample is filtered once, when it is fed; what came before the first one
// fed since the last clear counts as silence.
void spectrum_analysis_feed(spectrum_analysis *analysis, const float *samples,
                            size_t count);

// Analyses the newest samples fed, played at `rate`, and writes one value
// per band into `values`. Bars rise at once and fall by a factor e every
// s_factor x 5 ms; `elapsed_frames` (the frames played since the previous
// call) sets how far they fall now.
void spectrum_analyse(spectrum_analysis *analysis, unsigned rate,
                      unsigned long elapsed_frames, uint16_t *values);

// The two blocks the last spectrum_analyse transformed, oldest sample
// first, before the window: the quarter-rate one (low,
// spectrum_transform_size samples) and the full-rate one (high,
// spectrum_high_transform_size samples); null when no band reads it. For checking the
// analysis against a transform of its own.
const float *spectrum_analysis_low_block(const spectrum_analysis *analysis);
const float *spectrum_analysis_high_block(const spectrum_analysis *analysis);

#endif
