// SPDX-License-Identifier: MIT
// A reader of a named pipe in a child process, for tests that need the
// reader to die the way a client does (killed, not closed politely).
// Start it before anything in the test starts threads: the child runs only
// open, poll and read.
#ifndef TARSELALSA_TEST_READER_PROCESS_H
#define TARSELALSA_TEST_READER_PROCESS_H

#include <string>
#include <sys/types.h>

namespace tarselalsa_test {

class reader_process {
public:
    // Forks a child that opens `path` (which must be a FIFO by then) and
    // reads and discards until killed. Returns once the child has it open.
    explicit reader_process(const std::string &path);
    ~reader_process();
    reader_process(const reader_process &) = delete;
    reader_process &operator=(const reader_process &) = delete;

    bool running() const { return pid_ > 0; }
    // SIGKILL, then reaps the child.
    void kill();

private:
    pid_t pid_ = -1;
};

} // namespace tarselalsa_test

#endif
