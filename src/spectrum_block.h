// SPDX-License-Identifier: MIT
// Gathers the block the spectrum output analyses from the meter's rings of
// signed 16-bit samples, one ring per channel.
#ifndef TARSELALSA_SPECTRUM_BLOCK_H
#define TARSELALSA_SPECTRUM_BLOCK_H

#include <alsa/asoundlib.h>
#include <stdint.h>

// Fills block[0..n) with the n frames that end at position `now` (the
// frame at position p sits at ring index p modulo `ring_frames`), oldest
// first, as the mean of `left` and `right` (`right` null: `left` alone)
// with 1.0 as full scale. Frames that were never played (positions below
// 0) and frames the ring no longer holds count as silence.
void spectrum_gather(const int16_t *left, const int16_t *right,
                     snd_pcm_uframes_t ring_frames, snd_pcm_uframes_t now,
                     unsigned n, float *block);

#endif
