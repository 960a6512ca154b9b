// SPDX-License-Identifier: MIT
// Reads a named pipe in a thread of its own for as long as it lives and
// keeps every read with the time it arrived, so a test can look at the
// records a player's plug-in wrote and at how they were cut.
#ifndef TARSELALSA_TESTS_PLAYERS_FIFO_RECORDER_H
#define TARSELALSA_TESTS_PLAYERS_FIFO_RECORDER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace players {

struct Chunk {
    std::chrono::steady_clock::time_point when;
    std::vector<uint8_t> bytes;
};

class FifoRecorder {
public:
    // Creates the FIFO if nothing is at `path` yet, and reads it in reads of
    // a whole number of `record_size` records, the way a careful reader
    // would: a writer that writes whole records then never shows a cut one.
    FifoRecorder(std::string path, std::size_t record_size);
    ~FifoRecorder();
    FifoRecorder(const FifoRecorder &) = delete;
    FifoRecorder &operator=(const FifoRecorder &) = delete;

    bool ok() const { return fd_ >= 0; }
    std::vector<Chunk> chunks() const;
    std::size_t bytes() const;

    // The pipe's bytes as consecutive records of unsigned 16-bit
    // little-endian values (a trailing partial record is left out).
    std::vector<std::vector<uint16_t>> records() const;

private:
    void loop();

    std::string path_;
    std::size_t record_size_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::thread thread_;
};

}  // namespace players

#endif
