// SPDX-License-Identifier: MIT
#include "reader_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarselalsa_test {

// Forks a child that drains a FIFO until killed; a one-byte handshake over a private pipe holds
// the constructor back until the child has tried its open.
reader_process::reader_process(const std::string &path)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        // O_NONBLOCK lets the open succeed before the FIFO has a writer.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char ok = fd >= 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || fd < 0)
            _exit(1);
        ::close(ready[1]);
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // With no writer left, poll returns at once and read gives 0; the sleep prevents a
            // busy loop.
            if (poll(&p, 1, 20) > 0 && read(fd, buf, sizeof buf) <= 0)
                usleep(5000);
        }
    }
    ::close(ready[1]);
    char ok = 0;
    ssize_t n = pid > 0 ? read(ready[0], &ok, 1) : -1;
    ::close(ready[0]);
    pid_ = pid;
    if (n != 1 || !ok)
        kill();
}

reader_process::~reader_process()
{
    kill();
}

void reader_process::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace tarselalsa_test
