// SPDX-License-Identifier: MIT
// The read end of the spectrum pipe: waits for the path to exist, says why
// a path that exists cannot be read, and keeps reading across writers that
// come and go. It never creates anything at the path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace spectrum_view {

class spectrum_pipe {
public:
    explicit spectrum_pipe(std::string path) : path_(std::move(path)) {}
    ~spectrum_pipe() { close(); }
    spectrum_pipe(const spectrum_pipe &) = delete;
    spectrum_pipe &operator=(const spectrum_pipe &) = delete;

    // Opens the path when it is not open yet. True when it is open.
    bool open();
    bool is_open() const { return fd_ != -1; }
    int fd() const { return fd_; }

    // Why the pipe is not open, in one line: the path does not exist yet, or
    // it exists and cannot be opened or is not a named pipe. Empty when open.
    const std::string &problem() const { return problem_; }

    enum class drained { more_to_come,
                         writers_gone };

    // Reads everything queued and hands it to `bytes` in the order it came.
    // When every writer has closed its end, closes the pipe (a new open
    // waits for the next writer without waking the caller) and says so.
    drained drain(const std::function<void(const unsigned char *, std::size_t)> &bytes);

    void close();

private:
    std::string path_;
    std::string problem_;
    int fd_ = -1;
};

} // namespace spectrum_view
