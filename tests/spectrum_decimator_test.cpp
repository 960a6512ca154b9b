// SPDX-License-Identifier: MIT
// The quarter-rate filter the low bands read: flat where they read it,
// deaf to whatever would fold onto them, continuous across pieces.
#include "spectrum_decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// `count` outputs for a sine of `cycles` per input sample, after the
// filter has settled.
std::vector<float> decimated_sine(double cycles, size_t count, double phase = 0.4)
{
    spectrum_decimator d;
    spectrum_decimator_init(&d);
    size_t settle = 4 * 64;
    std::vector<float> in(settle + 4 * count);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(
            std::sin(2 * std::numbers::pi * cycles * static_cast<double>(i) + phase));
    std::vector<float> out(in.size() / 4 + 1);
    size_t made = spectrum_decimator_push(&d, in.data(), in.size(), out.data());
    EXPECT_EQ(made, in.size() / 4);
    return std::vector<float>(out.begin() + settle / 4, out.begin() + static_cast<long>(made));
}

TEST(spectrum_decimator, passes_the_low_bands_unchanged_and_late_by_its_delay)
{
    for (double cycles : {0.0, 0.003, 0.02, 0.05, 0.08, 0.1}) {
        std::vector<float> out = decimated_sine(cycles, 512);
        double worst = 0;
        for (size_t m = 0; m < out.size(); ++m) {
            // Output m of the settled part stands for input 4 m + the
            // settling, less the filter's delay.
            double input = 4.0 * static_cast<double>(m + 64) - spectrum_decimator_delay;
            double want = std::sin(2 * std::numbers::pi * cycles * input + 0.4);
            worst = std::max(worst, std::fabs(out[m] - want));
        }
        EXPECT_LT(worst, 5e-5) << cycles << " cycles per sample";
    }
}

TEST(spectrum_decimator, whatever_would_fold_onto_the_low_bands_is_95_db_down)
{
    const double limit = std::pow(10.0, -95.0 / 20.0);
    for (double from : {0.15, 0.4}) {
        double to = from == 0.15 ? 0.35 : 0.5;
        for (double cycles = from; cycles <= to + 1e-9; cycles += 0.0025) {
            std::vector<float> out = decimated_sine(cycles, 256);
            float loudest = 0;
            for (float y : out)
                loudest = std::max(loudest, std::fabs(y));
            EXPECT_LT(loudest, limit) << cycles << " cycles per sample";
        }
    }
}

TEST(spectrum_decimator, clear_returns_to_silence_and_to_the_first_phase)
{
    spectrum_decimator d;
    spectrum_decimator_init(&d);
    std::vector<float> noise(333), out(100), again(100);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>(std::sin(static_cast<double>(i * i)));
    size_t first = spectrum_decimator_push(&d, noise.data(), noise.size(), out.data());
    spectrum_decimator_clear(&d);
    size_t second = spectrum_decimator_push(&d, noise.data(), noise.size(), again.data());
    ASSERT_EQ(first, second);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(first), again.begin()));
}

} // namespace
