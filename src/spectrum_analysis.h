// SPDX-License-Identifier: MIT
// The spectrum output's arithmetic, free of alsa-lib: a block of samples in,
// one bar value per band out. Kept apart from the plumbing so it can be fed
// made-up signals.
#ifndef TARSELALSA_SPECTRUM_ANALYSIS_H
#define TARSELALSA_SPECTRUM_ANALYSIS_H

#include <stddef.h>
#include <stdint.h>

inline constexpr unsigned spectrum_max_bands = 256;
inline constexpr unsigned spectrum_max_fft_size = 8192;
inline constexpr double spectrum_lowest_hz = 20.0;
inline constexpr double spectrum_highest_hz = 20000.0;
inline constexpr double spectrum_floor_db = -80.0;

enum spectrum_window {
    spectrum_window_rectangular = 0,
    spectrum_window_hann = 1,
    spectrum_window_hamming = 2,
    spectrum_window_blackman = 3,
    spectrum_window_blackman_harris = 4,
};

// The block length: 4096 frames up to 48 kHz, 8192 above, so the bins stay
// about 10 Hz apart either way.
unsigned spectrum_fft_size(unsigned rate);

bool spectrum_window_known(int window);

// Fills `w` with the periodic form of the window (the form that analyses a
// stretch of a longer signal) and returns its coherent gain, the mean of its
// points, by which a sine's peak bin is divided to read as its amplitude.
// An unknown window reads as the default, Blackman.
double spectrum_fill_window(int window, float *w, unsigned n);

// The `bands` + 1 band edges in Hz, lowest first, from 20 Hz up to the
// smaller of 20 kHz and half the rate, spaced logarithmically or linearly.
// False when the rate leaves no range above 20 Hz.
bool spectrum_band_edges(unsigned bands, bool log_f, unsigned rate,
                         double *edges);

struct spectrum_settings {
    unsigned bands; // 1..spectrum_max_bands
    int max;        // value of a full-scale band; 0.. (clamped to 65535)
    bool log_f;     // logarithmic band edges
    bool log_y;     // dBFS from -80 (0) to 0 (max), else magnitude x max
    int s_factor;   // release time constant in 5 ms steps, 0 = none
    int window;     // enum spectrum_window
};

struct spectrum_analysis;

// Allocates everything later analyses need, for both block lengths, so
// that spectrum_analyse never allocates. Null when memory runs out.
spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings);
void spectrum_analysis_destroy(spectrum_analysis *analysis);

// A buffer of spectrum_max_fft_size samples that callers may fill and pass
// to spectrum_analyse as its block.
float *spectrum_analysis_input(spectrum_analysis *analysis);

// Analyses `block`, spectrum_fft_size(rate) samples oldest first with 1.0
// as full scale, and writes one value per band into `values`. Bars rise at
// once and fall by a factor e every s_factor x 5 ms; `elapsed_frames` (the
// frames played since the previous call) sets how far they fall now.
void spectrum_analyse(spectrum_analysis *analysis, const float *block,
                      unsigned rate, unsigned long elapsed_frames,
                      uint16_t *values);

#endif
