// SPDX-License-Identifier: MIT
// Standard output of a console program that signals end: written so that a
// stop never waits for ever on an output that takes nothing (a pipe nobody
// reads, a terminal stopped with Ctrl-S).
#pragma once

#include <signal.h>

#include <cstddef>

namespace tarselalsa_console {

// How long, once a stop is asked for, the output may take nothing before
// the program gives up on what it still had to write.
inline constexpr int stalled_output_ms = 2000;

class stoppable_output {
public:
    // `fd` is standard output. A pipe or terminal gets a non-blocking
    // description of its own, so the wait for room happens in ppoll, where
    // the program's stop signals get through; O_NONBLOCK on `fd` itself would
    // change the description the shell and the rest of a pipeline share.
    explicit stoppable_output(int fd);
    ~stoppable_output();
    stoppable_output(const stoppable_output &) = delete;
    stoppable_output &operator=(const stoppable_output &) = delete;

    // Writes all of `bytes`, waiting for room in ppoll with `waiting_mask`
    // (the mask to wait with: the stop signals unblocked). Until `stop` is
    // set it waits as long as it takes; after that, only while the output
    // takes something within stalled_output_ms. False when the output
    // failed or stalled.
    bool write_all(const void *bytes, std::size_t length, const sigset_t &waiting_mask,
                   const volatile sig_atomic_t &stop);

private:
    int fd_;
    bool owned_ = false;
};

} // namespace tarselalsa_console
