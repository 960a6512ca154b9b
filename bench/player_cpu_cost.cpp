// SPDX-License-Identifier: MIT
// What the plug-in costs the program that plays: a player playing the same
// file in real time through a plug and a meter PCM with no scope over the
// paced sink (the baseline), through the installed `tarselalsa` PCM (both
// outputs) with nobody reading either pipe, and through it with the client
// reading the level pipe and a reader on the spectrum pipe. The three take
// turns, round after round. The differences in the player's own CPU time
// (the whole process, every thread) are the plug-in's, since the plug-in
// runs inside the player (in alsa-lib's meter thread).
//
// aplay plays a WAV file; mpv (without its built-in Lua scripts, whose
// start-up would only add noise), gst-launch-1.0 and mpd decode a FLAC
// file of the same signal, as a music player does. A player that is not
// installed is skipped with a line saying so.
//
//   player_cpu_cost [SECONDS [ROUNDS]]     (default 10 s, 5 rounds)
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "sox_reference.h"
#include "temp_dir.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Played {
    double cpu = 0;  // the player's user + system seconds
    double wall = 0; // seconds
    bool ok = false;
};

struct Run {
    const tarselalsa_test::installed_chain &chain;
    const tarselalsa_test::temp_dir &dir;
    double seconds;
};

std::chrono::milliseconds time_limit(double seconds)
{
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 30000);
}

// A player that plays `file` to its end and exits.
Played play_command(const Run &run, const std::vector<std::string> &argv, const std::string &log)
{
    Played p;
    const auto began = std::chrono::steady_clock::now();
    tarselalsa_test::process player(argv, run.chain.env(), log);
    const int status = player.wait(time_limit(run.seconds));
    p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    p.cpu = tarselalsa_test::cpu_seconds(player.usage());
    p.ok = status == 0;
    return p;
}

// mpd is a daemon: started for each play with a configuration of its own
// (no database: a client on its local socket may queue any file by URI),
// told to play, watched until it stops, then ended. Its CPU includes its
// start-up, alike in every mode.
Played play_mpd(const Run &run, const std::string &pcm, const std::string &file,
                const std::string &log)
{
    const std::string socket = run.dir.file("mpd.socket");
    const std::string conf = run.dir.file("mpd.conf");
    unlink(socket.c_str());
    std::string text = "bind_to_address \"" + socket + "\"\n";
    text += "zeroconf_enabled \"no\"\n";
    text += "input {\n  plugin \"curl\"\n  enabled \"no\"\n}\n";
    text += "audio_output {\n  type \"alsa\"\n  name \"meter\"\n  device \"" + pcm + "\"\n";
    text += "  mixer_type \"none\"\n}\n";
    tarselalsa_test::write_file(conf, text);
    Played p;
    const auto began = std::chrono::steady_clock::now();
    tarselalsa_test::process mpd({"mpd", "--no-daemon", "--stderr", conf}, run.chain.env(), log);
    const tarselalsa_test::environment client{"MPD_HOST=" + socket};
    auto mpc = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv{"mpc"};
        argv.insert(argv.end(), args.begin(), args.end());
        return tarselalsa_test::run(argv, client, 10s, run.dir.file("mpc.log"));
    };
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(50ms);
    bool ok = mpc({"-q", "add", "file://" + file}).ok() && mpc({"-q", "play"}).ok();
    const auto limit = began + time_limit(run.seconds);
    while (ok && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(250ms);
        const tarselalsa_test::run_result status = mpc({"status"});
        if (!status.ok()) {
            ok = false;
            break;
        }
        if (status.output.find("[playing]") == std::string::npos)
            break;
    }
    ok = ok && std::chrono::steady_clock::now() < limit;
    p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    mpd.signal(SIGTERM);
    const int status = mpd.wait(10s);
    p.cpu = tarselalsa_test::cpu_seconds(mpd.usage());
    p.ok = ok && status == 0;
    return p;
}

Played play_aplay(const Run &run, const std::string &pcm, const std::string &file,
                  const std::string &log)
{
    return play_command(run, {"aplay", "-q", "-D", pcm, file}, log);
}

