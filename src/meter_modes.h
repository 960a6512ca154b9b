// SPDX-License-Identifier: MIT
// The level output's meters other than the plain sample peak: true peak
// (ITU-R BS.1770-4), the two quasi-peak programme meters of IEC 60268-10
// and the volume indicator of IEC 60268-17, each channel on its own; and
// the mapping of a reading onto the record's linear or dB scale. The
// loudness meter, which needs memory of its own, is loudness_meter.h.
//
// Everything here is plain arithmetic on a state of fixed size: nothing
// allocates, blocks or fails, so it may run in alsa-lib's meter thread.
#ifndef TARSELALSA_METER_MODES_H
#define TARSELALSA_METER_MODES_H

#include "level_measurement.h"

#include <stdint.h>

namespace meter_modes {

enum class meter_mode { peak,
                        true_peak,
                        ppm2,
                        ppm1,
                        vu,
                        loudness };

// The names the `meter_mode` key takes, in the order the messages list them.
inline constexpr const char *mode_names[] = {"peak", "true_peak", "ppm2", "ppm1", "vu",
                                             "loudness"};
// The same, quoted and comma separated, for the refusal of an unknown one.
inline constexpr const char allowed_modes_text[] =
    "\"peak\", \"true_peak\", \"ppm2\", \"ppm1\", \"vu\", \"loudness\"";

// What the configuration chose: the meter, and the scale its readings
// are handed on in (`meter_db_range`; 0: linear).
struct meter_settings {
    meter_mode mode = meter_mode::peak;
    int db_range = 0;
};

// False when `name` is no mode.
bool mode_from_name(const char *name, meter_mode *mode);

// Taps of each phase of the true-peak interpolator: as many as the
// standard's own filter has per phase.
inline constexpr int interpolator_taps = 12;

struct channel_meter {
    // peak, true_peak: the held level on the sample scale (32768 = full
    // scale; a true peak may lie above it).
    int held;
    // ppm2: the fast and the slow quasi-peak integrators; ppm1 uses the
    // first alone; vu: the needle's position and speed.
    float first;
    float second;
    // true_peak: the newest samples but one window's worth, oldest first.
    float tail[interpolator_taps - 1];
    // Samples in `tail` since the frames last ran on without a gap: until
    // it is full, a jump between unrelated frames would read as a peak
    // between them.
    int primed;
};

// The coefficients that depend on the rate.
struct coefficients {
    unsigned rate;    // 0: not built yet
    int oversampling; // true_peak: 1, 2 or 4
    // true_peak, phases 1..3 of 4 (or phase 2 of 2), folded around the
    // centre: see true_peak_of.
    float middle[interpolator_taps / 2];
    float sum[interpolator_taps / 2];
    float difference[interpolator_taps / 2];
    // ppm: per-sample attack of the integrators and the release factor.
    float attack_first;
    float attack_second;
    float release;
    // vu: the needle's stiffness and damping per sample.
    float stiffness;
    float damping;
};

struct mode_meter {
    meter_mode mode;
    coefficients c;
    channel_meter channels[2];
};

// Makes the coefficients for `rate` (all modes cheap to make) and clears
// what was measured. Nothing to do for "peak" and "loudness".
void build(mode_meter &m, unsigned rate);

// Forgets what was measured (the coefficients stay).
void clear(mode_meter &m);

// One tick of one channel (0 or 1): the frames of `runs` in `ring`, after
// `elapsed` frames played since the last tick (more than measured when
// frames were skipped), at the rate the meter was built for; `continuous`
// when they follow the last tick's frames without a gap. Returns the
// reading, linear, 1 at full scale: the highest the meter showed during
// the tick's frames. "loudness" reads nothing here (see loudness_meter.h).
float measure(mode_meter &m, unsigned channel, const int16_t *ring,
              const level_measurement::ring_runs &runs, snd_pcm_uframes_t elapsed,
              bool continuous, unsigned decay_ms);

// A linear reading as the level the outputs take (0..32768): linear with
// `db_range` 0, otherwise on a dB scale from -db_range dB (0) to 0 dB
// (32768), clamped at both ends.
int reading_to_level(float reading, int db_range);

} // namespace meter_modes

#endif
