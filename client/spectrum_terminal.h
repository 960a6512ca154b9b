// SPDX-License-Identifier: MIT
// The terminal the spectrum is drawn on: its size, what it can show, and
// taking it over for the full window and giving it back as it was.
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <utility>

namespace spectrum_view {

struct window_size {
    int width;
    int height;
};

// The window of the terminal on `fd`; 80 x 24 when it does not say.
window_size terminal_window(int fd);

// Whether the locale (LC_CTYPE, after setlocale) encodes text as UTF-8.
bool locale_is_utf8();

// Colour when NO_COLOR is unset or empty and the terminal type is one that
// has colours (COLORTERM set, or a TERM of a colour family); none on
// "dumb", on an unknown type, or without TERM.
bool colour_wanted(const char *term, const char *colorterm, const char *no_color);

// Puts all of its bytes on the terminal; false when it could not.
using terminal_writer = std::function<bool(const std::string &)>;

// The alternate screen, no cursor, no echo of keys; leave() puts back
// exactly what enter() changed. The bytes go through `write`, the echo is
// set on `fd`: a terminal that takes no bytes still gets its echo back.
class full_screen {
public:
    full_screen(int fd, terminal_writer write) : fd_(fd), write_(std::move(write)) {}
    ~full_screen() { leave(); }
    full_screen(const full_screen &) = delete;
    full_screen &operator=(const full_screen &) = delete;

    bool enter();
    void leave();

private:
    int fd_;
    terminal_writer write_;
    bool active_ = false;
    bool echo_changed_ = false;
    termios saved_{};
};

// Writes all of `bytes` to `fd` (retrying what a signal or a short write
// leaves). False when the far end is gone or the write fails.
bool write_all(int fd, const std::string &bytes);

} // namespace spectrum_view
