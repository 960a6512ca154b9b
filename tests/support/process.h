// SPDX-License-Identifier: MIT
// Child processes for the tests that drive programs no one here wrote
// (aplay, sox, tmux) and the client: spawned with an environment of their
// own, output kept in a log file, and never left running past a deadline.
#ifndef TARSELALSA_TESTS_PLAYERS_PROCESS_H
#define TARSELALSA_TESTS_PLAYERS_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace players {

// NAME=VALUE entries that replace or extend the test's own environment for
// one child; the test process itself is never changed.
using Env = std::vector<std::string>;

class Process {
public:
    // Starts argv[0] (searched in PATH) with stdin from /dev/null and
    // stdout+stderr appended to log_path.
    Process(const std::vector<std::string> &argv, const Env &env,
            const std::string &log_path);
    ~Process();  // kills (SIGKILL) and reaps a child still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the child ends; after the timeout it is killed. Returns the
    // wait status, or -1 if it had to be killed.
    int wait(std::chrono::milliseconds timeout);
    bool running();
    void signal(int sig);
    // The CPU the child used, valid once it has been reaped.
    const rusage &usage() const { return usage_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    rusage usage_{};
};

// User plus system time, in seconds.
double cpu_seconds(const rusage &u);

struct RunResult {
    int status = -1;      // wait status; -1: killed after the timeout
    std::string output;   // stdout and stderr together
    bool ok() const;      // exited with status 0
};

// Runs a command to its end (or the timeout) and returns its output.
RunResult run(const std::vector<std::string> &argv, const Env &env,
              std::chrono::milliseconds timeout, const std::string &log_path);

// The full path of a program found in PATH, or "" when it is not there.
std::string find_program(const std::string &name);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

}  // namespace players

#endif
