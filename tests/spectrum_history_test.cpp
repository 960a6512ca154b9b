// SPDX-License-Identifier: MIT
// The spectrum output's history: what a block read from it holds after a
// sequence of appends and clears, in which order, and what reads as
// silence.
#include "spectrum_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Sample values tagged by the frame's number (1-based, distinct, never 0)
// so a block shows exactly which frames it holds.
int16_t tag(unsigned frame) { return static_cast<int16_t>(frame % 30000 + 1); }
float mono(unsigned frame) { return tag(frame) / 32768.0f; }

struct history_fixture {
    std::unique_ptr<spectrum_history> h = std::make_unique<spectrum_history>();
    unsigned appended = 0; // frames appended so far, for their tags

    // Appends `count` frames in pieces of at most `piece`.
    void append(unsigned count, unsigned piece)
    {
        while (count > 0) {
            unsigned n = std::min(count, piece);
            std::vector<int16_t> left(n);
            for (unsigned i = 0; i < n; ++i)
                left[i] = tag(appended + i);
            spectrum_history_append(*h, left.data(), nullptr, n);
            appended += n;
            count -= n;
        }
    }

    std::vector<float> newest(unsigned n) const
    {
        std::vector<float> out(n, 99.0f);
        spectrum_history_newest(*h, n, out.data());
        return out;
    }
};

// The block for the newest `n` of frames [since, appended): silence first.
std::vector<float> expected(unsigned n, unsigned since, unsigned appended)
{
    std::vector<float> block(n, 0.0f);
    unsigned have = std::min(n, appended - since);
    for (unsigned i = 0; i < have; ++i)
        block[n - have + i] = mono(appended - have + i);
    return block;
}

struct history_case {
    const char *name;
    unsigned frames; // appended after the clear
    unsigned piece;  // in pieces of this many
    unsigned n;      // block read
};

void PrintTo(const history_case &c, std::ostream *os) { *os << c.name; }

class spectrum_history_blocks : public testing::TestWithParam<history_case> {};

TEST_P(spectrum_history_blocks, hold_the_newest_frames_since_the_last_clear_in_order)
{
    const history_case &c = GetParam();
    history_fixture f;
    // Earlier audio that a clear must hide, filling the ring more than once.
    f.append(spectrum_history_capacity + 1234, 1000);
    spectrum_history_clear(*f.h);
    unsigned since = f.appended;
    f.append(c.frames, c.piece);
    EXPECT_EQ(f.newest(c.n), expected(c.n, since, f.appended));
}

INSTANTIATE_TEST_SUITE_P(
    table, spectrum_history_blocks,
    testing::Values(history_case{"nothing_since_the_clear", 0, 1, 4096},
                    history_case{"fewer_than_the_block", 1000, 441, 4096},
                    history_case{"exactly_the_block", 4096, 480, 4096},
                    history_case{"across_the_ring_end_many_times", 50000, 441, 4096},
                    history_case{"the_whole_capacity", 3 * spectrum_history_capacity, 960,
                                 spectrum_history_capacity},
                    // One tick of a long buffer: only the last capacity stays.
                    history_case{"one_append_beyond_the_capacity",
                                 spectrum_history_capacity + 3000,
                                 spectrum_history_capacity + 3000, 8192}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(spectrum_history, mixes_two_channels_to_their_mean_with_full_scale_as_one)
{
    auto h = std::make_unique<spectrum_history>();
    std::vector<int16_t> low(4, -32768), high(4, 32767), quiet{100, -100, 0, 1};
    spectrum_history_append(*h, low.data(), low.data(), 4);
    spectrum_history_append(*h, high.data(), low.data(), 4);
    spectrum_history_append(*h, quiet.data(), nullptr, 4);
    std::vector<float> block(12);
    spectrum_history_newest(*h, 12, block.data());
    std::vector<float> want(4, -1.0f);
    want.insert(want.end(), 4, -0.5f / 32768.0f);
    for (int16_t s : quiet)
        want.push_back(s / 32768.0f);
    EXPECT_EQ(block, want);
}

} // namespace
