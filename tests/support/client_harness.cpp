// SPDX-License-Identifier: MIT
#include "client_harness.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace client_test {

namespace {

using clock_type = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever"; once the deadline has
// passed the answer is 0.
int remaining_ms(clock_type::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

client_process::client_process(const std::vector<std::string> &args)
    : client_process(TARSELALSA_CLIENT_PATH, args) {}

client_process::client_process(const std::string &program, const std::vector<std::string> &args,
                               const tarselalsa_test::environment &env)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    child_ = tarselalsa_test::process(words, env, tarselalsa_test::process::piped_output{});
}

// A smaller pipe fills after fewer bytes, so a client whose output nobody reads meets a full pipe
// sooner.
void client_process::shrink_stdout_pipe() { fcntl(child_.out_fd(), F_SETPIPE_SZ, 4096); }

std::string client_process::fill_stdout_pipe()
{
    // A description of our own, so O_NONBLOCK does not reach the client's.
    const std::string path = "/proc/" + std::to_string(child_.pid()) + "/fd/1";
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return {};
    // Single bytes at the end: a pipe that refuses a block may still have
    // room for less.
    std::string filler;
    // 1024 bytes is within PIPE_BUF, so a non-blocking write puts in the whole block or nothing,
    // and `filler` matches exactly what went into the pipe.
    const std::string block(1024, '#');
    for (std::size_t size : {block.size(), std::size_t{1}}) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size))
            filler.append(size, '#');
    }
    ::close(fd);
    return filler;
}

// Collects both streams while waiting, since a client stuck on a full stderr pipe would never
// produce the stdout text awaited. `done` is asked before the first poll, so output gathered by an
// earlier call can satisfy it at once. False means the time ran out, poll failed or both streams
// ended first.
bool client_process::read_until(const std::function<bool(const std::string &)> &done)
{
    auto deadline = clock_type::now() + patience;
    char chunk[4096];
    while (!done(out_)) {
        // Built anew each round because a stream may have been closed in the last one; poll skips
        // entries with a negative descriptor.
        pollfd fds[2] = {{child_.out_fd(), POLLIN, 0}, {child_.err_fd(), POLLIN, 0}};
        if (child_.out_fd() == -1 && child_.err_fd() == -1)
            return false;
        // After the deadline the timeout is 0, so output already waiting is still picked up before
        // the loop gives up.
        int ready = poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without POLLIN goes to read as well: its 0 marks the end of the stream.
            // Skipping it would make poll report the same hang-up again at once, and the loop
            // would spin.
            if (fds[i].fd == -1 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                if (i == 0)
                    child_.close_out();
                else
                    child_.close_err();
            }
        }
    }
    return true;
}

bool client_process::read_until_contains(const std::string &text)
{
    return read_until([&](const std::string &out) { return out.find(text) != std::string::npos; });
}

bool client_process::read_until_error_contains(const std::string &text)
{
    // The predicate ignores the stdout text it is handed and looks at `err_`, which the same loop
    // fills.
    return read_until([&](const std::string &) { return err_.find(text) != std::string::npos; });
}

bool client_process::read_until_size(std::size_t bytes)
{
    return read_until([&](const std::string &out) { return out.size() >= bytes; });
}

bool client_process::read_until_drawn(std::size_t drawn_bytes)
{
    // Leaves the last frame's closing cursor sequence out of the count, so the wait ends once its
    // bar lines are in. `drawn_bytes` must be at least the length of `cursor_ups`, or the unsigned
    // subtraction wraps to a huge size.
    return read_until_size(drawn_bytes - cursor_ups.size());
}

void client_process::send(int signal_number) { child_.signal(signal_number); }

void client_process::close_stdout() { child_.close_out(); }

int client_process::wait_exit()
{
    if (!child_.started())
        return -1;
    // A predicate that is never true drains both streams until they end or time runs out, so the
    // client can't hang on a full pipe instead of exiting.
    read_until([](const std::string &) { return false; });
    return wait_exit_unread();
}