Played play_mpv(const Run &run, const std::string &pcm, const std::string &file,
                const std::string &log)
{
    return play_command(run,
                        {"mpv", "--no-config", "--no-terminal", "--no-video", "--load-scripts=no",
                         "--osc=no", "--ytdl=no", "--load-stats-overlay=no",
                         "--load-osd-console=no", "--load-auto-profiles=no", "--ao=alsa",
                         "--audio-device=alsa/" + pcm, file},
                        log);
}

Played play_gst(const Run &run, const std::string &pcm, const std::string &file,
                const std::string &log)
{
    return play_command(run,
                        {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "decodebin",
                         "!", "audioconvert", "!", "audioresample", "!", "alsasink",
                         "device=" + pcm},
                        log);
}

struct Player {
    const char *name;
    bool compressed; // plays the FLAC file, else the WAV
    std::vector<const char *> programs;
    const char *packages;
    Played (*play)(const Run &run, const std::string &pcm, const std::string &file,
                   const std::string &log);
};

const Player players[] = {
    {"aplay", false, {"aplay"}, "alsa-utils", play_aplay},
    {"mpv", true, {"mpv"}, "mpv", play_mpv},
    {"gst-launch-1.0", true, {"gst-launch-1.0"}, "gstreamer1.0-tools gstreamer1.0-alsa gstreamer1.0-plugins-good", play_gst},
    {"mpd", true, {"mpd", "mpc"}, "mpd mpc", play_mpd},
};

struct Measured {
    std::vector<double> bare_cpu, idle_cpu, scoped_cpu, client_cpu, idle_ratio, scoped_ratio;
    double bare_wall = 0, scoped_wall = 0;
    std::size_t band_bytes = 0, level_bytes = 0;
};

