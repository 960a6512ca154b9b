// SPDX-License-Identifier: MIT
// The plan of how each band is read, without a signal: every band's width
// read exactly once, no band on the DC bins, no reader beyond what its
// rate carries; a second layout beside the first.
#include "spectrum_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct layout_case {
    unsigned bands;
    bool log_f;
    unsigned rate;
};

std::vector<layout_case> layouts()
{
    std::vector<layout_case> cases;
    for (unsigned bands : {1u, 8u, 30u, 64u, 256u})
        for (bool log_f : {true, false})
            for (unsigned rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u})
                cases.push_back(layout_case{bands, log_f, rate});
    return cases;
}

std::string layout_name(const testing::TestParamInfo<layout_case> &info)
{
    const layout_case &c = info.param;
    return std::to_string(c.bands) + (c.log_f ? "_log_" : "_linear_") + std::to_string(c.rate);
}

// Bands [first, first + count) of `plan`, whose edges are `edges`: each
// band's width read exactly once, above DC, within each reader's rate.
void expect_read_once(const spectrum_plan &plan, unsigned first, unsigned count,
                      const std::vector<double> &edges)
{
    std::vector<double> width(count, 0.0);
    double lowest_bin_hz = 0.0; // of the piece at the lowest edge
    std::vector<std::vector<double>> weight(plan.readers);
    for (unsigned r = 0; r < plan.readers; ++r)
        weight[r].assign(plan.reader[r].points / 2 + 1, 0.0);
    for (unsigned i = 0; i < plan.pieces; ++i) {
        const spectrum_piece &p = plan.piece[i];
        ASSERT_LT(p.reader, plan.readers);
        if (p.band < first || p.band >= first + count)
            continue;
        const unsigned band = p.band - first;
        const spectrum_reader_plan &rd = plan.reader[p.reader];
        if (band == 0 && lowest_bin_hz == 0.0)
            lowest_bin_hz = rd.bin_hz;
        ASSERT_LE(p.last, rd.points / 2);
        EXPECT_GE(p.first, 2u) << "band " << band << " reads a bin a constant reaches";
        for (unsigned k = p.first; k <= p.last; ++k) {
            double w = k == p.first ? p.first_weight : k == p.last ? p.last_weight
                                                                   : 1.0;
            weight[p.reader][k] += w;
            width[band] += w * rd.bin_hz;
        }
        // Halved rates carry only the low part of their range cleanly.
        if (rd.level > 0) {
            EXPECT_LE((p.last + 1) * rd.bin_hz, 0.25 * plan.rate / (1u << rd.level))
                << "band " << band << " beyond what its reader's rate carries";
        }
    }
    for (unsigned r = 0; r < plan.readers; ++r)
        for (double w : weight[r])
            EXPECT_LE(w, 1.0 + 1e-6) << "reader " << r << " gives a bin to more than one band";
    for (unsigned b = 0; b < count; ++b) {
        double want = edges[b + 1] - edges[b];
        // The top band stops at half a bin past the highest bin; the bin at
        // the lowest edge is weighted for a tone there, a little off its
        // share of the band.
        double within = b + 1 == count ? 0.51 * plan.reader[0].bin_hz
                        : b == 0       ? 1e-3 * want + 0.15 * lowest_bin_hz
                                       : 1e-3 * want;
        EXPECT_NEAR(width[b], want, within) << "band " << b;
    }
}

class spectrum_plan_layouts : public testing::TestWithParam<layout_case> {};

TEST_P(spectrum_plan_layouts, read_each_band_once_above_dc_within_each_readers_rate)
{
    const auto [bands, log_f, rate] = GetParam();
    auto plan = std::make_unique<spectrum_plan>();
    ASSERT_TRUE(spectrum_make_plan(bands, log_f, rate, plan.get()));
    EXPECT_EQ(plan->extra_bands, 0u);
    std::vector<double> edges(bands + 1);
    ASSERT_TRUE(spectrum_band_edges(bands, log_f, rate, edges.data()));
    expect_read_once(*plan, 0, bands, edges);
    for (unsigned level = 1; level < plan->levels; ++level)
        EXPECT_GE(plan->pairs[level], 1u);
}

