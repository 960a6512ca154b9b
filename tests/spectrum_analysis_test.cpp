// SPDX-License-Identifier: MIT
// The spectrum arithmetic fed made-up signals: which band a tone lands in,
// how loud it reads, how the windows leak, how the bars fall, whole records
// against a slow direct DFT of the two blocks the analysis reads, and the
// loudest band against a direct DFT of the whole span, as a single long
// transform would read it.
#include "spectrum_analysis.h"
#include "spectrum_reference.h"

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
    return spectrum_settings{bands, max, log_f, log_y, s_factor, window};
}

analysis_ptr make(const spectrum_settings &s)
{
    analysis_ptr a(spectrum_analysis_create(s));
    EXPECT_NE(a, nullptr);
    return a;
}

// Signals are a little longer than the span, so the quarter-rate filter
// has settled before the span the low bands see begins.
size_t signal_length(unsigned rate) { return spectrum_span_frames(rate) + 512; }

std::vector<float> sine(unsigned rate, double hz, double amplitude,
                        double phase = 0.3)
{
    std::vector<float> signal(signal_length(rate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(
            amplitude * std::sin(2 * spectrum_reference::pi * hz * static_cast<double>(i) / rate + phase));
    return signal;
}

std::vector<uint16_t> analyse(spectrum_analysis *a, const std::vector<float> &signal,
                              unsigned rate, unsigned bands,
                              unsigned long elapsed = 0)
{
    spectrum_analysis_feed(a, signal.data(), signal.size());
    std::vector<uint16_t> values(bands);
    spectrum_analyse(a, rate, elapsed, values.data());
    return values;
}

// Bins apart in the block that reads the band with upper edge `hi`.
double band_bin_hz(unsigned rate, double hi, unsigned bands, bool log_f)
{
    if (hi <= spectrum_split_hz(rate))
        return static_cast<double>(rate) / spectrum_span_frames(rate);
    return static_cast<double>(rate) / spectrum_high_transform_size(bands, log_f, rate);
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

    auto a = make(settings(30, 100, true, false));
    std::vector<float> loud(signal_length(40), 0.9f);
    EXPECT_EQ(analyse(a.get(), loud, 40, 30), std::vector<uint16_t>(30, 0));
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
    // Only a tone whose nearest bin (in the block that reads its band) lies
    // in its band can be told apart from the neighbouring band; keep the
    // table to such tones.
    double bin_hz = band_bin_hz(rate, edges[holder + 1], bands, log_f);
    double nearest_bin_hz = std::round(hz / bin_hz) * bin_hz;
    ASSERT_GE(nearest_bin_hz, edges[holder]);
    ASSERT_LT(nearest_bin_hz, edges[holder + 1]);
    for (int window = 0; window <= 4; ++window) {
        auto a = make(settings(bands, 1000, log_f, false, 0, window));
        std::vector<uint16_t> v = analyse(a.get(), sine(rate, hz, 0.5), rate, bands);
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
                    tone_case{12000, 96000, true}, tone_case{700, 8000, false}),
    [](const auto &test) {
        const tone_case &c = test.param;
        return std::to_string(static_cast<int>(c.hz)) + "_hz_at_" + std::to_string(c.rate) +
               (c.log_f ? "_log" : "_linear");
    });

// ---------------------------------------------------------------- levels

// A tone exactly on a bin of the span (a multiple of rate / span), so no
// window loses anything to scalloping. A multiple of 8 lies on a bin of the
// full-rate block too, whatever its size.
double on_bin(unsigned rate, unsigned bin)
{
    return static_cast<double>(bin) * rate / spectrum_span_frames(rate);
}

// Bins of the span for a tone in the low bands and one in the high bands.
constexpr unsigned low_half_bin = 93, high_half_bin = 4 * 200;

TEST(spectrum_levels, full_scale_sine_reaches_max_whatever_the_window)
{
    for (unsigned rate : {44100u, 96000u})
        for (unsigned bin : {low_half_bin, high_half_bin})
            for (int window = 0; window <= 4; ++window) {
                double hz = on_bin(rate, bin * (rate > 48000 ? 2 : 1));
                auto a = make(settings(30, 1000, true, false, 0, window));
                std::vector<uint16_t> v = analyse(a.get(), sine(rate, hz, 1.0), rate, 30);
                EXPECT_NEAR(v[loudest_band(v)], 1000, 2)
                    << rate << " Hz, " << hz << " Hz tone, window " << window;
            }
}

TEST(spectrum_levels, minus_20_dbfs_reads_three_quarters_on_the_db_scale)
{
    for (unsigned bin : {low_half_bin, high_half_bin})
        for (int window = 0; window <= 4; ++window) {
            auto a = make(settings(30, 1000, true, true, 0, window));
            std::vector<uint16_t> v =
                analyse(a.get(), sine(44100, on_bin(44100, bin), 0.1), 44100, 30);
            EXPECT_NEAR(v[loudest_band(v)], 750, 1) << "bin " << bin << ", window " << window;
        }
}

TEST(spectrum_levels, silence_reads_zero_on_both_scales)
{
    for (bool log_y : {false, true}) {
        auto a = make(settings(30, 100, true, log_y));
        std::vector<float> silence(signal_length(48000), 0.0f);
        EXPECT_EQ(analyse(a.get(), silence, 48000, 30),
                  std::vector<uint16_t>(30, 0))
            << "log_y " << log_y;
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
            auto a = make(settings(30, c.max, true, log_y));
            // A square wave's harmonics and a clipped-to-full-scale tone
            // both push bins to (and past) full scale.
            std::vector<float> square(signal_length(44100));
            for (size_t i = 0; i < square.size(); ++i)
                square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
            std::vector<uint16_t> v = analyse(a.get(), square, 44100, 30);
            EXPECT_EQ(*std::max_element(v.begin(), v.end()), c.top)
                << "max " << c.max << " log_y " << log_y;
        }
}

// ---------------------------------------------------------------- windows

TEST(spectrum_windows, leakage_far_from_a_tone_between_bins_falls_in_order)
{
    constexpr unsigned rate = 44100, bands = 256;
    const double df = static_cast<double>(rate) / spectrum_span_frames(rate);
    const double tone_hz = 400.5 * df;
    std::vector<double> edges = spectrum_reference::band_edges(bands, false, rate);
    std::vector<float> block = sine(rate, tone_hz, 1.0);

    // The loudest band whose every bin lies at least 5 bins (of the block
    // that reads it) from the tone: beyond every window's main lobe.
    auto far_leakage = [&](int window) {
        auto a = make(settings(bands, 65535, false, true, 0, window));
        std::vector<uint16_t> v = analyse(a.get(), block, rate, bands);
        uint16_t worst = 0;
        for (unsigned b = 0; b < bands; ++b) {
            double bin_hz = band_bin_hz(rate, edges[b + 1], bands, false);
            if (edges[b + 1] < tone_hz - 5 * bin_hz || edges[b] > tone_hz + 5 * bin_hz)
                worst = std::max(worst, v[b]);
        }
        return worst;
    };
    uint16_t rectangular = far_leakage(0), hann = far_leakage(1),
             blackman = far_leakage(3), harris = far_leakage(4);
    EXPECT_GT(rectangular, hann);
    EXPECT_GT(hann, blackman);
    EXPECT_GT(blackman, harris);
    EXPECT_GT(far_leakage(2), blackman) << "Hamming leaks more than Blackman";
}

TEST(spectrum_windows, unknown_window_reads_as_blackman)
{
    std::vector<float> block = sine(44100, 1234.5, 0.7);
    auto blackman = make(settings(64, 1000, true, true, 0, 3));
    auto unknown = make(settings(64, 1000, true, true, 0, 9));
    EXPECT_EQ(analyse(unknown.get(), block, 44100, 64),
              analyse(blackman.get(), block, 44100, 64));
}

// ---------------------------------------------------------------- reference

struct reference_case {
    unsigned rate;
    spectrum_reference::options options;
};

class against_direct_dft : public testing::TestWithParam<reference_case> {};

TEST_P(against_direct_dft, every_band_matches_the_blocks_it_reads)
{
    auto [rate, o] = GetParam();
    // Noise under a few tones, one of them above 20 kHz where no band reads.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> signal(signal_length(rate));
    for (size_t i = 0; i < signal.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        signal[i] = noise(random) +
                    static_cast<float>(0.3 * std::sin(2 * spectrum_reference::pi * 440 * t) +
                                       0.05 * std::sin(2 * spectrum_reference::pi * 5123 * t) +
                                       0.2 * std::sin(2 * spectrum_reference::pi * 21000 * t));
    }
    auto a = make(settings(o.bands, o.max, o.log_f, o.log_y, 0, o.window));
    std::vector<uint16_t> got = analyse(a.get(), signal, rate, o.bands);

    // The full-rate block is the newest stretch of the signal as it was fed.
    unsigned points = spectrum_transform_size(rate);
    unsigned high_points = spectrum_high_transform_size(o.bands, o.log_f, rate);
    std::vector<float> high(signal.end() - high_points, signal.end());
    const float *analysed_high = spectrum_analysis_high_block(a.get());
    if (analysed_high) {
        EXPECT_TRUE(std::equal(high.begin(), high.end(), analysed_high));
    }
    const float *analysed_low = spectrum_analysis_low_block(a.get());
    std::vector<float> low = analysed_low
                                 ? std::vector<float>(analysed_low, analysed_low + points)
                                 : std::vector<float>(points, 0.0f);
    std::vector<double> want = spectrum_reference::split_band_values(low, high, rate, o);
    for (unsigned b = 0; b < o.bands; ++b)
        EXPECT_NEAR(got[b], want[b], 1.0) << "band " << b;
}

INSTANTIATE_TEST_SUITE_P(
    spectrum, against_direct_dft,
    testing::Values(reference_case{44100, {30, 1000, true, true, 3}},
                    reference_case{48000, {30, 10000, false, false, 1}},
                    reference_case{44100, {256, 1000, true, true, 4}},
                    reference_case{96000, {40, 1000, true, false, 2}},
                    reference_case{22050, {12, 100, false, true, 0}}),
    [](const auto &test) {
        const reference_case &c = test.param;
        return std::to_string(c.options.bands) + "_bands_at_" + std::to_string(c.rate) +
               "_window_" + std::to_string(c.options.window);
    });

// ---------------------------------------------------- as one long transform

// A tone on a bin of either block reads, in every layout, window and rate,
// in the band that holds it and at its full amplitude: what one transform
// of the whole span reads.
class as_one_long_transform : public testing::TestWithParam<layout_case> {};

TEST_P(as_one_long_transform, tone_reads_in_its_band_at_its_amplitude)
{
    auto [bands, log_f, rate] = GetParam();
    std::vector<double> edges = spectrum_reference::band_edges(bands, log_f, rate);
    unsigned scale = rate > 48000 ? 2 : 1;
    int tones = 0;
    for (unsigned bin : {8u, 40u, 100u, 400u, 408u, 1200u, 1800u}) {
        double hz = on_bin(rate, bin * scale);
        if (hz < edges.front() || hz >= edges.back())
            continue;
        size_t holder = band_holding(edges, hz);
        // On a bin of the block that reads the band, and clear of the main
        // lobe of its mirror image below 0 Hz.
        double bin_hz = band_bin_hz(rate, edges[holder + 1], bands, log_f);
        if (std::fmod(hz, bin_hz) != 0.0 || hz < 4 * bin_hz)
            continue;
        ++tones;
        for (int window = 0; window <= 4; ++window) {
            auto a = make(settings(bands, 1000, log_f, false, 0, window));
            std::vector<uint16_t> v = analyse(a.get(), sine(rate, hz, 0.5), rate, bands);
            EXPECT_EQ(loudest_band(v), holder) << hz << " Hz, window " << window;
            EXPECT_NEAR(v[holder], 500, 1) << hz << " Hz, window " << window;
        }
    }
    EXPECT_GE(tones, 3);
}

INSTANTIATE_TEST_SUITE_P(
    spectrum, as_one_long_transform,
    testing::Values(layout_case{30, true, 8000}, layout_case{12, false, 22050},
                    layout_case{30, true, 44100}, layout_case{256, true, 44100},
                    layout_case{256, false, 44100}, layout_case{1, false, 48000},
                    layout_case{64, true, 48000}, layout_case{256, false, 96000},
                    layout_case{30, true, 96000}, layout_case{40, true, 192000}),
    layout_name);

// Tones and noise together: the loudest band and its value as a direct DFT
// of the whole span reads them.
TEST(as_one_long_transform, loudest_band_matches_a_direct_dft_of_the_span)
{
    const reference_case cases[] = {{44100, {30, 1000, true, true, 3}},
                                    {48000, {256, 1000, false, false, 1}},
                                    {96000, {40, 1000, true, true, 4}}};
    for (const auto &[rate, o] : cases)
        for (unsigned bin : {100u, 800u}) {
            std::mt19937 random(bin);
            std::normal_distribution<float> noise(0.0f, 0.001f);
            double hz = on_bin(rate, bin * (rate > 48000 ? 2 : 1));
            std::vector<float> signal = sine(rate, hz, 0.4);
            for (float &x : signal)
                x += noise(random);
            auto a = make(settings(o.bands, o.max, o.log_f, o.log_y, 0, o.window));
            std::vector<uint16_t> got = analyse(a.get(), signal, rate, o.bands);
            std::vector<float> span(signal.end() - spectrum_span_frames(rate), signal.end());
            std::vector<double> want = spectrum_reference::band_values(span, rate, o);
            auto top = static_cast<size_t>(std::max_element(want.begin(), want.end()) - want.begin());
            EXPECT_EQ(loudest_band(got), top) << rate << " Hz, tone " << hz;
            EXPECT_NEAR(got[top], want[top], 1.0) << rate << " Hz, tone " << hz;
        }
}

// ---------------------------------------------------------------- feeding

TEST(spectrum_feeding, pieces_of_any_size_read_as_one_piece)
{
    constexpr unsigned rate = 48000, bands = 64;
    std::vector<float> signal = sine(rate, 1234.5, 0.6);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += static_cast<float>(0.2 * std::sin(0.9 * static_cast<double>(i)));
    auto whole = make(settings(bands, 1000, true, true));
    std::vector<uint16_t> want = analyse(whole.get(), signal, rate, bands);
    for (size_t piece : {1u, 3u, 255u, 256u, 257u, 960u}) {
        auto a = make(settings(bands, 1000, true, true));
        for (size_t at = 0; at < signal.size(); at += piece)
            spectrum_analysis_feed(a.get(), signal.data() + at,
                                   std::min(piece, signal.size() - at));
        std::vector<uint16_t> got(bands);
        spectrum_analyse(a.get(), rate, 0, got.data());
        EXPECT_EQ(got, want) << "pieces of " << piece;
    }
}

TEST(spectrum_feeding, resting_the_bars_drops_what_the_release_holds_and_keeps_the_signal)
{
    constexpr unsigned rate = 44100, bands = 30;
    auto a = make(settings(bands, 100, true, true, 100));
    auto again = [&] {
        std::vector<uint16_t> values(bands);
        spectrum_analyse(a.get(), rate, 1, values.data());
        return values;
    };
    std::vector<uint16_t> loud = analyse(a.get(), sine(rate, 440, 0.9), rate, bands);
    spectrum_analysis_rest_bars(a.get());
    EXPECT_EQ(again(), loud) << "the tone is still what was fed";

    std::vector<float> silence(signal_length(rate), 0.0f);
    EXPECT_EQ(analyse(a.get(), silence, rate, bands, 1), loud)
        << "a 500 ms release holds the bars over one frame";
    spectrum_analysis_rest_bars(a.get());
    EXPECT_EQ(again(), std::vector<uint16_t>(bands, 0));
}

TEST(spectrum_feeding, clear_forgets_the_signal_and_the_bars)
{
    constexpr unsigned rate = 44100, bands = 30;
    auto a = make(settings(bands, 100, true, true, 100));
    analyse(a.get(), sine(rate, 440, 0.9), rate, bands);
    spectrum_analysis_clear(a.get());
    std::vector<uint16_t> values(bands);
    spectrum_analyse(a.get(), rate, 1, values.data());
    EXPECT_EQ(values, std::vector<uint16_t>(bands, 0));
}

// ---------------------------------------------------------------- noise

TEST(spectrum_noise, white_noise_leaves_no_band_empty)
{
    for (unsigned bands : {30u, 256u})
        for (unsigned rate : {44100u, 96000u}) {
            auto a = make(settings(bands, 100, true, true));
            std::mt19937 random(bands + rate);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            std::vector<float> block(signal_length(rate));
            std::vector<uint16_t> lowest(bands, 65535);
            for (int round = 0; round < 5; ++round) {
                for (float &s : block)
                    s = noise(random);
                std::vector<uint16_t> v = analyse(a.get(), block, rate, bands);
                for (unsigned b = 0; b < bands; ++b)
                    lowest[b] = std::min(lowest[b], v[b]);
            }
            for (unsigned b = 0; b < bands; ++b)
                EXPECT_GT(lowest[b], 0) << bands << " bands at " << rate
                                        << " Hz, band " << b;
        }
}

// ---------------------------------------------------------------- release

// The bar of a full-scale tone, then its fall through silence, analysed
// each time `step` frames after the previous analysis. (Each analysis is
// fed a whole span of silence, so the tone itself has gone from the blocks
// and only the release holds the bar up.)
std::vector<double> fall(int s_factor, unsigned rate, unsigned long step,
                         unsigned long until)
{
    auto a = make(settings(1, 10000, false, false, s_factor));
    std::vector<float> silence(signal_length(rate), 0.0f);
    std::vector<double> bars{
        static_cast<double>(analyse(a.get(), sine(rate, on_bin(rate, 304), 1.0), rate, 1, 1 << 20)[0])};
    for (unsigned long t = step; t <= until; t += step)
        bars.push_back(analyse(a.get(), silence, rate, 1, step)[0]);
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
        ASSERT_NEAR(fast[0], 10000, 2);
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
    EXPECT_NEAR(bars[0], 10000, 2);
    EXPECT_EQ(bars[1], 0);

    auto a = make(settings(1, 10000, false, false, 100));
    std::vector<float> quiet = sine(rate, on_bin(rate, 304), 0.1);
    std::vector<float> loud = sine(rate, on_bin(rate, 304), 1.0);
    EXPECT_NEAR(analyse(a.get(), quiet, rate, 1, 480)[0], 1000, 2);
    EXPECT_NEAR(analyse(a.get(), loud, rate, 1, 480)[0], 10000, 2);
}

} // namespace
