// SPDX-License-Identifier: MIT
#include "meter.h"

#include "pipe_writer.h"
#include "record_format.h"
#include "report.h"
#include "scope_outputs.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct level_state {
    pipe_writer *writer;
    int max;
    int show;
    int echo_fd;     // where `show` writes; -1: nowhere
    bool echo_owned; // echo_fd is our own description of standard error
};

void meter_release(void *state)
{
    auto *s = static_cast<level_state *>(state);
    pipe_writer_destroy(s->writer);
    if (s->echo_owned)
        close(s->echo_fd);
    free(s);
}

// The echo must never block the meter thread, whatever standard error is: a
// pipe nobody drains, a terminal whose output is stopped. O_NONBLOCK on the
// host's own descriptor would change it for the host too (the flag belongs
// to the open file description), so a pipe or terminal gets a description
// of our own, opened non-blocking through /proc. A regular file keeps the
// host's descriptor (a new description would write at its own offset), as
// does anything that cannot be reopened; those are polled before each line.
void open_echo(level_state *s)
{
    s->echo_fd = -1;
    s->echo_owned = false;
    struct stat err_st {};
    if (fstat(STDERR_FILENO, &err_st) != 0)
        return;
    s->echo_fd = STDERR_FILENO;
    if (!S_ISFIFO(err_st.st_mode) && !S_ISCHR(err_st.st_mode))
        return;
    int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat own_st {};
    if (fstat(fd, &own_st) != 0 || own_st.st_dev != err_st.st_dev ||
        own_st.st_ino != err_st.st_ino) {
        close(fd);
        return;
    }
    s->echo_fd = fd;
    s->echo_owned = true;
}

uint16_t level_to_record_value(int level, int max)
{
    int64_t clamped = std::clamp(level, 0, 32768);
    int64_t scaled = clamped * max;
    // Round half away from zero; a negative max only ever gives 0 below.
    int64_t value = scaled >= 0 ? (scaled + 16384) / 32768 : (scaled - 16384) / 32768;
    if (value < 0)
        return 0;
    if (value > 65535)
        return 65535;
    return static_cast<uint16_t>(value);
}

int16_t stored_level(int level)
{
    return static_cast<int16_t>(std::clamp(level, 0, 32767));
}

// The measurement decays from the level stored here, so storing what was
// delivered gives the bars an instant rise and a gradual release.
void store_levels(int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    if (!record || !record->channels || !record->pcm)
        return;
    unsigned int channels = snd_pcm_meter_get_channels(record->pcm);
    if (channels >= 1)
        record->channels[0].levelchan = stored_level(left);
    if (channels >= 2)
        record->channels[1].levelchan = stored_level(right);
}

// A line that cannot be written at once is dropped. Lines are far below
// PIPE_BUF, so a pipe that polls writable takes one whole.
void echo(const level_state *s, uint16_t left, uint16_t right)
{
    if (s->echo_fd < 0)
        return;
    if (!s->echo_owned) {
        pollfd out{s->echo_fd, POLLOUT, 0};
        if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0)
            return;
    }
    char line[32];
    int n = snprintf(line, sizeof line, "L: %u R: %u\n", unsigned{left}, unsigned{right});
    if (n > 0)
        write_without_sigpipe(s->echo_fd, line, static_cast<size_t>(n));
}

// No reader and nothing to echo: no record to make.
void write_levels(level_state *s, uint16_t left, uint16_t right)
{
    bool ready = pipe_writer_ready(s->writer);
    if (!ready && !s->show)
        return;
    const uint16_t values[2] = {left, right};
    unsigned char bytes[4];
    encode_u16_le(values, 2, bytes);
    if (ready)
        pipe_writer_write(s->writer, bytes, sizeof bytes);
    if (s->show)
        echo(s, values[0], values[1]);
}

// A reader keeps showing the last record it got: when the stream stops,
// the bars must fall.
void stop_levels(void *state)
{
    write_levels(static_cast<level_state *>(state), 0, 0);
}

bool meter_wants_levels(void *state)
{
    auto *s = static_cast<level_state *>(state);
    return s->show || pipe_writer_ready(s->writer);
}

void meter_update(int left, int right, snd_pcm_scope_tarselalsa_t *record);

const output_ops level_output_ops = {stop_levels, nullptr, meter_release, meter_update,
                                     meter_wants_levels};

int meter_init(const char *fifo, int max, int show, int, int, int, int, int)
{
    offer_output(output_meter, {});
    auto *s = static_cast<level_state *>(calloc(1, sizeof(level_state)));
    if (!s) {
        TARSELALSA_REPORT("%s: out of memory for the level output", fifo ? fifo : "");
        return -ENOMEM;
    }
    s->writer = pipe_writer_create(fifo);
    if (!s->writer) {
        free(s);
        return -ENOMEM;
    }
    s->max = max;
    s->show = show;
    s->echo_fd = -1;
    if (show)
        open_echo(s);
    offer_output(output_meter, {s, &level_output_ops});
    return 0;
}

// Writes into the pipe of the scope whose record this is; a scope whose
// entry set up no level output has no state here and writes nothing.
void meter_update(int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    if (auto *s = static_cast<level_state *>(output_state_of(record, output_meter)))
        write_levels(s, level_to_record_value(left, s->max), level_to_record_value(right, s->max));
    store_levels(left, right, record);
}

} // namespace

extern "C" device meter(void)
{
    return device{meter_init, meter_update};
}