// Leaves unread output in the pipes. An exit status comes back as it is and death by a signal as
// 128 plus its number, as in a shell: SIGTERM, 15, gives 143. -1 stands for a client that never
// started or wasn't reaped in time.
int client_process::wait_exit_unread()
{
    if (!child_.started())
        return -1;
    int status = child_.wait(patience);
    if (status == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

fifo_writer::fifo_writer(const std::string &path)
{
    // Until the client has opened its end, a non-blocking open for writing
    // fails with ENXIO.
    auto deadline = clock_type::now() + patience;
    while (true) {
        fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // ENOENT is retried too, so the FIFO may be created after this call begins. Any other
        // error ends the wait at once, and `fd_` is then -1.
        if (fd_ != -1 || (errno != ENXIO && errno != ENOENT) || remaining_ms(deadline) == 0)
            return;
        std::this_thread::sleep_for(2ms);
    }
}

fifo_writer::~fifo_writer() { close(); }

bool fifo_writer::write_bytes(const std::string &bytes)
{
    std::size_t done = 0;
    // A short write resumes where it stopped. The descriptor is non-blocking, so a full pipe
    // returns false, possibly with part of `bytes` already written.
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool fifo_writer::wait_until_read()
{
    auto deadline = clock_type::now() + patience;
    // FIONREAD reports the bytes still in the pipe. Starting at -1 makes a failing first ioctl
    // return false instead of passing for an empty pipe.
    int unread = -1;
    while (ioctl(fd_, FIONREAD, &unread) == 0 && unread != 0 && remaining_ms(deadline) > 0)
        std::this_thread::sleep_for(2ms);
    return unread == 0;
}

void fifo_writer::close()
{
    if (fd_ != -1)
        ::close(fd_);
    // Lets the destructor run after an explicit close without closing the descriptor twice.
    fd_ = -1;
}

std::string level_record(std::uint16_t left_value, std::uint16_t right_value)
{
    const std::uint16_t values[2] = {left_value, right_value};
    unsigned char bytes[4];
    encode_u16_le(values, 2, bytes);
    return {reinterpret_cast<const char *>(bytes), sizeof bytes};
}

std::string spectrum_record(const std::vector<std::uint16_t> &values)
{
    std::string bytes(values.size() * 2, '\0');
    encode_u16_le(values.data(), values.size(), reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string startup_bytes(const std::string &path)
{
    return "Tarsel ALSA Client. Mirel Edition. 2018/09/08\n"
           "Using provided pipe name " +
           path + "\n\033[?25l";
}

namespace {

// `filled` must lie in 0 to 76; outside that range one of the casts to size_t would wrap.
std::string bar_line(const char *label, int filled)
{
    return label + std::string(static_cast<std::size_t>(filled), '=') +
           std::string(static_cast<std::size_t>(76 - filled), ' ') + "\n";
}

// Reads one bar line at `at`; returns its filled count or -1.
int parse_bar_line(const std::string &drawn, std::size_t &at, const char *label)
{
    // Label, cells and newline make 80 bytes. `at` moves only when the whole line is good, so
    // after a failure it still points at the start of the bad line.
    const std::size_t line_length = 3 + 76 + 1;
    if (drawn.size() < at + line_length || drawn.compare(at, 3, label) != 0)
        return -1;
    std::size_t bar = at + 3;
    std::size_t filled = 0;
    while (filled < 76 && drawn[bar + filled] == '=')
        ++filled;
    // Only blanks may follow the first run of '=', so a bar with a gap is refused.
    for (std::size_t i = filled; i < 76; ++i)
        if (drawn[bar + i] != ' ')
            return -1;
    if (drawn[bar + 76] != '\n')
        return -1;
    at += line_length;
    return static_cast<int>(filled);
}

} // namespace

std::string frame_bytes(int left_filled, int right_filled)
{
    return bar_line("L: ", left_filled) + bar_line("R: ", right_filled) + cursor_ups;
}

std::uint16_t value_for_filled(int filled)
{
    // Rounds filled * 100 / 76 up, giving the smallest value out of 100 that reaches that many
    // cells. For 38 it is 3875 / 76 = 50, and 50 * 76 / 100 is 38 again; for 1 it is 175 / 76 = 2.
    return static_cast<std::uint16_t>((filled * 100 + 75) / 76);
}

bool parse_frames(const std::string &drawn, std::vector<std::pair<int, int>> &frames,
                  std::string &why)
{
    std::size_t at = 0;
    while (at < drawn.size()) {
        int left_filled = parse_bar_line(drawn, at, "L: ");
        int right_filled = left_filled < 0 ? -1 : parse_bar_line(drawn, at, "R: ");
        // A frame cut off at the end counts as malformed too. The frames before it stay in
        // `frames`.
        if (right_filled < 0 || drawn.compare(at, cursor_ups.size(), cursor_ups) != 0) {
            why = "malformed frame " + std::to_string(frames.size()) + " at byte " + std::to_string(at);
            return false;
        }
        at += cursor_ups.size();
        frames.emplace_back(left_filled, right_filled);
    }
    return true;
}

} // namespace client_test