// The network output's 16 log bands beside any layout: each read once, the
// first layout's readers and pieces just as without them, and beside the
// default layout no reader or bin more than the first reads.
TEST_P(spectrum_plan_layouts, a_second_layout_is_read_once_beside_the_first_which_stays_as_it_was)
{
    const auto [bands, log_f, rate] = GetParam();
    const unsigned extra = spectrum_max_extra_bands;
    auto alone = std::make_unique<spectrum_plan>();
    auto both = std::make_unique<spectrum_plan>();
    ASSERT_TRUE(spectrum_make_plan(bands, log_f, rate, alone.get()));
    ASSERT_TRUE(spectrum_make_plan(bands, log_f, rate, both.get(), extra));
    EXPECT_EQ(both->extra_bands, extra);
    std::vector<double> edges(extra + 1);
    ASSERT_TRUE(spectrum_band_edges(extra, true, rate, edges.data()));
    expect_read_once(*both, bands, extra, edges);

    ASSERT_GE(both->readers, alone->readers);
    for (unsigned r = 0; r < alone->readers; ++r) {
        EXPECT_EQ(both->reader[r].level, alone->reader[r].level) << "reader " << r;
        EXPECT_EQ(both->reader[r].points, alone->reader[r].points) << "reader " << r;
    }
    std::vector<spectrum_piece> first;
    for (unsigned i = 0; i < both->pieces; ++i)
        if (both->piece[i].band < bands)
            first.push_back(both->piece[i]);
    ASSERT_EQ(first.size(), alone->pieces);
    for (unsigned i = 0; i < alone->pieces; ++i) {
        EXPECT_EQ(first[i].band, alone->piece[i].band);
        EXPECT_EQ(first[i].reader, alone->piece[i].reader);
        EXPECT_EQ(first[i].first, alone->piece[i].first);
        EXPECT_EQ(first[i].last, alone->piece[i].last);
    }
    // Beside the default layout at the usual rates, the second layout
    // costs no transform and no bin of its own.
    if (!log_f || bands != spectrum_default_bands || rate < 22050)
        return;
    EXPECT_EQ(both->readers, alone->readers);
    for (unsigned i = 0; i < both->pieces; ++i) {
        const spectrum_piece &p = both->piece[i];
        if (p.band < bands)
            continue;
        unsigned lowest = ~0u, highest = 0;
        for (const spectrum_piece &q : first)
            if (q.reader == p.reader) {
                lowest = std::min(lowest, q.first);
                highest = std::max(highest, q.last);
            }
        EXPECT_TRUE(lowest <= p.first && p.last <= highest)
            << "band " << p.band - bands << " reads bins " << p.first << ".." << p.last
            << " of reader " << p.reader << ", whose first-layout bins are " << lowest << ".."
            << highest;
    }
}

INSTANTIATE_TEST_SUITE_P(spectrum, spectrum_plan_layouts, testing::ValuesIn(layouts()),
                         layout_name);

TEST(spectrum_plan, the_widest_bands_read_a_block_of_about_one_tick_at_the_full_rate)
{
    for (unsigned rate : {8000u, 44100u, 48000u}) {
        auto plan = std::make_unique<spectrum_plan>();
        ASSERT_TRUE(spectrum_make_plan(30, true, rate, plan.get()));
        unsigned long tick = rate / spectrum_nominal_updates;
        EXPECT_EQ(plan->reader[0].level, 0u);
        EXPECT_GE(spectrum_reader_span(*plan, 0), tick);
        EXPECT_LT(spectrum_reader_span(*plan, 0), tick * 11 / 10);
        EXPECT_EQ(plan->piece[plan->pieces - 1].reader, 0u) << "the top band";
    }
}

} // namespace
