// SPDX-License-Identifier: MIT
// The spectrum window's layout and frames as plain functions: bar heights,
// where the bars and the axis labels go, the dB marks, and what a frame
// shows for a record.
#include "spectrum_analysis.h"
#include "spectrum_frame.h"
#include "spectrum_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace spectrum_view {

void PrintTo(const axis_label &l, std::ostream *os) { *os << l.x << ":" << l.text; }
void PrintTo(const db_mark &m, std::ostream *os)
{
    *os << "row " << m.row << ": " << m.db << " dB";
}

} // namespace spectrum_view

namespace {

using namespace spectrum_view;

struct height_case {
    int rows;
    std::uint32_t max;
};

void PrintTo(const height_case &c, std::ostream *os)
{
    *os << c.rows << "_rows_max_" << c.max;
}

// Cases that carry their own name.
template <typename T>
std::string named_case(const ::testing::TestParamInfo<T> &c)
{
    return c.param.name;
}

class bar_heights : public ::testing::TestWithParam<height_case> {};

TEST_P(bar_heights, are_nothing_at_zero_half_at_half_of_max_and_the_whole_area_at_max)
{
    const auto [rows, max] = GetParam();
    EXPECT_EQ(bar_eighths(0, max, rows), 0);
    EXPECT_EQ(bar_eighths(max / 2, max, rows), rows * 4);
    EXPECT_EQ(bar_eighths(max, max, rows), rows * 8);
    // Above the scale (a value the plug-in clamps to 65535 only): still full.
    EXPECT_EQ(bar_eighths(max * 2, max, rows), rows * 8);
    // The smallest value that shows rounds to one eighth, not to nothing.
    const std::uint32_t one_eighth = (max + rows * 8 - 1) / (rows * 8);
    EXPECT_GE(bar_eighths(one_eighth, max, rows), 1);
}

INSTANTIATE_TEST_SUITE_P(window_rows, bar_heights,
                         ::testing::Values(height_case{1, 100}, height_case{7, 100},
                                           height_case{23, 100}, height_case{50, 100},
                                           height_case{23, 65535}, height_case{4, 2}),
                         [](const ::testing::TestParamInfo<height_case> &c) {
                             return std::to_string(c.param.rows) + "_rows_max_" +
                                    std::to_string(c.param.max);
                         });

TEST(bar_heights, a_scale_of_zero_draws_every_value_above_zero_full)
{
    EXPECT_EQ(bar_eighths(0, 0, 10), 0);
    EXPECT_EQ(bar_eighths(1, 0, 10), 80);
}

struct columns_case {
    const char *name;
    int left;
    int width;
    unsigned bands;
    int gap; // expected gap after every bar
};

void PrintTo(const columns_case &c, std::ostream *os) { *os << c.name; }

class bar_placement : public ::testing::TestWithParam<columns_case> {};

TEST_P(bar_placement, spreads_the_bars_over_the_whole_width_lowest_band_first)
{
    const columns_case c = GetParam();
    const auto bars = bar_columns(c.left, c.width, c.bands);
    ASSERT_EQ(bars.size(), c.bands);
    EXPECT_EQ(bars.front().x, c.left);
    EXPECT_GE(bars.front().width, 1);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].width, bars.front().width) << "band " << i;
        // What follows the bar: the next one, or the window's edge.
        const int next = i + 1 < bars.size() ? bars[i + 1].x : c.left + c.width;
        const int gap = next - bars[i].x - bars[i].width;
        EXPECT_TRUE(gap == c.gap || gap == c.gap + 1) << "band " << i << ": gap " << gap;
    }
}

INSTANTIATE_TEST_SUITE_P(
    windows, bar_placement,
    ::testing::Values(columns_case{"one_column_each_without_gaps", 0, 30, 30, 0},
                      columns_case{"a_column_and_a_gap_each", 0, 60, 30, 1},
                      columns_case{"uneven_after_the_db_marks", 7, 93, 30, 1},
                      columns_case{"wide_bars_get_wider_gaps", 0, 100, 4, 6},
                      columns_case{"one_band_over_the_whole_window", 0, 80, 1, 20},
                      columns_case{"all_256_bands_in_a_wide_window", 0, 300, 256, 0}),
    named_case<columns_case>);

TEST(bar_placement, finds_no_place_for_more_bands_than_columns)
{
    EXPECT_TRUE(bar_columns(0, 29, 30).empty());
    EXPECT_TRUE(bar_columns(0, 80, 0).empty());
}

