// SPDX-License-Identifier: MIT
// How long a step in the signal takes to show in the level pipe. This
// program plays through the installed `tarselalsa` PCM itself, so it knows
// when each frame entered the PCM (the write that took it) and, from the
// delay the paced sink reports right after, when that frame is played. A
// step is silence followed by a full-scale tone; its latency is the time to
// the first level record above half a bar.
//
//   player_cpu_latency [STEPS [BUFFER_MS]]     (default 10 steps, 100 ms)
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "record_format.h"
#include "temp_dir.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

using clock_type = std::chrono::steady_clock;

namespace {

constexpr unsigned rate = 48000;
constexpr snd_pcm_uframes_t chunk = 240; // 5 ms per write
constexpr int threshold = 50;

struct Step {
    clock_type::time_point written; // the write that took its first frame returned
    clock_type::time_point played;  // its first frame reached the sink
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void summary(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return;
    std::printf("  %-28s min %6.1f  median %6.1f  max %6.1f ms\n", what, v.front(),
                v[v.size() / 2], v.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const unsigned buffer_ms = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 100;

    // A sink that stops answering must not hang `make bench`.
    alarm(static_cast<unsigned>(steps) * 2 + 60);

    tarselalsa_test::temp_dir dir;
    tarselalsa_test::installed_chain chain(dir);
    if (!chain.ok()) {
        std::fprintf(stderr, "player_cpu_latency: %s\n", chain.error().c_str());
        return 1;
    }
    // This process is the player: it reads the chain's configuration itself.
    for (const auto &e : chain.env()) {
        const auto eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    tarselalsa_test::fifo_reader levels(chain.meter_fifo(), 4,
                                        tarselalsa_test::fifo_open::holding_a_write_end);

    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, chain.pcm().c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err == 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                 rate, 1, buffer_ms * 1000);
    if (err < 0) {
        std::fprintf(stderr, "player_cpu_latency: %s: %s\n", chain.pcm().c_str(),
                     snd_strerror(err));
        return 1;
    }

    // Long enough silence for the decay (about e per 400 ms) to bring a
    // full bar well under the threshold again before the next step.
    const snd_pcm_uframes_t quiet = rate * 6 / 10, loud = rate / 4;
    std::vector<int16_t> silence(chunk * 2, 0), tone(chunk * 2);
    for (snd_pcm_uframes_t i = 0; i < chunk; ++i) {
        // 1 kHz: a whole number of cycles per chunk, so chunks join smoothly.
        const double s = std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
        tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * s));
    }

    std::vector<Step> marks;
    for (int n = 0; n < steps + 1 && err >= 0; ++n) {
        for (snd_pcm_uframes_t f = 0; f < quiet && err >= 0; f += chunk)
            err = static_cast<int>(std::min<snd_pcm_sframes_t>(0, snd_pcm_writei(pcm, silence.data(), chunk)));
        if (n == 0)
            continue; // the first round only fills the buffer and starts
        for (snd_pcm_uframes_t f = 0; f < loud && err >= 0; f += chunk) {
            const snd_pcm_sframes_t w = snd_pcm_writei(pcm, tone.data(), chunk);
            if (w < 0) {
                err = static_cast<int>(w);
                break;
            }
            if (f == 0) {
                const auto written = clock_type::now();
                snd_pcm_sframes_t delay = 0;
                snd_pcm_delay(pcm, &delay);
                const auto ahead = std::chrono::duration_cast<clock_type::duration>(
                    std::chrono::duration<double>(
                        static_cast<double>(std::max<snd_pcm_sframes_t>(0, delay - w)) / rate));
                marks.push_back({written, written + ahead});
            }
        }
    }
    if (err < 0) {
        std::fprintf(stderr, "player_cpu_latency: write: %s\n", snd_strerror(err));
        return 1;
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);

    std::vector<double> from_write, from_play;
    const auto chunks = levels.chunks();
    for (const Step &s : marks) {
        for (const auto &c : chunks) {
            // Before its own playback a record can only show the decay of
            // the previous step (a long buffer plays it late).
            if (c.when < s.played)
                continue;
            bool above = false;
            for (std::size_t at = 0; at + 4 <= c.bytes.size(); at += 4)
                above = above || decode_u16_le(&c.bytes[at]) >= threshold;
            if (!above)
                continue;
            from_write.push_back(ms(c.when - s.written));
            from_play.push_back(ms(c.when - s.played));
            break;
        }
    }
    std::printf("player_cpu_latency: %d steps, %u ms buffer, 48 kHz stereo, "
                "threshold %d of 100\n",
                steps, buffer_ms, threshold);
    std::printf("  steps seen in the level pipe: %zu of %zu\n", from_write.size(), marks.size());
    summary("from write into the PCM:", from_write);
    summary("from playback of the step:", from_play);
    return from_write.size() == marks.size() ? 0 : 1;
}
