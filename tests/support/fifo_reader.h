// SPDX-License-Identifier: MIT
// Readers of the named pipes the outputs write: fifo_reader for a writer
// running on its own (a meter thread), fifo_read_end for one the test
// calls itself and reads back after each call.
#ifndef TARSELALSA_TEST_FIFO_READER_H
#define TARSELALSA_TEST_FIFO_READER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// Reads a named pipe on a thread of its own and keeps every whole record
// that arrives, as the client would. Waits for the path to appear; opens
// it read-only and non-blocking.
class fifo_reader {
public:
    fifo_reader(std::string path, size_t record_size);
    ~fifo_reader();
    fifo_reader(const fifo_reader &) = delete;
    fifo_reader &operator=(const fifo_reader &) = delete;

    // True once the pipe is open for reading (false after `timeout`).
    bool wait_open(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once at least `n` records have arrived (false after `timeout`).
    bool wait_records(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Stops reading and closes the pipe; what arrived stays available.
    void stop();

    std::vector<std::vector<uint8_t>> records() const;
    // The records read as level records (4 bytes, two u16 little-endian).
    std::vector<level_record> level_records() const;
    // Bytes that arrived after the last whole record (a torn record).
    size_t partial_bytes() const;

private:
    void run();

    const std::string path_;
    const size_t record_size_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<uint8_t> partial_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The read end of a FIFO, open from construction on, so that a writer's
// non-blocking open finds a reader and nothing it writes is lost. Makes the
// FIFO first when nothing is at the path.
class fifo_read_end {
public:
    explicit fifo_read_end(const std::string &path);
    ~fifo_read_end();
    fifo_read_end(const fifo_read_end &) = delete;
    fifo_read_end &operator=(const fifo_read_end &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Everything queued so far (waits up to 200 ms for the first bytes).
    std::vector<uint8_t> drain();

private:
    int fd_ = -1;
};

} // namespace tarselalsa_test

#endif
