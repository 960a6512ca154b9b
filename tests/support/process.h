// SPDX-License-Identifier: MIT
// The one child-process runner of the tests and benches: programs no one
// here wrote (aplay, sox, tmux), the client, and a child of the test's own
// (a pipe reader that must die the way a client does). Spawned with an
// environment of their own, output kept in a log file or handed to the test
// through pipes, and never left running past the runner's life.
#ifndef TARSELALSA_TEST_PROCESS_H
#define TARSELALSA_TEST_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarselalsa_test {

// NAME=VALUE entries that replace or extend the test's own environment for
// one child; the test process itself is never changed.
using environment = std::vector<std::string>;

class process {
public:
    // Asks for standard output and error through pipes (out_fd(), err_fd()).
    struct piped_output {};
    // Asks for a session of the child's own whose controlling terminal is
    // the pseudo-terminal `slave` (a path in /dev/pts), as its standard
    // output; standard error goes to /dev/null.
    struct on_terminal {
        std::string slave;
    };

    process() = default; // nothing started
    // Starts argv[0] (searched in PATH) with stdin from /dev/null, nothing
    // blocked, every signal at its default action, in a process group of
    // its own, and stdout+stderr appended to log_path; stderr goes to
    // `stderr_fd` instead where that is given (the test's descriptor, e.g.
    // a pipe).
    process(const std::vector<std::string> &argv, const environment &env,
            const std::string &log_path, int stderr_fd = -1);
    // The same, with stdout and stderr through pipes the test reads.
    process(const std::vector<std::string> &argv, const environment &env, piped_output);
    // The same, on a terminal of the test's own.
    process(const std::vector<std::string> &argv, const environment &env,
            const on_terminal &tty);
    // Forks a child that runs `body` and then exits. The child of a program
    // with threads may only make system calls: start it before any thread.
    explicit process(const std::function<void()> &body);
    ~process(); // kills (SIGKILL) and reaps a child still running
    process(process &&other) noexcept;
    process &operator=(process &&other) noexcept;
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the child ends; after the timeout it is killed. Returns the
    // wait status, or -1 if it had to be killed.
    int wait(std::chrono::milliseconds timeout);
    bool running();
    void signal(int sig);
    // SIGKILL, then reaps the child.
    void kill();
    // The CPU the child used, valid once it has been reaped.
    const rusage &usage() const { return usage_; }

    // The read ends of a piped_output child's standard output and error
    // (-1 otherwise, or once closed).
    int out_fd() const { return out_fd_; }
    int err_fd() const { return err_fd_; }
    void close_out();
    void close_err();

private:
    void spawn(const std::vector<std::string> &argv, const environment &env,
               const std::string *log_path, const std::string *terminal = nullptr,
               int stderr_fd = -1);
    void release();

    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    rusage usage_{};
    int out_fd_ = -1;
    int err_fd_ = -1;
};

// User plus system time, in seconds.
double cpu_seconds(const rusage &u);

struct run_result {
    int status = -1;    // wait status; -1: killed after the timeout
    std::string output; // stdout and stderr together
    bool ok() const;    // exited with status 0
};

// Runs a command to its end (or the timeout) and returns its output.
run_result run(const std::vector<std::string> &argv, const environment &env,
               std::chrono::milliseconds timeout, const std::string &log_path);

// The full path of a program found in PATH, or "" when it is not there.
std::string find_program(const std::string &name);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

} // namespace tarselalsa_test

#endif
