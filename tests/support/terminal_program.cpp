// SPDX-License-Identifier: MIT
#include "terminal_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tarselalsa_test {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// If a step here fails, child_ is never started, so started() stays false; that is how a caller
// learns of it.
terminal_program::terminal_program(const std::string &program,
                                   const std::vector<std::string> &args, const environment &env,
                                   unsigned short columns, unsigned short rows)
{
    // Close-on-exec keeps the master out of the child: a copy held there would keep the line open
    // after hang_up().
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return;
    // Sized before the child starts, so the program's first query already finds the wanted window.
    resize(columns, rows);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const process::on_terminal tty{ptsname(master_)};
    child_ = process(words, env, tty);
}

terminal_program::~terminal_program()
{
    child_.kill();
    hang_up();
}

void terminal_program::resize(unsigned short columns, unsigned short rows)
{
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(master_, TIOCSWINSZ, &size);
}

// False also when the settings can't be read, as after hang_up().
bool terminal_program::echoes() const
{
    termios t{};
    return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
}

// Resetting master_ makes a second call, such as the destructor's, do nothing.
void terminal_program::hang_up()
{
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

// Output gathers in out_ across calls, and `done` is asked before the first read, so text that
// came earlier can satisfy it at once.
bool terminal_program::read_until(const std::function<bool(const std::string &)> &done)
{
    const auto deadline = clock_type::now() + 10s;
    char chunk[65536];
    while (!done(out_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{master_, POLLIN, 0};
        // A short wait at a time, so `done` can also be a deadline.
        if (poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 20))) <= 0)
            continue;
        // Once the program's side is closed, Linux fails this read with EIO; `done` then judges
        // what has arrived.
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got > 0)
            out_.append(chunk, static_cast<std::size_t>(got));
        else if (got < 0 && errno != EINTR && errno != EAGAIN)
            return done(out_);
    }
    return true;
}

// The period is fixed: output arriving meanwhile doesn't extend it, and read_until() caps it at 10
// s.
void terminal_program::read_for(std::chrono::milliseconds quiet)
{
    const auto until = clock_type::now() + quiet;
    read_until([&](const std::string &) { return clock_type::now() >= until; });
}

// Keeps reading while it waits, since a program whose terminal buffer is full would block in its
// write and never exit.
int terminal_program::wait_exit()
{
    const auto deadline = clock_type::now() + 10s;
    while (child_.running()) {
        if (clock_type::now() > deadline)
            return -1;
        read_for(20ms);
    }
    // What it wrote last may still wait on the master side.
    read_for(100ms);
    return wait_exit_unread();
}

// A child ended by SIGTERM (15) gives 143, as in a shell.
int terminal_program::wait_exit_unread()
{
    const int status = child_.wait(10s);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool terminal_program::set_output_flow(int action)
{
    // The child's descriptor 1 leads to the slave side, which is where its output has to be
    // stopped.
    const std::string slave = "/proc/" + std::to_string(child_.pid()) + "/fd/1";
    const int fd = open(slave.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = tcflow(fd, action) == 0;
    close(fd);
    return done;
}

} // namespace tarselalsa_test
