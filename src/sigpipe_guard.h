// SPDX-License-Identifier: MIT
// Keeps a SIGPIPE that the plug-in's own call raises from reaching the host
// program, in whichever thread the call runs, and leaves the host's signal
// handling as it was: SIGPIPE is blocked in the calling thread for the
// guard's life, one our call raised is consumed, and the mask is restored.
#ifndef TARSELALSA_SIGPIPE_GUARD_H
#define TARSELALSA_SIGPIPE_GUARD_H

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

class sigpipe_guard {
public:
    sigpipe_guard()
    {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
        // A SIGPIPE already pending belongs to the host (it blocks the
        // signal itself, or it would have been delivered): one raised by our
        // call merges into it, and consuming it would take the host's.
        was_pending_ = pending();
    }

    ~sigpipe_guard()
    {
        int saved_errno = errno;
        if (!was_pending_ && pending()) {
            timespec zero{};
            while (sigtimedwait(&pipe_only_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        errno = saved_errno;
    }

    sigpipe_guard(const sigpipe_guard &) = delete;
    sigpipe_guard &operator=(const sigpipe_guard &) = delete;

private:
    static bool pending()
    {
        sigset_t set;
        sigemptyset(&set);
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipe_only_;
    sigset_t old_mask_;
    bool was_pending_;
};

#endif
