// SPDX-License-Identifier: MIT
// Plays a generated signal into an opened PCM at real-time pace: small
// writes with a sleep between them, so alsa-lib's meter thread sees the
// frames arrive as it would from a player on a sound card (a `null` slave
// alone would take everything at once).
//
// Into a meter PCM it also waits for the meter thread: however slowly that
// thread runs (under valgrind, a sanitizer, an emulator or on a loaded
// machine), no tick covers more than `meter_lead` frames, so what a test
// finds in the pipes follows from what it played, not from the machine's
// speed.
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

// What holds the player back besides the PCM itself.
enum class pace {
    // The wall clock alone, as on a sound card: for a program that measures
    // the meter thread as a real player drives it.
    wall_clock,
    // The wall clock, and into a meter PCM also the meter thread: the
    // player writes no further than `meter_lead` frames past the position
    // the meter's latest tick took.
    wall_clock_and_meter,
};

// The most frames the player runs ahead of the meter's latest tick at
// `rate`: thirty milliseconds, one and a half of the meter's ticks at its
// 50 a second, so a tick a little late still finds a paced sink playing,
// and a tick never covers more than the 40 ms buffer the tests play with
// (alsa-lib's "s16" helper converts no more than one buffer per tick).
// At least two writes of `chunk` frames, so the player can always write.
uint64_t meter_lead(unsigned rate, uint64_t chunk);

// Plays `seconds` of `signal` into `pcm` (set up with set_params, S16_LE
// or FLOAT_LE), starting at frame `first_frame`. Returns 0, the first
// error from alsa-lib's write, or -ETIMEDOUT when the meter thread of a
// running stream took no new position for half a minute.
int play(alsa_pcm &pcm, double seconds, const signal_fn &signal, uint64_t first_frame = 0,
         pace how = pace::wall_clock_and_meter);

// The common two-part test signal as one stream: `loud_seconds` of the
// signal, then `quiet_seconds` of silence.
int play_then_silence(alsa_pcm &pcm, double loud_seconds, double quiet_seconds,
                      const signal_fn &signal);

// Plays `signal` on from `*frame` (advanced by what was played) in short
// stretches until `done()` holds, asked before each stretch: for a
// condition that comes after some wall-clock time or some meter ticks
// rather than after a known number of frames. Returns 0 once done, an
// error of play(), or -ETIMEDOUT after `at_most_seconds` of frames.
int play_until(alsa_pcm &pcm, const std::function<bool()> &done, const signal_fn &signal,
               uint64_t *frame, pace how = pace::wall_clock_and_meter,
               double at_most_seconds = 30.0);

} // namespace tarselalsa_test

#endif
