// SPDX-License-Identifier: MIT
// The one place that creates, opens and writes a named pipe for an output.
// Everything here runs inside the program that plays the audio, so nothing
// may block, raise SIGPIPE in it, or write anywhere but into a FIFO.
#ifndef TARSELALSA_PIPE_WRITER_H
#define TARSELALSA_PIPE_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct pipe_writer;

// Keeps its own copy of `path`; creates a FIFO (mode 0644) there if nothing
// exists, and again whenever an open attempt finds nothing there. Something
// other than a FIFO at the path is reported once through alsa-lib's error
// reporting and the writer then writes nothing, ever.
// Returns null only when memory runs out (also reported).
pipe_writer *pipe_writer_create(const char *path);

// Writes one whole record with a single write(2), opening the pipe lazily.
// No reader, a full pipe or a reader gone: the record is dropped. When a
// reader closed the pipe since the last record, what the pipe still holds
// is read away first, so a reader that opened after it does not get it
// (one more system call per record, reading the inotify events).
void pipe_writer_write(pipe_writer *writer, const void *record, size_t size);

// Whether a record written now would reach a reader, so an output can skip
// the work of making one: false while no reader has the pipe open (the
// lazy open is tried here, at most every 250 ms) and while the last write
// found the pipe full and it still is (a full pipe whose reader has gone
// is emptied here, as pipe_writer_write does). No system call while a reader keeps
// up, and none between the paced open attempts while there is no reader.
bool pipe_writer_ready(pipe_writer *writer);

void pipe_writer_destroy(pipe_writer *writer);

// write(2) that never lets SIGPIPE reach the host program, for any
// descriptor the plug-in writes (the pipes, and standard error when an
// output echoes its records). Returns what write returned; errno as set by
// write.
ssize_t write_without_sigpipe(int fd, const void *data, size_t size);

#endif
