// SPDX-License-Identifier: MIT
#include "spectrum_terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace spectrum_view {

// Deals with the terminal around the picture: its size, whether it can show block characters and
// colours, getting bytes out in full, and entering and leaving the full screen. enter saves the
// terminal's modes before it turns echo off, and leave puts them back, so the two work as a pair
// through active_ and echo_changed_.
window_size terminal_window(int fd)
{
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return {ws.ws_col, ws.ws_row};
    return {80, 24};
}

bool locale_is_utf8()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool colour_wanted(const char *term, const char *colorterm, const char *no_color)
{
    // Checked first, so it overrides every sign of colour below; an empty value counts as unset.
    if (no_color && *no_color)
        return false;
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return false;
    if (colorterm && *colorterm)
        return true;
    if (std::strstr(term, "color") || std::strstr(term, "256"))
        return true;
    // Terminal families that have had colours for decades.
    static const char *const families[] = {"xterm", "screen", "tmux", "rxvt", "linux",
                                           "konsole", "gnome", "vte", "alacritty",
                                           "kitty", "foot", "st-", "putty", "cygwin"};
    // Only the start of the name is compared, so "rxvt-unicode" matches "rxvt".
    for (const char *family : families)
        if (std::strncmp(term, family, std::strlen(family)) == 0)
            return true;
    return false;
}

bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the write before any byte went out is no failure, so the same
        // bytes are tried again.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

namespace {

const char *const enter_screen = "\033[?1049h\033[?25l\033[0m\033[2J";
// Resets the attributes and shows the cursor before going back from the alternate screen to the
// normal one.
const char *const leave_screen = "\033[0m\033[?25h\033[?1049l";

} // namespace

bool full_screen::enter()
{
    if (active_)
        return true;
    // Keys typed while the bars run would otherwise be echoed into them.
    if (tcgetattr(fd_, &saved_) == 0) {
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echo_changed_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
    // Set before the write, so leave still restores the terminal if sending the sequence fails.
    active_ = true;
    return write_(enter_screen);
}

void full_screen::leave()
{
    if (!active_)
        return;
    active_ = false;
    write_(leave_screen);
    // saved_ is put back only if enter really changed the modes; otherwise it may hold nothing
    // that was read from the terminal.
    if (echo_changed_)
        tcsetattr(fd_, TCSANOW, &saved_);
    echo_changed_ = false;
}

} // namespace spectrum_view
