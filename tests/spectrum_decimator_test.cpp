// SPDX-License-Identifier: MIT
// One halving of the rate: flat up to the frequency it is made for, deaf
// to whatever would fold onto that range, both channels alike, continuous
// across pieces.
#include "spectrum_decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// `count` outputs for a sine of `cycles` per input sample in the left
// channel and its negative in the right, after the filter has settled.
std::vector<kiss_fft_cpx> halved_sine(unsigned pairs, double cycles, size_t count,
                                      double phase = 0.4)
{
    spectrum_decimator d;
    spectrum_decimator_init(&d, pairs);
    size_t settle = 8 * spectrum_decimator_max_pairs;
    std::vector<kiss_fft_cpx> in(settle + 2 * count);
    for (size_t i = 0; i < in.size(); ++i) {
        auto x = static_cast<float>(
            std::sin(2 * std::numbers::pi * cycles * static_cast<double>(i) + phase));
        in[i] = kiss_fft_cpx{x, -x};
    }
    std::vector<kiss_fft_cpx> out(in.size() / 2 + 1);
    size_t made = spectrum_decimator_push(&d, in.data(), in.size(), out.data());
    EXPECT_EQ(made, in.size() / 2);
    return std::vector<kiss_fft_cpx>(out.begin() + static_cast<long>(settle / 2),
                                     out.begin() + static_cast<long>(made));
}

// Some just below where a filter of a pair more takes over: each length
// at the widest range it is chosen for.
const double passes[] = {0.01, 0.0132, 0.0256, 0.0405, 0.05, 0.0672, 0.1, 0.1135, 0.15, 0.2};

TEST(spectrum_decimator, passes_up_to_its_frequency_unchanged_and_late_by_its_delay)
{
    for (double pass : passes) {
        unsigned pairs = spectrum_decimator_pairs(pass);
        for (double cycles : {0.0, pass / 3, pass}) {
            std::vector<kiss_fft_cpx> out = halved_sine(pairs, cycles, 256);
            double worst = 0;
            for (size_t m = 0; m < out.size(); ++m) {
                double input = 2.0 * static_cast<double>(m + 4 * spectrum_decimator_max_pairs) -
                               spectrum_decimator_delay(pairs);
                double want = std::sin(2 * std::numbers::pi * cycles * input + 0.4);
                worst = std::max({worst, std::fabs(out[m].r - want), std::fabs(out[m].i + want)});
            }
            EXPECT_LT(worst, 1e-4) << "pass " << pass << ", " << cycles << " cycles per sample";
        }
    }
}

TEST(spectrum_decimator, whatever_would_fold_onto_what_it_passes_is_90_db_down)
{
    const double limit = std::pow(10.0, -90.0 / 20.0);
    for (double pass : passes) {
        unsigned pairs = spectrum_decimator_pairs(pass);
        for (double cycles = 0.5 - pass; cycles <= 0.5 + 1e-9; cycles += 0.002) {
            std::vector<kiss_fft_cpx> out = halved_sine(pairs, cycles, 256);
            float loudest = 0;
            for (const kiss_fft_cpx &y : out)
                loudest = std::max({loudest, std::fabs(y.r), std::fabs(y.i)});
            EXPECT_LT(loudest, limit) << "pass " << pass << ", " << cycles << " cycles per sample";
        }
    }
}

TEST(spectrum_decimator, a_narrower_range_takes_a_shorter_filter)
{
    EXPECT_LT(spectrum_decimator_pairs(0.01), spectrum_decimator_pairs(0.1));
    EXPECT_LT(spectrum_decimator_pairs(0.1), spectrum_decimator_pairs(0.2));
    EXPECT_LE(spectrum_decimator_pairs(0.249), spectrum_decimator_max_pairs);
}

TEST(spectrum_decimator, clear_returns_to_silence_and_to_the_first_phase)
{
    spectrum_decimator d;
    spectrum_decimator_init(&d, 7);
    std::vector<kiss_fft_cpx> noise(333), out(200), again(200);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = kiss_fft_cpx{static_cast<float>(std::sin(static_cast<double>(i * i))),
                                static_cast<float>(std::cos(static_cast<double>(3 * i)))};
    size_t first = spectrum_decimator_push(&d, noise.data(), noise.size(), out.data());
    spectrum_decimator_clear(&d);
    size_t second = spectrum_decimator_push(&d, noise.data(), noise.size(), again.data());
    ASSERT_EQ(first, second);
    for (size_t i = 0; i < first; ++i) {
        EXPECT_EQ(out[i].r, again[i].r);
        EXPECT_EQ(out[i].i, again[i].i);
    }
}

} // namespace
