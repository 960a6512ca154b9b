// SPDX-License-Identifier: MIT
// Gathering the analysed block from the meter's rings: which frames, in
// which order, and what counts as silence.
#include "spectrum_block.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// A ring whose every slot holds a tag of the position written there last,
// as if `played` frames had passed through a ring of `size` frames.
struct ring {
    std::vector<int16_t> left, right;

    ring(size_t size, snd_pcm_uframes_t played) : left(size), right(size)
    {
        for (snd_pcm_uframes_t p = played > size ? played - size : 0; p < played; ++p) {
            left[p % size] = tag(p);
            right[p % size] = static_cast<int16_t>(-tag(p) / 2);
        }
    }

    // Positions up to 10000 and back: distinct within any ring here, never 0.
    static int16_t tag(snd_pcm_uframes_t p) { return static_cast<int16_t>(p % 10000 + 1); }
};

// The block expected for `n` frames ending at `now`: the newest `held`
// frames, the rest silence, with `mix` turning a tag into a sample.
template <typename Mix>
std::vector<float> expected(unsigned n, snd_pcm_uframes_t now,
                            snd_pcm_uframes_t held, Mix mix)
{
    std::vector<float> block(n, 0.0f);
    for (snd_pcm_uframes_t i = 0; i < held; ++i)
        block[n - held + i] = mix(ring::tag(now - held + i));
    return block;
}

struct gather_case {
    const char *what;
    size_t ring_size;
    snd_pcm_uframes_t now;
    unsigned n;
    snd_pcm_uframes_t held; // frames of the block that hold real samples
};

class gather : public testing::TestWithParam<gather_case> {};

TEST_P(gather, takes_the_newest_frames_oldest_first)
{
    const gather_case &c = GetParam();
    ring r(c.ring_size, c.now);
    std::vector<float> block(c.n, 99.0f);

    spectrum_gather(r.left.data(), nullptr, c.ring_size, c.now, c.n, block.data());
    EXPECT_EQ(block, expected(c.n, c.now, c.held,
                              [](int16_t t) { return t / 32768.0f; }))
        << c.what << ", mono";

    spectrum_gather(r.left.data(), r.right.data(), c.ring_size, c.now, c.n,
                    block.data());
    EXPECT_EQ(block, expected(c.n, c.now, c.held, [](int16_t t) {
                  return (t + static_cast<int16_t>(-t / 2)) / 65536.0f;
              }))
        << c.what << ", stereo";
}

INSTANTIATE_TEST_SUITE_P(
    spectrum, gather,
    testing::Values(
        gather_case{"nothing played yet", 16384, 0, 4096, 0},
        gather_case{"fewer frames played than the block", 16384, 1000, 4096, 1000},
        gather_case{"a full block inside the ring", 16384, 9000, 4096, 4096},
        gather_case{"a block across the ring's end", 16384, 16384 * 3 + 100, 4096, 4096},
        gather_case{"a block ending at the ring's end", 8192, 8192 * 2, 4096, 4096},
        gather_case{"a ring smaller than the block", 3000, 7777, 4096, 3000},
        gather_case{"a ring of the block's size", 8192, 8192 * 5 + 17, 8192, 8192}),
    [](const auto &test) {
        // The description as a test name: letters and digits, `_` between words.
        std::string name;
        for (const char *p = test.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(gather, full_scale_samples_read_as_one)
{
    std::vector<int16_t> low(64, -32768), high(64, 32767);
    std::vector<float> block(64);
    spectrum_gather(low.data(), low.data(), 64, 64, 64, block.data());
    EXPECT_EQ(block, std::vector<float>(64, -1.0f));
    spectrum_gather(high.data(), low.data(), 64, 64, 64, block.data());
    EXPECT_EQ(block, std::vector<float>(64, -0.5f / 32768.0f));
}

} // namespace
