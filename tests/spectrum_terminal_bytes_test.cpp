// SPDX-License-Identifier: MIT
// What tarselalsa-spectrum sends a terminal, byte for byte: the program on
// a pseudo-terminal of the test's own (its controlling terminal), so the
// test sees every frame, resizes the window and hangs the line up. On a
// terminal type it knows nothing of, every frame is the whole window; on
// one that terminfo describes, the bytes are read as the terminal would
// show them, and a frame costs only what it changed.
#include "client_harness.h"
#include "console_output.h"
#include "process.h"
#include "spectrum_frame.h"
#include "spectrum_layout.h"
#include "terminal_program.h"
#include "terminal_screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string enter_screen = "\033[?1049h\033[?25l\033[0m\033[2J";
const std::string leave_screen = "\033[0m\033[?25h\033[?1049l";
const std::string frame_start = "\033[1;1H";

using client_test::count_of;

using tarselalsa_test::terminal_program;

bool read_frames(terminal_program &program, std::size_t frames)
{
    return program.read_until(
        [&](const std::string &o) { return count_of(o, frame_start) >= frames; });
}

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
    terminal_program program(TARSELALSA_SPECTRUM_PATH, {"--bands", "4", pipe_}, env(), 40, 10);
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
    ASSERT_TRUE(read_frames(program, before + 1));
    program.read_for(200ms);
    EXPECT_EQ(count_of(program.out(), frame_start), before + 1);
    EXPECT_NE(program.out().find(frame_for({100, 0, 50, 0}, 40, 10)), std::string::npos);

    // Five records queue while the program is stopped; it then draws the
    // newest of them and none before it. Continued, it also redraws the
    // window (the shell may have written over it): both frames, in either
    // order, show the newest record.
    ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
    std::string backlog;
    for (std::uint16_t v = 1; v <= 5; ++v)
        backlog += client_test::spectrum_record({v, v, v, static_cast<std::uint16_t>(20 * v)});
    ASSERT_TRUE(writer.write_bytes(backlog));
    const std::size_t stopped_at = program.out().size();
    ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    ASSERT_TRUE(read_frames(program, before + 2));
    program.read_for(200ms);
    const std::string since = program.out().substr(stopped_at);
    EXPECT_GE(count_of(since, frame_start), 1u);
    EXPECT_LE(count_of(since, frame_start), 2u);
    const std::string newest = frame_for({5, 5, 5, 100}, 40, 10);
    EXPECT_EQ(count_of(since, newest), count_of(since, frame_start)) << since;
    EXPECT_EQ(program.out().substr(program.out().size() - newest.size()), newest);

    // A resized window: cleared and drawn at once at its new size, from
    // the record it already has.
    program.resize(30, 6);
    ASSERT_TRUE(read_frames(program, before + 3));
    program.read_for(100ms);
    const std::string smaller = "\033[2J" + frame_for({5, 5, 5, 100}, 30, 6);
    EXPECT_EQ(program.out().substr(program.out().size() - smaller.size()), smaller);

    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.out().substr(program.out().size() - leave_screen.size()), leave_screen);
    EXPECT_TRUE(program.echoes());
}

// The program on an xterm in UTF-8 with colours, and what that terminal
// shows of all it was sent.
class spectrum_terminal_changes : public spectrum_terminal_bytes {
protected:
    static constexpr int columns = 120;
    static constexpr int rows = 30;
    static constexpr unsigned bands = 30;

    // All bands 0 but those given.
    static std::vector<std::uint16_t> values(std::initializer_list<std::pair<int, int>> set)
    {
        std::vector<std::uint16_t> v(bands, 0);
        for (const auto &[band, value] : set)
            v[static_cast<std::size_t>(band)] = static_cast<std::uint16_t>(value);
        return v;
    }

    std::vector<std::string> env() const
    {
        return {"ALSA_CONFIG_PATH=" + config_, "LC_ALL=C.UTF-8", "TERM=xterm", "COLORTERM="};
    }

