// SPDX-License-Identifier: MIT
#include "spectrum_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console_pipes.h"

namespace spectrum_view {

namespace {

const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of another kind";
}

} // namespace

bool spectrum_pipe::open()
{
    if (fd_ != -1)
        return true;
    const auto opened = tarselalsa_console::open_fifo_for_reading(path_.c_str());
    if (opened.fd != -1)
        problem_.clear();
    else if (opened.error == 0)
        problem_ = path_ + " is " + kind_of(opened.mode) + ", not a named pipe";
    else if (opened.error == ENOENT)
        problem_ = "waiting for " + path_ + " to appear";
    else
        problem_ = "cannot open " + path_ + ": " + std::strerror(opened.error);
    fd_ = opened.fd;
    return fd_ != -1;
}

spectrum_pipe::drained spectrum_pipe::drain(
    const std::function<void(const unsigned char *, std::size_t)> &bytes)
{
    // A pipe holds 64 KiB by default; a few reads empty it even while the
    // writer keeps adding.
    unsigned char buffer[65536];
    for (int reads = 0; fd_ != -1 && reads < 8; ++reads) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            bytes(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return drained::more_to_come;
        // End of file: every writer has gone. A FIFO that has seen its writers
        // go keeps reporting that to poll, so it is closed and opened afresh.
        // Any other error: opened afresh too, and reported if it persists.
        close();
        return drained::writers_gone;
    }
    return drained::more_to_come;
}

void spectrum_pipe::close()
{
    if (fd_ != -1)
        ::close(fd_);
    fd_ = -1;
}

} // namespace spectrum_view
