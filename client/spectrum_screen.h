// SPDX-License-Identifier: MIT
// The window kept by curses: it knows what the terminal shows, so each
// frame sends only the cells that changed, in the terminal's own sequences
// from terminfo. Its bytes come back to the caller instead of going to the
// terminal, so they take the program's one way out to standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spectrum_frame.h"

namespace spectrum_view {

class curses_screen {
public:
    // Null when terminfo does not know `term`, when the type cannot move the
    // cursor, or when colour is wanted and the type has none: the caller
    // then draws whole frames of its own.
    static std::unique_ptr<curses_screen> open(const char *term, bool colour);
    ~curses_screen();
    curses_screen(const curses_screen &) = delete;
    curses_screen &operator=(const curses_screen &) = delete;

    // The bytes that take the terminal from the picture drawn last to
    // `cells`: the changed cells only, or the whole window after a change of
    // size or repaint(). A blank on row r is drawn in `blank_colours[r]`
    // (plain past its end), which looks no different. The bottom right cell
    // is never written (a terminal that wraps at once would scroll the
    // picture up a line).
    std::string draw(const frame_cells &cells, const std::vector<cell_colour> &blank_colours);

    // The terminal may have lost the picture (the job was stopped, another
    // program drew over it): the next draw clears it and sends every cell.
    void repaint() { repaint_ = true; }

    struct state;

private:
    explicit curses_screen(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
    bool repaint_ = true;
};

} // namespace spectrum_view
