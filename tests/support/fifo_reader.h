// SPDX-License-Identifier: MIT
// The one reader of the named pipes the outputs write, for every test and
// bench: it reads on a thread of its own, as the client would, and keeps
// each read with the time it arrived and the whole records it completed.
// Reads are a whole number of records long, so a writer that writes whole
// records never shows a cut one in a read.
#ifndef TARSELALSA_TEST_FIFO_READER_H
#define TARSELALSA_TEST_FIFO_READER_H

#include "process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarselalsa_test {

struct level_record {
    uint16_t left;
    uint16_t right;
    bool operator==(const level_record &) const = default;
};

// One read from the pipe, and when it returned.
struct fifo_chunk {
    std::chrono::steady_clock::time_point when;
    std::vector<uint8_t> bytes;
};

// How the reader opens its pipe.
enum class fifo_open {
    // Waits for a FIFO to appear at the path, then opens it read-only: a
    // writer sees this reader come and, at stop(), go.
    when_it_appears,
    // Makes the FIFO when nothing is at the path and opens it read-only at
    // once, so that a writer's non-blocking open finds a reader and nothing
    // it writes is lost.
    now,
    // As `now`, but read-write: the pipe never reads as ended while a
    // player has not opened it yet or between two of its runs.
    holding_a_write_end,
};

class fifo_reader {
public:
    fifo_reader(std::string path, size_t record_size, fifo_open how = fifo_open::when_it_appears);
    ~fifo_reader();
    fifo_reader(const fifo_reader &) = delete;
    fifo_reader &operator=(const fifo_reader &) = delete;

    // False when `now` or `holding_a_write_end` could not open the pipe.
    bool ok() const;
    // True once the pipe is open for reading (false after `timeout`).
    bool wait_open(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once at least `n` records have arrived (false after `timeout`).
    bool wait_records(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once `holds(records())` (false after `timeout`), asked whenever
    // bytes arrive.
    bool wait_until(const std::function<bool(const std::vector<std::vector<uint8_t>> &)> &holds,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True once the writers have closed the pipe after their last bytes
    // and all of them are read (false after `timeout`): what a closed
    // stream wrote has all arrived. Never with `holding_a_write_end`.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Everything that arrived since the last drain, once the writer's
    // writes so far are read (waits up to 200 ms for the first bytes): for
    // a writer the test calls itself and reads back after each call.
    std::vector<uint8_t> drain();

    // Stops reading and closes the pipe; what arrived stays available.
    void stop();

    std::vector<std::vector<uint8_t>> records() const;
    // The records as unsigned 16-bit little-endian values.
    std::vector<std::vector<uint16_t>> u16_records() const;
    // The records read as level records (4 bytes, two u16 little-endian).
    std::vector<level_record> level_records() const;
    // Bytes that arrived after the last whole record (a torn record).
    size_t partial_bytes() const;
    std::vector<fifo_chunk> chunks() const;
    // All bytes that arrived.
    size_t bytes() const;

private:
    void run();
    // Reads what the pipe holds now; mutex_ held.
    bool read_some();

    const std::string path_;
    const size_t record_size_;
    const fifo_open how_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    // The last read found no writer (end of file) and nothing since came.
    bool writers_gone_ = false;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<uint8_t> partial_;
    std::vector<uint8_t> undrained_;
    std::vector<fifo_chunk> chunks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A reader of `path` (a FIFO by then) in a child process, for tests that
// need the reader to die the way a client does: kill() it, not close it
// politely. Returns once the child has the pipe open (running() is false
// if it could not). Start it before anything in the test starts threads:
// the child runs only open, poll and read.
process reader_process(const std::string &path);

} // namespace tarselalsa_test

#endif
