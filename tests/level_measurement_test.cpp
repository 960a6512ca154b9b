// SPDX-License-Identifier: MIT
// The measurement arithmetic on made-up rings and positions.
#include "level_measurement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lm = level_measurement;

namespace {

// alsa-lib's boundaries: the 64-bit one seen on x86-64 (where frame
// counters are 32 bits, the largest a 32-bit counter allows) and the one
// seen on the ARM reference platform.
constexpr snd_pcm_uframes_t boundary64 =
    sizeof(snd_pcm_uframes_t) >= 8 ? static_cast<snd_pcm_uframes_t>(7083549717157642240ULL)
                                   : static_cast<snd_pcm_uframes_t>(0xC0000000u);
constexpr snd_pcm_uframes_t boundary32 = 1258291200;

struct position_case {
    const char *name;
    snd_pcm_uframes_t old, now, boundary, expected;
};

void PrintTo(const position_case &c, std::ostream *os) { *os << c.name; }

class frames_since : public testing::TestWithParam<position_case> {};

TEST_P(frames_since, is_the_true_distance)
{
    const position_case &c = GetParam();
    EXPECT_EQ(lm::frames_since(c.old, c.now, c.boundary), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    positions, frames_since,
    testing::Values(position_case{"forward", 1000, 1960, boundary64, 960},
                    position_case{"none_new", 5000, 5000, boundary64, 0},
                    position_case{"wrap64", boundary64 - 100, 50, boundary64, 150},
                    position_case{"wrap64_to_zero", boundary64 - 1, 0, boundary64, 1},
                    position_case{"wrap32", boundary32 - 100, 20, boundary32, 120},
                    position_case{"wrap32_from_start", 0, boundary32 - 1, boundary32,
                                  boundary32 - 1}),
    [](const auto &p) { return std::string(p.param.name); });

// One tick of alsa-lib's meter: what the "s16" helper converted (at most
// a buffer's worth from its previous position) and what of that the ring
// still holds as played (the newest ring - buffer frames before now).
struct span_case {
    const char *name;
    snd_pcm_uframes_t old, now, boundary, buffer, ring;
    lm::tick_span expected;
};

void PrintTo(const span_case &c, std::ostream *os) { *os << c.name; }

class measurable_span : public testing::TestWithParam<span_case> {};

TEST_P(measurable_span, is_what_the_helper_converted_and_the_ring_still_holds)
{
    const span_case &c = GetParam();
    lm::tick_span got = lm::measurable_span(c.old, c.now, c.boundary, c.buffer, c.ring);
    EXPECT_EQ(got.moved_back, c.expected.moved_back);
    EXPECT_EQ(got.elapsed, c.expected.elapsed);
    EXPECT_EQ(got.frames, c.expected.frames);
    if (c.expected.frames > 0) {
        EXPECT_EQ(got.first, c.expected.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ticks, measurable_span,
    testing::Values(
        span_case{"one_tick", 1000, 1960, boundary64, 1920, 61440, {960, 1000, 960, false}},
        span_case{"nothing_new", 1000, 1000, boundary64, 1920, 61440, {0, 1000, 0, false}},
        // 10 ms buffer, 20 ms tick: the helper converts the first 480 only.
        span_case{"buffer_shorter_than_a_tick", 0, 960, boundary64, 480, 61440, {960, 0, 480, false}},
        // The ring is the buffer: the player overwrites each frame before
        // it is played.
        span_case{"buffer_of_a_second", 0, 960, boundary64, 96000, 96000, {960, 0, 0, false}},
        span_case{"buffer_of_two_seconds", 5000, 5960, boundary64, 96000, 96000, {960, 0, 0, false}},
        // A late tick: of the 30000 converted, the oldest 10000 lie beyond
        // the ring's last 30000 before now.
        span_case{"late_tick", 0, 40000, boundary64, 30000, 60000, {40000, 10000, 20000, false}},
        span_case{"across_the_boundary", boundary64 - 100, 50, boundary64, 1920, 61440, {150, boundary64 - 100, 150, false}},
        span_case{"late_tick_across_the_boundary", boundary64 - 100, 39900, boundary64, 30000, 60000, {40000, 9900, 20000, false}},
        // snd_pcm_reset on a running stream sets the position back to 0.
        span_case{"moved_back_to_zero", 50000, 0, boundary64, 1920, 61440, {0, 0, 0, true}},
        span_case{"moved_back_32", 100000, 99999, boundary32, 1920, 61440, {0, 0, 0, true}},
        span_case{"long_gap_32_is_still_forward", 0, boundary32 / 2, boundary32, 1920, 61440, {boundary32 / 2, 0, 0, false}}),
    [](const auto &p) { return std::string(p.param.name); });

struct runs_case {
    const char *name;
    snd_pcm_uframes_t old, frames, ring;
    lm::ring_runs expected;
};

void PrintTo(const runs_case &c, std::ostream *os) { *os << c.name; }

class locate_runs : public testing::TestWithParam<runs_case> {};

TEST_P(locate_runs, splits_at_the_ring_end)
{
    const runs_case &c = GetParam();
    lm::ring_runs r = lm::locate_runs(c.old, c.frames, c.ring);
    EXPECT_EQ(r.offset, c.expected.offset);
    EXPECT_EQ(r.size1, c.expected.size1);
    EXPECT_EQ(r.size2, c.expected.size2);
    // Never more slots than the ring has, never a slot twice.
    EXPECT_LE(r.size1 + r.size2, c.ring);
    EXPECT_LE(r.size2, r.offset);
}

INSTANTIATE_TEST_SUITE_P(
    runs, locate_runs,
    testing::Values(
        runs_case{"inside", 100, 50, 1000, {100, 50, 0}},
        runs_case{"none_new", 100, 0, 1000, {100, 0, 0}},
        runs_case{"up_to_end", 900, 100, 1000, {900, 100, 0}},
        runs_case{"crosses_end", 2900, 300, 1000, {900, 100, 200}},
        runs_case{"more_than_ring", 1300, 5000, 1000, {300, 700, 300}},
        runs_case{"whole_ring_from_zero", 3000, 1000, 1000, {0, 1000, 0}},
        runs_case{"position_past_32bit_wrap", boundary32 - 100, 120, 4096, {(boundary32 - 100) % 4096, 4096 - (boundary32 - 100) % 4096, 120 - (4096 - (boundary32 - 100) % 4096)}},
        runs_case{"empty_ring", 100, 50, 0, {0, 0, 0}}),
    [](const auto &p) { return std::string(p.param.name); });

// A ring of 16 where every slot holds a distinct magnitude (slot i: 100 +
// i), with the sign alternating, so the peak tells which slots were read.
class ring_peak : public testing::Test {
protected:
    ring_peak() : ring(16)
    {
        for (int i = 0; i < 16; ++i)
            ring[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (100 + i));
    }
    int peak(snd_pcm_uframes_t offset, snd_pcm_uframes_t size1, snd_pcm_uframes_t size2)
    {
        return lm::run_peak(ring.data(), {offset, size1, size2});
    }
    std::vector<int16_t> ring;
};

TEST_F(ring_peak, reads_only_the_slots_of_both_runs)
{
    EXPECT_EQ(peak(4, 3, 0), 106);  // slots 4..6
    EXPECT_EQ(peak(12, 4, 0), 115); // up to the end, negative sample
    EXPECT_EQ(peak(14, 2, 3), 115); // slots 14, 15, then 0..2
    ring[15] = 0;
    ring[14] = 0;
    EXPECT_EQ(peak(14, 2, 3), 102); // the wrapped run counts
    EXPECT_EQ(peak(14, 2, 0), 0);   // and nothing beyond it
    EXPECT_EQ(peak(3, 0, 0), 0);    // no new frames
}

TEST_F(ring_peak, full_scale_negative_sample_is_32768)
{
    ring[7] = INT16_MIN;
    ring[8] = INT16_MAX;
    EXPECT_EQ(peak(7, 1, 0), 32768);
    EXPECT_EQ(peak(0, 16, 0), 32768);
    EXPECT_EQ(peak(8, 8, 0), 32767);
}

TEST_F(ring_peak, more_frames_than_the_ring_read_every_slot)
{
    // Wherever the loudest slot sits, a gap longer than the ring finds it.
    for (snd_pcm_uframes_t loud = 0; loud < 16; ++loud) {
        std::vector<int16_t> saved = ring;
        ring[loud] = -30000;
        lm::ring_runs runs = lm::locate_runs(16 * 7 + 5, 40, 16);
        EXPECT_EQ(lm::run_peak(ring.data(), runs), 30000) << "loud slot " << loud;
        ring = saved;
    }
}

// However the run starts and ends against the words and the vector lanes
// the scan takes at a time, its peak is the loudest sample in it.
TEST(run_peak, is_the_loudest_sample_wherever_the_run_starts_and_ends)
{
    std::vector<int16_t> ring(96);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<int16_t>((i % 3 ? 1 : -1) * static_cast<int>(i % 17));
    for (snd_pcm_uframes_t offset = 0; offset < 9; ++offset)
        for (snd_pcm_uframes_t size = 1; offset + size <= ring.size(); ++size)
            for (int16_t loud : {int16_t{INT16_MIN}, int16_t{INT16_MAX}, int16_t{-1000}}) {
                const snd_pcm_uframes_t at = offset + (size * 7 + 3) % size;
                std::vector<int16_t> r = ring;
                r[at] = loud;
                EXPECT_EQ(lm::run_peak(r.data(), {offset, size, 0}), std::abs(static_cast<int>(loud)))
                    << "from " << offset << ", " << size << " samples, loudest at " << at;
            }
}

struct budget_case {
    const char *name;
    snd_pcm_uframes_t frames;
    unsigned int rate, decay_ms;
    int expected;
};

void PrintTo(const budget_case &c, std::ostream *os) { *os << c.name; }

class decay_budget : public testing::TestWithParam<budget_case> {};

TEST_P(decay_budget, is_64_bit_and_capped)
{
    const budget_case &c = GetParam();
    EXPECT_EQ(lm::decay_budget(c.frames, c.rate, c.decay_ms), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    budgets, decay_budget,
    testing::Values(
        // 480 frames at 48 kHz are 10 ms; 10 * 32768 / 400.
        budget_case{"ten_ms_of_400", 480, 48000, 400, 819},
        budget_case{"whole_ms_only", 479, 48000, 400, 737},
        budget_case{"no_new_frames", 0, 48000, 400, 0},
        budget_case{"gap_equal_to_decay", 19200, 48000, 400, 32768},
        budget_case{"gap_longer_than_decay", 48000, 48000, 400, 32768},
        // Above 4,294,967 frames a 32-bit size * 1000 wraps to about 0.
        budget_case{"long_gap_32bit_product", 4294968, 48000, 400, 32768},
        // 140 s at 8 kHz against 200 s: 140000 * 32768 needs more than 32 bits.
        budget_case{"ms_times_32768_beyond_32bit", 8000u * 140, 8000, 200000, 22937},
        // decay_ms 1 and 65,536 ms: beyond the int range uncapped.
        budget_case{"decay_1_long_gap", 48000ull * 66, 48000, 1, 32768},
        budget_case{"gap_near_64bit_boundary", boundary64 - 1, 48000, 400, 32768},
        budget_case{"zero_decay_time", 480, 48000, 0, 32768},
        budget_case{"zero_decay_no_frames", 0, 48000, 0, 32768},
        budget_case{"zero_rate", 480, 0, 400, 0}),
    [](const auto &p) { return std::string(p.param.name); });

struct decay_case {
    const char *name;
    int peak, stored, max_decay, expected;
};

void PrintTo(const decay_case &c, std::ostream *os) { *os << c.name; }

class decayed_level : public testing::TestWithParam<decay_case> {};

TEST_P(decayed_level, falls_towards_the_peak)
{
    const decay_case &c = GetParam();
    EXPECT_EQ(lm::decayed_level(c.peak, c.stored, c.max_decay), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    levels, decayed_level,
    testing::Values(
        decay_case{"no_stored_level", 1234, 0, 819, 1234},
        decay_case{"stored_equal_to_peak", 500, 500, 819, 500},
        decay_case{"stored_below_peak", 900, 500, 819, 900},
        decay_case{"negative_stored", 0, -300, 819, 0},
        // 32767 / 800 = 40, 819 / 40 = 20.
        decay_case{"example_800", 100, 800, 819, 780},
        // 32767 / 150 = 218, 819 / 218 = 3.
        decay_case{"example_150", 0, 150, 819, 147},
        decay_case{"just_above_half_quotient_1", 0, 16384, 819, 16384 - 819},
        decay_case{"just_below_half_quotient_2", 0, 16383, 819, 16383 - 409},
        decay_case{"no_budget_keeps_stored", 0, 20000, 0, 20000},
        // The decayed value never falls below this update's peak...
        decay_case{"stops_at_peak", 790, 800, 819, 790},
        // ...and so never below zero, even with the whole budget.
        decay_case{"whole_budget_high", 0, 32767, 32768, 0},
        decay_case{"whole_budget_low", 0, 100, 32768, 0},
        decay_case{"whole_budget_with_peak", 40, 100, 32768, 40},
        // 32767 / 19 = 1724 is more than a 20 ms budget of 1638: the
        // quotient alone would leave the level where it is.
        decay_case{"last_units_fall_by_one", 0, 19, 1638, 18},
        decay_case{"last_unit_reaches_zero", 0, 1, 1, 0},
        decay_case{"last_units_stop_at_peak", 18, 19, 1638, 18}),
    [](const auto &p) { return std::string(p.param.name); });

// A full-scale level decays to exactly 0 in silence, however short the
// ticks and long the decay: a `max` that stretches the scale shows any
// level left above 0.
struct silence_case {
    const char *name;
    unsigned tick_ms, decay_ms;
};

void PrintTo(const silence_case &c, std::ostream *os) { *os << c.name; }

class decay_in_silence : public testing::TestWithParam<silence_case> {};

TEST_P(decay_in_silence, reaches_zero_within_ten_decay_times)
{
    const silence_case &c = GetParam();
    constexpr unsigned rate = 48000;
    const int budget = lm::decay_budget(rate / 1000 * c.tick_ms, rate, c.decay_ms);
    int level = 32767;
    unsigned elapsed_ms = 0;
    while (level > 0 && elapsed_ms <= 10 * c.decay_ms) {
        level = lm::decayed_level(0, level, budget);
        elapsed_ms += c.tick_ms;
    }
    EXPECT_EQ(level, 0) << "after " << elapsed_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(ticks, decay_in_silence,
                         testing::Values(silence_case{"default_ticks", 20, 400},
                                         silence_case{"millisecond_ticks_slow_decay", 1, 5000},
                                         silence_case{"five_ms_ticks", 5, 400},
                                         silence_case{"long_ticks_fast_decay", 100, 50}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(decayed_level, zero_decay_time_hands_on_the_plain_peak)
{
    // decay_ms 0 gives the whole budget for any gap, which takes every
    // stored level down to the peak.
    int budget = lm::decay_budget(0, 48000, 0);
    for (int stored : {1, 2, 100, 10922, 10923, 16383, 16384, 32767})
        for (int peak : {0, 1, stored / 2})
            EXPECT_EQ(lm::decayed_level(peak, stored, budget), peak)
                << "stored " << stored << " peak " << peak;
}

} // namespace
