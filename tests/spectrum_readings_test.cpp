// SPDX-License-Identifier: MIT
// What each band reads, against a reference worked out apart from the
// analysis: noise of known lines (the band's exact power), tones at and
// between the bands' centres, a sweep, steps on and off, one channel
// against both, DC. Readings are power means (noise) or medians (tones)
// over the ticks of a meter at 50 updates a second.
#include "spectrum_analysis.h"
#include "spectrum_plan.h"
#include "spectrum_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace spectrum_signals;

struct analysis_deleter {
    void operator()(spectrum_analysis *a) const { spectrum_analysis_destroy(a); }
};
using analysis_ptr = std::unique_ptr<spectrum_analysis, analysis_deleter>;

analysis_ptr make(unsigned bands, bool log_f, unsigned rate, unsigned extra_bands = 0)
{
    analysis_ptr a(spectrum_analysis_create(
        spectrum_settings{bands, 100, log_f, true, 0, 3, extra_bands}, rate));
    EXPECT_NE(a, nullptr);
    return a;
}

struct stereo {
    double left, right;
};
using signal_fn = std::function<stereo(size_t frame)>;

// The band powers after each tick of `tick` frames, frames [from, to) of
// `signal` (a second layout's after the first's), and the frame each tick
// ends on.
struct readings {
    std::vector<std::vector<double>> power;
    std::vector<size_t> end;
};

readings play(spectrum_analysis *a, size_t from, size_t to, const signal_fn &signal,
              size_t tick)
{
    readings r;
    const unsigned bands = spectrum_analysis_bands(a) + spectrum_analysis_extra_bands(a);
    std::vector<int16_t> left(tick), right(tick);
    std::vector<uint16_t> values(spectrum_analysis_bands(a));
    for (size_t at = from; at < to; at += tick) {
        size_t n = std::min(tick, to - at);
        for (size_t i = 0; i < n; ++i) {
            stereo s = signal(at + i);
            left[i] = sample(s.left);
            right[i] = sample(s.right);
        }
        spectrum_analysis_feed(a, left.data(), right.data(), n);
        spectrum_analyse(a, n, values.data());
        const float *p = spectrum_analysis_band_powers(a);
        r.power.emplace_back(p, p + bands);
        r.end.push_back(at + n);
    }
    return r;
}

size_t tick_of(unsigned rate) { return rate / 50; }

std::vector<double> edges_of(unsigned bands, bool log_f, unsigned rate)
{
    std::vector<double> edges(bands + 1);
    EXPECT_TRUE(spectrum_band_edges(bands, log_f, rate, edges.data()));
    return edges;
}

