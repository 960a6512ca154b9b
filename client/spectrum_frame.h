// SPDX-License-Identifier: MIT
// One screenful of the spectrum as the bytes a terminal is sent: the layout
// filled in with one record's values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectrum_layout.h"

namespace spectrum_view {

enum class cell_colour { plain,
                         green,
                         yellow,
                         red };

// One cell of the window: one character (ASCII, or a block element when
// the style has UTF-8) in one colour.
struct frame_cell {
    char32_t character = U' ';
    cell_colour colour = cell_colour::plain;

    bool operator==(const frame_cell &) const = default;
};

using frame_cells = std::vector<std::vector<frame_cell>>;

struct frame_style {
    bool utf8 = false;   // block characters in eighths; else whole cells of '#'
    bool colour = false; // bars green, yellow near the top, red at the top
};

// The window for `values`, cell by cell, a row per line of the layout (see
// render_frame for the arguments).
frame_cells fill_frame(const screen_layout &layout, const std::vector<std::uint16_t> &values,
                       std::uint32_t max, const frame_style &style, const std::string &note);

// The colour of a bar's cell on each row of the layout; plain on the rows
// below the bars and without colour. A blank drawn in it looks as a plain
// one does, and spares the terminal a change of colour at every gap.
std::vector<cell_colour> bar_colours(const screen_layout &layout, const frame_style &style);

// The frame for `values` (one per band of the layout; missing ones read 0)
// on a scale where `max` is a full bar, drawn from the top left corner
// over whatever the screen held: every cell of the window is written.
// `note`, if not empty, stands on the top row from the bars' left edge.
std::string render_frame(const screen_layout &layout, const std::vector<std::uint16_t> &values,
                         std::uint32_t max, const frame_style &style, const std::string &note);

// The screen's text without escape sequences, one string per row: what a
// person would read of the same frame, so tests can look at it cell by cell.
std::vector<std::string> frame_text(const screen_layout &layout,
                                    const std::vector<std::uint16_t> &values, std::uint32_t max,
                                    const frame_style &style, const std::string &note);

} // namespace spectrum_view
