// SPDX-License-Identifier: MIT
// Brings a stream of samples down to a quarter of its rate for the
// spectrum's low bands, in two half-band stages, one sample at a time, so
// each tick's new frames are filtered once and never again.
//
// What comes out is flat within 2e-5 from 0 to a tenth of the input rate,
// and whatever would fold into that range (input frequencies from 0.15 to
// 0.35 and from 0.4 to 0.5 of the rate) is at least 95 dB down: below the
// spectrum's -80 dB floor even for a full-scale tone. Output sample m
// stands for input sample 4m, delayed by spectrum_decimator_delay input
// samples.
#ifndef TARSELALSA_SPECTRUM_DECIMATOR_H
#define TARSELALSA_SPECTRUM_DECIMATOR_H

#include <stddef.h>

inline constexpr unsigned spectrum_decimation = 4;

// A half-band filter has every other coefficient zero and the middle one
// one half; `pairs` is the number of non-zero pairs around the middle, at
// offsets 1, 3, ..., 2 pairs - 1.
template <unsigned pairs>
struct spectrum_half_band {
    static constexpr unsigned length = 4 * pairs - 1;
    static constexpr unsigned chunk = 256; // inputs taken at a time
    float coefficient[pairs];
    // Inputs not yet done with, oldest first: the history the next output
    // reaches back into, then what has just come in.
    float pending[length - 1 + chunk];
    unsigned held;
};

struct spectrum_decimator {
    spectrum_half_band<6> first;   // input rate to half: wide transition
    spectrum_half_band<17> second; // half to quarter: the sharp one
};

// Input samples between an input and the output that stands for it.
inline constexpr unsigned spectrum_decimator_delay =
    (spectrum_half_band<6>::length - 1) / 2 +
    2 * ((spectrum_half_band<17>::length - 1) / 2);

// Works out the coefficients and clears the history (silence before).
void spectrum_decimator_init(spectrum_decimator *d);
// Back to silence, keeping the coefficients.
void spectrum_decimator_clear(spectrum_decimator *d);
// Filters `count` inputs, oldest first; writes one output per four inputs
// to `out` (room for count / 4 + 1) and returns how many it wrote.
size_t spectrum_decimator_push(spectrum_decimator *d, const float *in,
                               size_t count, float *out);

#endif
