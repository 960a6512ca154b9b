// SPDX-License-Identifier: MIT
#include "spectrum_mix.h"

// Scales signed 16-bit frames to floats from -1.0 to just under 1.0, halving a stereo sum so that
// -32768 in both channels gives -1.0.
void spectrum_mix(const int16_t *left, const int16_t *right, size_t count, float *out)
{
    constexpr float full_scale = 32768.0f;
    if (!right) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(left[i]) / full_scale;
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = (static_cast<float>(left[i]) + static_cast<float>(right[i])) / (2.0f * full_scale);
}