    // The frame as a person reads it; the bottom right cell stays blank.
    static std::vector<std::string> expected(const std::vector<std::uint16_t> &values, int width,
                                             int height, const std::string &note = "")
    {
        const auto layout = spectrum_view::lay_out(width, height, bands, true, true);
        tarselalsa_test::terminal_screen drawn(width, height);
        drawn.feed(spectrum_view::render_frame(layout, values, 100, {true, true}, note));
        return drawn.rows();
    }

    // Reads until the terminal shows `frame`; the bytes that took.
    std::size_t read_to(terminal_program &program, tarselalsa_test::terminal_screen &screen,
                        const std::vector<std::string> &frame)
    {
        const std::size_t from = fed_;
        program.read_until([&](const std::string &o) {
            screen.feed(o.substr(fed_));
            fed_ = o.size();
            return screen.rows() == frame;
        });
        return fed_ - from;
    }

    std::size_t fed_ = 0;
};

TEST_F(spectrum_terminal_changes, send_only_what_a_record_changed_and_all_of_it_after_a_resize)
{
    terminal_program program(TARSELALSA_SPECTRUM_PATH, {"--bands", std::to_string(bands), pipe_},
                             env(), columns, rows);
    ASSERT_TRUE(program.started());
    tarselalsa_test::terminal_screen screen(columns, rows);
    const std::string note = "waiting for a player to write into " + pipe_;
    read_to(program, screen, expected(values({}), columns, rows, note));
    ASSERT_EQ(screen.rows(), expected(values({}), columns, rows, note)) << program.out();
    EXPECT_EQ(program.out().rfind(enter_screen, 0), 0u);
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());

    // A frame that changes one bar sends at most its cells as 3-byte blocks
    // with a cursor move and a colour on every row: a third of the window's
    // cells, if each took one byte.
    const auto layout = spectrum_view::lay_out(columns, rows, bands, true, true);
    const auto band = static_cast<std::size_t>(layout.bars[1].width);
    const std::size_t one_band = static_cast<std::size_t>(layout.bar_rows) * (band * 3 + 30);
    ASSERT_LT(one_band, static_cast<std::size_t>(columns * rows / 3));

    // Each record is drawn and the terminal then shows its frame exactly;
    // one written several times over changes nothing, so it costs nothing
    // on top of the next record's change.
    const struct {
        std::vector<std::uint16_t> values;
        int repeats;
        bool one_band_changes;
    } records[] = {
        {values({{0, 100}, {2, 50}, {29, 75}}), 1, false},
        {values({{0, 100}, {2, 50}, {29, 75}}), 3, false},
        {values({{0, 100}, {1, 30}, {2, 50}, {29, 75}}), 1, true},
        {values({{0, 100}, {1, 31}, {2, 50}, {29, 75}}), 4, true},
        {values({{0, 100}, {2, 50}, {29, 75}}), 1, true},
        {values({}), 1, false},
        {std::vector<std::uint16_t>(bands, 100), 1, false},
        {std::vector<std::uint16_t>(bands, 100), 2, false},
        {values({{0, 100}, {1, 100}, {2, 100}, {3, 7}}), 1, false},
        {values({{0, 100}, {1, 100}, {2, 100}, {3, 8}}), 1, true},
    };
    for (const auto &record : records) {
        std::string bytes;
        for (int i = 0; i < record.repeats; ++i)
            bytes += client_test::spectrum_record(record.values);
        ASSERT_TRUE(writer.write_bytes(bytes));
        const auto frame = expected(record.values, columns, rows);
        const std::size_t sent = read_to(program, screen, frame);
        const std::string which = "record " + std::to_string(&record - records);
        ASSERT_EQ(screen.rows(), frame) << which;
        if (record.one_band_changes) {
            EXPECT_LE(sent, one_band) << which;
        }
    }
    EXPECT_EQ(screen.unknown(), "");

    // A resized window is cleared and drawn whole at its new size.
    const auto last = values({{0, 100}, {1, 100}, {2, 100}, {3, 8}});
    program.resize(60, 20);
    screen.resize(60, 20);
    screen.feed("what the terminal kept");
    const std::size_t resized_at = fed_;
    read_to(program, screen, expected(last, 60, 20));
    EXPECT_EQ(screen.rows(), expected(last, 60, 20));
    EXPECT_NE(program.out().find("\033[2J", resized_at), std::string::npos);

    // Stopped and continued, it draws the whole window again: whatever was
    // written over it while it stood is gone.
    ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
    screen.feed("\r\n[1]+  Stopped  tarselalsa-spectrum\r\n$ fg");
    ASSERT_NE(screen.rows(), expected(last, 60, 20));
    ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
    read_to(program, screen, expected(last, 60, 20));
    EXPECT_EQ(screen.rows(), expected(last, 60, 20));

    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.out().substr(program.out().size() - leave_screen.size()), leave_screen);
    EXPECT_TRUE(program.echoes());
    EXPECT_EQ(screen.unknown(), "");
}