double centre_of(const std::vector<double> &edges, unsigned b, bool log_f)
{
    return log_f ? std::sqrt(edges[b] * edges[b + 1]) : (edges[b] + edges[b + 1]) / 2;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median over the ticks from `skip` on of band `b`.
double median_of(const readings &r, unsigned b, size_t skip)
{
    std::vector<double> v;
    for (size_t t = skip; t < r.power.size(); ++t)
        v.push_back(r.power[t][b]);
    return median(v);
}

const unsigned all_rates[] = {8000, 22050, 44100, 48000, 96000, 192000};

// ---------------------------------------------------------------- noise

struct noise_case {
    unsigned bands;
    bool log_f;
    unsigned rate;
    bool pink;
};

std::string noise_name(const testing::TestParamInfo<noise_case> &info)
{
    const noise_case &c = info.param;
    return std::string(c.pink ? "pink_" : "white_") + std::to_string(c.bands) +
           (c.log_f ? "_log_" : "_linear_") + std::to_string(c.rate);
}

class noise_readings : public testing::TestWithParam<noise_case> {};

// Each channel its own noise; the bands read the mean of the two channels'
// powers, averaged over one period of the noise, against its exact power.
TEST_P(noise_readings, every_band_reads_its_power_and_neighbours_agree)
{
    const auto [bands, log_f, rate, pink] = GetParam();
    periodic_noise left(rate, pink, -20.0, 1 + rate), right(rate, pink, -23.0, 2 + rate);
    auto a = make(bands, log_f, rate);
    signal_fn signal = [&](size_t i) { return stereo{left.at(i), right.at(i)}; };
    const size_t period = left.samples.size();
    play(a.get(), 0, rate, signal, tick_of(rate));
    readings r = play(a.get(), rate, rate + period, signal, tick_of(rate));

    std::vector<double> edges = edges_of(bands, log_f, rate);
    const double tolerance = bands == 30 ? 1.0 : 1.5;
    double previous = 0.0;
    for (unsigned b = 0; b < bands; ++b) {
        double mean = 0.0;
        for (const std::vector<double> &p : r.power)
            mean += p[b] / static_cast<double>(r.power.size());
        bool top = b + 1 == bands;
        double want = (left.band_power(edges[b], edges[b + 1], top) +
                       right.band_power(edges[b], edges[b + 1], top)) /
                      2.0;
        double error = db(mean / want);
        if (edges[b + 1] - edges[b] >= 2.0) {
            EXPECT_NEAR(error, 0.0, tolerance) << "band " << b << " " << edges[b] << "-"
                                               << edges[b + 1] << " Hz";
        }
        if (bands == 30 && b > 0) {
            EXPECT_NEAR(error, previous, 1.0) << "bands " << b - 1 << " and " << b;
        }
        previous = error;
    }
}

std::vector<noise_case> noise_cases()
{
    std::vector<noise_case> cases;
    for (unsigned bands : {30u, 8u, 64u, 256u})
        for (bool log_f : {true, false})
            for (unsigned rate : all_rates)
                for (bool pink : {false, true})
                    cases.push_back(noise_case{bands, log_f, rate, pink});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(spectrum, noise_readings, testing::ValuesIn(noise_cases()), noise_name);

// ---------------------------------------------------------------- tones

std::string rate_name(const testing::TestParamInfo<unsigned> &info)
{
    return std::to_string(info.param) + "_hz";
}

class tone_readings : public testing::TestWithParam<unsigned> {};

// -6 dBFS in both channels at each band's centre of the default layout.
TEST_P(tone_readings, at_a_band_centre_read_their_level_there_and_10_db_less_beside)
{
    const unsigned rate = GetParam(), bands = spectrum_default_bands;
    std::vector<double> edges = edges_of(bands, true, rate);
    for (unsigned b = 0; b < bands; ++b) {
        auto a = make(bands, true, rate);
        double hz = centre_of(edges, b, true);
        readings r = play(
            a.get(), 0, rate, [&](size_t i) {
                double x = tone(0.5, hz, i, rate);
                return stereo{x, x};
            },
            tick_of(rate));
        const size_t skip = r.power.size() * 3 / 4; // the last quarter second
        double level = db(median_of(r, b, skip));
        EXPECT_NEAR(level, -6.02, 0.5) << "band " << b << " at " << hz << " Hz";
        for (unsigned n : {b - 1, b + 1})
            if (n < bands) {
                EXPECT_LT(db(median_of(r, n, skip)), level - 10.0)
                    << "band " << n << " beside a tone in band " << b;
            }
    }
}

// A tone anywhere in a band, its edges included, reads its level in that
// band and its louder neighbour together; at the display's outer edges up
// to 3 dB low.
TEST_P(tone_readings, anywhere_in_a_band_read_their_level_in_it_and_a_neighbour)
{
    const unsigned rate = GetParam(), bands = spectrum_default_bands;
    std::vector<double> edges = edges_of(bands, true, rate);
    for (unsigned b = 0; b < bands; ++b)
        for (double at : {0.0, 0.3, 0.7}) {
            double hz = edges[b] * std::pow(edges[b + 1] / edges[b], at);
            auto a = make(bands, true, rate);
            readings r = play(
                a.get(), 0, rate * 3 / 4, [&](size_t i) {
                    double x = tone(0.5, hz, i, rate);
                    return stereo{x, x};
                },
                tick_of(rate));
            const size_t skip = r.power.size() * 2 / 3;
            double own = median_of(r, b, skip);
            double below = b > 0 ? median_of(r, b - 1, skip) : 0.0;
            double above = b + 1 < bands ? median_of(r, b + 1, skip) : 0.0;
            double level = db(own + std::max(below, above));
            // Half of a tone at 20 Hz lies below every band, wherever the
            // edge falls between bins.
            bool outer = (b == 0 && at == 0.0);
            EXPECT_NEAR(level, outer ? -6.02 - 3.01 : -6.02, outer ? 0.25 : 1.0)
                << "band " << b << " at " << hz << " Hz";
        }
}

INSTANTIATE_TEST_SUITE_P(spectrum, tone_readings, testing::ValuesIn(all_rates), rate_name);

// A log sweep from 20 Hz to 20 kHz in 10 s at -6 dBFS: each band from the
// second up reaches -6 dB as the sweep passes.
TEST(sweep_readings, every_band_from_the_second_reaches_the_sweeps_level)
{
    for (unsigned rate : {44100u, 96000u}) {
        const unsigned bands = spectrum_default_bands;
        const double seconds = 10.0, from = 20.0, to = 20000.0;
        const double k = std::log(to / from) / seconds;
        auto a = make(bands, true, rate);
        readings r = play(
            a.get(), 0, static_cast<size_t>(seconds * rate), [&](size_t i) {
                double t = static_cast<double>(i) / rate;
                double x = 0.5 * std::sin(2 * pi * from * (std::exp(k * t) - 1.0) / k);
                return stereo{x, x};
            },
            tick_of(rate));
        for (unsigned b = 1; b < bands; ++b) {
            double peak = 0.0;
            for (const std::vector<double> &p : r.power)
                peak = std::max(peak, p[b]);
            EXPECT_NEAR(db(peak), -6.02, 1.5) << rate << " Hz, band " << b;
        }
    }
}

// ---------------------------------------------------------------- time

class step_readings : public testing::TestWithParam<unsigned> {};

// A tone at each band's centre comes in between two ticks and goes again:
// within 1 dB after 2 / B and a tick, 20 dB down 3 / B and a tick after it
// stops, B the band's width, from the tick boundary after the step; for a
// step a third into a tick and one just before a tick ends, on the
// default layout, and at 44.1 kHz the late step on one of narrower bands
// too (those 2 Hz wide and more, whose long blocks cost the most time).
struct step_case {
    unsigned bands;
    double into_tick;
};

TEST_P(step_readings, settle_within_two_over_the_width_and_fall_within_three)
{
    const unsigned rate = GetParam();
    const size_t tick = tick_of(rate);
    std::vector<step_case> cases{{spectrum_default_bands, 1.0 / 3.0},
                                 {spectrum_default_bands, 0.98}};
    if (rate == 44100)
        cases.push_back({64, 0.98});
    for (const auto [bands, into_tick] : cases) {
        std::vector<double> edges = edges_of(bands, true, rate);
        for (unsigned b = 0; b < bands; ++b) {
            const double width = edges[b + 1] - edges[b], hz = centre_of(edges, b, true);
            if (width < 2.0)
                continue;
            SCOPED_TRACE(testing::Message() << bands << " bands, band " << b << " (" << width
                                            << " Hz wide), step " << into_tick
                                            << " into a tick");
            const size_t on = 3 * tick + static_cast<size_t>(into_tick * static_cast<double>(tick));
            // On and off for as long as the band is to take, and more.
            const double span_s = 3.0 / width + 0.2;
            const size_t off = on + static_cast<size_t>(span_s * rate);
            auto a = make(bands, true, rate);
            readings r = play(
                a.get(), 0, off + static_cast<size_t>(span_s * rate), [&](size_t i) {
                    double x = i >= on && i < off ? tone(0.5, hz, i - on, rate) : 0.0;
                    return stereo{x, x};
                },
                tick);
            double steady = 0.0;
            size_t settled = 0, fallen = 0;
            for (size_t t = 0; t < r.end.size(); ++t)
                if (r.end[t] <= off)
                    steady = r.power[t][b];
            for (size_t t = 0; t < r.end.size() && r.end[t] <= off; ++t)
                if (std::fabs(db(r.power[t][b] / steady)) > 1.0)
                    settled = t + 1;
            for (size_t t = 0; t < r.end.size(); ++t)
                if (r.end[t] > off && r.power[t][b] <= steady / 100.0) {
                    fallen = t;
                    break;
                }
            ASSERT_LT(settled, r.end.size());
            ASSERT_GT(fallen, 0u) << "never falls";
            // Counted from the first tick boundary after the step: the
            // tick the step falls in reads every frame of it, those
            // before the step too.
            auto boundary = [&](size_t at) { return (at + tick - 1) / tick * tick; };
            double settle_s = static_cast<double>(r.end[settled] - boundary(on)) / rate;
            double fall_s = static_cast<double>(r.end[fallen] - boundary(off)) / rate;
            double tick_s = static_cast<double>(tick) / rate;
            EXPECT_LE(settle_s, 2.0 / width + tick_s);
            EXPECT_LE(fall_s, 3.0 / width + tick_s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(spectrum, step_readings, testing::Values(8000u, 44100u, 48000u, 192000u),
                         rate_name);

// ---------------------------------------------------------------- channels

// The mean of the two channels' powers: content in one channel reads 3 dB
// below the same in both, and content in opposite phase as in the same.
TEST(channel_readings, one_channel_reads_3_db_less_and_opposite_phase_as_same_phase)
{
    for (unsigned rate : {8000u, 48000u}) {
        const unsigned bands = spectrum_default_bands;
        std::vector<double> edges = edges_of(bands, true, rate);
        periodic_noise noise(rate, true, -20.0, 5);
        for (unsigned b : {1u, 8u, 16u, 25u}) {
            if (edges[b + 1] > rate / 2.0)
                continue;
            double hz = centre_of(edges, b, true);
            auto reading = [&](double l, double rr, bool noisy) {
                auto a = make(bands, true, rate);
                signal_fn s = [&](size_t i) {
                    double x = noisy ? noise.at(i) : tone(0.5, hz, i, rate);
                    return stereo{l * x, rr * x};
                };
                play(a.get(), 0, rate, s, tick_of(rate));
                readings r = play(a.get(), rate, rate + noise.samples.size(), s, tick_of(rate));
                double mean = 0.0;
                for (const std::vector<double> &p : r.power)
                    mean += p[b];
                return db(mean / static_cast<double>(r.power.size()));
            };
            for (bool noisy : {false, true}) {
                double both = reading(1, 1, noisy);
                EXPECT_NEAR(reading(1, 0, noisy), both - 3.01, 0.5)
                    << rate << " Hz, band " << b << (noisy ? ", noise" : ", tone") << ", left";
                EXPECT_NEAR(reading(0, 1, noisy), both - 3.01, 0.5)
                    << rate << " Hz, band " << b << (noisy ? ", noise" : ", tone") << ", right";
                EXPECT_NEAR(reading(1, -1, noisy), both, 0.5)
                    << rate << " Hz, band " << b << (noisy ? ", noise" : ", tone") << ", opposite";
            }
        }
    }
}

// ---------------------------------------------------------------- DC

// A DC offset up to -6 dBFS, in both channels or one, leaves every band at
// the floor from 1 s after it starts, on both scales' 0.
TEST(dc_readings, leave_every_band_at_the_floor_from_a_second_on)
{
    struct layout {
        unsigned bands;
        bool log_f;
    };
    for (layout l : {layout{30, true}, layout{30, false}, layout{8, false}, layout{256, false}})
        for (unsigned rate : {8000u, 44100u, 192000u})
            for (double offset : {0.5, -0.1})
                for (bool one : {false, true}) {
                    auto a = make(l.bands, l.log_f, rate);
                    signal_fn dc = [&](size_t i) {
                        double x = i >= rate / 10 ? offset : 0.0;
                        return stereo{x, one ? 0.0 : x};
                    };
                    play(a.get(), 0, rate / 10 + rate, dc, tick_of(rate));
                    readings r = play(a.get(), rate / 10 + rate, 2 * rate, dc, tick_of(rate));
                    for (const std::vector<double> &p : r.power)
                        for (unsigned b = 0; b < l.bands; ++b)
                            ASSERT_LT(db(p[b]), -80.0)
                                << l.bands << (l.log_f ? " log" : " linear") << " bands at "
                                << rate << " Hz, offset " << offset << ", band " << b;
                }
}

// ---------------------------------------------------------------- a second layout

// The network output's 16 bands, read beside the spectrum's own from the
// same transforms: pink noise reads each one's power, a tone at each one's
// centre its level there and 10 dB less beside, whatever the first layout;
// their dB codes say the same.
TEST(second_layout_readings, read_noise_power_and_centre_tones_beside_any_first_layout)
{
    const unsigned extra = spectrum_max_extra_bands;
    struct layout {
        unsigned bands;
        bool log_f;
    };
    for (layout l : {layout{30, true}, layout{8, false}, layout{256, true}})
        for (unsigned rate : {8000u, 48000u, 192000u}) {
            SCOPED_TRACE(std::to_string(l.bands) + (l.log_f ? " log" : " linear") + " bands at " +
                         std::to_string(rate) + " Hz");
            std::vector<double> edges = edges_of(extra, true, rate);
            periodic_noise left(rate, true, -20.0, 11), right(rate, true, -23.0, 12);
            signal_fn noise = [&](size_t i) { return stereo{left.at(i), right.at(i)}; };
            auto a = make(l.bands, l.log_f, rate, extra);
            play(a.get(), 0, rate, noise, tick_of(rate));
            readings r = play(a.get(), rate, rate + left.samples.size(), noise, tick_of(rate));
            for (unsigned b = 0; b < extra; ++b) {
                double mean = 0.0;
                for (const std::vector<double> &p : r.power)
                    mean += p[l.bands + b] / static_cast<double>(r.power.size());
                bool top = b + 1 == extra;
                double want = (left.band_power(edges[b], edges[b + 1], top) +
                               right.band_power(edges[b], edges[b + 1], top)) /
                              2.0;
                EXPECT_NEAR(db(mean), db(want), 1.0) << "noise, band " << b;
            }
            for (unsigned b = 0; b < extra; ++b) {
                double hz = centre_of(edges, b, true);
                auto t = make(l.bands, l.log_f, rate, extra);
                readings tr = play(
                    t.get(), 0, rate, [&](size_t i) {
                        double x = tone(0.5, hz, i, rate);
                        return stereo{x, x};
                    },
                    tick_of(rate));
                const size_t skip = tr.power.size() * 3 / 4;
                double level = db(median_of(tr, l.bands + b, skip));
                EXPECT_NEAR(level, -6.02, 0.5) << "tone in band " << b << " at " << hz << " Hz";
                for (unsigned n : {b - 1, b + 1})
                    if (n < extra) {
                        EXPECT_LT(db(median_of(tr, l.bands + n, skip)), level - 10.0)
                            << "band " << n << " beside a tone in band " << b;
                    }
                std::vector<uint16_t> codes(extra);
                spectrum_analysis_extra_values(t.get(), codes.data());
                double last = tr.power.back()[l.bands + b];
                EXPECT_NEAR(codes[b], (db(last) + 80.0) / 80.0 * 65535.0, 1.0) << "band " << b;
            }
        }
}

} // namespace
