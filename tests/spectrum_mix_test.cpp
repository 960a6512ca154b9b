// SPDX-License-Identifier: MIT
// The spectrum's mono input from the meter's 16-bit rings.
#include "spectrum_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(spectrum_mix, takes_the_mean_of_two_channels_with_full_scale_as_one)
{
    // The fourth pair sums to -1, so its mean is half a sample step, -0.5 / 32768; halving in
    // integers would lose it. The third pair sums to -65536, which does not fit in 16 bits.
    const std::vector<int16_t> left{0, 16384, -32768, 32767, 100, -7};
    const std::vector<int16_t> right{0, 16384, -32768, -32768, -100, 7};
    const std::vector<float> want{0.0f, 0.5f, -1.0f, -0.5f / 32768.0f, 0.0f, 0.0f};
    std::vector<float> out(left.size(), 9.0f);
    spectrum_mix(left.data(), right.data(), left.size(), out.data());
    EXPECT_EQ(out, want);
}

TEST(spectrum_mix, reads_a_mono_stream_from_its_one_channel)
{
    const std::vector<int16_t> left{0, 16384, -32768, 32767};
    const std::vector<float> want{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f};
    // One element longer than the input: the spare 9.0 at the end shows a write past count.
    std::vector<float> out(left.size() + 1, 9.0f);
    spectrum_mix(left.data(), nullptr, left.size(), out.data());
    EXPECT_EQ(std::vector<float>(out.begin(), out.end() - 1), want);
    EXPECT_EQ(out.back(), 9.0f) << "nothing past count";
}

} // namespace
