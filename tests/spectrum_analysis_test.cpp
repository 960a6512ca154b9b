// SPDX-License-Identifier: MIT
// The spectrum arithmetic fed made-up signals: the band edges, which band
// a tone lands in, full scale and silence, feeding in pieces, clearing,
// and how the bars fall. What each band reads against a reference is
// spectrum_readings_test's.
#include "spectrum_analysis.h"
#include "spectrum_reference.h"
#include "spectrum_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using spectrum_reference::band_holding;
using spectrum_reference::loudest_band;

struct analysis_deleter {
    void operator()(spectrum_analysis *a) const { spectrum_analysis_destroy(a); }
};
using analysis_ptr = std::unique_ptr<spectrum_analysis, analysis_deleter>;

spectrum_settings settings(unsigned bands, int max, bool log_f, bool log_y,
                           int s_factor = 0, int window = 3)
{
    return spectrum_settings{bands, max, log_f, log_y, s_factor, window, 0};
}

analysis_ptr make(const spectrum_settings &s, unsigned rate)
{
    analysis_ptr a(spectrum_analysis_create(s, rate));
    EXPECT_NE(a, nullptr);
    return a;
}

// A second of signal: longer than any block the default layout's bands
// read, with their filters settled.
size_t signal_length(unsigned rate) { return rate; }

std::vector<int16_t> samples_of(const std::vector<float> &x)
{
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        s[i] = spectrum_signals::sample(x[i]);
    return s;
}

