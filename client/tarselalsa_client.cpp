// SPDX-License-Identifier: MIT
// tarselalsa-client: draws the two level bars from the records that the
// plug-in's meter output writes into the level pipe.
//
// A record is 4 bytes, left then right, each an unsigned 16-bit
// little-endian value with 100 as a full bar. The client polls the pipe
// every 33 ms and draws every whole record it finds, overdrawing the same two
// lines each time. In a terminal narrower than a line the bars are shorter.

#include "console_output.h"
#include "console_pipes.h"
#include "record_format.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

const char *const DEFAULT_METER_NAME = "/tmp/myfifo";
const char *const left = "L: ";
const char *const right = "R: ";

// A line is the label and the bar: 79 columns, which leaves the last column
// of an 80-column terminal free.
constexpr int bar_width = 76;
constexpr int label_width = 3;
constexpr int full_bar_value = 100;
constexpr std::size_t record_size = 4;
// One read takes at most 500 records; the rest wait in the pipe.
constexpr std::size_t read_buffer_size = 2000;
constexpr long poll_interval_ns = 33000000;

const char *const hide_cursor = "\033[?25l";
const char *const show_cursor = "\033[?25h";
const char *const cursor_up = "\033[1A";
const char *const clear_screen = "\033[H\033[J";

// Exit status when standard output is gone: nobody sees the bars any more.
constexpr int output_gone_status = 1;

volatile sig_atomic_t interrupted = 0;
// The signal mask to wait with: the one the client started with, which lets
// its stop signals through.
sigset_t waiting_mask;
tarselalsa_console::stoppable_output *output = nullptr;

// Only a flag: the main loop finishes its pass and leaves through the normal
// exit, so nothing unsafe runs inside the handler.
void handle_ctrl_c(int) { interrupted = 1; }

// Standard output's stream hands its bytes to `output`. A write that waits for
// room is where a stop signal gets through; after one, the pass and the
// closing bytes are written while the output takes them, and a stalled output
// fails the stream.
ssize_t write_to_output(void *, const char *bytes, std::size_t length)
{
    return output->write_all(bytes, length, waiting_mask, interrupted)
               ? static_cast<ssize_t>(length)
               : -1;
}

// The output is never destroyed: exit's flush of standard output still
// writes through it. It lives in storage of its own rather than on the heap,
// which would bring in the C++ runtime for one allocation.
void write_stdout_through_stoppable_output()
{
    alignas(tarselalsa_console::stoppable_output) static unsigned char
        storage[sizeof(tarselalsa_console::stoppable_output)];
    output = ::new (storage) tarselalsa_console::stoppable_output(STDOUT_FILENO);
    cookie_io_functions_t functions{};
    functions.write = write_to_output;
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (!stream)
        return;
    // Buffered as standard output was: by line on a terminal, else fully.
    setvbuf(stream, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = stream;
}

// A write to standard output failed (EPIPE once its reader has gone, EBADF
// when it was closed, ...): drawing on would only fail again.
bool output_failed() { return std::ferror(stdout) != 0; }

// A pipe whose reader has gone, or a closed descriptor, while nothing is
// being written: otherwise the client would wait for ever for records to
// fail on.
bool output_gone()
{
    pollfd out{STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLNVAL)) != 0;
}

// The width of the bars for the next record. A line that wraps takes two
// rows, and the two cursor-ups after a record no longer lead back to its
// first line: every record would then leave a line behind. So in a terminal
// narrower than a line the bars shrink until a line leaves the last column
// free again, as in 80 columns. Asked before every record, so a resized
// window is followed at once; a pipe or a file has no width and keeps 76.
int current_bar_width()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
        size.ws_col > label_width + bar_width)
        return bar_width;
    const int fitting = size.ws_col - label_width - 1;
    return fitting > 0 ? fitting : 0;
}

void print_vu_meter_ch(const char *label, int value, int width)
{
    // value / 100 of the width, rounded down; at 76 this agrees with
    // value / 100.0 * 76 truncated for every value a record can carry.
    // Anything above 100 is a full bar.
    int filled = value * width / full_bar_value;
    if (filled > width)
        filled = width;
    if (filled < 0)
        filled = 0;
    char bar[bar_width + 1] = {};
    std::memset(bar, '=', static_cast<std::size_t>(filled));
    std::memset(bar + filled, ' ', static_cast<std::size_t>(width - filled));
    std::printf("%s%s\n", label, bar);
    std::fflush(stdout);
}

// The bar width the last record was drawn with; -1 before the first.
int drawn_width = -1;

void print_vu_meter(int left_value, int right_value)
{
    const int width = current_bar_width();
    // A resized terminal rewraps the lines already drawn, and lines still on
    // their way when it changed arrive wrapped at the new width: where the
    // cursor stands then, and what lies around it, is anyone's guess. The
    // bars start again at the top of a clear window.
    if (drawn_width != -1 && width != drawn_width)
        std::fputs(clear_screen, stdout);
    drawn_width = width;
    print_vu_meter_ch(left, left_value, width);
    print_vu_meter_ch(right, right_value, width);
    // Left unflushed: it leaves with the next record's first line, or at exit.
    std::fputs(cursor_up, stdout);
    std::fputs(cursor_up, stdout);
}

