// SPDX-License-Identifier: MIT
// Where everything of the spectrum window goes, as plain arithmetic on the
// window size, the band count and the scales: no terminal, no pipe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spectrum_view {

// The bands + 1 band edges in Hz, lowest first, as the plug-in spaces them
// (spectrum_bands.h), from 20 Hz up to the smaller of 20 kHz and half the
// stream's rate. The rate never reaches this program, so it takes the top
// as 20 kHz, which holds for every rate from 40 kHz up (44.1, 48, 96
// kHz...); at lower rates each label stands left of the band that holds
// its frequency.
std::vector<double> band_edges(unsigned bands, bool log_f);

// The band whose range [low edge, high edge) holds `hz` (the top edge
// belongs to the top band), or -1 outside them all.
int band_holding(const std::vector<double> &edges, double hz);

// Columns [x, x + width) of one band's bar.
struct column_span {
    int x;
    int width;
    bool operator==(const column_span &) const = default;
};

// The bars of `bands` bands spread over the columns [left, left + width),
// lowest band leftmost, all bars equally wide, with a gap after each one
// where every bar can still be at least one column wide (the gaps differ
// by a column where the width does not divide evenly). Empty when there
// are fewer columns than bands.
std::vector<column_span> bar_columns(int left, int width, unsigned bands);

// The height of a value's bar in eighths of a cell, in an area `rows`
// cells tall: 0 at 0, the whole area at `max` and above, rounded to the
// nearest eighth.
int bar_eighths(std::uint32_t value, std::uint32_t max, int rows);

// The row (0 at the top) that holds the top of a bar `eighths` tall in an
// area `rows` tall; the bottom row for an empty bar.
int top_row(int eighths, int rows);

// A frequency label on the axis line, starting at column x.
struct axis_label {
    int x;
    std::string text;
    bool operator==(const axis_label &) const = default;
};

// Labels (100, 1k, 10k, then 50, 500, 5k, then 200, 2k, 20k, as room
// allows) centred under the bar of the band that holds each frequency,
// within columns [0, screen_width), never touching one another; left to
// right.
std::vector<axis_label> frequency_labels(const std::vector<double> &edges,
                                         const std::vector<column_span> &bars,
                                         int screen_width);

// A level mark of the logarithmic amplitude scale at the left of a row.
struct db_mark {
    int row;
    int db;
    bool operator==(const db_mark &) const = default;
};

// Marks from 0 dB (the top) down to -80 dB (an empty bar), every 10, 20 or
// 40 dB, the finest step that leaves a free row between marks, each on the
// row that holds the top of a bar at that level.
std::vector<db_mark> db_marks(int rows);

// Columns that the dB marks take: "-80 dB" and a space.
inline constexpr int db_margin = 7;

// The whole window: bars from the top row down to the row above the axis.
struct screen_layout {
    int width = 0;
    int height = 0;
    bool fits = false; // false: fewer columns than bands, nothing but a note
    int bar_rows = 0;  // rows of the bar area, from row 0
    int axis_row = -1; // the frequency labels' row; -1 in a one-row window
    int margin = 0;    // columns left of the bars, for the dB marks
    std::vector<column_span> bars;
    std::vector<axis_label> labels;
    std::vector<db_mark> marks;
};

// Lays the bands out in a window of width x height cells. The dB marks
// (log_y only) are left out where their columns would leave a band without
// one of its own.
screen_layout lay_out(int width, int height, unsigned bands, bool log_f, bool log_y);

} // namespace spectrum_view
