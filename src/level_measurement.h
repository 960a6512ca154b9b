// SPDX-License-Identifier: MIT
// The arithmetic of one level update, free of alsa-lib: where the new frames
// sit in the meter's ring, their peak, and the decay against a stored level.
// Everything here runs in alsa-lib's meter thread inside the playing
// program, so it allocates nothing and reads each sample once.
#ifndef TARSELALSA_LEVEL_MEASUREMENT_H
#define TARSELALSA_LEVEL_MEASUREMENT_H

#include <alsa/asoundlib.h>
#include <stdint.h>

namespace level_measurement {

// Full scale of a level and the most one update may take off a stored level.
inline constexpr int full_decay = 32768;

// The new frames of one update as at most two runs of ring indices: `size1`
// frames from `offset` up to the ring's end, then `size2` from index 0.
struct ring_runs {
    snd_pcm_uframes_t offset;
    snd_pcm_uframes_t size1;
    snd_pcm_uframes_t size2;
};

// Frames played from position `old` to `now`, where positions wrap to 0 at
// `boundary`. Inline: the spectrum output counts its frames the same way.
inline snd_pcm_uframes_t frames_since(snd_pcm_uframes_t old, snd_pcm_uframes_t now,
                                      snd_pcm_uframes_t boundary)
{
    // Unsigned on purpose: on 64-bit hosts the boundary lies close to the
    // signed range's end, where a signed difference plus boundary overflows.
    if (now >= old)
        return now - old;
    return boundary - old + now;
}

// The frames one meter tick lets the scope measure. alsa-lib's "s16" helper
// converts, from its previous position on, at most one stream buffer's
// worth per tick (what lies beyond is never converted), and the meter's
// ring keeps a frame as it was played only until the player writes the
// frame one ring length later, which may be as soon as one buffer after
// the play position: only the newest (ring size - buffer size) frames
// before `now` are sure to be what was heard. A position that moved
// backwards (a reset the meter does not announce) measures nothing.
struct tick_span {
    snd_pcm_uframes_t elapsed; // frames played since `old`; 0 when moved back
    snd_pcm_uframes_t first;   // position of the first frame to measure
    snd_pcm_uframes_t frames;  // how many to measure from there
    bool moved_back;
};

tick_span measurable_span(snd_pcm_uframes_t old, snd_pcm_uframes_t now,
                          snd_pcm_uframes_t boundary, snd_pcm_uframes_t buffer_size,
                          snd_pcm_uframes_t ring_size);

// Locates `frames` new frames that start at position `old`. The runs never
// cover a ring slot twice, however many frames passed; a ring of size 0
// yields empty runs.
ring_runs locate_runs(snd_pcm_uframes_t old, snd_pcm_uframes_t frames,
                      snd_pcm_uframes_t ring_size);

// How far a stored level may fall over `frames` frames at `rate`: the
// playing time in whole milliseconds times 32768 / `decay_ms`, at most
// `full_decay`. `decay_ms` 0 means no decay time at all, so the whole budget.
int decay_budget(snd_pcm_uframes_t frames, unsigned int rate, unsigned int decay_ms);

// Largest absolute sample over the runs of one channel's ring (0..32768).
int run_peak(const int16_t *ring, const ring_runs &runs);

// The level handed on for a channel whose new peak is `peak` and whose
// stored level is `stored`: the peak, unless the stored level is higher, in
// which case it falls by `max_decay` / (32767 / `stored`), at least 1 while
// `max_decay` is above 0, but not below the peak.
int decayed_level(int peak, int stored, int max_decay);

} // namespace level_measurement

#endif
