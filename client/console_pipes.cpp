// SPDX-License-Identifier: MIT
#include "console_pipes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarselalsa_console {

opened_fifo open_fifo_for_reading(const char *path)
{
    opened_fifo opened;
    // Non-blocking: a FIFO opens at once, with or without a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) {
        // Taken straight after the failed call, before another library call can overwrite errno.
        opened.error = errno;
        return opened;
    }
    struct stat st {};
    // The type is checked on the open descriptor rather than on the path, so what was checked is
    // what is kept even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        opened.mode = st.st_mode;
        close(fd);
        return opened;
    }
    opened.fd = fd;
    return opened;
}

void ignore_sigpipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace tarselalsa_console
