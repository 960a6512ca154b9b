// SPDX-License-Identifier: MIT
#include "fifo_reader.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarselalsa_test {

fifo_reader::fifo_reader(std::string path, size_t record_size)
    : path_(std::move(path)), record_size_(record_size), thread_([this] { run(); })
{
}

fifo_reader::~fifo_reader()
{
    stop();
}

void fifo_reader::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void fifo_reader::run()
{
    int fd = -1;
    while (!stopping_ && fd < 0) {
        struct stat st{};
        if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0)
        return;
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();

    uint8_t buf[4096];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 20);
        if (ready <= 0)
            continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            // No writer at the moment (POLLHUP, read 0): wait for one.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            partial_.insert(partial_.end(), buf, buf + n);
            size_t whole = partial_.size() / record_size_ * record_size_;
            for (size_t at = 0; at < whole; at += record_size_)
                records_.emplace_back(partial_.begin() + static_cast<ptrdiff_t>(at),
                                      partial_.begin() + static_cast<ptrdiff_t>(at + record_size_));
            partial_.erase(partial_.begin(), partial_.begin() + static_cast<ptrdiff_t>(whole));
        }
        changed_.notify_all();
    }
    ::close(fd);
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

std::vector<std::vector<uint8_t>> fifo_reader::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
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

fifo_read_end::fifo_read_end(const std::string &path)
{
    mkfifo(path.c_str(), 0644);  // EEXIST: the test made it already
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

fifo_read_end::~fifo_read_end()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<uint8_t> fifo_read_end::drain()
{
    std::vector<uint8_t> out;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, 200);
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

} // namespace tarselalsa_test
