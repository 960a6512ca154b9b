// SPDX-License-Identifier: MIT
#include "fifo_recorder.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace players {

// Opens a FIFO read-write and lets one thread append timed reads to a list, which the accessors
// copy or sum under the same mutex. The thread starts only if the open succeeded, and the
// destructor stops and joins it before closing the descriptor. Records are not stored: they are
// cut from the joined bytes whenever they are asked for.
FifoRecorder::FifoRecorder(std::string path, std::size_t record_size)
    : path_(std::move(path)), record_size_(record_size == 0 ? 1 : record_size) {
    struct stat st;
    if (lstat(path_.c_str(), &st) != 0) mkfifo(path_.c_str(), 0644);
    // Read-write keeps the pipe from reporting end-of-file while the player
    // has not opened it yet or between two of its runs, so poll() sleeps
    // instead of spinning.
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
}

FifoRecorder::~FifoRecorder() {
    stop_ = true;
    // An idle loop notices stop_ after at most one 20 ms poll timeout. Closing before the join
    // would leave the thread polling a closed or reused descriptor.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

void FifoRecorder::loop() {
    std::vector<uint8_t> buf(record_size_ * 256);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n <= 0) continue;
        // Stamped before taking the lock, so a test busy copying chunks_ does not make the arrival
        // look later.
        Chunk c{std::chrono::steady_clock::now(),
                std::vector<uint8_t>(buf.begin(), buf.begin() + n)};
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_.push_back(std::move(c));
    }
}

std::vector<Chunk> FifoRecorder::chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

std::size_t FifoRecorder::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto &c : chunks_) total += c.bytes.size();
    return total;
}

std::vector<std::vector<uint16_t>> FifoRecorder::records() const {
    std::vector<uint8_t> all;
    // chunks() locks mutex_ itself, so holding it here would deadlock.
    for (const auto &c : chunks()) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    std::vector<std::vector<uint16_t>> out;
    const std::size_t values = record_size_ / 2;
    // With 4-byte records and 10 bytes, this takes offsets 0 and 4 and leaves 2 bytes.
    for (std::size_t at = 0; at + record_size_ <= all.size(); at += record_size_) {
        std::vector<uint16_t> rec(values);
        for (std::size_t i = 0; i < values; ++i)
            rec[i] = decode_u16_le(&all[at + 2 * i]);
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace players
