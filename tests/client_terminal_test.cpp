// SPDX-License-Identifier: MIT
// tarselalsa-client as a person sees it: in a real terminal (tmux, a 100x30
// window, or one narrower than a bar line), drawing records that the plug-in
// writes while aplay plays through the installed chain.
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "record_format.h"
#include "sox_reference.h"
#include "temp_dir.h"
#include "tmux_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tarselalsa_test::environment;
using tarselalsa_test::run_result;
using screen = tarselalsa_test::tmux_screen;

namespace {

std::size_t count_of(const std::string &s, char c)
{
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

class client_terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *program : {"tmux", "aplay", "sox"})
            if (tarselalsa_test::find_program(program).empty())
                GTEST_SKIP() << program << " is not installed";
    }

    // The client under a shell that survives Ctrl-C (its trap is reset to
    // the default in the child, as an interactive shell does), so the pane
    // stays alive and shows where the client left the cursor.
    void start_client(const std::string &pipe, int columns = 100)
    {
        const std::string command = "trap : INT; '" + std::string(TARSELALSA_CLIENT_PATH) +
                                    "' '" + pipe + "'; echo $? > '" +
                                    dir_.file("client.status") + "'; exec sleep 120";
        run_result r = tmux_.start("sh -c \"" + command + "\"", columns, 30);
        ASSERT_TRUE(r.ok()) << r.output;
    }

    // Waits until both bars are on screen with about the expected fill.
    bool wait_for_bars(std::size_t left_fill, std::size_t right_fill, screen &last)
    {
        return tmux_.wait_for(
            [&](const screen &s) {
                const int l = s.row_starting("L: ");
                const int r = s.row_starting("R: ");
                if (l < 0 || r < 0)
                    return false;
                const auto lf = count_of(s.lines[static_cast<std::size_t>(l)], '=');
                const auto rf = count_of(s.lines[static_cast<std::size_t>(r)], '=');
                return lf + 2 >= left_fill && lf <= left_fill + 2 && rf + 2 >= right_fill &&
                       rf <= right_fill + 2;
            },
            last);
    }

    // While records keep coming, the bars are redrawn over themselves: the
    // same two rows, one below the other, the cursor hidden, and every bar
    // line exactly `line_width` columns: '=' from the left, then spaces.
    void expect_redrawn_in_place(int left_row, std::size_t line_width)
    {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(80ms);
            const screen s = tmux_.capture();
            EXPECT_EQ(s.row_starting("L: "), left_row) << s.text();
            EXPECT_EQ(s.row_starting("R: "), left_row + 1) << s.text();
            EXPECT_EQ(s.cursor_visible, 0);
            for (int row : {left_row, left_row + 1}) {
                ASSERT_LT(static_cast<std::size_t>(row), s.lines.size());
                const std::string &line = s.lines[static_cast<std::size_t>(row)];
                EXPECT_EQ(line.size(), line_width) << "[" << line << "]";
                EXPECT_EQ(line.find_first_not_of('=', 3), 3 + count_of(line, '='))
                    << "[" << line << "]";
            }
        }
    }

    tarselalsa_test::temp_dir dir_;
    tarselalsa_test::tmux_session tmux_{dir_};
};

// Keeps records flowing into the level pipe for the length of the test: a
// real player through the installed chain where the build allows it,
// otherwise (sanitizer builds, whose plug-in aplay cannot load) records
// written here at the meter's pace.
class level_feed {
public:
    // `seconds`: how long a player plays; it is stopped with the feed.
    level_feed(const tarselalsa_test::temp_dir &dir, double left_gain, double right_gain,
               double seconds = 4.0)
        : dir_(dir)
    {
        if (tarselalsa_test::players_unavailable_reason().empty()) {
            chain_ = std::make_unique<tarselalsa_test::installed_chain>(dir);
            if (!chain_->ok()) {
                error_ = chain_->error();
                return;
            }
            pipe_ = chain_->meter_fifo();
            const std::string wav = dir.file("feed.wav");
            if (!tarselalsa_test::make_tone_file(wav, 48000, seconds, {left_gain, right_gain},
                                                 dir.file("sox.log"))) {
                error_ = "sox could not make the test signal";
                return;
            }
            player_ = std::make_unique<tarselalsa_test::process>(
                std::vector<std::string>{"aplay", "-q", "-D", chain_->pcm(), wav},
                chain_->env(), dir.file("aplay.log"));
            if (!player_->started())
                error_ = "aplay did not start";
        } else {
            pipe_ = tarselalsa_test::installed_chain::meter_fifo_in(dir);
            mkfifo(pipe_.c_str(), 0644);
            const auto l = static_cast<uint16_t>(std::lround(left_gain * 100));
            const auto r = static_cast<uint16_t>(std::lround(right_gain * 100));
            writer_ = std::thread([this, l, r] {
                const int fd = open(pipe_.c_str(), O_RDWR | O_CLOEXEC);
                const uint16_t values[2] = {l, r};
                uint8_t rec[4];
                encode_u16_le(values, 2, rec);
                while (fd >= 0 && !stop_) {
                    [[maybe_unused]] ssize_t n = write(fd, rec, sizeof rec);
                    std::this_thread::sleep_for(20ms);
                }
                if (fd >= 0)
                    close(fd);
            });
        }
    }
    ~level_feed()
    {
        stop_ = true;
        if (writer_.joinable())
            writer_.join();
    }