TEST(band_edges, are_the_plug_ins_for_a_stream_of_40_khz_and_above)
{
    double theirs[spectrum_max_bands + 1];
    for (unsigned bands : {1u, 2u, 30u, 256u})
        for (bool log_f : {true, false})
            for (unsigned rate : {44100u, 48000u, 96000u}) {
                ASSERT_TRUE(spectrum_band_edges(bands, log_f, rate, theirs));
                const auto ours = band_edges(bands, log_f);
                ASSERT_EQ(ours.size(), bands + 1);
                for (unsigned i = 0; i <= bands; ++i)
                    EXPECT_NEAR(ours[i], theirs[i], 1e-9 * theirs[i])
                        << bands << " bands, log " << log_f << ", " << rate << " Hz, edge " << i;
            }
}

TEST(band_edges, give_each_frequency_to_the_band_that_holds_it)
{
    const auto log_edges = band_edges(30, true);
    // 20 Hz x 1000^(i/30): 100 Hz is just below edge 7, 1 kHz below 17.
    EXPECT_EQ(band_holding(log_edges, 20), 0);
    EXPECT_EQ(band_holding(log_edges, 100), 6);
    EXPECT_EQ(band_holding(log_edges, 1000), 16);
    EXPECT_EQ(band_holding(log_edges, 10000), 26);
    EXPECT_EQ(band_holding(log_edges, 20000), 29);
    EXPECT_EQ(band_holding(log_edges, 19), -1);
    EXPECT_EQ(band_holding(log_edges, 20001), -1);
    // 666 Hz a band: everything up to 686 Hz is the first.
    const auto linear_edges = band_edges(30, false);
    EXPECT_EQ(band_holding(linear_edges, 100), 0);
    EXPECT_EQ(band_holding(linear_edges, 500), 0);
    EXPECT_EQ(band_holding(linear_edges, 1000), 1);
    EXPECT_EQ(band_holding(linear_edges, 10000), 14);
}

struct labels_case {
    const char *name;
    int width;
    unsigned bands;
    bool log_f;
    std::vector<axis_label> expected;
};

void PrintTo(const labels_case &c, std::ostream *os) { *os << c.name; }

class axis_labels : public ::testing::TestWithParam<labels_case> {};

TEST_P(axis_labels, stand_under_the_bands_that_hold_their_frequencies)
{
    const labels_case c = GetParam();
    const screen_layout layout = lay_out(c.width, 24, c.bands, c.log_f, true);
    ASSERT_TRUE(layout.fits);
    EXPECT_EQ(layout.labels, c.expected);
    for (std::size_t i = 0; i + 1 < layout.labels.size(); ++i)
        EXPECT_LT(layout.labels[i].x + static_cast<int>(layout.labels[i].text.size()),
                  layout.labels[i + 1].x)
            << "labels " << i << " and " << i + 1 << " touch";
}

// 100 columns, 30 bands after the 7 columns of dB marks: band i starts at
// 7 + 93i/30, bars two or three wide with a gap. A label is centred on the
// first column of a two-wide bar, so "100" under band 6 (25..26) starts at
// 24.
INSTANTIATE_TEST_SUITE_P(
    scales, axis_labels,
    ::testing::Values(
        labels_case{"log_30_bands_in_100_columns",
                    100,
                    30,
                    true,
                    {{16, "50"},
                     {24, "100"},
                     {37, "200"},
                     {46, "500"},
                     {56, "1k"},
                     {69, "2k"},
                     {78, "5k"},
                     {86, "10k"},
                     {95, "20k"}}},
        // Linear bands are 666 Hz wide: 50 to 500 Hz all fall into the first,
        // which takes the decade label.
        labels_case{"linear_30_bands_in_100_columns",
                    100,
                    30,
                    false,
                    {{6, "100"}, {10, "1k"}, {13, "2k"}, {28, "5k"}, {49, "10k"}, {95, "20k"}}},
        // Bars one column wide: the decades first, the rest where they still
        // fit (50 would touch 100, 5k and 20k would touch 10k).
        labels_case{"log_30_bands_in_40_columns",
                    40,
                    30,
                    true,
                    {{12, "100"}, {20, "500"}, {24, "1k"}, {29, "2k"}, {34, "10k"}}},
        // Ten bands: a label centred on a bar seven columns wide.
        labels_case{"log_10_bands_in_100_columns",
                    100,
                    10,
                    true,
                    {{19, "50"},
                     {27, "100"},
                     {36, "200"},
                     {46, "500"},
                     {56, "1k"},
                     {65, "2k"},
                     {75, "5k"},
                     {83, "10k"},
                     {92, "20k"}}}),
    named_case<labels_case>);

