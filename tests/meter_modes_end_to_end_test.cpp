// SPDX-License-Identifier: MIT
// The meters as a player drives them: real alsa-lib loads the built
// plug-in into a meter PCM over the paced sink, the test plays the
// standards' test signals and reads the level pipe. Each tick writes the
// highest reading of its frames, so a burst's reading arrives whole,
// however late the tick.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

// One stretch of the test signal: a sine, or silence at amplitude 0.
struct stretch {
    double seconds;
    double amplitude;
    double hz;
    double phase = 0.0;
    // Raised-cosine fade in and out, in seconds: a tone switched on at
    // once is no longer band-limited, and its onset rings above its peak
    // in any interpolator.
    double ramp = 0.0;
};

// The rate's quarter, sampled at 45 degrees.
constexpr double quarter_rate = -1.0;

signal_fn stretches_signal(std::vector<stretch> parts, unsigned rate)
{
    return [=](uint64_t frame, unsigned) {
        double t = static_cast<double>(frame) / rate;
        for (const stretch &p : parts) {
            if (t < p.seconds) {
                double hz = p.hz == quarter_rate ? rate / 4.0 : p.hz;
                double edge = std::min(t, p.seconds - t);
                double gain = p.ramp > 0.0 && edge < p.ramp
                                  ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / p.ramp)
                                  : 1.0;
                return gain * p.amplitude * std::sin(2 * std::numbers::pi * hz * t + p.phase);
            }
            t -= p.seconds;
        }
        return 0.0;
    };
}

double total_seconds(const std::vector<stretch> &parts)
{
    double s = 0.0;
    for (const stretch &p : parts)
        s += p.seconds;
    return s;
}

std::string pipe_config(const std::string &keys)
{
    return scope_type_config() + paced_pcm_type_config() +
           meter_pcm_config("meter", level_scope("0", keys), 50, "{ type tarselalsa_paced }");
}

// The scale the table reads: 60 dB over 60000, a thousandth of a dB a unit.
constexpr const char *db_scale = "meter_db_range 60 meter_max 60000 ";

double record_db(uint16_t value)
{
    return value / 1000.0 - 60.0;
}

enum class statistic {
    highest,
    // The lowest reading after the highest: where a return test's silence
    // ended, since the tone after it is louder than the meter has fallen to.
    // The stop's record of zeros at the end is not a reading.
    lowest_after_highest,
};

struct end_to_end_case {
    const char *name;
    const char *mode;
    unsigned rate;
    std::vector<stretch> signal;
    statistic what;
    double expected_db;
    double below;
    double above;
};

void PrintTo(const end_to_end_case &c, std::ostream *os) { *os << c.name; }

double statistic_of(const std::vector<double> &v, statistic what)
{
    auto top = std::max_element(v.begin(), v.end());
    if (what == statistic::highest || top == v.end())
        return top == v.end() ? -60.0 : *top;
    double lowest = *top;
    for (auto i = top; i != v.end(); ++i)
        if (*i > -60.0)
            lowest = std::min(lowest, *i);
    return lowest;
}

class meter_modes_end_to_end : public testing::TestWithParam<end_to_end_case> {};

TEST_P(meter_modes_end_to_end, reads_the_standard_test_signal)
{
    const end_to_end_case &c = GetParam();
    temp_dir dir;
    std::string pipe = dir.file("level");
    alsa_messages messages;
    fifo_reader reader(pipe, 4);
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(pipe_config(std::string(db_scale) + "meter_mode \"" + c.mode +
                                   "\" meter \"" + pipe + "\"")),
              0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, c.rate), 0);
    ASSERT_TRUE(reader.wait_open());
    // A moment of silence first, so the meter sees the signal from its start.
    std::vector<stretch> parts = c.signal;
    parts.insert(parts.begin(), stretch{0.2, 0.0, 0.0});
    parts.push_back(stretch{0.2, 0.0, 0.0});
    EXPECT_EQ(play(pcm, total_seconds(parts), stretches_signal(parts, pcm.rate())), 0);
    EXPECT_EQ(pcm.close(), 0);
    EXPECT_TRUE(reader.wait_closed());
    reader.stop();
    EXPECT_EQ(reader.partial_bytes(), 0u);
    EXPECT_TRUE(messages.all().empty()) << messages.all().front();

    std::vector<double> left, right;
    for (const level_record &r : reader.level_records()) {
        left.push_back(record_db(r.left));
        right.push_back(record_db(r.right));
    }
    ASSERT_GE(left.size(), 10u);
    for (const auto *side : {&left, &right}) {
        double got = statistic_of(*side, c.what);
        EXPECT_GE(got, c.expected_db - c.below) << (side == &left ? "left" : "right");
        EXPECT_LE(got, c.expected_db + c.above) << (side == &left ? "left" : "right");
    }
}

