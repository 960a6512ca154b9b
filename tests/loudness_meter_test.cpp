// SPDX-License-Identifier: MIT
// The loudness meter on generated test signals, fed tick by tick through
// a ring that wraps, as the scope feeds it: the EBU Tech 3341 sines, how
// the channels add up, and the 400 ms window.
#include "loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace lm = level_measurement;

namespace {

struct meter_deleter {
    void operator()(loudness_meter *m) const { loudness_meter_destroy(m); }
};
using meter_ptr = std::unique_ptr<loudness_meter, meter_deleter>;

double db(double linear)
{
    return 20.0 * std::log10(linear);
}

double amplitude_of(double dbfs)
{
    return std::pow(10.0, dbfs / 20.0);
}

// Plays `seconds` of a 1 kHz sine at the peaks `left_db` and `right_db`
// (silence for -inf) into `meter` through rings of 4096 frames in ticks of
// `rate` / 50 frames; returns the reading after each tick.
std::vector<float> play(loudness_meter *meter, unsigned rate, unsigned channels, double seconds,
                        double left_db, double right_db, uint64_t &frame)
{
    constexpr snd_pcm_uframes_t ring_frames = 4096;
    static std::vector<int16_t> left(ring_frames), right(ring_frames);
    const snd_pcm_uframes_t tick = rate / 50;
    const auto total = static_cast<uint64_t>(std::lround(seconds * rate));
    std::vector<float> readings;
    for (uint64_t played = 0; played < total; played += tick) {
        auto n = static_cast<snd_pcm_uframes_t>(std::min<uint64_t>(tick, total - played));
        for (snd_pcm_uframes_t i = 0; i < n; ++i) {
            double s = std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame + i) /
                                rate);
            auto slot = static_cast<size_t>((frame + i) % ring_frames);
            left[slot] = static_cast<int16_t>(std::lround(32768.0 * amplitude_of(left_db) * s));
            right[slot] = static_cast<int16_t>(std::lround(32768.0 * amplitude_of(right_db) * s));
        }
        lm::ring_runs runs =
            lm::locate_runs(static_cast<snd_pcm_uframes_t>(frame % ring_frames), n, ring_frames);
        readings.push_back(loudness_meter_measure(meter, left.data(),
                                                  channels == 2 ? right.data() : nullptr, runs));
        frame += n;
    }
    return readings;
}

struct tone_case {
    const char *name;
    unsigned channels;
    unsigned rate;
    double left_db;
    double right_db;
    double expected_lufs;
};

void PrintTo(const tone_case &c, std::ostream *os) { *os << c.name; }

class loudness_meter_tones : public testing::TestWithParam<tone_case> {};

TEST_P(loudness_meter_tones, read_their_momentary_loudness)
{
    const tone_case &c = GetParam();
    meter_ptr meter(loudness_meter_create(c.channels, c.rate));
    ASSERT_TRUE(meter);
    uint64_t frame = 0;
    std::vector<float> r = play(meter.get(), c.rate, c.channels, 1.0, c.left_db, c.right_db, frame);
    EXPECT_NEAR(db(r.back()), c.expected_lufs, 0.1);
}

constexpr double silent = -HUGE_VAL;