TEST(db_marks, take_the_finest_step_that_leaves_a_row_between_marks)
{
    // 23 rows: 0 dB on the top row, -80 dB on the bottom one, every 10 dB.
    const auto fine = db_marks(23);
    ASSERT_EQ(fine.size(), 9u);
    EXPECT_EQ(fine.front(), (db_mark{0, 0}));
    EXPECT_EQ(fine[4], (db_mark{11, -40})); // half the area: 92 eighths, rows 11..22
    EXPECT_EQ(fine.back(), (db_mark{22, -80}));
    EXPECT_EQ(db_marks(10), (std::vector<db_mark>{{0, 0}, {2, -20}, {5, -40}, {7, -60}, {9, -80}}));
    // 4 rows: -40 dB would sit right above -80 dB.
    EXPECT_EQ(db_marks(4), (std::vector<db_mark>{{0, 0}, {3, -80}}));
    EXPECT_EQ(db_marks(2), (std::vector<db_mark>{{0, 0}, {1, -80}}));
    EXPECT_EQ(db_marks(1), (std::vector<db_mark>{{0, 0}}));
}

TEST(layout, changes_with_the_band_count)
{
    // 30 bands in 80 columns: dB marks and 73 columns of bars, with gaps.
    const screen_layout thirty = lay_out(80, 24, 30, true, true);
    ASSERT_TRUE(thirty.fits);
    EXPECT_EQ(thirty.margin, db_margin);
    EXPECT_EQ(thirty.bars.size(), 30u);
    EXPECT_EQ(thirty.bars[1].x - thirty.bars[0].x - thirty.bars[0].width, 1);
    EXPECT_EQ(thirty.bar_rows, 23);
    EXPECT_EQ(thirty.axis_row, 23);
    // 75 bands: the marks would leave 73 columns, so they go.
    const screen_layout many = lay_out(80, 24, 75, true, true);
    ASSERT_TRUE(many.fits);
    EXPECT_EQ(many.margin, 0);
    EXPECT_TRUE(many.marks.empty());
    // Bars of one column from the left edge; the five odd columns are gaps.
    EXPECT_EQ(many.bars.front().x, 0);
    EXPECT_EQ(many.bars.back().x + many.bars.back().width, 79);
    // 256 bands: nothing fits in 80 columns.
    EXPECT_FALSE(lay_out(80, 24, 256, true, true).fits);
    // The linear amplitude scale has no marks.
    const screen_layout linear = lay_out(80, 24, 30, true, false);
    EXPECT_EQ(linear.margin, 0);
    EXPECT_TRUE(linear.marks.empty());
    // One row: bars only, no axis.
    const screen_layout flat = lay_out(80, 1, 30, true, true);
    EXPECT_EQ(flat.axis_row, -1);
    EXPECT_EQ(flat.bar_rows, 1);
    EXPECT_TRUE(flat.labels.empty());
}

