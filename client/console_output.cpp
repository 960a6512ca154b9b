// SPDX-License-Identifier: MIT
#include "console_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarselalsa_console {

namespace {

// Waits in ppoll until `fd` has room (or an error its write will report).
// Once `stop` is set the wait lasts at most stalled_output_ms; a stop signal
// arriving during an endless wait ends it with EINTR and starts the bounded
// one.
bool wait_for_room(int fd, const sigset_t &waiting_mask, const volatile sig_atomic_t &stop)
{
    const timespec stall{stalled_output_ms / 1000, (stalled_output_ms % 1000) * 1000000L};
    for (;;) {
        pollfd out{fd, POLLOUT, 0};
        const int ready = ppoll(&out, 1, stop ? &stall : nullptr, &waiting_mask);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// A regular file keeps `fd` (a description of our own would write at its own
// offset, and a file never makes a write wait), as does anything that cannot
// be opened again; those are polled before each write.
stoppable_output::stoppable_output(int fd) : fd_(fd)
{
    struct stat given {};
    if (fstat(fd, &given) != 0 || (!S_ISFIFO(given.st_mode) && !S_ISCHR(given.st_mode)))
        return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (own == -1)
        return;
    struct stat opened {};
    if (fstat(own, &opened) != 0 || opened.st_dev != given.st_dev ||
        opened.st_ino != given.st_ino) {
        close(own);
        return;
    }
    fd_ = own;
    owned_ = true;
}

stoppable_output::~stoppable_output()
{
    if (owned_)
        close(fd_);
}

bool stoppable_output::write_all(const void *bytes, std::size_t length,
                                 const sigset_t &waiting_mask, const volatile sig_atomic_t &stop)
{
    const char *at = static_cast<const char *>(bytes);
    std::size_t done = 0;
    while (done < length) {
        if (!owned_ && !wait_for_room(fd_, waiting_mask, stop))
            return false;
        const ssize_t wrote = ::write(fd_, at + done, length - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EAGAIN && owned_) {
            if (!wait_for_room(fd_, waiting_mask, stop))
                return false;
        } else if (wrote == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace tarselalsa_console
