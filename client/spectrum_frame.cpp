// SPDX-License-Identifier: MIT
#include "spectrum_frame.h"

#include <cstdio>

namespace spectrum_view {

namespace {

// U+2581..U+2588: a cell filled from the bottom in eighths.
const char *const eighth_blocks[9] = {" ",
                                      "\xe2\x96\x81",
                                      "\xe2\x96\x82",
                                      "\xe2\x96\x83",
                                      "\xe2\x96\x84",
                                      "\xe2\x96\x85",
                                      "\xe2\x96\x86",
                                      "\xe2\x96\x87",
                                      "\xe2\x96\x88"};

enum class colour { plain,
                    green,
                    yellow,
                    red };

// Plain gives the reset sequence, which is also how a coloured run is ended.
const char *sgr(colour c)
{
    switch (c) {
    case colour::green:
        return "\033[32m";
    case colour::yellow:
        return "\033[33m";
    case colour::red:
        return "\033[31m";
    case colour::plain:
        break;
    }
    return "\033[0m";
}

// Both output functions test text first, so a label or note covers a bar's glyph without erasing
// it.
struct cell {
    const char *glyph = " ";
    colour tint = colour::plain;
    char text = 0; // a character of a label, mark or note instead of the glyph
};

// The colour of a bar's cell by how high it stands: the top tenth red, the
// quarter below it yellow, the rest green.
colour tint_of_row(int row, int rows)
{
    // Measured at the cell's upper edge, so row 0 is red however few rows there are. With 20 rows,
    // rows 0 and 1 (0 and 5) are red, rows 2 to 6 (10 to 30) yellow, and row 7 (35) starts the
    // green. The caller guarantees rows above 0.
    const int from_top = row * 100 / rows;
    if (from_top < 10)
        return colour::red;
    if (from_top < 35)
        return colour::yellow;
    return colour::green;
}

// Builds the grid that both render_frame and frame_text print, so the two agree on content. The
// order matters: bars go in first, then marks and labels, then the note, and later text replaces
// earlier text in a cell. Bar cells are indexed without a bounds check and rely on spans that lie
// inside the window, as lay_out makes them.
std::vector<std::vector<cell>> fill(const screen_layout &layout,
                                    const std::vector<std::uint16_t> &values, std::uint32_t max,
                                    const frame_style &style, const std::string &note)
{
    std::vector<std::vector<cell>> grid(static_cast<std::size_t>(layout.height),
                                        std::vector<cell>(static_cast<std::size_t>(layout.width)));
    // Clips on all four sides, so callers may pass a row of -1 or text longer than the window. One
    // byte fills one cell, so a row keeps its width only with ASCII text.
    auto put_text = [&](int row, int x, const std::string &text) {
        if (row < 0 || row >= layout.height)
            return;
        for (std::size_t i = 0; i < text.size() && x + static_cast<int>(i) < layout.width; ++i)
            if (x + static_cast<int>(i) >= 0)
                grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x) + i].text = text[i];
    };

    // A caller's note takes the place of the built-in reason. In a window without cells put_text
    // writes nothing.
    if (!layout.fits) {
        const std::string why = layout.width > 0 && layout.height > 0
                                    ? "window too narrow for the bands"
                                    : std::string();
        put_text(0, 0, note.empty() ? why : note);
        return grid;
    }

    for (std::size_t band = 0; band < layout.bars.size(); ++band) {
        const std::uint16_t value = band < values.size() ? values[band] : 0;
        const int eighths = bar_eighths(value, max, layout.bar_rows);
        // Whole cells only without block characters, rounded to the nearest.
        const int whole = style.utf8 ? eighths / 8 : (eighths + 4) / 8;
        // For 20 eighths, block characters give two full cells and a half one, while '#' gives (20
        // + 4) / 8 = 3 cells; 19 eighths give 2. Part stays 0 without block characters, so the
        // partial glyphs are never chosen then.
        const int part = style.utf8 ? eighths % 8 : 0;
        for (int up = 0; up < layout.bar_rows; ++up) {
            const char *glyph = up < whole                ? (style.utf8 ? eighth_blocks[8] : "#")
                                : up == whole && part > 0 ? eighth_blocks[part]
                                                          : nullptr;
            // The first cell above the bar's top ends the column; the cells over it keep their
            // blank default.
            if (!glyph)
                break;
            // The loop counts up from the bottom but rows count down from the top: with 10 bar
            // rows, up 0 is row 9.
            const int row = layout.bar_rows - 1 - up;
            const column_span &bar = layout.bars[band];
            for (int x = bar.x; x < bar.x + bar.width; ++x) {
                cell &c = grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)];
                c.glyph = glyph;
                c.tint = style.colour ? tint_of_row(row, layout.bar_rows) : colour::plain;
            }
        }
    }

    for (const db_mark &mark : layout.marks) {
        char text[16];
        // Padding to three digits makes both "  0 dB" and "-80 dB" six characters, which leaves
        // the last of the db_margin columns blank before the bars.
        std::snprintf(text, sizeof text, "%3d dB", mark.db);
        put_text(mark.row, 0, text);
    }
    for (const axis_label &label : layout.labels)
        put_text(layout.axis_row, label.x, label.text);
    if (!note.empty())
        put_text(0, layout.margin, note);
    return grid;
}

} // namespace

std::string render_frame(const screen_layout &layout, const std::vector<std::uint16_t> &values,
                         std::uint32_t max, const frame_style &style, const std::string &note)
{
    const auto grid = fill(layout, values, max, style, note);
    std::string out;
    // Only an estimate, three bytes being the length of a block character; colour and cursor
    // sequences beyond it just make the string grow.
    out.reserve(static_cast<std::size_t>(layout.width * layout.height) * (style.utf8 ? 3 : 1) + 64);
    for (int row = 0; row < layout.height; ++row) {
        char move[24];
        // Terminal rows count from 1. Moving the cursor for each row, instead of sending newlines,
        // means the frame itself never scrolls the screen.
        std::snprintf(move, sizeof move, "\033[%d;1H", row + 1);
        out += move;
        // This has to match the terminal's real state. It holds because each row that ends in a
        // colour is reset below.
        colour current = colour::plain;
        // The bottom right cell stays unwritten: a terminal that wraps at once
        // would scroll the whole frame up by a line.
        const int columns = row == layout.height - 1 ? layout.width - 1 : layout.width;
        for (int x = 0; x < columns; ++x) {
            const cell &c = grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(x)];
            // Text is shown plain even where it covers a coloured bar.
            const colour wanted = c.text ? colour::plain : c.tint;
            // A sequence is sent only where the colour changes, so a run of green cells costs one.
            if (wanted != current) {
                out += sgr(wanted);
                current = wanted;
            }
            if (c.text)
                out += c.text;
            else
                out += c.glyph;
        }
        if (current != colour::plain)
            out += sgr(colour::plain);
    }
    return out;
}

std::vector<std::string> frame_text(const screen_layout &layout,
                                    const std::vector<std::uint16_t> &values, std::uint32_t max,
                                    const frame_style &style, const std::string &note)
{
    // Unlike render_frame, this keeps the bottom right cell. With block characters a row has more
    // bytes than columns.
    const auto grid = fill(layout, values, max, style, note);
    std::vector<std::string> rows;
    for (const auto &line : grid) {
        std::string text;
        for (const cell &c : line) {
            if (c.text)
                text += c.text;
            else
                text += c.glyph;
        }
        rows.push_back(text);
    }
    return rows;
}

} // namespace spectrum_view