// Columns of `rows` that hold anything but spaces, from the bar area.
std::vector<int> inked_columns(const std::vector<std::string> &rows, int bar_rows, bool utf8)
{
    std::vector<int> columns;
    for (int row = 0; row < bar_rows; ++row) {
        const std::string &line = rows[static_cast<std::size_t>(row)];
        int column = 0;
        for (std::size_t at = 0; at < line.size(); ++column) {
            const bool block = utf8 && static_cast<unsigned char>(line[at]) == 0xe2;
            if (line[at] != ' ')
                columns.push_back(column);
            at += block ? 3 : 1;
        }
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

TEST(frame, shows_one_loud_band_as_one_full_bar_in_its_place_and_nothing_elsewhere)
{
    for (bool utf8 : {true, false}) {
        const screen_layout layout = lay_out(60, 12, 30, true, false);
        std::vector<std::uint16_t> values(30, 0);
        values[17] = 100;
        const auto rows = frame_text(layout, values, 100, {utf8, false}, "");
        ASSERT_EQ(rows.size(), 12u);
        const column_span bar = layout.bars[17];
        std::vector<int> expected;
        for (int x = bar.x; x < bar.x + bar.width; ++x)
            expected.push_back(x);
        EXPECT_EQ(inked_columns(rows, layout.bar_rows, utf8), expected) << "utf8 " << utf8;
        const std::string full = utf8 ? "\xe2\x96\x88" : "#";
        for (int row = 0; row < layout.bar_rows; ++row)
            EXPECT_NE(rows[static_cast<std::size_t>(row)].find(full), std::string::npos) << row;
    }
}

TEST(frame, draws_half_a_bar_in_eighths_with_block_characters_and_in_cells_without)
{
    // Five rows of bars: 3/8 of the area is 15 eighths, one cell and 7/8.
    const screen_layout layout = lay_out(10, 6, 1, true, false);
    const std::vector<std::uint16_t> values{375};
    const auto blocks = frame_text(layout, values, 1000, {true, false}, "");
    EXPECT_EQ(blocks[4].substr(0, 3), "\xe2\x96\x88"); // bottom cell full
    EXPECT_EQ(blocks[3].substr(0, 3), "\xe2\x96\x87"); // seven eighths above it
    EXPECT_EQ(blocks[2].substr(0, 1), " ");
    const auto ascii = frame_text(layout, values, 1000, {false, false}, "");
    EXPECT_EQ(ascii[4].substr(0, 1), "#");
    EXPECT_EQ(ascii[3].substr(0, 1), "#"); // 15 eighths round to two cells
    EXPECT_EQ(ascii[2].substr(0, 1), " ");
}

TEST(frame, writes_every_cell_of_the_window_but_the_bottom_right_one_each_time)
{
    const screen_layout layout = lay_out(20, 5, 4, true, true);
    const std::string bytes = render_frame(layout, {0, 0, 0, 0}, 100, {false, false}, "");
    std::string expected;
    const auto rows = frame_text(layout, {0, 0, 0, 0}, 100, {false, false}, "");
    for (int row = 0; row < 5; ++row)
        expected += "\033[" + std::to_string(row + 1) + ";1H" +
                    rows[static_cast<std::size_t>(row)].substr(0, row == 4 ? 19 : 20);
    EXPECT_EQ(bytes, expected);
}

TEST(frame, colours_only_when_asked_and_ends_every_row_in_the_plain_colour)
{
    const screen_layout layout = lay_out(20, 10, 2, true, false);
    const std::vector<std::uint16_t> values{100, 100};
    const std::string plain = render_frame(layout, values, 100, {true, false}, "");
    for (const char *sgr : {"\033[31m", "\033[32m", "\033[33m"})
        EXPECT_EQ(plain.find(sgr), std::string::npos) << sgr + 1;
    const std::string coloured = render_frame(layout, values, 100, {true, true}, "");
    EXPECT_NE(coloured.find("\033[31m"), std::string::npos); // red at the top
    EXPECT_NE(coloured.find("\033[32m"), std::string::npos); // green at the bottom
    for (int row = 2; row <= 10; ++row) {
        const auto move = coloured.find("\033[" + std::to_string(row) + ";1H");
        ASSERT_NE(move, std::string::npos);
        const auto last_colour = std::max({coloured.rfind("\033[31m", move) + 1,
                                           coloured.rfind("\033[32m", move) + 1,
                                           coloured.rfind("\033[33m", move) + 1}) -
                                 1;
        const auto last_plain = coloured.rfind("\033[0m", move);
        EXPECT_TRUE(last_colour == std::string::npos ||
                    (last_plain != std::string::npos && last_plain > last_colour))
            << "row " << row - 1;
    }
}

TEST(frame, puts_the_note_on_the_top_row_after_the_db_marks_and_the_labels_on_the_last)
{
    const screen_layout layout = lay_out(100, 24, 30, true, true);
    const auto rows = frame_text(layout, std::vector<std::uint16_t>(30, 0), 100, {false, false},
                                 "waiting for /tmp/x to appear");
    EXPECT_EQ(rows[0].substr(0, 35), "  0 dB waiting for /tmp/x to appear");
    EXPECT_EQ(rows[22].substr(0, 6), "-80 dB");
    EXPECT_EQ(rows[23].substr(24, 3), "100");
    // Too narrow: nothing but the reason.
    const screen_layout narrow = lay_out(20, 5, 30, true, true);
    EXPECT_EQ(frame_text(narrow, {}, 100, {false, false}, "")[0], "window too narrow fo");
}

} // namespace
