// SPDX-License-Identifier: MIT
// What the strip is told, from made-up ticks: the gain control, the
// smoothing, onsets, the bands' heights and the loudest frequency.
#include "wled_levels.h"

#include "spectrum_bands.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// At this rate a tick of 960 frames lasts 960 / 48000 = 20 ms, so 50 ticks make a second; the tick
// counts in the tests below rest on that.
constexpr unsigned rate = 48000;
constexpr size_t tick_frames = 960;

// Puts a level on the bands' 16-bit scale, where -80 dBFS is 0 and 0 dBFS is 65535: -20 gives 60 /
// 80 * 65535 = 49151.25, stored as 49151. The clamp must come before the cast, since converting a
// double outside uint16_t's range is undefined.
uint16_t coded(double dbfs)
{
    double v = std::round((dbfs + 80.0) / 80.0 * 65535.0);
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

// One tick's input, silent until a test changes it. Band i lies between edges[i] and edges[i + 1],
// hence one more edge than bands.
struct made_up_tick {
    std::array<uint16_t, wled_bands> bands{};
    std::array<double, wled_bands + 1> edges{};
    double rms_dbfs = -300.0;
    size_t frames = tick_frames;

    made_up_tick()
    {
        spectrum_band_edges(wled_bands, true, rate, edges.data());
    }
    // A sine of `amplitude_dbfs` peak in band `band`, nothing elsewhere.
    static made_up_tick tone(double amplitude_dbfs, unsigned band)
    {
        made_up_tick t;
        t.bands[band] = coded(amplitude_dbfs);
        // The bands carry the sine's peak amplitude, the volume its RMS, which is lower by the
        // square root of 2, or 3.01 dB: -6 dBFS here becomes -9.01.
        t.rms_dbfs = amplitude_dbfs - 3.0103;
        return t;
    }
    // The result points into this object's arrays, so the object must outlive its use. Mean power
    // times frames gives a sum over the tick: half the frames give half the sum at the same level.
    wled_tick get() const
    {
        double power = std::pow(10.0, rms_dbfs / 10.0);
        return wled_tick{power * static_cast<double>(frames), frames, bands.data(), edges.data(),
                         frames, rate};
    }
};

// Gain, smoothing and onset state stay in `levels` from one play to the next, so the order of
// calls within a test matters.
struct levels_fixture : testing::Test {
    wled_levels levels{};
    levels_fixture() { wled_levels_clear(levels); }
    // Returns the sound of the last tick only; a peak set by an earlier tick is not seen here.
    wled_sound play(const made_up_tick &t, int ticks = 1)
    {
        wled_sound s{};
        for (int i = 0; i < ticks; ++i)
            s = wled_levels_next(levels, t.get());
        return s;
    }
};

using wled_levels_test = levels_fixture;

TEST_F(wled_levels_test, a_steady_tone_fills_the_volume_and_lights_only_its_band)
{
    const wled_sound s = play(made_up_tick::tone(-6.0, 9), 50);
    EXPECT_FLOAT_EQ(s.sample_raw, 255.0f);
    EXPECT_NEAR(s.sample_smooth, 255.0f, 0.5f);
    EXPECT_FALSE(s.peak) << "a second of the same tone is no onset";
    for (unsigned i = 0; i < wled_bands; ++i)
        EXPECT_EQ(s.bands[i], i == 9 ? 254 : 0) << "band " << i;
    const made_up_tick t;
    // With nothing in either neighbour there is no pull to one side, so the answer is the band's
    // centre on a logarithmic scale, the geometric mean of its edges.
    EXPECT_NEAR(s.major_peak_hz, std::sqrt(t.edges[9] * t.edges[10]), 0.01);
    EXPECT_FLOAT_EQ(s.magnitude, 255.0f);
}

// The gain follows the stream: a quiet recording fills the strip as a loud
// one does, down to the floor, below which the volume shrinks, and below
// the gate it is 0.
struct volume_case {
    double amplitude_dbfs;
    float raw;
};

class wled_volume : public testing::TestWithParam<volume_case> {};

TEST_P(wled_volume, of_a_tone_played_from_silence)
{
    wled_levels levels{};
    wled_levels_clear(levels);
    wled_sound s{};
    const made_up_tick t = made_up_tick::tone(GetParam().amplitude_dbfs, 5);
    for (int i = 0; i < 10; ++i)
        s = wled_levels_next(levels, t.get());
    EXPECT_NEAR(s.sample_raw, GetParam().raw, 0.5f);
    // The band alone would not go dark at -58 dBFS, which is coded as 18022; it has to follow the
    // volume's gate.
    EXPECT_EQ(s.bands[5] > 0, GetParam().raw > 0);
}

// The RMS is 3.01 dB below each amplitude. For -50 that is -53.01, 23.01 dB under the floor: 255 *
// 10^(-23.01 / 20) = 18.03. For -58 it is -61.01, which the gate silences.
INSTANTIATE_TEST_SUITE_P(levels, wled_volume,
                         testing::Values(volume_case{0.0, 255.0f}, volume_case{-20.0, 255.0f},
                                         // RMS -33 dBFS against the floor of -30: 3 dB down.
                                         volume_case{-30.0, 180.5f},
                                         volume_case{-50.0, 18.05f}, volume_case{-58.0, 0.0f}));

TEST_F(wled_levels_test, the_gain_rises_one_db_a_second_after_the_music_grows_quieter)
{
    play(made_up_tick::tone(0.0, 5), 50);
    made_up_tick quieter = made_up_tick::tone(-10.0, 5);
    // The first quieter tick is still measured against the loud second before it: 10 dB down, 255
    // * 0.316 = 80.6.
    EXPECT_NEAR(play(quieter).sample_raw, 255.0 * std::pow(10.0, -10.0 / 20.0), 1.0);
    // 5 s later at 50 ticks a second, and the same at 100 ticks a second:
    // what counts is the time played.
    wled_levels other = levels;
    // After 5 s the gain has made up 5 of the 10 dB, leaving 255 * 0.562 = 143.4. The copy above
    // was taken before these ticks, so both runs start from the same state.
    EXPECT_NEAR(play(quieter, 250).sample_raw, 255.0 * std::pow(10.0, -5.0 / 20.0), 1.0);
    made_up_tick half = quieter;
    half.frames = tick_frames / 2;
    wled_sound s{};
    for (int i = 0; i < 500; ++i)
        s = wled_levels_next(other, half.get());
    EXPECT_NEAR(s.sample_raw, 255.0 * std::pow(10.0, -5.0 / 20.0), 1.0);
    // A band's height is linear in dB over 40 dB below the reference: 5 dB under it gives 254 * 35
    // / 40 = 222.
    EXPECT_NEAR(s.bands[5], 254 * 35.0 / 40.0, 1.0) << "the bands' reference falls alike";
    // Another 6 s is more than the missing 5 dB needs, and the volume stops at 255.
    EXPECT_FLOAT_EQ(play(quieter, 300).sample_raw, 255.0f);
}

TEST_F(wled_levels_test, silence_after_music_ends_at_zeros_within_a_second)
{
    play(made_up_tick::tone(-3.0, 12), 50);
    const made_up_tick silence;
    wled_sound s = play(silence);
    EXPECT_EQ(s.sample_raw, 0.0f);
    EXPECT_GT(s.sample_smooth, 0.0f) << "the smoothed volume falls, not drops";
    s = play(silence, 50);
    // Compared exactly: a decay that only came near zero would fail here.
    EXPECT_EQ(s.sample_smooth, 0.0f);
    EXPECT_EQ(s.magnitude, 0.0f);
    EXPECT_EQ(s.major_peak_hz, 0.0f);
    EXPECT_FALSE(s.peak);
    for (uint8_t b : s.bands)
        EXPECT_EQ(b, 0);
}

TEST_F(wled_levels_test, noise_below_the_gate_shows_nothing_even_where_a_band_holds_some)
{
    // The RMS is -69.01 dBFS, yet the band is coded as 11469, not 0, so only the gate can keep it
    // dark.
    made_up_tick hiss = made_up_tick::tone(-66.0, 14);
    const wled_sound s = play(hiss, 20);
    EXPECT_EQ(s.sample_raw, 0.0f);
    EXPECT_EQ(s.bands[14], 0);
    EXPECT_EQ(s.major_peak_hz, 0.0f);
}

TEST_F(wled_levels_test, clicks_set_the_peak_once_each_and_a_steady_tone_never)
{
    const made_up_tick silence;
    const made_up_tick click = made_up_tick::tone(-6.0, 10);
    std::vector<int> peaks;
    // Clicks last one tick and fall on ticks 3, 28, 53 and so on to 228, ten in all. The peak must
    // be set on those very ticks, not on a later one.
    for (int tick = 0; tick < 250; ++tick) // 5 s, a click every 0.5 s
        if (wled_levels_next(levels, (tick % 25 == 3 ? click : silence).get()).peak)
            peaks.push_back(tick);
    std::vector<int> want;
    for (int tick = 3; tick < 250; tick += 25)
        want.push_back(tick);
    EXPECT_EQ(peaks, want);

    // Ticks in a row above the mean count once within the gap.
    int in_a_row = 0;
    // The last click was 22 ticks ago, 0.44 s, so this louder tone counts as a new onset on one of
    // its ticks.
    for (int tick = 0; tick < 5; ++tick)
        in_a_row += play(made_up_tick::tone(0.0, 10)).peak;
    EXPECT_EQ(in_a_row, 1);
    int steady = 0;
    // The same tone goes on for 4 s without a break, so it no longer stands out from the mean.
    for (int tick = 0; tick < 200; ++tick)
        steady += play(made_up_tick::tone(0.0, 10)).peak;
    EXPECT_EQ(steady, 0);
}

TEST_F(wled_levels_test, the_loudest_frequency_moves_towards_the_louder_neighbour_within_the_band)
{
    made_up_tick t = made_up_tick::tone(-6.0, 7);
    const double low = t.edges[7], high = t.edges[8], centre = std::sqrt(low * high);
    t.bands[8] = coded(-20.0);
    t.bands[6] = coded(-40.0);
    const wled_sound up = play(t, 5);
    EXPECT_GT(up.major_peak_hz, centre);
    EXPECT_LT(up.major_peak_hz, high);
    std::swap(t.bands[6], t.bands[8]);
    const wled_sound down = play(t, 5);
    EXPECT_LT(down.major_peak_hz, centre);
    EXPECT_GT(down.major_peak_hz, low);
    // Swapping the neighbours must mirror the shift on a logarithmic scale: up / centre equals
    // centre / down.
    EXPECT_NEAR(std::log(up.major_peak_hz / centre), std::log(centre / down.major_peak_hz), 1e-4);
    // The bands at the ends have one neighbour: their centre.
    const made_up_tick top = made_up_tick::tone(-6.0, wled_bands - 1);
    EXPECT_NEAR(play(top, 3).major_peak_hz,
                std::sqrt(top.edges[wled_bands - 1] * top.edges[wled_bands]), 0.01);
}

TEST_F(wled_levels_test, rest_lets_the_smoothing_start_from_nothing_and_keeps_the_gain)
{
    play(made_up_tick::tone(0.0, 3), 50);
    wled_levels_rest(levels);
    const made_up_tick quieter = made_up_tick::tone(-10.0, 3);
    const wled_sound s = play(quieter);
    EXPECT_NEAR(s.sample_raw, 255.0 * std::pow(10.0, -10.0 / 20.0), 1.0)
        << "a stream that resumes quieter is not made loud at once";
    // Had the smoothing survived the rest, it would still be near 255, far above the raw 80.6.
    EXPECT_LT(s.sample_smooth, s.sample_raw);
    wled_levels_clear(levels);
    EXPECT_FLOAT_EQ(play(quieter).sample_raw, 255.0f) << "a cleared gain starts from its floor";
}

TEST_F(wled_levels_test, a_tick_without_frames_keeps_the_volume_and_sets_no_peak)
{
    play(made_up_tick::tone(-10.0, 3), 10);
    made_up_tick none = made_up_tick::tone(0.0, 3);
    none.frames = 0;
    // Built by hand with no power and no frames, where a mean would be 0 / 0. The last volume must
    // stand, and the louder band must not count as an onset.
    const wled_sound s = wled_levels_next(levels, wled_tick{0.0, 0, none.bands.data(),
                                                            none.edges.data(), 0, rate});
    EXPECT_FLOAT_EQ(s.sample_raw, 255.0f);
    EXPECT_FALSE(s.peak);
}

} // namespace
