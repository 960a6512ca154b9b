// SPDX-License-Identifier: MIT
// What the strip is told each tick, worked out from the tick's frames and
// the 16 bands of the spectrum analysis, free of alsa-lib and sockets.
//
// The sender does the gain control, so that quiet and loud recordings both
// fill the strip:
//  - Volume (sampleRaw): the tick's RMS against a reference that jumps up
//    to any louder tick and falls back by wled_reference_fall_db a second,
//    never below wled_volume_floor_dbfs; 255 x RMS / reference. Ticks
//    whose RMS lies below wled_gate_dbfs read 0 and leave the reference
//    alone. sampleSmth follows sampleRaw with a time constant of
//    wled_smooth_seconds.
//  - Bands (fftResult): each band's level in dB against the loudest band
//    of the last seconds, kept the same way (floor wled_band_floor_dbfs),
//    over wled_band_range_db: the reference reads 254, wled_band_range_db
//    below it 0.
//  - samplePeak: 1 on a tick whose power is wled_onset_ratio times an
//    envelope of the power before it, which follows the power up at once
//    and falls with a time constant of wled_onset_fall_seconds; at most one
//    a wled_onset_gap_seconds.
//  - FFT_MajorPeak: the loudest band's centre, moved towards the louder of
//    its neighbours by a parabola through the three (in log frequency);
//    FFT_Magnitude: that band's amplitude on the volume's scale, against
//    the band reference.
// All the time constants count frames played, so they do not depend on
// the meter's tick rate.
#ifndef TARSELALSA_WLED_LEVELS_H
#define TARSELALSA_WLED_LEVELS_H

#include "wled_packet.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr double wled_gate_dbfs = -60.0;
inline constexpr double wled_volume_floor_dbfs = -30.0;
inline constexpr double wled_band_floor_dbfs = -30.0;
inline constexpr double wled_band_range_db = 40.0;
inline constexpr double wled_reference_fall_db = 1.0;
inline constexpr double wled_smooth_seconds = 0.1;
inline constexpr double wled_onset_ratio = 2.5;
inline constexpr double wled_onset_gap_seconds = 0.15;
inline constexpr double wled_onset_fall_seconds = 0.2;

// One tick as the sender sees it.
struct wled_tick {
    double sum_of_squares; // of the tick's new mono samples, 1.0 full scale
    size_t frames;         // how many; 0 leaves the volume as it was
    // The analysis's 16 bands, dB-coded: 0 is -80 dBFS or less, 65535 is
    // 0 dBFS (a full-scale sine in the band).
    const uint16_t *bands;
    const double *edges; // the bands' 17 edges in Hz, lowest first
    unsigned long elapsed_frames;
    unsigned rate;
};

struct wled_levels {
    double volume_reference_db;
    double band_reference_db;
    double smooth;
    double envelope;     // of the ticks' power, for onsets
    double last_tick_db; // the level of the last tick with frames
    unsigned long frames_since_onset;
};

// Forgets what was played: the references back at their floors, the
// smoothing and the onset history empty.
void wled_levels_clear(wled_levels &levels);

// The stream stopped: the smoothed volume starts from nothing again, the
// references stay, so a stream that resumes is not suddenly loud.
void wled_levels_rest(wled_levels &levels);

wled_sound wled_levels_next(wled_levels &levels, const wled_tick &tick);

// The sum of squares of the mono mix of `count` frames (the mean of
// channels 0 and 1; `right` null for a mono stream), full scale 1.0: the
// tick's volume.
double wled_mix_sum_of_squares(const int16_t *left, const int16_t *right, size_t count);

#endif
