// SPDX-License-Identifier: MIT
#include "spectrum_block.h"

#include "spectrum_mix.h"

#include <algorithm>

void spectrum_gather(const int16_t *left, const int16_t *right,
                     snd_pcm_uframes_t ring_frames, snd_pcm_uframes_t now,
                     unsigned n, float *block)
{
    // Right after the position wraps at the meter's boundary this takes
    // real frames for unplayed ones and shows a short stretch of silence;
    // the boundary lies hours of playing apart.
    snd_pcm_uframes_t take = std::min<snd_pcm_uframes_t>({n, ring_frames, now});
    unsigned silent = n - static_cast<unsigned>(take);
    std::fill_n(block, silent, 0.0f);
    if (take == 0)
        return;
    float *out = block + silent;
    snd_pcm_uframes_t start = (now - take) % ring_frames;
    snd_pcm_uframes_t first = std::min(take, ring_frames - start);
    spectrum_mix(left + start, right ? right + start : nullptr, first, out);
    spectrum_mix(left, right, take - first, out + first);
}
