// SPDX-License-Identifier: MIT
#include "pipe_writer.h"

#include "report.h"
#include "sigpipe_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A missing reader is the normal state while no client runs; asking the
// kernel on every meter tick would cost a syscall per tick for nothing.
constexpr int64_t reopen_interval_ns = 250 * 1000 * 1000;

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace

struct pipe_writer {
    char *path;
    int fd;            // -1 while not open
    bool disabled;     // something other than a FIFO is there: never write
    bool reported;     // one message per writer, however often it fails
    int64_t next_open; // CLOCK_MONOTONIC ns before which no open is tried
    bool full;         // the last write found no room
    // An inotify descriptor told of every close of a read-only descriptor
    // of the open FIFO (whoever holds it); -1 while closed or where inotify
    // cannot be had.
    int watch;
    dev_t dev; // the open FIFO
    ino_t ino;
};

namespace {

// `err`: the errno behind the failure, 0 where there is none.
void report(pipe_writer *w, const char *what, int err = 0)
{
    if (w->reported)
        return;
    w->reported = true;
    if (err)
        TARSELALSA_REPORT("%s: %s: %s", w->path, what, strerror(err));
    else
        TARSELALSA_REPORT("%s: %s", w->path, what);
}

void disable(pipe_writer *w, const char *why)
{
    w->disabled = true;
    report(w, why);
}

void close_pipe(pipe_writer *w)
{
    if (w->fd >= 0)
        close(w->fd);
    w->fd = -1;
    if (w->watch >= 0)
        close(w->watch);
    w->watch = -1;
    w->full = false;
}

// The kernel keeps a FIFO's unread bytes for as long as any end is open,
// and ours stays open: what a reader left unread when it went would be the
// next reader's first records, however long ago they were written. A
// reader's going shows as EPIPE only while no other has come; one that
// opens at once (a client restarted, a script that reopens the pipe) finds
// no EPIPE and the old bytes. So the writer watches the FIFO for a close of
// a read-only descriptor and, at its next record, throws away what the pipe
// still holds. That leaves what it cannot know: a new reader that reads
// before that next record still gets the old ones. Only closes of read-only
// descriptors count: the writer's own read end for throwing away is
// read-write, so neither it nor another writer of the same FIFO (a second
// scope naming it) sets off a round of discards.
void watch_readers(pipe_writer *w)
{
    w->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->watch < 0)
        return; // no instance left: a reader's going shows only as EPIPE
    // Through our own descriptor, so the watch is on the FIFO we opened
    // whatever has happened to the path since.
    char own[32];
    snprintf(own, sizeof own, "/proc/self/fd/%d", w->fd);
    if (inotify_add_watch(w->watch, own, IN_CLOSE_NOWRITE) < 0) {
        close(w->watch);
        w->watch = -1;
    }
}

// Whether a reader closed the pipe since the last look; reads the events.
bool a_reader_left(pipe_writer *w)
{
    if (w->watch < 0)
        return false;
    bool left = false;
    alignas(inotify_event) char events[256];
    while (read(w->watch, events, sizeof events) > 0)
        left = true;
    return left;
}

