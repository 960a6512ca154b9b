// SPDX-License-Identifier: MIT
// A console program on a pseudo-terminal of the test's own: the program
// runs in a session of its own whose controlling terminal is the slave
// side, and the test holds the master side, so it sees every byte the
// program sends a terminal, sets the window's size and hangs the line up.
#ifndef TARSELALSA_TEST_TERMINAL_PROGRAM_H
#define TARSELALSA_TEST_TERMINAL_PROGRAM_H

#include "process.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarselalsa_test {

class terminal_program {
public:
    // `program` with `args` after its name, in a window `columns` wide and
    // `rows` high.
    terminal_program(const std::string &program, const std::vector<std::string> &args,
                     const environment &env, unsigned short columns, unsigned short rows);
    ~terminal_program();
    terminal_program(const terminal_program &) = delete;
    terminal_program &operator=(const terminal_program &) = delete;

    bool started() const { return child_.started() && master_ >= 0; }
    pid_t pid() const { return child_.pid(); }
    // Everything read from the terminal so far.
    const std::string &out() const { return out_; }
    void resize(unsigned short columns, unsigned short rows);
    // The terminal's own settings, as the program leaves them.
    bool echoes() const;
    // Stops the terminal's output as Ctrl-S does (TCOOFF), or starts it
    // again as Ctrl-Q does (TCOON), on the program's own side of it: while
    // stopped, its writes find no room.
    bool set_output_flow(int action);
    void hang_up();

    // Reads what the terminal gets until `done` holds, or 10 s pass.
    bool read_until(const std::function<bool(const std::string &)> &done);
    // Reads what comes within `quiet` more.
    void read_for(std::chrono::milliseconds quiet);
    // Reads until the program ends (10 s at most) and what it left behind;
    // returns its exit status, 128 + the signal that ended it, or -1.
    int wait_exit();
    // The same without reading anything meanwhile.
    int wait_exit_unread();

private:
    int master_ = -1;
    process child_;
    std::string out_;
};

} // namespace tarselalsa_test

#endif
