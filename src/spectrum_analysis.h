// SPDX-License-Identifier: MIT
// The spectrum output's arithmetic, free of alsa-lib: stereo (or mono)
// frames in as they are played, one value per band out. Kept apart from
// the plumbing so it can be fed made-up signals, and usable by any output
// that wants band powers.
//
// Each band reads the signal's power between its edges, as a real-time
// analyser does: the mean of the two channels' powers (a mono stream's one
// channel counts as both), DC left out, scaled so that a steady full-scale
// sine inside the band reads 1. How each band is read (which transform, on
// which rate, over which bins) is spectrum_plan.h's; every frame fed is
// filtered once, when it comes, and each update transforms the newest
// block of every reader.
#ifndef TARSELALSA_SPECTRUM_ANALYSIS_H
#define TARSELALSA_SPECTRUM_ANALYSIS_H

#include "spectrum_bands.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr double spectrum_floor_db = -80.0;

// The values of the `window` key. The analysis reads every band through a
// Hann window sized for that band, whatever the key says; the key is still
// accepted, and an unknown value reported.
enum spectrum_window {
    spectrum_window_rectangular = 0,
    spectrum_window_hann = 1,
    spectrum_window_hamming = 2,
    spectrum_window_blackman = 3,
    spectrum_window_blackman_harris = 4,
};

bool spectrum_window_known(int window);

struct spectrum_settings {
    unsigned bands; // 1.. (more than spectrum_max_bands are that many)
    int max;        // value of a full-scale band; 0.. (clamped to 65535)
    bool log_f;     // logarithmic band edges
    bool log_y;     // dBFS from -80 (0) to 0 (max), else magnitude x max
    int s_factor;   // release time constant in 5 ms steps, 0 = none
    int window;     // enum spectrum_window; accepted, shapes nothing
    // Log bands read beside the others from the same transforms, for an
    // output that wants bands of its own; 0 to spectrum_max_extra_bands.
    unsigned extra_bands;
};

struct spectrum_analysis;

// Allocates everything later analyses of a stream played at `rate` need,
// so that neither feeding nor analysing ever allocates. Starts from
// silence with resting bars. Null when memory runs out; for a rate that
// leaves no band above 20 Hz, an analysis whose bands all read 0.
spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings, unsigned rate);
void spectrum_analysis_destroy(spectrum_analysis *analysis);

// The bands each analysis writes: the settings' count, at most
// spectrum_max_bands; and the rate it was made for.
unsigned spectrum_analysis_bands(const spectrum_analysis *analysis);
unsigned spectrum_analysis_rate(const spectrum_analysis *analysis);
unsigned spectrum_analysis_extra_bands(const spectrum_analysis *analysis);

// Back to silence and resting bars, as just created.
void spectrum_analysis_clear(spectrum_analysis *analysis);
// Resting bars, keeping what was fed: the next analysis rises from nothing.
void spectrum_analysis_rest_bars(spectrum_analysis *analysis);

// Takes `count` newly played frames, oldest first, as signed 16-bit samples
// of channel 0 (`left`) and channel 1 (`right`; null for a mono stream).
// What came before the first frame fed since the last clear counts as
// silence.
void spectrum_analysis_feed(spectrum_analysis *analysis, const int16_t *left,
                            const int16_t *right, size_t count);

// Analyses the newest frames fed and writes one value per band into
// `values`. Bars rise at once and fall by a factor e every s_factor x 5 ms;
// `elapsed_frames` (the frames played since the previous call) sets how far
// they fall now.
void spectrum_analyse(spectrum_analysis *analysis, unsigned long elapsed_frames,
                      uint16_t *values);

// The band powers the last spectrum_analyse read, lowest band first (the
// second layout's after the first's), before the scale and the release:
// 1.0 for a full-scale sine, 0.5 for one in one channel of two, the band's
// share of the mean square times two for noise.
const float *spectrum_analysis_band_powers(const spectrum_analysis *analysis);

// The second layout's bands as spectrum_analyse last read them, lowest
// first: dB-coded over 16 bits (0 for -80 dBFS or less, 65535 for a
// full-scale sine), without release. Writes the settings' extra_bands
// values.
void spectrum_analysis_extra_values(const spectrum_analysis *analysis, uint16_t *values);

#endif