constexpr double half = 0.5; // -6.02 dBFS
constexpr double half_db = -6.0206;
const double at_45_degrees = std::numbers::pi / 4.0;
// EBU Tech 3341 cases 1 and 2: 1 kHz peaking at -23 and -33 dBFS.
const double minus_23_dbfs = std::pow(10.0, -23.0 / 20.0);
const double minus_33_dbfs = std::pow(10.0, -33.0 / 20.0);

end_to_end_case burst(const char *name, const char *mode, double ms, double expected,
                      double tolerance)
{
    return {name, mode, 48000, {{ms / 1000.0, half, 5000.0}}, statistic::highest, half_db + expected, tolerance, tolerance};
}

// A steady tone, then `silence` seconds, then a tone `fall_db` + 4 dB
// below the first: the meter must have fallen `fall_db` when it starts.
// Each tick writes its highest reading, so the lowest seen lies at most
// one tick's fall above where the silence ended.
end_to_end_case return_test(const char *name, const char *mode, double silence, double fall_db)
{
    double later = half * std::pow(10.0, -(fall_db - 4.0) / 20.0);
    return {name,
            mode,
            48000,
            {{1.0, half, 1000.0}, {silence, 0.0, 0.0}, {0.5, later, 1000.0}},
            statistic::lowest_after_highest,
            half_db - fall_db,
            0.1 * fall_db,
            0.1 * fall_db};
}