std::vector<float> sine(unsigned rate, double hz, double amplitude,
                        double phase = 0.3)
{
    std::vector<float> signal(signal_length(rate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(spectrum_signals::tone(amplitude, hz, i, rate, phase));
    return signal;
}

// Feeds `signal` to both channels and analyses the newest frames.
std::vector<uint16_t> analyse(spectrum_analysis *a, const std::vector<float> &signal,
                              unsigned long elapsed = 0)
{
    std::vector<int16_t> s = samples_of(signal);
    spectrum_analysis_feed(a, s.data(), s.data(), s.size());
    std::vector<uint16_t> values(spectrum_analysis_bands(a));
    spectrum_analyse(a, elapsed, values.data());
    return values;
}

// ---------------------------------------------------------------- bands

// A band layout at a rate.
struct layout_case {
    unsigned bands;
    bool log_f;
    unsigned rate;
};

std::string layout_name(const testing::TestParamInfo<layout_case> &test)
{
    const layout_case &c = test.param;
    return std::to_string(c.bands) + (c.log_f ? "_log_" : "_linear_") + std::to_string(c.rate);
}

class band_edges : public testing::TestWithParam<layout_case> {};

TEST_P(band_edges, run_from_20_hz_to_the_top_with_even_steps)
{
    auto [bands, log_f, rate] = GetParam();
    std::vector<double> edges(bands + 1);
    ASSERT_TRUE(spectrum_band_edges(bands, log_f, rate, edges.data()));
    std::vector<double> expected =
        spectrum_reference::band_edges(bands, log_f, rate);
    EXPECT_DOUBLE_EQ(edges.front(), 20.0);
    EXPECT_DOUBLE_EQ(edges.back(), std::min(20000.0, rate / 2.0));
    for (unsigned i = 0; i <= bands; ++i)
        EXPECT_NEAR(edges[i], expected[i], 1e-9 * expected[i]) << "edge " << i;
    // Equal ratios (logarithmic) or equal widths (linear) between edges.
    for (unsigned i = 1; i < bands; ++i) {
        double a = log_f ? edges[i] / edges[i - 1] : edges[i] - edges[i - 1];
        double b = log_f ? edges[i + 1] / edges[i] : edges[i + 1] - edges[i];
        EXPECT_NEAR(a, b, 1e-9 * b) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    spectrum, band_edges,
    testing::Values(layout_case{30, true, 44100}, layout_case{30, false, 48000},
                    layout_case{1, true, 44100}, layout_case{256, true, 96000},
                    layout_case{256, false, 8000}, layout_case{7, true, 22050}),
    layout_name);

TEST(band_edges, no_range_above_20_hz_is_refused_and_reads_as_silence)
{
    double edges[31];
    EXPECT_FALSE(spectrum_band_edges(30, true, 40, edges));
    EXPECT_FALSE(spectrum_band_edges(0, true, 44100, edges));

    auto a = make(settings(30, 100, true, false), 40);
    std::vector<float> loud(signal_length(40), 0.9f);
    EXPECT_EQ(analyse(a.get(), loud), std::vector<uint16_t>(30, 0));
}

struct tone_case {
    double hz;
    unsigned rate;
    bool log_f;
};

class tone_band : public testing::TestWithParam<tone_case> {};

TEST_P(tone_band, loudest_band_is_the_one_whose_edges_hold_the_tone)
{
    auto [hz, rate, log_f] = GetParam();
    constexpr unsigned bands = 30;
    std::vector<double> edges = spectrum_reference::band_edges(bands, log_f, rate);
    size_t holder = band_holding(edges, hz);
    for (int window = 0; window <= 4; ++window) {
        auto a = make(settings(bands, 1000, log_f, false, 0, window), rate);
        std::vector<uint16_t> v = analyse(a.get(), sine(rate, hz, 0.5));
        EXPECT_EQ(loudest_band(v), holder) << "window " << window;
    }
}

INSTANTIATE_TEST_SUITE_P(
    spectrum, tone_band,
    testing::Values(tone_case{100, 44100, true}, tone_case{1000, 44100, true},
                    tone_case{10000, 44100, true}, tone_case{90, 48000, true},
                    tone_case{1000, 48000, true}, tone_case{11000, 48000, true},
                    tone_case{100, 44100, false}, tone_case{1000, 44100, false},
                    tone_case{12000, 48000, false}, tone_case{3000, 96000, true},
                    tone_case{19000, 96000, false}, tone_case{4200, 44100, true},
                    tone_case{5000, 44100, true}, tone_case{9000, 96000, true},
                    tone_case{12000, 96000, true}, tone_case{700, 8000, false},
                    tone_case{28, 192000, true}, tone_case{36, 192000, true},
                    tone_case{56, 192000, true}),
    [](const auto &test) {
        const tone_case &c = test.param;
        return std::to_string(static_cast<int>(c.hz)) + "_hz_at_" + std::to_string(c.rate) +
               (c.log_f ? "_log" : "_linear");
    });

// ---------------------------------------------------------------- levels

// Tones well inside a low band and a high band of the default layout.
constexpr double low_hz = 143.0, high_hz = 7100.0;

TEST(spectrum_levels, full_scale_sine_reaches_max_whatever_the_window)
{
    for (unsigned rate : {44100u, 96000u})
        for (double hz : {low_hz, high_hz})
            for (int window = 0; window <= 4; ++window) {
                auto a = make(settings(30, 1000, true, false, 0, window), rate);
                std::vector<uint16_t> v = analyse(a.get(), sine(rate, hz, 1.0));
                // Within 0.5 dB: the band holds all but the window's
                // leakage past its edges.
                EXPECT_NEAR(v[loudest_band(v)], 1000, 59)
                    << rate << " Hz, " << hz << " Hz tone, window " << window;
                EXPECT_LE(v[loudest_band(v)], 1000);
            }
}

TEST(spectrum_levels, a_mono_streams_channel_counts_as_both)
{
    auto a = make(settings(30, 1000, true, false), 48000);
    std::vector<int16_t> s = samples_of(sine(48000, high_hz, 1.0));
    spectrum_analysis_feed(a.get(), s.data(), nullptr, s.size());
    std::vector<uint16_t> v(30);
    spectrum_analyse(a.get(), 0, v.data());
    EXPECT_NEAR(v[loudest_band(v)], 1000, 59);
}

TEST(spectrum_levels, minus_20_dbfs_reads_three_quarters_on_the_db_scale)
{
    for (double hz : {low_hz, high_hz})
        for (int window = 0; window <= 4; ++window) {
            auto a = make(settings(30, 1000, true, true, 0, window), 44100);
            std::vector<uint16_t> v = analyse(a.get(), sine(44100, hz, 0.1));
            // 0.5 dB is 6.25 thousandths of the 80 dB scale.
            EXPECT_NEAR(v[loudest_band(v)], 750, 6) << hz << " Hz, window " << window;
        }
}

TEST(spectrum_levels, silence_reads_zero_on_both_scales)
{
    for (bool log_y : {false, true}) {
        auto a = make(settings(30, 100, true, log_y), 48000);
        std::vector<float> silence(signal_length(48000), 0.0f);
        EXPECT_EQ(analyse(a.get(), silence), std::vector<uint16_t>(30, 0)) << "log_y " << log_y;
    }
}

TEST(spectrum_levels, values_stay_within_max_and_16_bits)
{
    struct {
        int max;
        uint16_t top;
    } cases[] = {{100, 100}, {0, 0}, {70000, 65535}};
    for (auto c : cases)
        for (bool log_y : {false, true}) {
            auto a = make(settings(30, c.max, true, log_y), 44100);
            // A full-scale square wave holds more power than a full-scale
            // sine, most of it in its fundamental's band.
            std::vector<float> square(signal_length(44100));
            for (size_t i = 0; i < square.size(); ++i)
                square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
            std::vector<uint16_t> v = analyse(a.get(), square);
            EXPECT_EQ(*std::max_element(v.begin(), v.end()), c.top)
                << "max " << c.max << " log_y " << log_y;
        }
}

// ---------------------------------------------------------------- windows

TEST(spectrum_windows, every_value_reads_alike_and_an_unknown_one_too)
{
    std::vector<float> block = sine(44100, 1234.5, 0.7);
    auto blackman = make(settings(64, 1000, true, true, 0, 3), 44100);
    std::vector<uint16_t> want = analyse(blackman.get(), block);
    for (int window : {0, 1, 2, 4, 9, -1}) {
        auto other = make(settings(64, 1000, true, true, 0, window), 44100);
        EXPECT_EQ(analyse(other.get(), block), want) << "window " << window;
    }
}

// ---------------------------------------------------------------- feeding

TEST(spectrum_feeding, pieces_of_any_size_read_as_one_piece)
{
    constexpr unsigned rate = 48000, bands = 64;
    std::vector<float> signal = sine(rate, 1234.5, 0.6);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += static_cast<float>(0.2 * std::sin(0.9 * static_cast<double>(i)));
    std::vector<int16_t> s = samples_of(signal);
    auto whole = make(settings(bands, 1000, true, true), rate);
    spectrum_analysis_feed(whole.get(), s.data(), s.data(), s.size());
    std::vector<uint16_t> want(bands);
    spectrum_analyse(whole.get(), 0, want.data());
    for (size_t piece : {1u, 3u, 255u, 256u, 257u, 960u}) {
        auto a = make(settings(bands, 1000, true, true), rate);
        for (size_t at = 0; at < s.size(); at += piece)
            spectrum_analysis_feed(a.get(), s.data() + at, s.data() + at,
                                   std::min(piece, s.size() - at));
        std::vector<uint16_t> got(bands);
        spectrum_analyse(a.get(), 0, got.data());
        EXPECT_EQ(got, want) << "pieces of " << piece;
    }
}

TEST(spectrum_feeding, resting_the_bars_drops_what_the_release_holds_and_keeps_the_signal)
{
    constexpr unsigned rate = 44100, bands = 30;
    auto a = make(settings(bands, 100, true, true, 100), rate);
    auto again = [&] {
        std::vector<uint16_t> values(bands);
        spectrum_analyse(a.get(), 1, values.data());
        return values;
    };
    std::vector<uint16_t> loud = analyse(a.get(), sine(rate, 440, 0.9));
    spectrum_analysis_rest_bars(a.get());
    EXPECT_EQ(again(), loud) << "the tone is still what was fed";

    // The analysis reads every frame fed since the last one, the tone's
    // end too, so bars may rise; none falls.
    std::vector<float> silence(2 * signal_length(rate), 0.0f);
    std::vector<uint16_t> held = analyse(a.get(), silence, 1);
    for (unsigned b = 0; b < bands; ++b)
        EXPECT_GE(held[b], loud[b]) << "a 500 ms release holds band " << b << " over one frame";
    // Silence alone since: the bars are held by the release alone.
    analyse(a.get(), silence, 1);
    spectrum_analysis_rest_bars(a.get());
    EXPECT_EQ(again(), std::vector<uint16_t>(bands, 0));
}

TEST(spectrum_feeding, clear_forgets_the_signal_and_the_bars)
{
    constexpr unsigned rate = 44100, bands = 30;
    auto a = make(settings(bands, 100, true, true, 100), rate);
    analyse(a.get(), sine(rate, 440, 0.9));
    spectrum_analysis_clear(a.get());
    std::vector<uint16_t> values(bands);
    spectrum_analyse(a.get(), 1, values.data());
    EXPECT_EQ(values, std::vector<uint16_t>(bands, 0));
}

// A meter that updates a few times a second, or an update that comes
// late, brings many blocks' worth of frames at once: a burst anywhere in
// them is read, as its power over all of them, in a high band (read a
// tick at a time) and a low one (from the halved rate; a burst at the very
// end reads a little low, its last milliseconds still in the filters).
TEST(spectrum_feeding, an_analysis_long_after_the_last_reads_every_frame_since)
{
    constexpr unsigned rate = 48000, bands = 30;
    constexpr size_t burst = 4800;
    const std::vector<double> edges = spectrum_reference::band_edges(bands, true, rate);
    for (size_t b : {band_holding(edges, 4000.0), band_holding(edges, 300.0)})
        for (size_t frames : {size_t{9600}, size_t{24000}, size_t{48000}})
            for (size_t at : {size_t{0}, frames / 2 - burst / 2, frames - burst}) {
                const double hz = std::sqrt(edges[b] * edges[b + 1]);
                auto a = make(settings(bands, 100, true, true), rate);
                analyse(a.get(), std::vector<float>(signal_length(rate), 0.0f));
                std::vector<float> signal(frames, 0.0f);
                for (size_t i = at; i < at + burst; ++i)
                    signal[i] = static_cast<float>(spectrum_signals::tone(0.5, hz, i, rate));
                analyse(a.get(), signal, frames);
                double db = 10 * std::log10(spectrum_analysis_band_powers(a.get())[b]);
                double want = 20 * std::log10(0.5) +
                              10 * std::log10(static_cast<double>(burst) / static_cast<double>(frames));
                EXPECT_NEAR(db, want, 1.5) << hz << " Hz for " << burst << " of " << frames
                                           << " frames from frame " << at;
            }
}

// ---------------------------------------------------------------- noise

TEST(spectrum_noise, white_noise_leaves_no_band_empty)
{
    for (unsigned bands : {30u, 256u})
        for (unsigned rate : {44100u, 96000u}) {
            auto a = make(settings(bands, 100, true, true), rate);
            std::mt19937 random(bands + rate);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            // The narrowest of 256 bands, half a hertz wide, read about
            // 5 s of signal.
            std::vector<float> block(signal_length(rate));
            std::vector<uint16_t> lowest(bands, 65535);
            for (int round = 0; round < 11; ++round) {
                for (float &s : block)
                    s = noise(random);
                std::vector<uint16_t> v = analyse(a.get(), block);
                for (unsigned b = 0; b < bands && round >= 6; ++b)
                    lowest[b] = std::min(lowest[b], v[b]);
            }
            for (unsigned b = 0; b < bands; ++b)
                EXPECT_GT(lowest[b], 0) << bands << " bands at " << rate << " Hz, band " << b;
        }
}

// ---------------------------------------------------------------- release

// The bar of a full-scale tone, then its fall through silence, analysed
// each time `step` frames after the previous analysis. (The tone's end is
// read first, with no time passing; then each analysis is fed a second of
// silence, so the tone itself has gone from every block and only the
// release holds the bar up.)
std::vector<double> fall(int s_factor, unsigned rate, unsigned long step, unsigned long until)
{
    auto a = make(settings(1, 10000, false, false, s_factor), rate);
    std::vector<float> silence(signal_length(rate), 0.0f);
    std::vector<double> bars{static_cast<double>(analyse(a.get(), sine(rate, 3000, 1.0), 1 << 20)[0])};
    analyse(a.get(), silence, 0);
    for (unsigned long t = step; t <= until; t += step)
        bars.push_back(analyse(a.get(), silence, step)[0]);
    return bars;
}

TEST(spectrum_release, falls_with_the_time_constant_whatever_the_update_rate)
{
    constexpr unsigned rate = 44100;
    for (int s_factor : {10, 50, 100}) {
        double tau = s_factor * 0.005 * rate; // frames
        auto tick = static_cast<unsigned long>(tau / 8);
        // Meter updates every tick and every fourth tick, followed for 2 tau.
        std::vector<double> fast = fall(s_factor, rate, tick, 16 * tick);
        std::vector<double> slow = fall(s_factor, rate, 4 * tick, 16 * tick);
        ASSERT_NEAR(fast[0], 10000, 3);
        for (size_t i = 1; i < slow.size(); ++i) {
            double t = static_cast<double>(4 * i * tick);
            double expected = fast[0] * std::exp(-t / tau);
            EXPECT_NEAR(slow[i], expected, 2.0) << "s_factor " << s_factor << ", t " << t;
            EXPECT_NEAR(fast[4 * i], expected, 2.0) << "s_factor " << s_factor << ", t " << t;
        }
    }
}

TEST(spectrum_release, zero_means_no_smoothing_and_rises_are_instant)
{
    constexpr unsigned rate = 48000;
    std::vector<double> bars = fall(0, rate, 1, 1);
    EXPECT_NEAR(bars[0], 10000, 3);
    EXPECT_EQ(bars[1], 0);

    auto a = make(settings(1, 10000, false, false, 100), rate);
    std::vector<float> quiet = sine(rate, 3000, 0.1);
    std::vector<float> loud = sine(rate, 3000, 1.0);
    EXPECT_NEAR(analyse(a.get(), quiet, 480)[0], 1000, 2);
    // The mean of every block since, the first of them holding the quiet
    // tone's end: within 0.03 dB of the loud one at once.
    EXPECT_NEAR(analyse(a.get(), loud, 480)[0], 10000, 35);
}

} // namespace
