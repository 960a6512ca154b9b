// SPDX-License-Identifier: MIT
// Bins read directly are the transform's: for blocks of noise, a loud
// tone over a quiet one, and a constant, at the sizes and bin ranges the
// low bands read, each bin and its mirror agree with kiss_fft's to float
// rounding of the block's scale.
#include "spectrum_bins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct bins_case {
    unsigned points, first, last;
};

const bins_case cases[] = {
    {120, 4, 14},
    {144, 0, 3},
    {150, 9, 20},
    {192, 11, 19},
    {96, 47, 48},
    {160, 2, 2},
    {128, 30, 30},
    {180, 2, 33},
    {576, 30, 44},
    {450, 28, 36},
};

enum class block_kind { noise,
                        tone_over_quiet,
                        constant };

std::vector<kiss_fft_cpx> block_of(block_kind kind, unsigned n, double level, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<kiss_fft_cpx> x(n);
    for (unsigned m = 0; m < n; ++m) {
        double l = 0, r = 0;
        switch (kind) {
        case block_kind::noise:
            l = uniform(random);
            r = uniform(random);
            break;
        case block_kind::tone_over_quiet: {
            double t = 2 * std::numbers::pi * m / n;
            l = std::sin(7.3 * t + 0.4) + 1e-4 * std::sin(17.0 * t);
            r = std::cos(12.0 * t) + 1e-4 * uniform(random);
            break;
        }
        case block_kind::constant:
            l = 1.0;
            r = -0.5;
            break;
        }
        x[m] = kiss_fft_cpx{static_cast<float>(level * l), static_cast<float>(level * r)};
    }
    return x;
}

// None (all ones), and one that weighs every sample differently.
std::vector<float> window_of(bool shaped, unsigned n)
{
    std::vector<float> w(n, 1.0f);
    if (shaped)
        for (unsigned m = 0; m < n; ++m)
            w[m] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * m / n) +
                                      0.01 * m / n);
    return w;
}

TEST(spectrum_bins, read_directly_equal_the_transforms_bins)
{
    for (const bins_case &c : cases) {
        spectrum_bins b;
        ASSERT_TRUE(spectrum_bins_init(&b, c.points, c.first, c.last));
        kiss_fft_cfg transform = kiss_fft_alloc(static_cast<int>(c.points), 0, nullptr, nullptr);
        ASSERT_NE(transform, nullptr);
        for (block_kind kind : {block_kind::noise, block_kind::tone_over_quiet, block_kind::constant})
            for (double level : {1.0, 1e-3, 3e-5})
                for (bool shaped : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.points << " points, bins " << c.first << " to " << c.last
                                 << ", block " << static_cast<int>(kind) << ", level " << level
                                 << (shaped ? ", windowed" : ""));
                    auto x = block_of(kind, c.points, level, c.points + c.first);
                    const std::vector<float> window = window_of(shaped, c.points);
                    std::vector<kiss_fft_cpx> windowed(c.points);
                    for (unsigned m = 0; m < c.points; ++m)
                        windowed[m] = kiss_fft_cpx{x[m].r * window[m], x[m].i * window[m]};
                    std::vector<kiss_fft_cpx> want(c.points), got(c.points, kiss_fft_cpx{-7, -7});
                    kiss_fft(transform, windowed.data(), want.data());
                    spectrum_bins_read(b, x.data(), window.data(), got.data());
                    // Float rounding, well under what a full-scale sine puts
                    // into its bin (n / 2 for the level): -94 dB of it, where
                    // the bands' floor is -80 dB.
                    const double tolerance = 2e-5 * level * c.points / 2;
                    for (unsigned k = 0; k < c.points; ++k) {
                        bool read = (k >= c.first && k <= c.last) ||
                                    (c.points - k >= c.first && c.points - k <= c.last);
                        if (!read) {
                            EXPECT_EQ(got[k].r, -7) << "bin " << k << " is not to be written";
                            continue;
                        }
                        EXPECT_NEAR(got[k].r, want[k].r, tolerance) << "bin " << k;
                        EXPECT_NEAR(got[k].i, want[k].i, tolerance) << "bin " << k;
                    }
                }
        kiss_fft_free(transform);
    }
}

} // namespace