TEST_F(spectrum_terminal_bytes, leave_the_screen_and_end_with_0_when_the_terminal_hangs_up)
{
    terminal_program program(TARSELALSA_SPECTRUM_PATH, {"--bands", "2", pipe_}, env(), 40, 10);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(read_frames(program, 1)) << program.out();
    program.hang_up();
    EXPECT_EQ(program.wait_exit(), 0);
}

// A terminal stopped with Ctrl-S takes no frame: each stop signal still ends
// the program with 0, and the echo comes back, though the bytes that leave
// the screen cannot be written. The record is read before the signal is
// sent, so the signal finds the program in the frame's write.
TEST_F(spectrum_terminal_bytes, stop_signals_end_it_and_give_the_echo_back_on_a_stopped_terminal)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        terminal_program program(TARSELALSA_SPECTRUM_PATH, {"--bands", "2", pipe_}, env(), 40, 10);
        ASSERT_TRUE(program.started());
        client_test::fifo_writer writer(pipe_);
        ASSERT_TRUE(writer.is_open());
        ASSERT_TRUE(read_frames(program, 1)) << program.out();
        EXPECT_FALSE(program.echoes());
        ASSERT_TRUE(program.set_output_flow(TCOOFF));
        ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record({100, 50})));
        ASSERT_TRUE(writer.wait_until_read());
        kill(program.pid(), signal_number);
        EXPECT_EQ(program.wait_exit_unread(), 0);
        EXPECT_TRUE(program.echoes());
    }
}

// Without a stop the program waits for a stopped terminal however long it
// stays stopped (longer than the 2 s it grants one after a stop), and draws
// the frame once the terminal takes it.
TEST_F(spectrum_terminal_bytes, a_terminal_stopped_for_a_while_gets_its_frame_when_started_again)
{
    terminal_program program(TARSELALSA_SPECTRUM_PATH, {"--bands", "2", pipe_}, env(), 40, 10);
    ASSERT_TRUE(program.started());
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(read_frames(program, 1)) << program.out();
    ASSERT_TRUE(program.set_output_flow(TCOOFF));
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record({100, 50})));
    ASSERT_TRUE(writer.wait_until_read());
    std::this_thread::sleep_for(std::chrono::milliseconds(tarselalsa_console::stalled_output_ms) +
                                500ms);
    ASSERT_TRUE(program.set_output_flow(TCOON));
    const std::string frame = frame_for({100, 50}, 40, 10);
    ASSERT_TRUE(program.read_until(
        [&](const std::string &o) { return o.find(frame) != std::string::npos; }))
        << program.out();
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.out().substr(program.out().size() - leave_screen.size()), leave_screen);
    EXPECT_TRUE(program.echoes());
}

} // namespace
