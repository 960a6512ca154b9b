// SPDX-License-Identifier: MIT
#include "spectrum_frame.h"

#include <algorithm>
#include <cstdio>

namespace spectrum_view {

namespace {

// U+2581..U+2588: a cell filled from the bottom in eighths.
constexpr char32_t eighth_block(int eighths) { return U'\u2580' + static_cast<char32_t>(eighths); }

const char *sgr(cell_colour c)
{
    switch (c) {
    case cell_colour::green:
        return "\033[32m";
    case cell_colour::yellow:
        return "\033[33m";
    case cell_colour::red:
        return "\033[31m";
    case cell_colour::plain:
        break;
    }
    // Plain is the full reset, which is also what ends a coloured run.
    return "\033[0m";
}

// The frame holds ASCII and U+2581..U+2588 only: one or three bytes.
void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    // Three-byte form: U+2588 becomes e2 96 88, with 4, 6 and 6 bits of the code point in turn.
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
}

// The colour of a bar's cell by how high it stands: the top tenth red, the
// quarter below it yellow, the rest green.
cell_colour tint_of_row(int row, int rows)
{
    // Row 0 is the top, and `rows` must not be 0. With 20 rows, rows 0 and 1 (0 and 5 percent) are
    // red, rows 2 to 6 (10 to 30) yellow, and row 7 (35) starts the green.
    const int from_top = row * 100 / rows;
    if (from_top < 10)
        return cell_colour::red;
    if (from_top < 35)
        return cell_colour::yellow;
    return cell_colour::green;
}

} // namespace

// Builds the cells that both render_frame and frame_text turn into strings. Later drawing
// overwrites earlier: bars first, then the dB marks, the axis labels and last the note.
frame_cells fill_frame(const screen_layout &layout, const std::vector<std::uint16_t> &values,
                       std::uint32_t max, const frame_style &style, const std::string &note)
{
    frame_cells grid(static_cast<std::size_t>(layout.height),
                     std::vector<frame_cell>(static_cast<std::size_t>(layout.width)));
    // Clips text to the grid, so callers may pass positions partly or wholly outside it. In a grid
    // 10 wide, "abcd" at x 8 leaves only "ab"; at x -2 it leaves "cd" from column 0.
    auto put_text = [&](int row, int x, const std::string &text) {
        if (row < 0 || row >= layout.height)
            return;
        for (std::size_t i = 0; i < text.size() && x + static_cast<int>(i) < layout.width; ++i)
            if (x + static_cast<int>(i) >= 0)
                // Labels, marks and notes are plain whatever the bars' colour.
                grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x) + i] = {
                    static_cast<unsigned char>(text[i]), cell_colour::plain};
    };

    if (!layout.fits) {
        // A caller's note takes precedence over this reason. A window with no area gets an empty
        // text.
        const std::string why = layout.width > 0 && layout.height > 0
                                    ? "window too narrow for the bands"
                                    : std::string();
        put_text(0, 0, note.empty() ? why : note);
        return grid;
    }

    for (std::size_t band = 0; band < layout.bars.size(); ++band) {
        // A band without a value is drawn as 0, and values beyond the last bar are ignored, so the
        // two lengths may differ for a moment.
        const std::uint16_t value = band < values.size() ? values[band] : 0;
        const int eighths = bar_eighths(value, max, layout.bar_rows);
        // Whole cells only without block characters, rounded to the nearest.
        const int whole = style.utf8 ? eighths / 8 : (eighths + 4) / 8;
        // For 21 eighths, block characters give 2 full cells and a part of 5; without them (21 +
        // 4) / 8 gives 3 full cells and no part.
        const int part = style.utf8 ? eighths % 8 : 0;
        for (int up = 0; up < layout.bar_rows; ++up) {
            // `up` counts from the bottom: full cells first, then at most one partial cell. The
            // zero character means the bar has ended, and nothing above it can be filled.
            const char32_t glyph = up < whole                ? (style.utf8 ? eighth_block(8) : U'#')
                                   : up == whole && part > 0 ? eighth_block(part)
                                                             : U'\0';
            if (!glyph)
                break;
            // Turns the height above the base into a grid row: with 10 bar rows, `up` 0 is row 9.
            const int row = layout.bar_rows - 1 - up;
            const column_span &bar = layout.bars[band];
            for (int x = bar.x; x < bar.x + bar.width; ++x) {
                // Unlike put_text this does not clip, so the layout must keep its bars and bar
                // rows inside the grid.
                grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)] = {
                    glyph, style.colour ? tint_of_row(row, layout.bar_rows) : cell_colour::plain};
            }
        }
    }

    for (const db_mark &mark : layout.marks) {
        char text[16];
        // The width of 3 right-aligns the numbers, so -6 and -60 end in the same column.
        std::snprintf(text, sizeof text, "%3d dB", mark.db);
        put_text(mark.row, 0, text);
    }
    for (const axis_label &label : layout.labels)
        put_text(layout.axis_row, label.x, label.text);
    if (!note.empty())
        put_text(0, layout.margin, note);
    return grid;
}

