// SPDX-License-Identifier: MIT
#include "loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Frames interleaved per call into libebur128, which takes interleaved
// frames only: a piece of the two rings at a time, in a buffer of our own.
constexpr snd_pcm_uframes_t piece_frames = 256;

} // namespace

struct loudness_meter {
    ebur128_state *ebur;
    unsigned channels;
    // Frames a refresh of the reading stands for, and those taken since.
    snd_pcm_uframes_t refresh_frames;
    snd_pcm_uframes_t since_refresh;
    float reading;
    short interleaved[2 * piece_frames];
};

loudness_meter *loudness_meter_create(unsigned channels, unsigned rate)
{
    if (channels < 1 || channels > 2)
        return nullptr;
    auto *meter = static_cast<loudness_meter *>(calloc(1, sizeof(loudness_meter)));
    if (!meter)
        return nullptr;
    meter->ebur = ebur128_init(channels, rate, EBUR128_MODE_M);
    if (!meter->ebur) {
        free(meter);
        return nullptr;
    }
    if (channels == 1)
        ebur128_set_channel(meter->ebur, 0, EBUR128_DUAL_MONO);
    meter->channels = channels;
    meter->refresh_frames = std::max(rate / 10, 1u);
    return meter;
}

void loudness_meter_destroy(loudness_meter *meter)
{
    if (!meter)
        return;
    ebur128_destroy(&meter->ebur);
    free(meter);
}

namespace {

void add_run(loudness_meter *meter, const int16_t *left, const int16_t *right,
             snd_pcm_uframes_t frames)
{
    if (!right) {
        ebur128_add_frames_short(meter->ebur, left, frames);
        return;
    }
    while (frames > 0) {
        snd_pcm_uframes_t n = std::min(frames, piece_frames);
        for (snd_pcm_uframes_t i = 0; i < n; ++i) {
            meter->interleaved[2 * i] = left[i];
            meter->interleaved[2 * i + 1] = right[i];
        }
        ebur128_add_frames_short(meter->ebur, meter->interleaved, n);
        left += n;
        right += n;
        frames -= n;
    }
}

} // namespace

float loudness_meter_measure(loudness_meter *meter, const int16_t *left, const int16_t *right,
                             const level_measurement::ring_runs &runs)
{
    add_run(meter, left + runs.offset, right ? right + runs.offset : nullptr, runs.size1);
    add_run(meter, left, right, runs.size2);
    meter->since_refresh += runs.size1 + runs.size2;
    if (meter->since_refresh >= meter->refresh_frames) {
        meter->since_refresh %= meter->refresh_frames;
        double lufs = 0.0;
        // Silence reads minus infinity.
        if (ebur128_loudness_momentary(meter->ebur, &lufs) == EBUR128_SUCCESS && lufs > -200.0)
            meter->reading = static_cast<float>(std::pow(10.0, lufs / 20.0));
        else
            meter->reading = 0.0f;
    }
    return meter->reading;
}
