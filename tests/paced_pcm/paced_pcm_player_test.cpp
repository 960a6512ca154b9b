// SPDX-License-Identifier: MIT
// aplay through alsa-lib's meter PCM into the paced playback PCM: the
// player takes as long as the audio lasts and the meter thread feeds the
// level pipe all the while, as it does over a sound card.
#include "alsa_config.h"
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::duration;

// A 16-bit stereo WAV of a tone, left louder than right.
void write_tone_wav(const std::string &path, unsigned rate, double seconds)
{
    // The product is truncated to whole frames: 44100 * 1.5 gives 66150.
    const auto frames = static_cast<uint32_t>(rate * seconds);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * 440.0 * i / rate);
        // Both amplitudes stay below the 16-bit limit of 32767, so the casts cannot overflow; the
        // samples interleave left, then right.
        samples[2 * i] = static_cast<int16_t>(24000 * s);
        samples[2 * i + 1] = static_cast<int16_t>(12000 * s);
    }
    // Two channels of two bytes make four bytes a frame, so 66150 frames give 264600.
    const uint32_t data_bytes = frames * 4;
    std::string wav = "RIFF";
    // RIFF numbers are little-endian; shifting the bytes out lowest first writes them so whatever
    // the host's own order.
    auto put32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b)
            wav.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    };
    auto put16 = [&](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own eight-byte header: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make the 36, so 264600 bytes of samples give 264636.
    put32(36 + data_bytes);
    wav += "WAVEfmt ";
    // A format chunk of 16 bytes follows: tag 1 for plain PCM, two channels, the rate, bytes per
    // second, bytes per frame, bits per sample.
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    wav += "data";
    put32(data_bytes);
    wav.append(reinterpret_cast<const char *>(samples.data()), data_bytes);
    tarselalsa_test::write_file(path, wav);
}

constexpr double slack_s = 0.05;

TEST(paced_pcm_with_player, aplay_through_the_meter_plays_in_real_time_and_feeds_the_level_pipe)
{
    if (const std::string why = tarselalsa_test::players_unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string aplay = tarselalsa_test::find_program("aplay");
    if (aplay.empty())
        GTEST_SKIP() << "aplay is not installed";

    // Declared before the reader and the player, so it is destroyed after both of them.
    tarselalsa_test::temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fifo = dir.file("level.fifo");
    const std::string wav = dir.file("tone.wav");
    const std::string conf = dir.file("asound.conf");
    const double seconds = 1.5;
    write_tone_wav(wav, 44100, seconds);
    // The plug layer on the outside converts what aplay sends to S16_LE before the meter sees it;
    // the meter passes the audio on to the paced PCM as its slave.
    tarselalsa_test::write_file(conf, tarselalsa_test::alsa_conf_without_hooks() +
                                          tarselalsa_test::paced_pcm_type_config() +
                                          tarselalsa_test::scope_type_config() +
                                          "pcm.metered {\n"
                                          "  type plug\n"
                                          "  slave {\n"
                                          "    pcm { type meter slave.pcm { type tarselalsa_paced }\n"
                                          "          scopes." +
                                          tarselalsa_test::level_scope("0", "meter \"" + fifo + "\"") +
                                          "    }\n"
                                          "    format S16_LE\n"
                                          "  }\n"
                                          "}\n");
    // Set up before the player starts, so the first records already find a reader.
    tarselalsa_test::fifo_reader levels(fifo, 4, tarselalsa_test::fifo_open::now);
    ASSERT_TRUE(levels.ok());

    // Taken before the launch, so aplay's start-up counts in the elapsed time; it can only
    // lengthen it, which a lower bound tolerates.
    const auto t0 = clock_type::now();
    tarselalsa_test::environment env = tarselalsa_test::player_sanitizer_env();
    env.push_back("ALSA_CONFIG_PATH=" + conf);
    tarselalsa_test::process player({aplay, "-q", "-D", "metered", wav}, env, dir.file("aplay.log"));
    ASSERT_TRUE(player.started());

    const auto deadline = t0 + std::chrono::seconds(20);
    while (player.running() && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int status = player.wait(std::chrono::seconds(5));
    const double elapsed = duration<double>(clock_type::now() - t0).count();
    levels.stop();
    std::vector<double> arrivals; // seconds since start, one per read with records
    // A read may bring several records but counts as one arrival; one shorter than a whole record
    // is passed over.
    for (const auto &c : levels.chunks())
        if (c.bytes.size() >= 4)
            arrivals.push_back(duration<double>(c.when - t0).count());

    // Checked ahead of the timings, so a player that failed shows its log rather than a puzzling
    // duration.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << tarselalsa_test::read_file(dir.file("aplay.log"));
    EXPECT_GE(elapsed, seconds - slack_s);
    // Also guards the front() and back() below, which need a non-empty vector.
    ASSERT_GE(arrivals.size(), 10u) << "the meter thread hardly ran";
    // Throughout, not in a burst at the start or the end.
    EXPECT_GE(arrivals.back() - arrivals.front(), seconds - 0.5);
    // Two bursts, one at each end, would satisfy the span check above; the widest gap between
    // neighbouring arrivals tells them from a steady flow.
    double widest = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
        widest = std::max(widest, arrivals[i] - arrivals[i - 1]);
    EXPECT_LE(widest, 0.5) << "records stopped for a while";
}

} // namespace
