// SPDX-License-Identifier: MIT
// Plays a generated signal into an opened PCM at real-time pace: small
// writes with a sleep between them, so alsa-lib's meter thread sees the
// frames arrive as it would from a player on a sound card (a `null` slave
// alone would take everything at once).
#ifndef TARSELALSA_TEST_PACED_PLAYER_H
#define TARSELALSA_TEST_PACED_PLAYER_H

#include "alsa_pcm.h"

#include <cstdint>
#include <functional>

namespace tarselalsa_test {

// Sample value in -1..1 for a frame and channel.
using signal_fn = std::function<double(uint64_t frame, unsigned channel)>;

// A sine of the given peak level in dBFS (0 dBFS peaks at 32767).
double sine(double dbfs, double hz, uint64_t frame, unsigned rate);

// The sample value (S16 scale) that sine(dbfs, ...) peaks at.
int sine_peak(double dbfs);

// Plays `seconds` of `signal` into `pcm` (set up with set_params, S16_LE
// or FLOAT_LE), starting at frame `first_frame`. Returns 0 or the first
// error from alsa-lib's write.
int play(alsa_pcm &pcm, double seconds, const signal_fn &signal, uint64_t first_frame = 0);

// Convenience for the common two-part test signal: `loud_seconds` of the
// signal, then `quiet_seconds` of silence.
int play_then_silence(alsa_pcm &pcm, double loud_seconds, double quiet_seconds,
                      const signal_fn &signal);

} // namespace tarselalsa_test

#endif
