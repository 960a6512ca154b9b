// SPDX-License-Identifier: MIT
// One halving of the rate for the spectrum's narrower bands: a half-band
// low-pass, one output for every two inputs, each input filtered once, as
// it comes. A sample is a stereo pair held as a complex number (left as
// its real part, right as its imaginary part), so one pass filters both
// channels.
//
// Its length is chosen for what the analysis reads from its output: flat
// within 1e-4 up to `pass` (a fraction of the input rate below a quarter)
// and at least 90 dB down on whatever would fold onto that range, the
// frequencies from half the input rate less `pass` up. The shorter the
// filter, the less it delays: output m stands for input 2m less
// spectrum_decimator_delay() input samples.
#ifndef TARSELALSA_SPECTRUM_DECIMATOR_H
#define TARSELALSA_SPECTRUM_DECIMATOR_H

#include <kissfft/kiss_fft.h>

#include <stddef.h>

inline constexpr unsigned spectrum_decimator_max_pairs = 32;
inline constexpr unsigned spectrum_decimator_chunk = 256; // inputs taken at a time
// Inputs of one phase each buffer holds: the longest history and a few
// chunks' worth behind it.
inline constexpr unsigned spectrum_decimator_capacity =
    2 * spectrum_decimator_max_pairs + 2 * spectrum_decimator_chunk;

struct spectrum_decimator {
    // A half-band filter has every other coefficient zero and the middle
    // one one half; `pairs` is the number of non-zero pairs around the
    // middle, at offsets 1, 3, ..., 2 pairs - 1.
    unsigned pairs;
    float coefficient[spectrum_decimator_max_pairs];
    // The inputs split by the filter's two phases, as floats (real,
    // imaginary): those the pairs reach and those at a middle. Output j
    // (counted from `start`) reads taps j .. j + 2 pairs - 1 and middle j,
    // so that consecutive outputs read consecutive floats. The history
    // stays where it is until the next chunk would not fit behind it.
    float taps[2 * spectrum_decimator_capacity];
    float middles[2 * spectrum_decimator_capacity];
    unsigned start;     // the next output's first tap and its middle
    unsigned taps_held; // taps written, from the buffers' start
    unsigned middles_held;
    bool middle_next; // the next input is a middle
};

// Pairs a filter needs to pass up to `pass` (a fraction of the input rate,
// 0 to below 0.25) as above; at most spectrum_decimator_max_pairs.
unsigned spectrum_decimator_pairs(double pass);
// Input samples between an input and the output that stands for it.
unsigned spectrum_decimator_delay(unsigned pairs);

// Works out the coefficients of a filter of `pairs` pairs and clears the
// history (silence before).
void spectrum_decimator_init(spectrum_decimator *d, unsigned pairs);
// Back to silence, keeping the coefficients.
void spectrum_decimator_clear(spectrum_decimator *d);
// Filters `count` inputs, oldest first; writes one output for every two
// inputs (counted from the clear) to `out`, which has room for count / 2 + 1,
// and returns how many it wrote.
size_t spectrum_decimator_push(spectrum_decimator *d, const kiss_fft_cpx *in, size_t count,
                               kiss_fft_cpx *out);

#endif
