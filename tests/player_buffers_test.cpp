// SPDX-License-Identifier: MIT
// aplay with buffers far from its default, through the installed
// `tarselalsa` PCM over the paced sink: the bars show what is heard, when
// it is heard, whatever the buffer.
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace tarselalsa_test;

namespace {

using clock_type = std::chrono::steady_clock;

// Plays `wav` with aplay's extra options while the level pipe is
// recorded; returns aplay's output, with `began` set to its start.
struct played {
    run_result result;
    clock_type::time_point began;
    std::vector<fifo_chunk> chunks;
};

played play(const temp_dir &dir, const installed_chain &chain,
            const std::string &wav, const std::vector<std::string> &options)
{
    fifo_reader levels(chain.meter_fifo(), 4, fifo_open::holding_a_write_end);
    EXPECT_TRUE(levels.ok());
    std::vector<std::string> argv = {"aplay", "-D", chain.pcm()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav);
    played p;
    p.began = clock_type::now();
    p.result = run(argv, chain.env(), 20s, dir.file("aplay.log"));
    std::this_thread::sleep_for(100ms);
    p.chunks = levels.chunks();
    return p;
}

bool loud(const fifo_chunk &c)
{
    for (std::size_t at = 0; at + 4 <= c.bytes.size(); at += 4)
        if ((c.bytes[at] | c.bytes[at + 1] << 8) > 1 || (c.bytes[at + 2] | c.bytes[at + 3] << 8) > 1)
            return true;
    return false;
}

std::string skip_reason()
{
    return players_unavailable_reason({"aplay", "sox"});
}

} // namespace

// alsa-lib sizes the meter's ring at the buffer doubled until it holds a
// second: a 2 s buffer is the whole ring, and a player that keeps it full
// overwrites each frame before it is heard. After 3 s of silence a tone
// must show no level before it is played, and the player is told once why
// the meter shows nothing.
TEST(player_buffers, a_two_second_buffer_shows_no_level_before_it_is_heard)
{
    if (std::string why = skip_reason(); !why.empty())
        GTEST_SKIP() << why;
    temp_dir dir;
    installed_chain chain(dir);
    ASSERT_TRUE(chain.ok()) << chain.error();
    const std::string wav = dir.file("late_tone.wav");
    ASSERT_TRUE(run({"sox", "-q", "-n", "-r", "48000", "-b", "16", "-c", "2", wav,
                     "synth", "1", "sine", "1000", "vol", "0.5", "pad", "3"},
                    {}, 30s, dir.file("sox.log"))
                    .ok());

    // 10 ms periods: aplay tops its buffer up all the time and keeps it
    // full, so the ring's slot of the frame being heard already holds the
    // frame 2 s later.
    played p = play(dir, chain, wav, {"-B", "2000000", "-F", "10000"});
    ASSERT_TRUE(p.result.ok()) << p.result.output;
    ASSERT_FALSE(p.chunks.empty()) << "no level records; aplay said:\n"
                                   << p.result.output;
    for (const auto &c : p.chunks) {
        double at = std::chrono::duration<double>(c.when - p.began).count();
        ASSERT_FALSE(at < 2.9 && loud(c)) << "a level " << at << " s into 3 s of silence";
    }
    const std::string &out = p.result.output;
    auto told = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(told("shows nothing"), 1u) << out;
    EXPECT_NE(out.find("aplay --buffer-time="), std::string::npos) << out;
}

// A 10 ms buffer, shorter than one meter tick: the silence after a tone
// reads as silence.
TEST(player_buffers, a_ten_millisecond_buffer_shows_silence_as_silence)
{
    if (std::string why = skip_reason(); !why.empty())
        GTEST_SKIP() << why;
    temp_dir dir;
    chain_options options;
    options.decay_ms = 50;
    installed_chain chain(dir, options);
    ASSERT_TRUE(chain.ok()) << chain.error();
    const std::string wav = dir.file("tone_then_silence.wav");
    ASSERT_TRUE(run({"sox", "-q", "-n", "-r", "48000", "-b", "16", "-c", "2", wav,
                     "synth", "1.6", "sine", "1000", "vol", "0.5", "pad", "0", "1.2"},
                    {}, 30s, dir.file("sox.log"))
                    .ok());

    played p = play(dir, chain, wav, {"--buffer-time=10000"});
    ASSERT_TRUE(p.result.ok()) << p.result.output;
    ASSERT_FALSE(p.chunks.empty()) << "no level records; aplay said:\n"
                                   << p.result.output;
    EXPECT_TRUE(std::any_of(p.chunks.begin(), p.chunks.end(), loud)) << "the tone shows";
    for (const auto &c : p.chunks) {
        double at = std::chrono::duration<double>(c.when - p.began).count();
        ASSERT_FALSE(at > 2.2 && loud(c)) << "a level " << at << " s in, in the silence";
    }
}