// Draws the whole records at the front of `bytes` and returns how many bytes
// of an incomplete record are left over at its end.
// Stops early once standard output fails.
std::size_t draw_records(const unsigned char *bytes, std::size_t length)
{
    std::size_t whole = length / record_size * record_size;
    for (std::size_t at = 0; at < whole && !output_failed(); at += record_size)
        print_vu_meter(decode_u16_le(bytes + at), decode_u16_le(bytes + at + 2));
    return length - whole;
}

// Where the path exists but cannot serve as the level pipe, says why once
// (until the reason changes or a pipe is opened) and keeps trying; a
// missing path is waited for silently.
class pipe_trouble {
public:
    void tell(const char *path, const char *why)
    {
        if (told_ && std::strcmp(last_, why) == 0)
            return;
        std::snprintf(last_, sizeof last_, "%s", why);
        told_ = true;
        std::printf("Cannot use %s: %s; still trying\n", path, why);
        std::fflush(stdout);
    }
    void clear() { told_ = false; }

private:
    bool told_ = false;
    char last_[128] = {};
};

// Opens the level pipe, or returns -1 (and says why where that is news).
int open_level_pipe(const char *path, pipe_trouble &trouble)
{
    const auto opened = tarselalsa_console::open_fifo_for_reading(path);
    if (opened.fd != -1)
        trouble.clear();
    else if (opened.error == 0)
        trouble.tell(path, S_ISDIR(opened.mode) ? "it is a directory, not a named pipe"
                                                : "it is not a named pipe");
    else if (opened.error != ENOENT)
        trouble.tell(path, std::strerror(opened.error));
    return opened.fd;
}

// A pipe removed while the client held it is gone for every writer to
// come: when the path now names another FIFO, that is where the next
// player writes. Anything else at the path (nothing, a file) keeps the
// pipe the client has.
bool path_names_another_fifo(int fd, const char *path)
{
    struct stat held {
    }, named{};
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0)
        return false;
    return S_ISFIFO(named.st_mode) &&
           (named.st_ino != held.st_ino || named.st_dev != held.st_dev);
}

// SIGTERM and SIGHUP end the client as Ctrl-C does, with the cursor shown
// again. They stay blocked except while the client waits in ppoll (between
// polls of the pipe, or for room in its output), so none can slip in between
// checking the flag and waiting, and none cuts a write short.
void install_ctrl_c()
{
    struct sigaction action {};
    action.sa_handler = handle_ctrl_c;
    sigemptyset(&action.sa_mask);
    sigset_t handled;
    sigemptyset(&handled);
    const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : stop_signals) {
        sigaction(signal_number, &action, nullptr);
        sigaddset(&handled, signal_number);
    }
    sigprocmask(SIG_BLOCK, &handled, &waiting_mask);
    for (int signal_number : stop_signals)
        sigdelset(&waiting_mask, signal_number);
}

} // namespace

int main(int argc, char **argv)
{
    install_ctrl_c();
    write_stdout_through_stoppable_output();
    std::printf("Tarsel ALSA Client. Mirel Edition. 2018/09/08\n");
    const char *path = nullptr;
    if (argc == 1) {
        path = DEFAULT_METER_NAME;
        std::printf("No pipe name provided, defaulting to %s\n", path);
    } else if (argc == 2) {
        path = argv[1];
        std::printf("Using provided pipe name %s\n", path);
    } else {
        std::printf("Error! Too many arguments\n");
        std::printf("usage: tarselalsa-client [PIPE]\n");
        return 2;
    }

    tarselalsa_console::ignore_sigpipe();
    int fd = -1;
    std::fputs(hide_cursor, stdout);
    std::fflush(stdout);
    pipe_trouble trouble;

    // Bytes of a record split across reads stay at the front of the buffer
    // and are completed by the next read, so later records keep their framing.
    unsigned char buffer[read_buffer_size];
    std::size_t carried = 0;

    while (!interrupted) {
        if (output_failed() || output_gone())
            return output_gone_status;
        if (fd == -1) {
            // The client never creates the pipe; until it can be opened, try
            // again on the next pass.
            fd = open_level_pipe(path, trouble);
        } else {
            ssize_t got = read(fd, buffer + carried, sizeof buffer - carried);
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                trouble.tell(path, std::strerror(errno));
                close(fd);
                fd = -1;
                carried = 0;
            } else if (got > 0) {
                std::size_t length = carried + static_cast<std::size_t>(got);
                carried = draw_records(buffer, length);
                std::memmove(buffer, buffer + length - carried, carried);
            } else if (got == 0) {
                // Every writer is gone: a piece of a record they left can never be
                // completed, and the next writer starts on a record boundary. The
                // descriptor stays open so that writer is picked up as it comes,
                // unless the path has been given another pipe meanwhile.
                carried = 0;
                if (path_names_another_fifo(fd, path)) {
                    close(fd);
                    fd = open_level_pipe(path, trouble);
                }
            }
        }
        const timespec pause{0, poll_interval_ns};
        ppoll(nullptr, 0, &pause, &waiting_mask);
    }

    // An output that stalled after the stop has already been given up on.
    if (!output_failed()) {
        std::fputs("\n\n", stdout);
        std::fputs(show_cursor, stdout);
        std::fflush(stdout);
    }
    return 0;
}
