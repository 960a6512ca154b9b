// SPDX-License-Identifier: MIT
#include "spectrum_screen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>

#include <curses.h>
#include <term.h>

namespace spectrum_view {

namespace {

short pair_of(cell_colour c)
{
    switch (c) {
    case cell_colour::green:
        return 1;
    case cell_colour::yellow:
        return 2;
    case cell_colour::red:
        return 3;
    case cell_colour::plain:
        break;
    }
    return 0;
}

} // namespace

// curses writes to a file descriptor of its own with write(): a memory
// file, read back and emptied after every update, so that curses never
// touches the terminal itself (nor blocks on it).
struct curses_screen::state {
    int fd = -1;
    FILE *out = nullptr;
    FILE *in = nullptr;
    SCREEN *screen = nullptr;
    int width = 0;
    int height = 0;
    // setcchar() is slow next to copying a cell: each character the frame
    // holds (ASCII, then U+2581..U+2588) in each colour, made once.
    static constexpr std::size_t characters = 128 + 8;
    cchar_t made[4][characters]{};
    bool is_made[4][characters]{};

    const cchar_t &cell_of(char32_t character, cell_colour colour)
    {
        const std::size_t index = character < 128                             ? character
                                  : character > 0x2580 && character <= 0x2588 ? 127 + (character - 0x2580)
                                                                              : ' ';
        const auto c = static_cast<std::size_t>(colour);
        if (!is_made[c][index]) {
            const wchar_t text[2] = {index < 128 ? static_cast<wchar_t>(index)
                                                 : static_cast<wchar_t>(0x2580 + index - 127),
                                     L'\0'};
            setcchar(&made[c][index], text, A_NORMAL, pair_of(colour), nullptr);
            is_made[c][index] = true;
        }
        return made[c][index];
    }

    ~state()
    {
        if (screen) {
            set_term(screen);
            // endwin() would send the type's own way out of the full screen;
            // the caller leaves it as it entered.
            endwin();
            delscreen(screen);
        }
        if (out)
            std::fclose(out);
        else if (fd >= 0)
            close(fd);
        if (in)
            std::fclose(in);
    }

    std::string take()
    {
        const off_t length = lseek(fd, 0, SEEK_CUR);
        std::string bytes(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(done));
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        if (ftruncate(fd, 0) != 0) {
            // Nothing lost: the offset below starts the next update over.
        }
        lseek(fd, 0, SEEK_SET);
        return bytes;
    }
};

std::unique_ptr<curses_screen> curses_screen::open(const char *term, bool colour)
{
    if (!term || !*term)
        return nullptr;
    auto s = std::make_unique<state>();
    s->fd = memfd_create("tarselalsa-spectrum-screen", MFD_CLOEXEC);
    if (s->fd < 0)
        return nullptr;
    s->out = fdopen(s->fd, "w");
    s->in = std::fopen("/dev/null", "re");
    if (!s->out || !s->in)
        return nullptr;
    s->screen = newterm(term, s->out, s->in);
    if (!s->screen)
        return nullptr;
    set_term(s->screen);
    if (!cursor_address || (colour && !has_colors()))
        return nullptr;
    if (colour) {
        start_color();
        // Bars on the terminal's own background, text in its own colours.
        use_default_colors();
        init_pair(1, COLOR_GREEN, -1);
        init_pair(2, COLOR_YELLOW, -1);
        init_pair(3, COLOR_RED, -1);
    }
    // No scrolling or inserting of lines: the picture's rows are redrawn in
    // place, never moved.
    idlok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, TRUE);
    curs_set(0);
    // What curses sends to start (the type's alternate screen, its modes)
    // is the caller's to send, as it does without curses.
    doupdate();
    s->take();
    return std::unique_ptr<curses_screen>(new curses_screen(std::move(s)));
}

curses_screen::curses_screen(std::unique_ptr<state> s) : state_(std::move(s)) {}

curses_screen::~curses_screen() = default;

std::string curses_screen::draw(const frame_cells &cells,
                                const std::vector<cell_colour> &blank_colours)
{
    set_term(state_->screen);
    const int height = static_cast<int>(cells.size());
    const int width = height > 0 ? static_cast<int>(cells[0].size()) : 0;
    if (height <= 0 || width <= 0)
        return {};
    if (width != state_->width || height != state_->height) {
        resize_term(height, width);
        state_->width = width;
        state_->height = height;
        repaint_ = true;
    }
    std::vector<cchar_t> line(static_cast<std::size_t>(width) + 1);
    for (int row = 0; row < height; ++row) {
        const auto &source = cells[static_cast<std::size_t>(row)];
        const cell_colour blank = static_cast<std::size_t>(row) < blank_colours.size()
                                      ? blank_colours[static_cast<std::size_t>(row)]
                                      : cell_colour::plain;
        for (int x = 0; x < width; ++x) {
            const bool corner = row == height - 1 && x == width - 1;
            const frame_cell c = corner ? frame_cell{} : source[static_cast<std::size_t>(x)];
            line[static_cast<std::size_t>(x)] =
                state_->cell_of(c.character, c.character == U' ' ? blank : c.colour);
        }
        mvadd_wchnstr(row, 0, line.data(), width);
    }
    if (repaint_) {
        clearok(curscr, TRUE);
        repaint_ = false;
    }
    wnoutrefresh(stdscr);
    doupdate();
    return state_->take();
}

} // namespace spectrum_view