INSTANTIATE_TEST_SUITE_P(
    signals, meter_modes_end_to_end,
    testing::Values(
        end_to_end_case{"peak_on_the_db_scale", "peak", 48000, {{0.5, half, 1000.0}}, statistic::highest, half_db, 0.05, 0.05},
        // BS.1770-4 / EBU Tech 3341 case 16, and at full scale.
        end_to_end_case{"true_peak_quarter_rate_half_scale", "true_peak", 48000, {{0.5, half, quarter_rate, at_45_degrees, 0.02}}, statistic::highest, half_db, 0.4, 0.2},
        end_to_end_case{"true_peak_quarter_rate_full_scale", "true_peak", 48000, {{0.5, 1.0, quarter_rate, at_45_degrees, 0.02}}, statistic::highest, 0.0, 0.4, 0.2},
        end_to_end_case{"peak_quarter_rate_reads_samples", "peak", 48000, {{0.5, half, quarter_rate, at_45_degrees, 0.02}}, statistic::highest, half_db - 3.01, 0.05, 0.05},
        end_to_end_case{"true_peak_997_hz", "true_peak", 48000, {{0.5, half, 997.0}}, statistic::highest, half_db, 0.1, 0.1},
        // IEC 60268-10 Type II: the steady tone, the burst series, the return.
        end_to_end_case{"ppm2_steady", "ppm2", 48000, {{0.5, half, 5000.0}}, statistic::highest, half_db, 0.5, 0.5},
        burst("ppm2_burst_100ms", "ppm2", 100.0, 0.0, 0.5),
        burst("ppm2_burst_10ms", "ppm2", 10.0, -2.0, 0.5),
        burst("ppm2_burst_5ms", "ppm2", 5.0, -4.0, 1.0),
        burst("ppm2_burst_1ms5", "ppm2", 1.5, -9.0, 1.0),
        burst("ppm2_burst_0ms5", "ppm2", 0.5, -17.0, 1.0),
        return_test("ppm2_returns_24_db_in_2s8", "ppm2", 2.8, 24.0),
        // Type I: the steady tone, the 5 ms burst, the return.
        end_to_end_case{"ppm1_steady", "ppm1", 48000, {{0.5, half, 5000.0}}, statistic::highest, half_db, 0.5, 0.5},
        burst("ppm1_burst_5ms", "ppm1", 5.0, -2.0, 0.5),
        return_test("ppm1_returns_20_db_in_1s5", "ppm1", 1.5, 20.0),
        // IEC 60268-17: the step overshoots by 1 to 1.5 % (0.09 to 0.13 dB).
        end_to_end_case{"vu_step_overshoot", "vu", 48000, {{1.5, half, 1000.0}}, statistic::highest, half_db + 0.108, 0.02, 0.02},
        // EBU R128 momentary loudness, read on the steady tone: 0 dB is 0 LUFS.
        end_to_end_case{"loudness_tech_3341_case_1", "loudness", 48000, {{1.5, minus_23_dbfs, 1000.0}}, statistic::highest, -23.0, 0.1, 0.1},
        end_to_end_case{"loudness_tech_3341_case_2", "loudness", 48000, {{1.5, minus_33_dbfs, 1000.0}}, statistic::highest, -33.0, 0.1, 0.1}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A player that plays a 44.1 kHz file and then a 96 kHz one sets the
// stream up again: each meter follows the new rate.
TEST(meter_modes_rate_change, each_mode_reads_right_after_44k1_then_96k)
{
    struct {
        const char *mode;
        stretch tone;
        double expected_db;
        double tolerance;
    } cases[] = {
        {"true_peak", {0.5, half, quarter_rate, at_45_degrees, 0.02}, half_db, 0.3},
        {"ppm2", {0.5, half, 1000.0}, half_db, 0.5},
        {"ppm1", {0.5, half, 1000.0}, half_db, 0.5},
        {"vu", {1.0, half, 1000.0}, half_db + 0.108, 0.03},
        {"loudness", {1.0, minus_23_dbfs, 1000.0}, -23.0, 0.1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        temp_dir dir;
        std::string pipe = dir.file("level");
        fifo_reader reader(pipe, 4);
        alsa_pcm pcm;
        ASSERT_EQ(pcm.open(pipe_config(std::string(db_scale) + "meter_mode \"" + c.mode +
                                       "\" meter \"" + pipe + "\"")),
                  0);
        std::vector<stretch> parts = {{0.1, 0.0, 0.0}, c.tone, {0.2, 0.0, 0.0}};
        for (unsigned rate : {44100u, 96000u}) {
            SCOPED_TRACE(rate);
            ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, rate), 0);
            ASSERT_TRUE(reader.wait_open());
            size_t before = reader.level_records().size();
            EXPECT_EQ(play(pcm, total_seconds(parts), stretches_signal(parts, rate)), 0);
            EXPECT_EQ(snd_pcm_drain(pcm.get()), 0);
            // The stop's record of zeros comes last: the played part is in.
            ASSERT_TRUE(reader.wait_records(before + 10));
            std::vector<level_record> records = reader.level_records();
            double highest = -60.0;
            for (size_t i = before; i < records.size(); ++i)
                highest = std::max({highest, record_db(records[i].left), record_db(records[i].right)});
            EXPECT_NEAR(highest, c.expected_db, c.tolerance);
        }
        pcm.close();
    }
}

// The loudness of both channels is one value, on both sides; on the
// linear scale it writes 10^(L/20) x meter_max. A mono stream reads as its
// copy on both loudspeakers would.
TEST(meter_modes_loudness, one_value_on_both_sides_on_the_linear_scale)
{
    struct {
        unsigned channels;
        double amplitude;
        double expected_lufs;
    } cases[] = {
        {2, minus_23_dbfs, -23.0},
        {1, minus_23_dbfs, -23.0},
        // A full-scale sine in both channels is 0 LUFS: meter_max.
        {2, 1.0, 0.0},
    };
    constexpr double meter_max = 10000.0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channel(s) at " << c.expected_lufs);
        temp_dir dir;
        std::string pipe = dir.file("level");
        alsa_messages messages;
        fifo_reader reader(pipe, 4);
        alsa_pcm pcm;
        ASSERT_EQ(pcm.open(pipe_config("meter_mode \"loudness\" meter_max 10000 meter \"" + pipe +
                                       "\"")),
                  0);
        ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, c.channels, 48000), 0);
        ASSERT_TRUE(reader.wait_open());
        std::vector<stretch> parts = {{0.1, 0.0, 0.0}, {1.0, c.amplitude, 1000.0}};
        EXPECT_EQ(play(pcm, total_seconds(parts), stretches_signal(parts, 48000)), 0);
        EXPECT_EQ(pcm.close(), 0);
        EXPECT_TRUE(reader.wait_closed());
        reader.stop();
        EXPECT_TRUE(messages.all().empty()) << messages.all().front();
        uint16_t highest = 0;
        for (const level_record &r : reader.level_records()) {
            EXPECT_EQ(r.left, r.right);
            highest = std::max(highest, r.left);
        }
        double expected = std::pow(10.0, c.expected_lufs / 20.0) * meter_max;
        EXPECT_LE(highest, expected * std::pow(10.0, 0.1 / 20.0) + 0.5);
        EXPECT_GE(highest, expected * std::pow(10.0, -0.1 / 20.0));
    }
}

} // namespace
