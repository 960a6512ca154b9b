// SPDX-License-Identifier: MIT
// The plan of how each band is read, without a signal: every band's width
// read exactly once, no band on the DC bins, no reader beyond what its
// rate carries.
#include "spectrum_plan.h"

#include <gtest/gtest.h>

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

class spectrum_plan_layouts : public testing::TestWithParam<layout_case> {};

TEST_P(spectrum_plan_layouts, read_each_band_once_above_dc_within_each_readers_rate)
{
    const auto [bands, log_f, rate] = GetParam();
    auto plan = std::make_unique<spectrum_plan>();
    ASSERT_TRUE(spectrum_make_plan(bands, log_f, rate, plan.get()));
    std::vector<double> edges(bands + 1);
    ASSERT_TRUE(spectrum_band_edges(bands, log_f, rate, edges.data()));

    std::vector<double> width(bands, 0.0);
    std::vector<std::vector<double>> weight(plan->readers);
    for (unsigned r = 0; r < plan->readers; ++r)
        weight[r].assign(plan->reader[r].points / 2 + 1, 0.0);
    for (unsigned i = 0; i < plan->pieces; ++i) {
        const spectrum_piece &p = plan->piece[i];
        ASSERT_LT(p.band, bands);
        ASSERT_LT(p.reader, plan->readers);
        const spectrum_reader_plan &rd = plan->reader[p.reader];
        ASSERT_LE(p.last, rd.points / 2);
        EXPECT_GE(p.first, 2u) << "band " << p.band << " reads a bin a constant reaches";
        for (unsigned k = p.first; k <= p.last; ++k) {
            double w = k == p.first ? p.first_weight : k == p.last ? p.last_weight
                                                                   : 1.0;
            weight[p.reader][k] += w;
            width[p.band] += w * rd.bin_hz;
        }
        // Halved rates carry only the low part of their range cleanly.
        if (rd.level > 0) {
            EXPECT_LE((p.last + 1) * rd.bin_hz, 0.25 * rate / (1u << rd.level))
                << "band " << p.band << " beyond what its reader's rate carries";
        }
    }
    for (unsigned r = 0; r < plan->readers; ++r)
        for (double w : weight[r])
            EXPECT_LE(w, 1.0 + 1e-6) << "reader " << r << " gives a bin to more than one band";
    for (unsigned b = 0; b < bands; ++b) {
        double want = edges[b + 1] - edges[b];
        // The top band stops at half a bin past the highest bin.
        EXPECT_NEAR(width[b], want, b + 1 == bands ? 0.51 * plan->reader[0].bin_hz : 1e-3 * want)
            << "band " << b;
    }
    for (unsigned level = 1; level < plan->levels; ++level)
        EXPECT_GE(plan->pairs[level], 1u);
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