// Round after round, the three modes in turn. False (with the player's
// logs on standard error) when a play failed.
bool measure(const Player &player, const Run &run, const std::string &file, int rounds,
             Measured &m)
{
    const auto &chain = run.chain;
    const auto &dir = run.dir;
    const std::string client_out = dir.file(std::string(player.name) + ".client.out");
    for (int round = 0; round < rounds; ++round) {
        const Played bare = player.play(run, tarselalsa_test::installed_chain::bare_meter_pcm(),
                                        file, dir.file("bare.log"));
        const Played idle = player.play(run, chain.pcm(), file, dir.file("idle.log"));

        tarselalsa_test::process client({chain.client(), chain.meter_fifo()}, {}, client_out);
        tarselalsa_test::fifo_reader bands(chain.spectrum_fifo(), 60,
                                           tarselalsa_test::fifo_open::holding_a_write_end);
        const Played scoped = player.play(run, chain.pcm(), file, dir.file("scoped.log"));
        client.signal(SIGINT);
        client.wait(5s);
        m.band_bytes += bands.bytes();

        if (!bare.ok || !idle.ok || !scoped.ok) {
            std::fprintf(stderr, "player_cpu_cost: %s failed:\n%s%s%s", player.name,
                         tarselalsa_test::read_file(dir.file("bare.log")).c_str(),
                         tarselalsa_test::read_file(dir.file("idle.log")).c_str(),
                         tarselalsa_test::read_file(dir.file("scoped.log")).c_str());
            return false;
        }
        m.bare_cpu.push_back(bare.cpu);
        m.idle_cpu.push_back(idle.cpu);
        m.scoped_cpu.push_back(scoped.cpu);
        m.idle_ratio.push_back(bare.cpu > 0 ? idle.cpu / bare.cpu : 0.0);
        m.scoped_ratio.push_back(bare.cpu > 0 ? scoped.cpu / bare.cpu : 0.0);
        m.client_cpu.push_back(tarselalsa_test::cpu_seconds(client.usage()));
        m.bare_wall += bare.wall;
        m.scoped_wall += scoped.wall;
    }
    m.level_bytes = tarselalsa_test::read_file(client_out).size();
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::pair<double, double> range(const std::vector<double> &v)
{
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

void report(const Player &player, const Measured &m, double seconds, int rounds)
{
    const double bare = median(m.bare_cpu), idle = median(m.idle_cpu),
                 scoped = median(m.scoped_cpu);
    const double reader = median(m.client_cpu);
    const auto [idle_lo, idle_hi] = range(m.idle_ratio);
    const auto [scoped_lo, scoped_hi] = range(m.scoped_ratio);
    const double per_second_ms = (scoped - bare) / seconds * 1000.0;
    std::printf("player_cpu_cost: %s, %.0f s of %s, %d round(s), medians\n", player.name, seconds,
                player.compressed ? "48 kHz stereo 16-bit FLAC, decoded" : "48 kHz stereo S16_LE",
                rounds);
    std::printf("  meter PCM, no scope (baseline):        %8.3f s CPU  (wall %.1f s)\n", bare,
                m.bare_wall / rounds);
    std::printf("  tarselalsa PCM, nobody reading:        %8.3f s CPU\n", idle);
    std::printf("  tarselalsa PCM, both pipes read:       %8.3f s CPU  (wall %.1f s)\n", scoped,
                m.scoped_wall / rounds);
    std::printf("  ratio nobody reading / baseline:       %8.2f  (range %.2f-%.2f; aim: at most 1.15)\n",
                median(m.idle_ratio), idle_lo, idle_hi);
    std::printf("  ratio both pipes read / baseline:      %8.2f  (range %.2f-%.2f)\n",
                median(m.scoped_ratio), scoped_lo, scoped_hi);
    std::printf("  plug-in cost per second, pipes read:   %8.3f ms CPU (%.3f %% of one core)\n",
                per_second_ms, per_second_ms / 10.0);
    std::printf("  client CPU per second:                 %8.3f ms\n", reader / seconds * 1000.0);
    std::printf("  spectrum bytes read: %zu, client output bytes: %zu\n", m.band_bytes,
                m.level_bytes);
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
    const std::string flac = dir.file("cost.flac");
    if (!tarselalsa_test::make_tone_file(wav, 48000, seconds, {0.5, 0.3}, dir.file("sox.log")) ||
        !tarselalsa_test::run({"sox", "-q", wav, flac}, {}, 30s, dir.file("sox.log")).ok()) {
        std::fprintf(stderr, "player_cpu_cost: sox could not make the signal\n");
        return 1;
    }
    const std::string warm_up = dir.file("warm-up.flac");
    tarselalsa_test::run({"sox", "-q", flac, warm_up, "trim", "0", "0.3"}, {}, 30s,
                         dir.file("sox.log"));

    const Run run{chain, dir, seconds};
    bool failed = false;
    for (const Player &player : players) {
        const bool installed = std::all_of(player.programs.begin(), player.programs.end(),
                                           [](const char *program) {
                                               return !tarselalsa_test::find_program(program).empty();
                                           });
        if (!installed) {
            std::printf("player_cpu_cost: %s skipped: not installed (Debian: %s)\n", player.name,
                        player.packages);
            continue;
        }
        // A first start builds caches (GStreamer's registry, fonts): not
        // the plug-in's, and not the first round's baseline either.
        if (player.compressed)
            player.play(run, tarselalsa_test::installed_chain::bare_meter_pcm(), warm_up,
                        dir.file("warm-up.log"));
        Measured m;
        if (!measure(player, run, player.compressed ? flac : wav, rounds, m)) {
            failed = true;
            continue;
        }
        report(player, m, seconds, rounds);
        std::fflush(stdout);
    }
    // Its ALSA output takes the largest buffer the device offers, up to
    // 131072 frames (2.7 s at 48 kHz), which leaves alsa-lib's meter no
    // frame as played: the plug-in declines such a stream, so there is no
    // cost to show.
    if (!tarselalsa_test::find_program("ffmpeg").empty())
        std::printf("player_cpu_cost: ffmpeg not measured: its ALSA output takes a buffer "
                    "of 131072 frames here, which the meter cannot measure\n");
    return failed ? 1 : 0;
}
