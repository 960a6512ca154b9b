// SPDX-License-Identifier: MIT
#include "paced_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tarselalsa_test {

// Generates test samples and feeds them to a PCM one period at a time, no faster than real time.
// play() asks the signal for each sample, converts it to the PCM's format, hands the block to
// write_all(), then sleeps until the block is due. play_then_silence() is two such calls in a row.
double sine(double dbfs, double hz, uint64_t frame, unsigned rate)
{
    double amplitude = std::pow(10.0, dbfs / 20.0);
    return amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(frame) / rate);
}

int sine_peak(double dbfs)
{
    // Uses the same factor and rounding as the S16 branch of play(), so the two agree: -20 dBFS
    // gives 0.1 * 32767 = 3276.7, hence 3277.
    return static_cast<int>(std::lround(std::pow(10.0, dbfs / 20.0) * 32767.0));
}

namespace {

// Returns once every frame is accepted. A short write moves the pointer on by whole frames and the
// loop offers the rest.
int write_all(snd_pcm_t *pcm, const void *data, snd_pcm_uframes_t frames, size_t frame_bytes)
{
    auto *bytes = static_cast<const unsigned char *>(data);
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, bytes, frames);
        if (n == -EAGAIN)
            continue;
        if (n < 0) {
            // An underrun is what a real player recovers from too.
            int err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            if (err < 0)
                return err;
            // After a recovery nothing has been consumed, so the same frames are offered again.
            continue;
        }
        frames -= static_cast<snd_pcm_uframes_t>(n);
        bytes += static_cast<size_t>(n) * frame_bytes;
    }
    return 0;
}

} // namespace

int play(alsa_pcm &pcm, double seconds, const signal_fn &signal, uint64_t first_frame)
{
    using clock = std::chrono::steady_clock;
    const unsigned channels = pcm.channels();
    const unsigned rate = pcm.rate();
    const bool is_float = pcm.format() == SND_PCM_FORMAT_FLOAT_LE;
    const size_t sample_bytes = is_float ? sizeof(float) : sizeof(int16_t);
    // Without a known period, 480 frames are used, which is 10 ms at 48 kHz.
    const snd_pcm_uframes_t chunk = pcm.period() > 0 ? pcm.period() : 480;
    const auto total = static_cast<uint64_t>(seconds * rate);

    std::vector<int16_t> s16(chunk * channels);
    std::vector<float> f32(chunk * channels);
    const auto start = clock::now();
    for (uint64_t done = 0; done < total;) {
        auto frames = static_cast<snd_pcm_uframes_t>(std::min<uint64_t>(chunk, total - done));
        for (snd_pcm_uframes_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                // Clamping keeps the S16 conversion in range: the extremes become 32767 and
                // -32767, so an overdriven signal clips instead of wrapping.
                double v = std::clamp(signal(first_frame + done + i, c), -1.0, 1.0);
                if (is_float)
                    f32[i * channels + c] = static_cast<float>(v);
                else
                    s16[i * channels + c] = static_cast<int16_t>(std::lround(v * 32767.0));
            }
        const void *data = is_float ? static_cast<const void *>(f32.data()) : s16.data();
        if (int err = write_all(pcm.get(), data, frames, sample_bytes * channels); err < 0)
            return err;
        done += frames;
        // Stay no more than about one chunk ahead of the wall clock.
        auto due = start + std::chrono::microseconds(done * 1000000 / rate) -
                   std::chrono::microseconds(uint64_t{chunk} * 1000000 / rate);
        // The deadline counts from start, so a late wake-up does not add to later ones. With 480
        // frames at 48 kHz the first block is due at once and the second 10 ms after start.
        std::this_thread::sleep_until(due);
    }
    return 0;
}

int play_then_silence(alsa_pcm &pcm, double loud_seconds, double quiet_seconds,
                      const signal_fn &signal)
{
    if (int err = play(pcm, loud_seconds, signal); err < 0)
        return err;
    // Truncated just as play() truncates its total, so the silence continues at the frame where
    // the signal ended.
    auto loud_frames = static_cast<uint64_t>(loud_seconds * pcm.rate());
    return play(
        pcm, quiet_seconds, [](uint64_t, unsigned) { return 0.0; }, loud_frames);
}

} // namespace tarselalsa_test