INSTANTIATE_TEST_SUITE_P(
    signals, loudness_meter_tones,
    testing::Values(
        // EBU Tech 3341 cases 1 and 2: 1 kHz in both channels.
        tone_case{"tech_3341_case_1", 2, 48000, -23.0, -23.0, -23.0},
        tone_case{"tech_3341_case_2", 2, 48000, -33.0, -33.0, -33.0},
        tone_case{"tech_3341_case_1_44k1", 2, 44100, -23.0, -23.0, -23.0},
        tone_case{"tech_3341_case_1_96k", 2, 96000, -23.0, -23.0, -23.0},
        // The channels' powers add up: one side alone is 3 dB softer, and
        // two sides 10 dB apart are 0.41 dB louder than the louder alone.
        tone_case{"left_alone", 2, 48000, -23.0, silent, -26.01},
        tone_case{"right_alone", 2, 48000, silent, -23.0, -26.01},
        tone_case{"ten_db_apart", 2, 48000, -20.0, -30.0, -22.60},
        // A mono stream reads as its copy on both loudspeakers.
        tone_case{"mono_as_dual_mono", 1, 48000, -23.0, silent, -23.0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// After the tone stops the window still holds it: half of it at 200 ms
// (3 dB below the tone), none at 400 ms but the K-weighting filter's
// fading ring (-66 LUFS).
TEST(loudness_meter_window, covers_the_last_400_ms)
{
    meter_ptr meter(loudness_meter_create(2, 48000));
    ASSERT_TRUE(meter);
    uint64_t frame = 0;
    play(meter.get(), 48000, 2, 1.0, -23.0, -23.0, frame);
    std::vector<float> r = play(meter.get(), 48000, 2, 0.2, silent, silent, frame);
    EXPECT_NEAR(db(r.back()), -26.01, 0.1);
    r = play(meter.get(), 48000, 2, 0.2, silent, silent, frame);
    EXPECT_LT(db(r.back()), -60.0);
}

// The reading after each tick is libebur128's own momentary loudness at
// the last 100 ms boundary of the frames played, for a signal whose level
// jumps about and ticks that do not divide the blocks, in a wrapping ring.
TEST(loudness_meter_window, is_libebur128s_momentary_loudness_at_each_100_ms)
{
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        constexpr unsigned rate = 44100;
        constexpr snd_pcm_uframes_t block = rate / 10;
        constexpr snd_pcm_uframes_t tick = 1000;
        constexpr snd_pcm_uframes_t ring_frames = 3000;
        constexpr size_t total = 3 * rate;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> level(0.0, 0.5);
        std::vector<int16_t> stream(2 * total);
        double a = 0.0, b = 0.0;
        for (size_t i = 0; i < total; ++i) {
            if (i % 1631 == 0) {
                a = level(random);
                b = level(random);
            }
            double t = static_cast<double>(i) / rate;
            stream[2 * i] = static_cast<int16_t>(std::lround(32767 * a * std::sin(2 * std::numbers::pi * 440 * t)));
            stream[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * b * std::sin(2 * std::numbers::pi * 3000 * t)));
        }
        // The reference: the whole stream (the left alone in mono) into
        // libebur128, asked at each block's end.
        ebur128_state *reference = ebur128_init(channels, rate, EBUR128_MODE_M);
        ASSERT_NE(reference, nullptr);
        if (channels == 1)
            ebur128_set_channel(reference, 0, EBUR128_DUAL_MONO);
        std::vector<int16_t> left(total);
        for (size_t i = 0; i < total; ++i)
            left[i] = stream[2 * i];
        std::vector<double> at_block_end;
        for (size_t first = 0; first + block <= total; first += block) {
            if (channels == 2)
                ebur128_add_frames_short(reference, stream.data() + 2 * first, block);
            else
                ebur128_add_frames_short(reference, left.data() + first, block);
            double lufs = 0.0;
            ebur128_loudness_momentary(reference, &lufs);
            at_block_end.push_back(lufs);
        }
        ebur128_destroy(&reference);

        meter_ptr meter(loudness_meter_create(channels, rate));
        ASSERT_TRUE(meter);
        std::vector<int16_t> ring_left(ring_frames), ring_right(ring_frames);
        for (size_t played = 0; played + tick <= total; played += tick) {
            for (size_t i = played; i < played + tick; ++i) {
                ring_left[i % ring_frames] = stream[2 * i];
                ring_right[i % ring_frames] = stream[2 * i + 1];
            }
            lm::ring_runs runs = lm::locate_runs(played % ring_frames, tick, ring_frames);
            float r = loudness_meter_measure(meter.get(), ring_left.data(),
                                             channels == 2 ? ring_right.data() : nullptr, runs);
            size_t blocks = (played + tick) / block;
            if (blocks < 4)
                continue; // the window is not yet full of played frames
            EXPECT_NEAR(db(r), at_block_end[blocks - 1], 0.01) << "after " << played + tick;
        }
    }
}

// What libebur128 refuses gives no meter, which the scope reads as silence.
TEST(loudness_meter_create, refuses_what_it_cannot_measure)
{
    EXPECT_FALSE(meter_ptr(loudness_meter_create(2, 8)));
    EXPECT_FALSE(meter_ptr(loudness_meter_create(0, 48000)));
    EXPECT_FALSE(meter_ptr(loudness_meter_create(3, 48000)));
    EXPECT_TRUE(meter_ptr(loudness_meter_create(1, 8000)));
}

} // namespace
