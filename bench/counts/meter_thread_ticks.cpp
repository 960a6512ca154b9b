// SPDX-License-Identifier: MIT
// Plays through alsa-lib's meter PCM at real-time pace, for an instruction
// counter to measure the meter thread: with a tarselalsa scope writing both
// pipes (`scope`), or with no scope at all (`bare`), over a null slave.
// 48 kHz stereo S16_LE, the meter at its default 50 updates a second.
//
//   meter_thread_ticks scope|bare SECONDS [LEVEL_PIPE SPECTRUM_PIPE]
//
// The program itself starts no thread, so under qemu-user the meter
// thread is the second vCPU. Whoever reads the pipes counts the updates:
// one level record each.
#include "alsa_pcm.h"
#include "paced_player.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tarselalsa_test;

int main(int argc, char **argv)
{
    bool scoped = argc >= 5 && std::strcmp(argv[1], "scope") == 0;
    bool bare = argc >= 3 && std::strcmp(argv[1], "bare") == 0;
    if (!scoped && !bare) {
        std::fprintf(stderr, "usage: %s scope|bare SECONDS [LEVEL_PIPE SPECTRUM_PIPE]\n", argv[0]);
        return 2;
    }
    double seconds = std::atof(argv[2]);
    std::string config = scope_type_config();
    if (scoped)
        config += meter_pcm_config(
            "meter", level_scope("0", std::string("meter \"") + argv[3] + "\" spectrum \"" +
                                          argv[4] + "\""));
    else
        config += meter_pcm_config("meter", "");

    alsa_pcm pcm;
    if (int err = pcm.open(config); err < 0) {
        std::fprintf(stderr, "open: %s\n", snd_strerror(err));
        return 1;
    }
    if (int err = pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, 48000); err < 0) {
        std::fprintf(stderr, "set_params: %s\n", snd_strerror(err));
        return 1;
    }
    // Music-like: a few tones over a little noise.
    unsigned noise = 1;
    // As a player on a card: the wall clock alone, not the meter thread.
    int err = play(
        pcm, seconds,
        [&](uint64_t frame, unsigned channel) {
            noise = noise * 1103515245u + 12345u;
            double hiss = static_cast<double>(noise >> 16) / 32768.0 - 1.0;
            return sine(-12, 220.0 + 110.0 * channel, frame, 48000) +
                   sine(-24, 3520.0, frame, 48000) + 0.01 * hiss;
        },
        0, pace::wall_clock);
    pcm.close();
    if (err < 0) {
        std::fprintf(stderr, "play: %s\n", snd_strerror(err));
        return 1;
    }
    return 0;
}
