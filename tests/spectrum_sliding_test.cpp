// SPDX-License-Identifier: MIT
// Bins kept up to date sample by sample are the transform's bins of the
// newest block: for noise and a loud tone over a quiet one, moved on in
// pieces of one sample to many blocks, through the restarts that clear
// the rounding, at the sizes and bins the lowest bands read.
#include "spectrum_sliding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct sliding_case {
    unsigned points, first, last;
};

const sliding_case cases[] = {{192, 9, 14}, {144, 9, 13}, {120, 2, 5}, {150, 20, 28}};

std::vector<kiss_fft_cpx> stream(bool tone, size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<kiss_fft_cpx> x(length);
    for (size_t m = 0; m < length; ++m) {
        double t = 2 * std::numbers::pi * static_cast<double>(m);
        double l = tone ? std::sin(t * 0.071 + 0.4) + 1e-4 * uniform(random) : uniform(random);
        double r = tone ? std::cos(t * 0.0123) + 1e-4 * uniform(random) : uniform(random);
        x[m] = kiss_fft_cpx{static_cast<float>(l), static_cast<float>(r)};
    }
    return x;
}

TEST(spectrum_sliding, bins_moved_on_equal_the_transforms_bins_of_the_newest_block)
{
    for (const sliding_case &c : cases)
        for (bool tone : {false, true})
            for (size_t piece : {size_t{1}, size_t{7}, size_t{61}, size_t{500}}) {
                SCOPED_TRACE(testing::Message() << c.points << " points, bins " << c.first
                                                << " to " << c.last << (tone ? ", tone" : ", noise")
                                                << ", pieces of " << piece);
                const unsigned n = c.points;
                // Forty blocks: past two restarts.
                const std::vector<kiss_fft_cpx> x = stream(tone, 41 * n, n + c.first);
                spectrum_sliding s;
                ASSERT_TRUE(spectrum_sliding_init(&s, n, c.first, c.last));
                kiss_fft_cfg transform = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
                ASSERT_NE(transform, nullptr);
                std::vector<kiss_fft_cpx> want(n);
                spectrum_sliding_start(&s, x.data());
                const double tolerance = 2e-5 * n / 2;
                for (size_t end = n; end + piece <= x.size(); end += piece) {
                    spectrum_sliding_move(&s, x.data() + end, x.data() + end - n, piece,
                                          x.data() + end + piece - n);
                    if ((end / piece) % 17 != 0)
                        continue;
                    kiss_fft(transform, x.data() + end + piece - n, want.data());
                    for (unsigned k = c.first; k <= c.last; ++k) {
                        const kiss_fft_cpx bin = s.bins[k],
                                           mirror = s.bins[n - k];
                        ASSERT_NEAR(bin.r, want[k].r, tolerance) << "bin " << k << " at " << end;
                        ASSERT_NEAR(bin.i, want[k].i, tolerance) << "bin " << k << " at " << end;
                        ASSERT_NEAR(mirror.r, want[n - k].r, tolerance) << "bin " << k;
                        ASSERT_NEAR(mirror.i, want[n - k].i, tolerance) << "bin " << k;
                    }
                }
                kiss_fft_free(transform);
                spectrum_sliding_free(&s);
            }
}

// Left to build up, the rounding of the rotations would reach the bands'
// floor within hours of the lowest band's samples; the bins worked out anew
// now and then keep it far below.
TEST(spectrum_sliding, rounding_stays_far_below_the_floor_over_thousands_of_blocks)
{
    const unsigned n = 192, first = 9, last = 14;
    const std::vector<kiss_fft_cpx> x = stream(false, 4000 * n, 5);
    spectrum_sliding s;
    ASSERT_TRUE(spectrum_sliding_init(&s, n, first, last));
    kiss_fft_cfg transform = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    ASSERT_NE(transform, nullptr);
    std::vector<kiss_fft_cpx> want(n);
    spectrum_sliding_start(&s, x.data());
    double worst = 0;
    for (size_t end = n; end + 7 <= x.size(); end += 7) {
        spectrum_sliding_move(&s, x.data() + end, x.data() + end - n, 7, x.data() + end + 7 - n);
        if ((end / 7) % 997 != 0)
            continue;
        kiss_fft(transform, x.data() + end + 7 - n, want.data());
        for (unsigned k = first; k <= last; ++k) {
            const kiss_fft_cpx bin = s.bins[k];
            worst = std::max(worst, std::hypot(static_cast<double>(bin.r - want[k].r),
                                               static_cast<double>(bin.i - want[k].i)));
        }
    }
    // Of what a full-scale sine puts into its bin: under -94 dB.
    EXPECT_LT(worst, 2e-5 * n / 2);
    kiss_fft_free(transform);
    spectrum_sliding_free(&s);
}

TEST(spectrum_sliding, pays_where_the_block_is_many_times_what_an_update_brings)
{
    EXPECT_TRUE(spectrum_sliding_cheaper(192, 4, 7.5));  // 20-25 Hz at 48 kHz
    EXPECT_FALSE(spectrum_sliding_cheaper(150, 4, 120)); // a block of about a tick
}

} // namespace