    const std::string &pipe() const { return pipe_; }
    const std::string &error() const { return error_; }
    std::string player_log() const { return tarselalsa_test::read_file(dir_.file("aplay.log")); }

private:
    const tarselalsa_test::temp_dir &dir_;
    std::string pipe_;
    std::string error_;
    std::unique_ptr<tarselalsa_test::installed_chain> chain_;
    std::unique_ptr<tarselalsa_test::process> player_;
    std::thread writer_;
    std::atomic<bool> stop_{false};
};

TEST_F(client_terminal, bars_stay_on_two_lines_and_ctrl_c_leaves_the_cursor_visible_below_them)
{
    // Pipe path first, so the client starts before the pipe exists and
    // picks it up once the plug-in has made it.
    const std::string pipe = tarselalsa_test::installed_chain::meter_fifo_in(dir_);
    start_client(pipe);
    auto feed = std::make_unique<level_feed>(dir_, 0.5, 0.25);
    ASSERT_EQ(feed->error(), "");
    ASSERT_EQ(feed->pipe(), pipe);

    // 0.5 of full scale is a bar value of 50: 38 of 76 characters; 0.25 is 19.
    screen first;
    ASSERT_TRUE(wait_for_bars(38, 19, first))
        << first.text() << "\nplayer:\n"
        << feed->player_log();
    const int left_row = first.row_starting("L: ");
    ASSERT_GE(left_row, 0) << first.text();

    // Every bar line exactly label plus 76 columns, nothing scrolled away.
    expect_redrawn_in_place(left_row, 79);
    EXPECT_EQ(tmux_.capture().history, 0);

    tmux_.send_keys("C-c");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (tarselalsa_test::read_file(dir_.file("client.status")).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("client.status")), "0\n");

    const screen after = tmux_.capture();
    EXPECT_EQ(after.cursor_visible, 1) << after.text();
    EXPECT_EQ(after.cursor_y, left_row + 2) << after.text();
    // The bars stay where they were. The terminal echoes "^C" where the
    // cursor stood, which may be the start of the left bar's line.
    ASSERT_LT(static_cast<std::size_t>(left_row + 1), after.lines.size()) << after.text();
    const std::string &left_line = after.lines[static_cast<std::size_t>(left_row)];
    EXPECT_TRUE(left_line.rfind("L: ", 0) == 0 || left_line.rfind("^C", 0) == 0) << after.text();
    EXPECT_NEAR(static_cast<double>(count_of(left_line, '=')), 38, 2) << after.text();
    EXPECT_EQ(after.row_starting("R: "), left_row + 1) << after.text();
}

} // namespace

namespace {

// A line that wrapped would take two rows, and the two cursor-ups after each
// record would leave one more line behind every time. In 50 columns the
// bars are 46 wide, so a line is 49; 0.5 of full scale fills 23 of them and
// 0.25 fills 11. A resize is followed: back to 76 in 100 columns, and to
// 46 again, each time on two rows and nothing left of the earlier lines.
TEST_F(client_terminal, in_a_narrow_window_the_bars_are_shorter_and_still_drawn_in_place)
{
    const std::string pipe = tarselalsa_test::installed_chain::meter_fifo_in(dir_);
    start_client(pipe, 50);
    // Long enough to outlast the test on a slow machine.
    auto feed = std::make_unique<level_feed>(dir_, 0.5, 0.25, 60.0);
    ASSERT_EQ(feed->error(), "");

    screen first;
    ASSERT_TRUE(wait_for_bars(23, 11, first)) << first.text() << "\nplayer:\n"
                                              << feed->player_log();
    expect_redrawn_in_place(first.row_starting("L: "), 49);
    EXPECT_EQ(tmux_.capture().history, 0);

    const struct {
        int columns;
        std::size_t left_fill, right_fill, line_width;
    } resizes[] = {{100, 38, 19, 79}, {50, 23, 11, 49}};
    for (const auto &r : resizes) {
        SCOPED_TRACE(r.columns);
        tmux_.resize(r.columns, 30);
        screen s;
        ASSERT_TRUE(wait_for_bars(r.left_fill, r.right_fill, s)) << s.text();
        expect_redrawn_in_place(s.row_starting("L: "), r.line_width);
    }
}

} // namespace
