// SPDX-License-Identifier: MIT
// Runs tarselalsa-client as a real process and talks to it through real
// pipes: its standard output and error come back through pipes that the test
// drains, and level records go in through a named pipe in a private temp dir.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace client_test {

using namespace std::chrono_literals;

// Upper bound for anything the client should do promptly; only reached when
// something is broken, so generous for slow machines and emulators.
inline constexpr std::chrono::milliseconds patience = 10s;

using tarselalsa_test::temp_dir;

// The client process with its standard output and error drained by the test.
class client_process {
public:
    // `args` are the arguments after the program name.
    explicit client_process(const std::vector<std::string> &args);
    // Any other program, with entries added to its environment.
    client_process(const std::string &program, const std::vector<std::string> &args,
                   const tarselalsa_test::environment &env = {});
    client_process(const client_process &) = delete;
    client_process &operator=(const client_process &) = delete;

    // Shrinks the kernel buffer of the client's standard output so a burst of
    // bars fills it and the client blocks writing.
    void shrink_stdout_pipe();
    // Fills the client's standard output pipe to the last byte through a
    // write end of the test's own, as a reader that has stopped reading
    // would leave it: the client's next write finds no room. Returns the
    // bytes put in, which the test reads after the client's own.
    std::string fill_stdout_pipe();

    // Reads what the client printed until `done` holds for standard output,
    // both pipes reach end of file, or `patience` runs out. Returns `done`.
    bool read_until(const std::function<bool(const std::string &)> &done);
    bool read_until_contains(const std::string &text);
    // Reads until standard error holds `text`.
    bool read_until_error_contains(const std::string &text);
    // Reads until standard output holds at least `bytes` bytes.
    bool read_until_size(std::size_t bytes);
    // Reads until standard output holds `drawn_bytes` of startup and frames
    // but the last frame's two cursor-ups, which the client leaves unflushed
    // until the next record or its exit.
    bool read_until_drawn(std::size_t drawn_bytes);

    void send(int signal_number);
    pid_t pid() const { return child_.pid(); }

    // Closes the test's end of the program's standard output, as `head`
    // does once it has read enough.
    void close_stdout();

    // Reads to end of file and reaps the process. Returns the exit status, or
    // 128 + the signal that ended it, or -1 if it did not end within patience.
    int wait_exit();
    // The same without reading anything meanwhile, so a full output stays
    // full.
    int wait_exit_unread();

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    tarselalsa_test::process child_;
    std::string out_;
    std::string err_;
};

// The write end of a level pipe, opened the way the plug-in opens it
// (non-blocking), retried until the client has its read end open.
class fifo_writer {
public:
    explicit fifo_writer(const std::string &path);
    ~fifo_writer();
    fifo_writer(const fifo_writer &) = delete;
    fifo_writer &operator=(const fifo_writer &) = delete;
    bool is_open() const { return fd_ != -1; }
    // Writes all of `bytes`; the amounts tests send fit the pipe's buffer.
    bool write_bytes(const std::string &bytes);
    // Waits until the reader has taken every byte written so far, so what
    // the program does with them comes next.
    bool wait_until_read();
    void close();

private:
    int fd_ = -1;
};

// The 4 bytes of one level record.
std::string level_record(std::uint16_t left_value, std::uint16_t right_value);
// The bytes of one spectrum record: a value per band, lowest band first.
std::string spectrum_record(const std::vector<std::uint16_t> &values);

// How often `part` occurs in `text`, overlapping occurrences included.
std::size_t count_of(const std::string &text, const std::string &part);

// What the client prints before it starts polling, given its pipe argument.
std::string startup_bytes(const std::string &path);
inline const std::string closing_bytes = "\n\n\033[?25h";
// The two cursor-ups that end a frame, left unflushed until what follows.
inline const std::string cursor_ups = "\033[1A\033[1A";

// What one drawn record looks like: both bar lines with `left_filled` and
// `right_filled` "=" characters, then the two cursor-up sequences.
std::string frame_bytes(int left_filled, int right_filled);

// The smallest record value whose bar has `filled` "=" characters.
std::uint16_t value_for_filled(int filled);

// Splits drawn output into frames, each as its two filled counts. Returns
// false (with `why`) on any byte that is not part of a well-formed frame.
bool parse_frames(const std::string &drawn, std::vector<std::pair<int, int>> &frames,
                  std::string &why);

} // namespace client_test
