// SPDX-License-Identifier: MIT
// The meters' arithmetic on generated test signals, fed tick by tick as the
// scope feeds them: the readings the standards give for their test
// signals, the scales, and the names the configuration takes.
#include "meter_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace mm = meter_modes;
namespace lm = level_measurement;

namespace {

using signal = std::function<double(double seconds)>;

signal sine(double amplitude, double hz, double phase = 0.0)
{
    return [=](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t + phase); };
}

// `s` from `start` for `length` seconds, silence elsewhere.
signal gated(signal s, double start, double length)
{
    return [=](double t) { return t >= start && t < start + length ? s(t - start) : 0.0; };
}

double db(double linear)
{
    return 20.0 * std::log10(linear);
}

// Feeds `seconds` of `s` through a meter in ticks of `tick` frames, the
// ring being each tick's frames alone, and returns every tick's reading.
std::vector<float> readings(mm::meter_mode mode, unsigned rate, double seconds, const signal &s,
                            snd_pcm_uframes_t tick = 960, unsigned decay_ms = 400)
{
    mm::mode_meter m{};
    m.mode = mode;
    mm::build(m, rate);
    auto total = static_cast<snd_pcm_uframes_t>(std::lround(seconds * rate));
    std::vector<int16_t> ring(tick);
    std::vector<float> out;
    for (snd_pcm_uframes_t first = 0; first < total; first += tick) {
        snd_pcm_uframes_t n = std::min(tick, total - first);
        for (snd_pcm_uframes_t i = 0; i < n; ++i) {
            double v = s(static_cast<double>(first + i) / rate) * 32767.0;
            ring[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
        out.push_back(
            mm::measure(m, 0, ring.data(), lm::ring_runs{0, n, 0}, n, first != 0, decay_ms));
    }
    return out;
}

double highest_db(const std::vector<float> &r)
{
    return db(*std::max_element(r.begin(), r.end()));
}

struct reading_case {
    const char *name;
    mm::meter_mode mode;
    unsigned rate;
    double seconds;
    signal test_signal;
    double expected_db; // the highest reading
    double below;       // tolerance under it
    double above;       // and over it
};

void PrintTo(const reading_case &c, std::ostream *os) { *os << c.name; }

class meter_modes_readings : public testing::TestWithParam<reading_case> {};

TEST_P(meter_modes_readings, read_the_standard_test_signals)
{
    const reading_case &c = GetParam();
    double got = highest_db(readings(c.mode, c.rate, c.seconds, c.test_signal));
    EXPECT_GE(got, c.expected_db - c.below);
    EXPECT_LE(got, c.expected_db + c.above);
}

// A 5 kHz burst against the steady tone's reading at -6 dBFS (0.5).
reading_case burst(const char *name, mm::meter_mode mode, unsigned rate, double ms,
                   double expected, double tolerance)
{
    return {name, mode, rate, 0.4, gated(sine(0.5, 5000.0), 0.1, ms / 1000.0),
            db(0.5) + expected, tolerance, tolerance};
}

// A sine at a quarter of the rate sampled at 45 degrees: its samples lie
// at 0.707 of its peak.
signal quarter_rate_sine(double amplitude, unsigned rate)
{
    return sine(amplitude, rate / 4.0, std::numbers::pi / 4.0);
}

using mm::meter_mode;

INSTANTIATE_TEST_SUITE_P(
    signals, meter_modes_readings,
    testing::Values(
        reading_case{"true_peak_quarter_rate_half_scale", meter_mode::true_peak, 48000, 0.5,
                     quarter_rate_sine(0.5, 48000), -6.02, 0.4, 0.2},
        reading_case{"true_peak_quarter_rate_full_scale", meter_mode::true_peak, 48000, 0.5,
                     quarter_rate_sine(1.0, 48000), 0.0, 0.4, 0.2},
        reading_case{"true_peak_quarter_rate_44k1", meter_mode::true_peak, 44100, 0.5,
                     quarter_rate_sine(0.5, 44100), -6.02, 0.4, 0.2},
        // 2x at 96 kHz: the quarter-rate sine's peaks fall on the middle
        // points.
        reading_case{"true_peak_quarter_rate_96k", meter_mode::true_peak, 96000, 0.5,
                     quarter_rate_sine(0.5, 96000), -6.02, 0.4, 0.2},
        // From 192 kHz on no oversampling: the samples' peak.
        reading_case{"true_peak_192k_reads_samples", meter_mode::true_peak, 192000, 0.5,
                     quarter_rate_sine(0.5, 192000), -6.02 - 3.01, 0.05, 0.05},
        reading_case{"true_peak_997_hz", meter_mode::true_peak, 48000, 0.5,
                     sine(0.5, 997.0), -6.02, 0.1, 0.1},
        reading_case{"peak_quarter_rate_reads_samples", meter_mode::peak, 48000, 0.5,
                     quarter_rate_sine(0.5, 48000), -6.02 - 3.01, 0.05, 0.05},
        reading_case{"ppm2_steady_1k", meter_mode::ppm2, 48000, 1.0, sine(0.5, 1000.0),
                     -6.02, 0.5, 0.5},
        reading_case{"ppm2_steady_5k", meter_mode::ppm2, 48000, 1.0, sine(0.5, 5000.0),
                     -6.02, 0.5, 0.5},
        burst("ppm2_100ms", meter_mode::ppm2, 48000, 100.0, 0.0, 0.5),
        burst("ppm2_10ms", meter_mode::ppm2, 48000, 10.0, -2.0, 0.5),
        burst("ppm2_5ms", meter_mode::ppm2, 48000, 5.0, -4.0, 0.5),
        burst("ppm2_1ms5", meter_mode::ppm2, 48000, 1.5, -9.0, 1.0),
        burst("ppm2_0ms5", meter_mode::ppm2, 48000, 0.5, -17.0, 1.0),
        burst("ppm2_10ms_44k1", meter_mode::ppm2, 44100, 10.0, -2.0, 0.5),
        burst("ppm2_0ms5_96k", meter_mode::ppm2, 96000, 0.5, -17.0, 1.0),
        reading_case{"ppm1_steady_1k", meter_mode::ppm1, 48000, 1.0, sine(0.5, 1000.0),
                     -6.02, 0.5, 0.5},
        burst("ppm1_5ms", meter_mode::ppm1, 48000, 5.0, -2.0, 0.5),
        burst("ppm1_5ms_96k", meter_mode::ppm1, 96000, 5.0, -2.0, 0.5),
        // A full-scale sine reads full scale, whatever its frequency.
        reading_case{"vu_steady_1k", meter_mode::vu, 48000, 2.0,
                     gated(sine(0.5, 1000.0), 0.0, 2.0), -6.02 + 0.11, 0.05, 0.05},
        reading_case{"vu_steady_100hz_44k1", meter_mode::vu, 44100, 2.0, sine(1.0, 100.0),
                     0.11, 0.05, 0.05}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The reading `ms` into `r`, read in ticks of one millisecond.
double at_ms(const std::vector<float> &r, double ms)
{
    return r[static_cast<size_t>(std::lround(ms)) - 1];
}

struct return_case {
    const char *name;
    meter_mode mode;
    unsigned rate;
    double fall_db;
    double seconds;
};

void PrintTo(const return_case &c, std::ostream *os) { *os << c.name; }

class meter_modes_return : public testing::TestWithParam<return_case> {};

// The tone stops at 1 s; from there the reading falls `fall_db` in
// `seconds` (within 10 %), by the same number of dB in each quarter.
TEST_P(meter_modes_return, falls_at_a_constant_rate_in_db)
{
    const return_case &c = GetParam();
    auto r = readings(c.mode, c.rate, 1.0 + 1.3 * c.seconds, gated(sine(0.5, 1000.0), 0.0, 1.0),
                      c.rate / 1000);
    double start = db(at_ms(r, 1000.0));
    double quarter = c.fall_db / 4.0;
    for (int q = 1; q <= 4; ++q) {
        double t = 1000.0 + q * c.seconds * 250.0;
        EXPECT_NEAR(start - db(at_ms(r, t)), q * quarter, 0.1 * q * quarter) << "quarter " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, meter_modes_return,
                         testing::Values(return_case{"ppm2", meter_mode::ppm2, 48000, 24.0, 2.8},
                                         return_case{"ppm2_96k", meter_mode::ppm2, 96000, 24.0, 2.8},
                                         return_case{"ppm1", meter_mode::ppm1, 48000, 20.0, 1.5},
                                         return_case{"ppm1_44k1", meter_mode::ppm1, 44100, 20.0, 1.5}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The needle's step response, up and down: 99 % of the way in 300 ms
// +-10 %, overshooting by 1 to 1.5 %.
TEST(meter_modes_vu, step_reaches_its_reading_in_300_ms_with_a_small_overshoot)
{
    for (unsigned rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        auto r = readings(meter_mode::vu, rate, 3.0, gated(sine(0.5, 1000.0), 0.0, 1.5),
                          rate / 1000);
        double steady = at_ms(r, 1500.0);
        EXPECT_NEAR(db(steady), db(0.5), 0.05);
        auto first_at = [&](double begin_ms, auto reached) {
            for (size_t i = static_cast<size_t>(begin_ms); i < r.size(); ++i)
                if (reached(r[i]))
                    return static_cast<double>(i + 1) - begin_ms;
            return -1.0;
        };
        double rise = first_at(0.0, [&](float v) { return v >= 0.99 * steady; });
        EXPECT_GE(rise, 270.0);
        EXPECT_LE(rise, 330.0);
        double over = *std::max_element(r.begin(), r.begin() + 1500) / steady - 1.0;
        EXPECT_GE(over, 0.01);
        EXPECT_LE(over, 0.015);
        double fall = first_at(1500.0, [&](float v) { return v <= 0.01 * steady; });
        EXPECT_GE(fall, 270.0);
        EXPECT_LE(fall, 330.0);
    }
}

// One second of a 1 kHz sine at half scale, as samples at `rate`.
std::vector<int16_t> half_scale_second(unsigned rate)
{
    std::vector<int16_t> ring(rate);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<int16_t>(std::lround(
            16384 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / rate)));
    return ring;
}

float measure_all(mm::mode_meter &m, const std::vector<int16_t> &ring)
{
    return mm::measure(m, 0, ring.data(), {0, ring.size(), 0}, ring.size(), false, 400);
}

// A meter cleared (a reset, a reader that comes late) starts from nothing,
// and one rebuilt for another rate keeps reading right.
TEST(meter_modes_state, clear_forgets_and_a_rebuild_follows_the_rate)
{
    for (meter_mode mode : {meter_mode::peak, meter_mode::true_peak, meter_mode::ppm2,
                            meter_mode::ppm1, meter_mode::vu}) {
        SCOPED_TRACE(static_cast<int>(mode));
        mm::mode_meter m{};
        m.mode = mode;
        mm::build(m, 44100);
        EXPECT_GT(measure_all(m, half_scale_second(44100)), 0.4f);
        mm::clear(m);
        EXPECT_LT(measure_all(m, std::vector<int16_t>(441)), 1e-3f);
        mm::build(m, 96000);
        float v = measure_all(m, half_scale_second(96000));
        EXPECT_NEAR(db(v), db(0.5), mode == meter_mode::vu ? 0.15 : 0.5);
    }
}

TEST(meter_modes_names, only_the_listed_names_are_meters)
{
    struct {
        const char *name;
        bool known;
        meter_mode mode;
    } cases[] = {{"peak", true, meter_mode::peak}, {"true_peak", true, meter_mode::true_peak}, {"ppm2", true, meter_mode::ppm2}, {"ppm1", true, meter_mode::ppm1}, {"vu", true, meter_mode::vu}, {"loudness", true, meter_mode::loudness}, {"loud", false, meter_mode::peak}, {"Peak", false, meter_mode::peak}, {"", false, meter_mode::peak}, {"ppm", false, meter_mode::peak}, {"peak ", false, meter_mode::peak}};
    for (const auto &c : cases) {
        meter_mode got = meter_mode::peak;
        EXPECT_EQ(mm::mode_from_name(c.name, &got), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(got, c.mode) << c.name;
        }
    }
}

TEST(meter_modes_scale, readings_map_to_linear_or_db_levels)
{
    struct {
        float reading;
        int db_range;
        int level;
    } cases[] = {
        {1.0f, 0, 32768},
        {0.5f, 0, 16384},
        {2.0f, 0, 32768},
        {0.0f, 0, 0},
        {-1.0f, 0, 0},
        {1.0f, 60, 32768},
        {1.5f, 60, 32768},
        {0.001f, 60, 0},
        {0.0001f, 60, 0},
        {0.0316228f, 60, 16384},
        {0.1f, 20, 0},
        {0.0f, 60, 0},
        {0.501187f, 12, 16384},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(mm::reading_to_level(c.reading, c.db_range), c.level, 1)
            << c.reading << " at " << c.db_range << " dB";
}

} // namespace
