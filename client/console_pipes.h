// SPDX-License-Identifier: MIT
// What both console programs do with pipes: open the read end of the named
// pipe they draw from without waiting for a writer, and live on when the
// reader of their own output goes away.
#pragma once

#include <sys/types.h>

namespace tarselalsa_console {

struct opened_fifo {
    int fd = -1;     // the read end, or -1
    int error = 0;   // why the open failed (ENOENT: nothing there yet)
    mode_t mode = 0; // with fd -1 and no error: what is there instead of a FIFO
};

// Opens `path` for reading, non-blocking, close-on-exec, never as a
// controlling terminal; keeps the descriptor only when it is a FIFO.
opened_fifo open_fifo_for_reading(const char *path);

// A write to an output whose reader has gone then fails with EPIPE, which
// the program handles, instead of ending it.
void ignore_sigpipe();

} // namespace tarselalsa_console
