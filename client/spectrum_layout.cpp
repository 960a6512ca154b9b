// SPDX-License-Identifier: MIT
#include "spectrum_layout.h"

#include "spectrum_bands.h"

#include <algorithm>

namespace spectrum_view {

// Works out the geometry of the window from plain numbers, with no state shared between calls.
// lay_out drives the rest: it settles the rows and the left margin, has the remaining columns
// divided into bars, then places the frequency labels under those bars and the dB marks beside
// them. The marks go through the same height arithmetic, bar_eighths and then top_row, that gives
// a bar's top row, so the two agree.
std::vector<double> band_edges(unsigned bands, bool log_f)
{
    std::vector<double> edges(bands + 1);
    for (unsigned i = 0; i <= bands; ++i)
        edges[i] = spectrum_band_edge(i, bands, log_f, spectrum_highest_hz);
    return edges;
}

int band_holding(const std::vector<double> &edges, double hz)
{
    if (edges.size() < 2 || hz < edges.front() || hz > edges.back())
        return -1;
    // upper_bound finds the first edge strictly above hz, so a frequency equal to an edge falls in
    // the band that starts there. With edges 20, 200, 20000, 200 Hz gives index 2 and band 1. At
    // 20000 nothing lies above, which gives 2, and the min brings it back to band 1.
    const auto above = std::upper_bound(edges.begin(), edges.end(), hz);
    const int band = static_cast<int>(above - edges.begin()) - 1;
    return std::min(band, static_cast<int>(edges.size()) - 2);
}

std::vector<column_span> bar_columns(int left, int width, unsigned bands)
{
    std::vector<column_span> bars;
    if (bands == 0 || width < static_cast<int>(bands))
        return bars;
    const int n = static_cast<int>(bands);
    // Every slot is this wide or one wider, the wider ones spread evenly so
    // the bars fill the width from edge to edge. The bars are all alike;
    // the gaps after them take the odd columns.
    const int narrowest = width / n;
    // One-column slots have no room for a gap, so the bars then touch. With 73 columns and 30
    // bands the narrowest slot is 2: a gap of 1 and a bar of 1.
    const int gap = narrowest < 2 ? 0 : std::max(1, narrowest / 4);
    const int bar_width = narrowest - gap;
    bars.reserve(bands);
    for (int i = 0; i < n; ++i) {
        // Multiplying before dividing spreads the remainder: 73 columns over 30 bands start at 0,
        // 2, 4, 7 and so on. The wide type keeps the product from overflowing.
        const int x = left + static_cast<int>(static_cast<long long>(i) * width / n);
        bars.push_back({x, bar_width});
    }
    return bars;
}

int bar_eighths(std::uint32_t value, std::uint32_t max, int rows)
{
    if (rows <= 0)
        return 0;
    const long long full = static_cast<long long>(rows) * 8;
    // Kept apart because the formula below divides by max.
    if (max == 0)
        return value > 0 ? static_cast<int>(full) : 0;
    const long long v = std::min(value, max);
    // Adding half the divisor rounds to nearest: value 1 of 100 in 10 rows is 0.8 eighths,
    // computed as (160 + 100) / 200 = 1.
    return static_cast<int>((v * full * 2 + max) / (2LL * max));
}

int top_row(int eighths, int rows)
{
    // The minus one keeps an exactly filled cell from counting as the next: 8 eighths end in cell
    // 0, 9 reach cell 1.
    const int top_cell = eighths <= 0 ? 0 : (eighths - 1) / 8;
    return std::max(0, rows - 1 - top_cell);
}

namespace {

struct candidate {
    double hz;
    const char *text;
};

// The decades first, so a narrow window keeps the labels that place the
// scale best.
constexpr candidate candidates[] = {
    {100, "100"},
    {1000, "1k"},
    {10000, "10k"},
    {50, "50"},
    {500, "500"},
    {5000, "5k"},
    {200, "200"},
    {2000, "2k"},
    {20000, "20k"},
};

} // namespace

std::vector<axis_label> frequency_labels(const std::vector<double> &edges,
                                         const std::vector<column_span> &bars,
                                         int screen_width)
{
    std::vector<axis_label> labels;
    for (const candidate &c : candidates) {
        const int band = band_holding(edges, c.hz);
        if (band < 0 || static_cast<std::size_t>(band) >= bars.size())
            continue;
        const int length = static_cast<int>(std::char_traits<char>::length(c.text));
        // The clamp below needs its upper bound not to be less than 0.
        if (length > screen_width)
            continue;
        const column_span &bar = bars[static_cast<std::size_t>(band)];
        const int centre = bar.x + (bar.width - 1) / 2;
        const int x = std::clamp(centre - (length - 1) / 2, 0, screen_width - length);
        // A column of space on each side, so neighbours never read as one.
        const bool crowded = std::any_of(labels.begin(), labels.end(), [&](const axis_label &l) {
            const int l_end = l.x + static_cast<int>(l.text.size());
            return x <= l_end && l.x <= x + length;
        });
        if (!crowded)
            labels.push_back({x, c.text});
    }
    // Labels were accepted in order of importance, not of position.
    std::sort(labels.begin(), labels.end(),
              [](const axis_label &a, const axis_label &b) { return a.x < b.x; });
    return labels;
}

namespace {

int row_of_db(int db, int rows)
{
    // The level a bar at `db` reaches, on the -80..0 dB scale of the plug-in.
    const std::uint32_t scale = 80;
    // Adding 80 before the cast needs db to be at least -80, or the unsigned value would wrap.
    return top_row(bar_eighths(static_cast<std::uint32_t>(db + 80), scale, rows), rows);
}

} // namespace

std::vector<db_mark> db_marks(int rows)
{
    if (rows <= 0)
        return {};
    // Tries the finest step first. In 5 rows, steps 10 and 20 put neighbours less than two rows
    // apart, while 40 gives rows 0, 2 and 4. The last step, 80, only asks for two different rows,
    // so a single row falls through to the lone 0 dB mark.
    for (int step : {10, 20, 40, 80}) {
        std::vector<db_mark> marks;
        bool spaced = true;
        for (int db = 0; db >= -80; db -= step) {
            const int row = row_of_db(db, rows);
            if (!marks.empty() && row - marks.back().row < (step == 80 ? 1 : 2))
                spaced = false;
            marks.push_back({row, db});
        }
        if (spaced)
            return marks;
    }
    return {{0, 0}};
}

screen_layout lay_out(int width, int height, unsigned bands, bool log_f, bool log_y)
{
    screen_layout layout;
    layout.width = std::max(width, 0);
    layout.height = std::max(height, 0);
    // Returning here leaves fits false and the lists empty, but the size is already recorded.
    if (bands == 0 || layout.height < 1 || layout.width < static_cast<int>(bands))
        return layout;
    layout.fits = true;
    layout.axis_row = layout.height >= 2 ? layout.height - 1 : -1;
    layout.bar_rows = layout.height >= 2 ? layout.height - 1 : layout.height;
    // With 30 bands the marks need at least 37 columns, 7 for the margin and 30 for the bars.
    if (log_y && layout.width - db_margin >= static_cast<int>(bands))
        layout.margin = db_margin;
    layout.bars = bar_columns(layout.margin, layout.width - layout.margin, bands);
    if (layout.axis_row >= 0)
        // Never the bottom right cell, which frames leave unwritten.
        layout.labels = frequency_labels(band_edges(bands, log_f), layout.bars, layout.width - 1);
    if (layout.margin > 0)
        layout.marks = db_marks(layout.bar_rows);
    return layout;
}

} // namespace spectrum_view
