// SPDX-License-Identifier: MIT
#include "fifo_reader.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarselalsa_test {

// A background thread polls a named pipe and files each read's bytes under one mutex as whole
// records, a leftover partial record, undrained bytes and timestamped chunks. Waiting callers
// sleep on one condition variable, which the thread signals after data or end of file, while
// accessors return copies taken under the lock. drain() may also read the pipe from the caller's
// thread, through the same read_some(). A record size of 0 becomes 1, which keeps the later
// divisions valid. If an immediate open fails, no thread starts and ok() reports false.
fifo_reader::fifo_reader(std::string path, size_t record_size, fifo_open how)
    : path_(std::move(path)), record_size_(record_size == 0 ? 1 : record_size), how_(how)
{
    if (how_ != fifo_open::when_it_appears) {
        mkfifo(path_.c_str(), 0644); // EEXIST: the test made it already
        int mode = how_ == fifo_open::now ? O_RDONLY : O_RDWR;
        fd_ = ::open(path_.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
        open_ = fd_ >= 0;
        if (fd_ < 0)
            return;
    }
    thread_ = std::thread([this] { run(); });
}

bool fifo_reader::ok() const
{
    std::lock_guard lock(mutex_);
    return how_ == fifo_open::when_it_appears || fd_ >= 0;
}

fifo_reader::~fifo_reader()
{
    stop();
}

// Joins before locking, because run() takes the same mutex and would never finish if it were held
// here. A second call, such as the destructor's, finds no joinable thread and fd_ at -1, so it
// does nothing.
void fifo_reader::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// End of file sets writers_gone_, while an empty pipe that still has a writer fails with EAGAIN
// and leaves the flag as it was. With 4-byte records the buffer is 4 * (16384 + 1) = 65540 bytes.
bool fifo_reader::read_some()
{
    // A whole number of records, so a read never ends inside a record that
    // was written whole.
    std::vector<uint8_t> buf(record_size_ * (65536 / record_size_ + 1));
    ssize_t n = fd_ >= 0 ? read(fd_, buf.data(), buf.size()) : -1;
    if (n == 0)
        writers_gone_ = true;
    if (n <= 0)
        return false;
    writers_gone_ = false;
    buf.resize(static_cast<size_t>(n));
    partial_.insert(partial_.end(), buf.begin(), buf.end());
    undrained_.insert(undrained_.end(), buf.begin(), buf.end());
    // With 4-byte records and 10 bytes held, whole is 8: two records are stored and 2 bytes wait
    // for the next read.
    size_t whole = partial_.size() / record_size_ * record_size_;
    for (size_t at = 0; at < whole; at += record_size_)
        records_.emplace_back(partial_.begin() + static_cast<ptrdiff_t>(at),
                              partial_.begin() + static_cast<ptrdiff_t>(at + record_size_));
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<ptrdiff_t>(whole));
    // Moving buf empties it, so this has to follow both inserts above.
    chunks_.push_back({std::chrono::steady_clock::now(), std::move(buf)});
    return true;
}

void fifo_reader::run()
{
    int fd = fd_;
    while (!stopping_ && fd < 0) {
        struct stat st {};
        // Only a FIFO is opened; a regular file or a symlink at the path keeps the loop waiting.
        if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0)
        return;
    if (how_ == fifo_open::when_it_appears) {
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
            open_ = true;
        }
        changed_.notify_all();
    }

    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopping_ even when the pipe stays silent.
        if (poll(&p, 1, 20) <= 0)
            continue;
        bool got;
        bool gone;
        {
            // Read under the lock, so that drain() never misses bytes that
            // have left the pipe but are not kept yet.
            std::lock_guard lock(mutex_);
            got = read_some();
            gone = writers_gone_;
        }
        if (got || gone)
            changed_.notify_all();
        if (!got) // no writer at the moment (POLLHUP, read 0): wait for one
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool fifo_reader::wait_open(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return open_; });
}

bool fifo_reader::wait_records(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
}

// The predicate runs with mutex_ held, so it must not call this reader's locking methods, such as
// records() or bytes().
bool fifo_reader::wait_until(
    const std::function<bool(const std::vector<std::vector<uint8_t>> &)> &holds,
    std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holds(records_); });
}

bool fifo_reader::wait_closed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return writers_gone_; });
}

std::vector<uint8_t> fifo_reader::drain()
{
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so run() can store bytes meanwhile; if none come, the result is
    // empty.
    if (undrained_.empty() && !read_some())
        changed_.wait_for(lock, std::chrono::milliseconds(200),
                          [this] { return !undrained_.empty(); });
    while (read_some()) {
    }
    std::vector<uint8_t> out;
    out.swap(undrained_);
    return out;
}

std::vector<std::vector<uint8_t>> fifo_reader::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::vector<uint16_t>> fifo_reader::u16_records() const
{
    std::vector<std::vector<uint16_t>> out;
    // records() takes the lock itself, so locking here as well would deadlock. An odd last byte in
    // a record is dropped by the division.
    for (const auto &r : records()) {
        std::vector<uint16_t> values(r.size() / 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = decode_u16_le(&r[2 * i]);
        out.push_back(std::move(values));
    }
    return out;
}

std::vector<level_record> fifo_reader::level_records() const
{
    std::vector<level_record> out;
    for (const auto &r : records())
        if (r.size() >= 4)
            out.push_back({decode_u16_le(&r[0]), decode_u16_le(&r[2])});
    return out;
}

size_t fifo_reader::partial_bytes() const
{
    std::lock_guard lock(mutex_);
    return partial_.size();
}

std::vector<fifo_chunk> fifo_reader::chunks() const
{
    std::lock_guard lock(mutex_);
    return chunks_;
}

size_t fifo_reader::bytes() const
{
    std::lock_guard lock(mutex_);
    size_t total = 0;
    for (const auto &c : chunks_)
        total += c.bytes.size();
    return total;
}

// The child reports over a pipe whether its open succeeded, then reads and discards data until it
// is killed. The parent closes its own write end before reading, so a child that dies without
// reporting yields end of file instead of a hang.
process reader_process(const std::string &path)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return process();
    process child([&] {
        ::close(ready[0]);
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char ok = fd >= 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || fd < 0)
            _exit(1);
        ::close(ready[1]);
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Pauses after end of file or a failed read, since poll would otherwise return at once
            // and spin.
            if (poll(&p, 1, 20) > 0 && read(fd, buf, sizeof buf) <= 0)
                usleep(5000);
        }
    });
    ::close(ready[1]);
    char ok = 0;
    ssize_t n = child.started() ? read(ready[0], &ok, 1) : -1;
    ::close(ready[0]);
    if (n != 1 || !ok)
        child.kill();
    return child;
}

} // namespace tarselalsa_test
