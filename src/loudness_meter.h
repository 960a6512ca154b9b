// SPDX-License-Identifier: MIT
// The "loudness" meter: EBU R128 momentary loudness (400 ms, K-weighted,
// ITU-R BS.1770-4) of channels 0 and 1 together, through libebur128.
//
// Unlike the other meters it allocates: libebur128 keeps the last 400 ms
// of filtered frames. So the scope builds it in the meter thread at the
// moment levels are first wanted (or the rate changes), never at open and
// never per tick; measuring allocates nothing.
#ifndef TARSELALSA_LOUDNESS_METER_H
#define TARSELALSA_LOUDNESS_METER_H

#include "level_measurement.h"

#include <stdint.h>

struct loudness_meter;

// A meter for `channels` (1 or 2) at `rate`, reading nothing yet; null
// when libebur128 could not be set up (no memory, or a rate it refuses).
// A single channel is weighted as the same signal on both loudspeakers
// (BS.1770's dual mono), so a mono stream reads as its stereo copy does.
loudness_meter *loudness_meter_create(unsigned channels, unsigned rate);

// Frees `meter` (null is fine).
void loudness_meter_destroy(loudness_meter *meter);

// One tick: takes the frames of `runs` in the rings of channel 0 and 1
// (`right` null for a single channel) and returns the momentary loudness
// as a linear reading, 10^(L/20): 1 at 0 LUFS, 0 for silence. The reading
// is worked out afresh at the end of each 100 ms of frames, the refresh
// rate EBU Tech 3341 asks of a meter at the least, and held in between.
float loudness_meter_measure(loudness_meter *meter, const int16_t *left, const int16_t *right,
                             const level_measurement::ring_runs &runs);

#endif
