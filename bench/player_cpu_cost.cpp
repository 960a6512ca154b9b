// SPDX-License-Identifier: MIT
// What the plug-in costs the program that plays: aplay playing the same
// file in real time, once through the installed `tarselalsa` PCM (both
// outputs, the client reading the level pipe, a reader on the spectrum
// pipe) and once through a plug and a meter PCM with no scope over the same
// paced sink. The difference in aplay's own CPU time is the plug-in's,
// since the plug-in runs inside aplay (in alsa-lib's meter thread).
//
//   player_cpu_cost [SECONDS [ROUNDS]]     (default 30 s, 1 round)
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
    double cpu = 0;   // aplay's user + system seconds
    double wall = 0;  // seconds
    bool ok = false;
};

Played play(const tarselalsa_test::installed_chain &chain, const std::string &pcm,
            const std::string &wav, const std::string &log, double seconds) {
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

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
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

    std::vector<double> bare_cpu, scoped_cpu, client_cpu;
    double bare_wall = 0, scoped_wall = 0;
    std::size_t level_bytes = 0, band_bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const Played bare = play(chain, tarselalsa_test::installed_chain::bare_meter_pcm(), wav,
                                 dir.file("bare.log"), seconds);

        tarselalsa_test::process client({chain.client(), chain.meter_fifo()}, {},
                                dir.file("client.out"));
        tarselalsa_test::fifo_reader bands(chain.spectrum_fifo(), 60,
        tarselalsa_test::fifo_open::holding_a_write_end);
        const Played scoped = play(chain, chain.pcm(), wav, dir.file("scoped.log"), seconds);
        client.signal(SIGINT);
        client.wait(5s);
        band_bytes += bands.bytes();

        if (!bare.ok || !scoped.ok) {
            std::fprintf(stderr, "player_cpu_cost: aplay failed:\n%s%s",
                         tarselalsa_test::read_file(dir.file("bare.log")).c_str(),
                         tarselalsa_test::read_file(dir.file("scoped.log")).c_str());
            return 1;
        }
        bare_cpu.push_back(bare.cpu);
        scoped_cpu.push_back(scoped.cpu);
        client_cpu.push_back(tarselalsa_test::cpu_seconds(client.usage()));
        bare_wall += bare.wall;
        scoped_wall += scoped.wall;
    }
    level_bytes = tarselalsa_test::read_file(dir.file("client.out")).size();

    auto mean = [](const std::vector<double> &v) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    const double bare = mean(bare_cpu), scoped = mean(scoped_cpu), reader = mean(client_cpu);
    const double per_second_ms = (scoped - bare) / seconds * 1000.0;
    std::printf("player_cpu_cost: aplay, %.0f s of 48 kHz stereo S16_LE, %d round(s)\n",
                seconds, rounds);
    std::printf("  meter PCM, no scope (baseline): %8.3f s CPU  (wall %.1f s)\n", bare,
                bare_wall / rounds);
    std::printf("  installed tarselalsa PCM:       %8.3f s CPU  (wall %.1f s)\n", scoped,
                scoped_wall / rounds);
    std::printf("  ratio tarselalsa / baseline:    %8.2f\n", bare > 0 ? scoped / bare : 0.0);
    std::printf("  plug-in cost per second played: %8.3f ms CPU (%.3f %% of one core)\n",
                per_second_ms, per_second_ms / 10.0);
    std::printf("  client CPU per second:          %8.3f ms\n", reader / seconds * 1000.0);
    std::printf("  spectrum bytes read: %zu, client output bytes: %zu\n", band_bytes, level_bytes);
    return 0;
}
