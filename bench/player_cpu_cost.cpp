// SPDX-License-Identifier: MIT
// What the plug-in costs the program that plays: aplay playing the same
// file in real time through a plug and a meter PCM with no scope over the
// paced sink (the baseline), through the installed `tarselalsa` PCM (both
// outputs) with nobody reading either pipe, and through it with the client
// reading the level pipe and a reader on the spectrum pipe. The three take
// turns, round after round. The differences in aplay's own CPU time are the
// plug-in's, since the plug-in runs inside aplay (in alsa-lib's meter
// thread).
//
//   player_cpu_cost [SECONDS [ROUNDS]]     (default 10 s, 5 rounds)
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "sox_reference.h"
#include "temp_dir.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Played {
    double cpu = 0;  // aplay's user + system seconds
    double wall = 0; // seconds
    bool ok = false;
};

Played play(const tarselalsa_test::installed_chain &chain, const std::string &pcm,
            const std::string &wav, const std::string &log, double seconds)
{
    Played p;
    const auto began = std::chrono::steady_clock::now();
    tarselalsa_test::process aplay({"aplay", "-q", "-D", pcm, wav}, chain.env(), log);
    const int status = aplay.wait(std::chrono::milliseconds(
        static_cast<long>(seconds * 1000) + 30000));
    p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    p.cpu = tarselalsa_test::cpu_seconds(aplay.usage());
    p.ok = status == 0;
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (tarselalsa_test::find_program("aplay").empty() || tarselalsa_test::find_program("sox").empty()) {
        std::fprintf(stderr, "player_cpu_cost: needs aplay and sox (alsa-utils, sox)\n");
        return 1;
    }

    tarselalsa_test::temp_dir dir;
    tarselalsa_test::installed_chain chain(dir);
    if (!chain.ok()) {
        std::fprintf(stderr, "player_cpu_cost: %s\n", chain.error().c_str());
        return 1;
    }
    const std::string wav = dir.file("cost.wav");
    if (!tarselalsa_test::make_tone_file(wav, 48000, seconds, {0.5, 0.3}, dir.file("sox.log"))) {
        std::fprintf(stderr, "player_cpu_cost: sox could not make the signal\n");
        return 1;
    }

    std::vector<double> bare_cpu, idle_cpu, scoped_cpu, client_cpu, idle_ratio, scoped_ratio;
    double bare_wall = 0, scoped_wall = 0;
    std::size_t band_bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const Played bare = play(chain, tarselalsa_test::installed_chain::bare_meter_pcm(), wav,
                                 dir.file("bare.log"), seconds);
        const Played idle = play(chain, chain.pcm(), wav, dir.file("idle.log"), seconds);

        tarselalsa_test::process client({chain.client(), chain.meter_fifo()}, {},
                                        dir.file("client.out"));
        tarselalsa_test::fifo_reader bands(chain.spectrum_fifo(), 60,
                                           tarselalsa_test::fifo_open::holding_a_write_end);
        const Played scoped = play(chain, chain.pcm(), wav, dir.file("scoped.log"), seconds);
        client.signal(SIGINT);
        client.wait(5s);
        band_bytes += bands.bytes();

        if (!bare.ok || !idle.ok || !scoped.ok) {
            std::fprintf(stderr, "player_cpu_cost: aplay failed:\n%s%s%s",
                         tarselalsa_test::read_file(dir.file("bare.log")).c_str(),
                         tarselalsa_test::read_file(dir.file("idle.log")).c_str(),
                         tarselalsa_test::read_file(dir.file("scoped.log")).c_str());
            return 1;
        }
        bare_cpu.push_back(bare.cpu);
        idle_cpu.push_back(idle.cpu);
        scoped_cpu.push_back(scoped.cpu);
        idle_ratio.push_back(bare.cpu > 0 ? idle.cpu / bare.cpu : 0.0);
        scoped_ratio.push_back(bare.cpu > 0 ? scoped.cpu / bare.cpu : 0.0);
        client_cpu.push_back(tarselalsa_test::cpu_seconds(client.usage()));
        bare_wall += bare.wall;
        scoped_wall += scoped.wall;
    }
    const std::size_t level_bytes = tarselalsa_test::read_file(dir.file("client.out")).size();

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto range = [](const std::vector<double> &v) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::pair{*lo, *hi};
    };
    const double bare = median(bare_cpu), idle = median(idle_cpu), scoped = median(scoped_cpu);
    const double reader = median(client_cpu);
    const auto [idle_lo, idle_hi] = range(idle_ratio);
    const auto [scoped_lo, scoped_hi] = range(scoped_ratio);
    const double per_second_ms = (scoped - bare) / seconds * 1000.0;
    std::printf("player_cpu_cost: aplay, %.0f s of 48 kHz stereo S16_LE, %d round(s), medians\n",
                seconds, rounds);
    std::printf("  meter PCM, no scope (baseline):        %8.3f s CPU  (wall %.1f s)\n", bare,
                bare_wall / rounds);
    std::printf("  tarselalsa PCM, nobody reading:        %8.3f s CPU\n", idle);
    std::printf("  tarselalsa PCM, both pipes read:       %8.3f s CPU  (wall %.1f s)\n", scoped,
                scoped_wall / rounds);
    std::printf("  ratio nobody reading / baseline:       %8.2f  (range %.2f-%.2f; aim: at most 1.15)\n",
                median(idle_ratio), idle_lo, idle_hi);
    std::printf("  ratio both pipes read / baseline:      %8.2f  (range %.2f-%.2f)\n",
                median(scoped_ratio), scoped_lo, scoped_hi);
    std::printf("  plug-in cost per second, pipes read:   %8.3f ms CPU (%.3f %% of one core)\n",
                per_second_ms, per_second_ms / 10.0);
    std::printf("  client CPU per second:                 %8.3f ms\n", reader / seconds * 1000.0);
    std::printf("  spectrum bytes read: %zu, client output bytes: %zu\n", band_bytes, level_bytes);
    return 0;
}
