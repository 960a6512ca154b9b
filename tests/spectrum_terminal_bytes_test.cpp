// SPDX-License-Identifier: MIT
// What tarselalsa-spectrum sends a terminal, byte for byte: the program on
// a pseudo-terminal of the test's own (its controlling terminal), so the
// test sees every frame, resizes the window and hangs the line up.
#include "client_harness.h"
#include "process.h"
#include "spectrum_frame.h"
#include "spectrum_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string enter_screen = "\033[?1049h\033[?25l\033[0m\033[2J";
const std::string leave_screen = "\033[0m\033[?25h\033[?1049l";
const std::string frame_start = "\033[1;1H";

using client_test::count_of;

// The program in a session of its own whose controlling terminal is the
// slave side of a pseudo-terminal; the test holds the master side.
class terminal_program {
public:
    terminal_program(const std::vector<std::string> &args, const std::vector<std::string> &env,
                     unsigned short columns, unsigned short rows)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        resize(columns, rows);
        std::vector<std::string> words{TARSELALSA_SPECTRUM_PATH};
        words.insert(words.end(), args.begin(), args.end());
        const tarselalsa_test::process::on_terminal tty{ptsname(master_)};
        child_ = tarselalsa_test::process(words, env, tty);
    }

    ~terminal_program()
    {
        child_.kill();
        hang_up();
    }

    bool started() const { return child_.started() && master_ >= 0; }
    pid_t pid() const { return child_.pid(); }
    const std::string &out() const { return out_; }
    void resize(unsigned short columns, unsigned short rows)
    {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // The terminal's own settings, as the program leaves them.
    bool echoes() const
    {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
    }
    void hang_up()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    // Reads what the terminal gets until `done` holds, or 10 s pass.
    bool read_until(const std::function<bool(const std::string &)> &done)
    {
        const auto deadline = clock_type::now() + 10s;
        char chunk[65536];
        while (!done(out_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{master_, POLLIN, 0};
            // A short wait at a time, so `done` can also be a deadline.
            if (poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 20))) <= 0)
                continue;
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got > 0)
                out_.append(chunk, static_cast<std::size_t>(got));
            else if (got < 0 && errno != EINTR && errno != EAGAIN)
                return done(out_);
        }
        return true;
    }
    bool read_frames(std::size_t frames)
    {
        return read_until([&](const std::string &o) { return count_of(o, frame_start) >= frames; });
    }
    // Reads what comes within `quiet` more.
    void read_for(std::chrono::milliseconds quiet)
    {
        const auto until = clock_type::now() + quiet;
        read_until([&](const std::string &) { return clock_type::now() >= until; });
    }

    int wait_exit()
    {
        const auto deadline = clock_type::now() + 10s;
        while (child_.running()) {
            if (clock_type::now() > deadline)
                return -1;
            read_for(20ms);
        }
        // What it wrote last may still wait on the master side.
        read_for(100ms);
        const int status = child_.wait(0ms);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int master_ = -1;
    tarselalsa_test::process child_;
    std::string out_;
};

class spectrum_terminal_bytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(config_) << "";
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    }

    // The frame the program sends for `values` in a window of that size.
    static std::string frame_for(const std::vector<std::uint16_t> &values, int columns, int rows,
                                 const std::string &note = "")
    {
        const auto bands = static_cast<unsigned>(values.size());
        const auto layout = spectrum_view::lay_out(columns, rows, bands, true, true);
        return spectrum_view::render_frame(layout, values, 100, {false, false}, note);
    }

    std::vector<std::string> env() const
    {
        return {"ALSA_CONFIG_PATH=" + config_, "LC_ALL=C", "TERM=dumb", "NO_COLOR=1"};
    }

    client_test::temp_dir dir_;
    const std::string config_ = dir_.file("alsa.conf");
    const std::string pipe_ = dir_.file("spectrum");
};

TEST_F(spectrum_terminal_bytes, draw_one_frame_per_record_and_only_the_newest_of_a_backlog)
{
    terminal_program program({"--bands", "4", pipe_}, env(), 40, 10);
    ASSERT_TRUE(program.started());
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    // The alternate screen, then the empty bars with the note.
    const std::string waiting =
        frame_for({0, 0, 0, 0}, 40, 10, "waiting for a player to write into " + pipe_);
    ASSERT_TRUE(program.read_until(
        [&](const std::string &o) { return o.find(waiting) != std::string::npos; }))
        << program.out();
    EXPECT_EQ(program.out().rfind(enter_screen, 0), 0u);

    const std::size_t before = count_of(program.out(), frame_start);
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record({100, 0, 50, 0})));
    ASSERT_TRUE(program.read_frames(before + 1));
    program.read_for(200ms);
    EXPECT_EQ(count_of(program.out(), frame_start), before + 1);
    EXPECT_NE(program.out().find(frame_for({100, 0, 50, 0}, 40, 10)), std::string::npos);

    // Five records queue while the program is stopped; it then draws the
    // newest of them, once.
    ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
    std::string backlog;
    for (std::uint16_t v = 1; v <= 5; ++v)
        backlog += client_test::spectrum_record({v, v, v, static_cast<std::uint16_t>(20 * v)});
    ASSERT_TRUE(writer.write_bytes(backlog));
    ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    ASSERT_TRUE(program.read_frames(before + 2));
    program.read_for(200ms);
    EXPECT_EQ(count_of(program.out(), frame_start), before + 2);
    const std::string newest = frame_for({5, 5, 5, 100}, 40, 10);
    EXPECT_EQ(program.out().substr(program.out().size() - newest.size()), newest);

    // A resized window: cleared and drawn at once at its new size, from
    // the record it already has.
    program.resize(30, 6);
    ASSERT_TRUE(program.read_frames(before + 3));
    program.read_for(100ms);
    const std::string smaller = "\033[2J" + frame_for({5, 5, 5, 100}, 30, 6);
    EXPECT_EQ(program.out().substr(program.out().size() - smaller.size()), smaller);

    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.out().substr(program.out().size() - leave_screen.size()), leave_screen);
    EXPECT_TRUE(program.echoes());
}

TEST_F(spectrum_terminal_bytes, leave_the_screen_and_end_with_0_when_the_terminal_hangs_up)
{
    terminal_program program({"--bands", "2", pipe_}, env(), 40, 10);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.read_frames(1)) << program.out();
    program.hang_up();
    EXPECT_EQ(program.wait_exit(), 0);
}

} // namespace