// Reads away what the pipe holds now, through a read end of our own on the
// FIFO we opened (never the path, which may by now be something else).
void discard_unread(pipe_writer *w)
{
    w->full = false;
    int queued = 0;
    if (ioctl(w->fd, FIONREAD, &queued) != 0 || queued <= 0)
        return;
    char own[32];
    snprintf(own, sizeof own, "/proc/self/fd/%d", w->fd);
    int r = open(own, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (r < 0)
        return;
    struct stat st = {};
    if (fstat(r, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == w->dev &&
        st.st_ino == w->ino) {
        // No more than was there: a writer beside us may be adding more.
        char bytes[4096];
        auto left = static_cast<size_t>(queued);
        while (left > 0) {
            ssize_t n = read(r, bytes, left < sizeof bytes ? left : sizeof bytes);
            if (n <= 0)
                break;
            left -= static_cast<size_t>(n);
        }
    }
    close(r);
}

// Before anything is written into an open pipe.
void forget_a_gone_reader(pipe_writer *w)
{
    if (a_reader_left(w))
        discard_unread(w);
}

// Makes sure a FIFO is at the path, or finds out that it never will be.
void prepare_path(pipe_writer *w, bool may_create)
{
    struct stat st = {};
    if (lstat(w->path, &st) == 0) {
        if (S_ISLNK(st.st_mode))
            disable(w, "is a symbolic link, not a named pipe; nothing is written there");
        else if (!S_ISFIFO(st.st_mode))
            disable(w, "exists and is not a named pipe; nothing is written there");
        return;
    }
    if (errno != ENOENT) {
        // Unknown for now (a directory we may not search, say); each lazy
        // open tries again, with the same checks.
        report(w, "cannot look at the pipe path", errno);
        return;
    }
    if (!may_create)
        return;
    if (mkfifo(w->path, 0644) == 0)
        return;
    if (errno == EEXIST)
        prepare_path(w, false); // created by someone else meanwhile: judge it
    else
        report(w, "cannot create the named pipe", errno);
}

bool open_write_end(pipe_writer *w)
{
    int64_t now = monotonic_ns();
    if (now < w->next_open)
        return false;
    // O_NOCTTY: should a terminal appear at the path, it must not become
    // the player's controlling terminal before fstat turns it away.
    int fd = open(w->path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        switch (errno) {
        case ELOOP:
            disable(w, "has become a symbolic link; nothing is written there");
            break;
        case EISDIR:
            disable(w, "has become a directory; nothing is written there");
            break;
        case ENOENT:
            // Removed while playing: made again, with the same checks as
            // at the start (a link or anything else put there instead is
            // refused at the next try).
            prepare_path(w, true);
            break;
        case ENXIO: // no reader yet
        case EINTR:
            break;
        default:
            report(w, "cannot open the named pipe", errno);
            break;
        }
        w->next_open = now + reopen_interval_ns;
        return false;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        disable(w, "has been replaced by something that is not a named pipe; "
                   "nothing is written there");
        return false;
    }
    w->fd = fd;
    w->dev = st.st_dev;
    w->ino = st.st_ino;
    w->full = false;
    watch_readers(w);
    return true;
}

} // namespace

ssize_t write_without_sigpipe(int fd, const void *data, size_t size)
{
    sigpipe_guard guard;
    return write(fd, data, size);
}

pipe_writer *pipe_writer_create(const char *path)
{
    auto *w = static_cast<pipe_writer *>(calloc(1, sizeof(pipe_writer)));
    if (!w) {
        TARSELALSA_REPORT("%s: out of memory for the pipe", path ? path : "");
        return nullptr;
    }
    w->fd = -1;
    w->watch = -1;
    w->path = strdup(path ? path : "");
    if (!w->path) {
        TARSELALSA_REPORT("%s: out of memory for the pipe", path ? path : "");
        free(w);
        return nullptr;
    }
    if (w->path[0] == '\0') {
        w->disabled = true;
        w->reported = true;
        TARSELALSA_REPORT("no pipe path given; nothing is written");
    } else
        prepare_path(w, true);
    return w;
}

void pipe_writer_write(pipe_writer *w, const void *record, size_t size)
{
    if (!w || w->disabled)
        return;
    int saved_errno = errno;
    if (w->fd < 0 && !open_write_end(w)) {
        errno = saved_errno;
        return;
    }
    forget_a_gone_reader(w);
    ssize_t n = write_without_sigpipe(w->fd, record, size);
    w->full = n < 0 && errno == EAGAIN;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // EPIPE: the reader went away. Reopen at the next record, which
        // either finds a new reader or falls back to the paced retries.
        close_pipe(w);
    }
    errno = saved_errno;
}

bool pipe_writer_ready(pipe_writer *w)
{
    if (!w || w->disabled)
        return false;
    int saved_errno = errno;
    bool ready = true;
    if (w->fd < 0) {
        ready = open_write_end(w);
    } else if (w->full) {
        // A full pipe may be one its reader left full for the next.
        forget_a_gone_reader(w);
        // Only a reader that stalled costs a look per update; POLLOUT on a
        // pipe means a page is free, room for any record.
        pollfd p{w->fd, POLLOUT, 0};
        ready = poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & POLLERR);
        if (p.revents & POLLERR) // the reader went away while stalled
            close_pipe(w);
        w->full = !ready && w->fd >= 0;
    }
    errno = saved_errno;
    return ready;
}

void pipe_writer_destroy(pipe_writer *w)
{
    if (!w)
        return;
    close_pipe(w);
    free(w->path);
    free(w);
}
