// SPDX-License-Identifier: MIT
// The spectrum's mono input: frames from the meter's signed 16-bit rings,
// one ring per channel, as the mean of the first two channels with 1.0 as
// full scale.
#ifndef TARSELALSA_SPECTRUM_MIX_H
#define TARSELALSA_SPECTRUM_MIX_H

#include <stddef.h>
#include <stdint.h>

// out[i] = (left[i] + right[i]) / 65536, or left[i] / 32768 when `right`
// is null (a mono stream), for i in [0, count).
void spectrum_mix(const int16_t *left, const int16_t *right, size_t count, float *out);

#endif
