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

// The 400 ms window as four blocks of 100 ms. libebur128's momentary
// loudness sums the whole window at every call (on ARMv6, with a tick's
// filtering, twice what a tick may cost); the mean of the four blocks'
// energies is the same sum, with only the newest block summed at each
// refresh.
constexpr int window_blocks = 4;
constexpr unsigned long block_ms = 100;
// BS.1770's loudness of a mean square of 1 in one channel of weight 1.
constexpr double loudness_offset = -0.691;

} // namespace

struct loudness_meter {
    ebur128_state *ebur;
    unsigned channels;
    // Frames in a block (as libebur128 counts 100 ms), and those taken
    // into the block under way.
    snd_pcm_uframes_t block_frames;
    snd_pcm_uframes_t in_block;
    // The energy of the last four blocks, the oldest at `oldest`: 0 until
    // they were played, as for silence.
    double energy[window_blocks];
    int oldest;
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
    meter->block_frames = std::max<snd_pcm_uframes_t>(rate * block_ms / 1000, 1);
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

// The block just completed goes into the window in place of the oldest,
// and the reading follows the window.
void end_block(loudness_meter *meter)
{
    double lufs = 0.0;
    double energy = 0.0;
    // Silence reads minus infinity.
    if (ebur128_loudness_window(meter->ebur, block_ms, &lufs) == EBUR128_SUCCESS &&
        lufs > -200.0)
        energy = std::pow(10.0, (lufs - loudness_offset) / 10.0);
    meter->energy[meter->oldest] = energy;
    meter->oldest = (meter->oldest + 1) % window_blocks;
    double mean = 0.0;
    for (double e : meter->energy)
        mean += e / window_blocks;
    // 10^(L/20) with L = offset + 10 log10(mean).
    meter->reading =
        mean > 0.0 ? static_cast<float>(std::sqrt(mean * std::pow(10.0, loudness_offset / 10.0)))
                   : 0.0f;
}

// Feeds a run, ending a block wherever one is full.
void feed(loudness_meter *meter, const int16_t *left, const int16_t *right,
          snd_pcm_uframes_t frames)
{
    while (frames > 0) {
        snd_pcm_uframes_t n = std::min(frames, meter->block_frames - meter->in_block);
        add_run(meter, left, right, n);
        meter->in_block += n;
        if (meter->in_block == meter->block_frames) {
            meter->in_block = 0;
            end_block(meter);
        }
        left += n;
        if (right)
            right += n;
        frames -= n;
    }
}

} // namespace

float loudness_meter_measure(loudness_meter *meter, const int16_t *left, const int16_t *right,
                             const level_measurement::ring_runs &runs)
{
    feed(meter, left + runs.offset, right ? right + runs.offset : nullptr, runs.size1);
    feed(meter, left, right, runs.size2);
    return meter->reading;
}
