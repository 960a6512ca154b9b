// SPDX-License-Identifier: MIT
// A console program in a real terminal, as a person sees it: tmux on a
// server socket of the test's own, one window of a fixed size without a
// status line, read back with capture-pane.
#ifndef TARSELALSA_TEST_TMUX_SESSION_H
#define TARSELALSA_TEST_TMUX_SESSION_H

#include "process.h"
#include "temp_dir.h"

#include <functional>
#include <string>
#include <vector>

namespace tarselalsa_test {

// One capture of the window.
struct tmux_screen {
    std::vector<std::string> lines;             // each row as tmux prints it
    std::vector<std::vector<std::string>> rows; // each row split into its cells
    int width = 0;
    int height = 0;
    int cursor_y = -1;
    int cursor_visible = -1;
    int alternate = -1; // 1 while the alternate screen is shown
    int history = -1;   // rows scrolled off the top

    // The cell's UTF-8 text; a space beyond what was drawn.
    std::string cell(int row, int column) const;
    // The one row that starts with `prefix`; -1 for none, -2 for more than one.
    int row_starting(const std::string &prefix) const;
    // Every row, each behind a "|", for failure messages.
    std::string text() const;
};

class tmux_session {
public:
    // The server's socket and the log of its commands go into `dir`.
    explicit tmux_session(const temp_dir &dir);
    ~tmux_session();
    tmux_session(const tmux_session &) = delete;
    tmux_session &operator=(const tmux_session &) = delete;

    // Runs `shell_command` in a detached window of width x height cells.
    run_result start(const std::string &shell_command, int width, int height);

    // One tmux command (`args` after tmux's own options) on the session's server.
    run_result command(std::vector<std::string> args);
    run_result send_keys(const std::string &keys);
    run_result resize(int width, int height);

    tmux_screen capture();
    // Each cell's foreground colour as the SGR number that set it (31 red,
    // 32 green, ...), 39 for the terminal's own.
    std::vector<std::vector<int>> capture_colours();
    // Captures until `ready` holds for the screen; false after 10 s, with
    // `last` the last capture.
    bool wait_for(const std::function<bool(const tmux_screen &)> &ready, tmux_screen &last);

private:
    std::string socket_;
    std::string log_;
    bool started_ = false;
};

} // namespace tarselalsa_test

#endif