std::vector<cell_colour> bar_colours(const screen_layout &layout, const frame_style &style)
{
    // One entry per screen row. Rows below the bars stay plain, and a negative height gives an
    // empty list.
    std::vector<cell_colour> colours(static_cast<std::size_t>(std::max(layout.height, 0)),
                                     cell_colour::plain);
    if (style.colour && layout.fits)
        for (int row = 0; row < layout.bar_rows && row < layout.height; ++row)
            colours[static_cast<std::size_t>(row)] = tint_of_row(row, layout.bar_rows);
    return colours;
}

// Every row is addressed by a cursor move and written over in place, with no newline that could
// scroll and no clearing first.
std::string render_frame(const screen_layout &layout, const std::vector<std::uint16_t> &values,
                         std::uint32_t max, const frame_style &style, const std::string &note)
{
    const auto grid = fill_frame(layout, values, max, style, note);
    std::string out;
    // Three bytes is the most a block character needs. The escapes may exceed the extra 64; the
    // string then just grows.
    out.reserve(static_cast<std::size_t>(layout.width * layout.height) * (style.utf8 ? 3 : 1) + 64);
    for (int row = 0; row < layout.height; ++row) {
        char move[24];
        // Terminal rows count from 1, grid rows from 0.
        std::snprintf(move, sizeof move, "\033[%d;1H", row + 1);
        out += move;
        cell_colour current = cell_colour::plain;
        // The bottom right cell stays unwritten: a terminal that wraps at once
        // would scroll the whole frame up by a line.
        const int columns = row == layout.height - 1 ? layout.width - 1 : layout.width;
        for (int x = 0; x < columns; ++x) {
            const frame_cell &c = grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)];
            // A colour code goes out only where the colour changes, not for each cell.
            if (c.colour != current) {
                out += sgr(c.colour);
                current = c.colour;
            }
            append_utf8(out, c.character);
        }
        // Returns to plain at the end of the row, which is what lets the next row start with
        // `current` as plain.
        if (current != cell_colour::plain)
            out += sgr(cell_colour::plain);
    }
    return out;
}

// The same cells as text alone, one string per row with no escapes or colours. Nothing is sent to
// a terminal here, so the bottom right cell is included.
std::vector<std::string> frame_text(const screen_layout &layout,
                                    const std::vector<std::uint16_t> &values, std::uint32_t max,
                                    const frame_style &style, const std::string &note)
{
    const auto grid = fill_frame(layout, values, max, style, note);
    std::vector<std::string> rows;
    for (const auto &line : grid) {
        std::string text;
        for (const frame_cell &c : line)
            append_utf8(text, c.character);
        rows.push_back(text);
    }
    return rows;
}

} // namespace spectrum_view
