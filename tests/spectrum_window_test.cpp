// SPDX-License-Identifier: MIT
// tarselalsa-spectrum as a person sees it: in a real terminal (tmux),
// drawing records that the test writes into the spectrum pipe.
#include "client_harness.h"
#include "process.h"
#include "spectrum_frame.h"
#include "spectrum_layout.h"
#include "tmux_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using tarselalsa_test::run_result;
using screen = tarselalsa_test::tmux_screen;

// Columns from `first_column` on that hold anything in rows [0, bar_rows).
std::vector<int> inked_columns(const screen &s, int bar_rows, int first_column)
{
    std::vector<int> columns;
    for (int x = first_column; x < s.width; ++x)
        for (int y = 0; y < bar_rows; ++y)
            if (s.cell(y, x) != " ") {
                columns.push_back(x);
                break;
            }
    return columns;
}

int rows_holding(const screen &s, int column, const std::string &glyph, int bar_rows)
{
    int n = 0;
    for (int y = 0; y < bar_rows; ++y)
        n += s.cell(y, column) == glyph;
    return n;
}

const std::string full_block = "\xe2\x96\x88";

class spectrum_window : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tarselalsa_test::find_program("tmux").empty())
            GTEST_SKIP() << "tmux is not installed";
        tarselalsa_test::write_file(dir_.file("alsa.conf"), "");
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    }

    // The program in a 100 x 30 window, under a shell that survives Ctrl-C
    // (the program is its foreground job) and notes the terminal's settings
    // before and after it, the program's process id and its status. The
    // shell's own line stays on the normal screen underneath.
    void start(const std::string &locale, const std::string &args)
    {
        auto quoted = [](const std::string &word) { return "'" + word + "'"; };
        std::string text = "trap : INT\n";
        text += "export LANG=" + locale + "\n";
        text += "unset NO_COLOR\n";
        text += "export ALSA_CONFIG_PATH=" + quoted(dir_.file("alsa.conf")) + "\n";
        text += "echo shell line before\n";
        text += "stty -g > " + quoted(dir_.file("stty.before")) + "\n";
        // The inner shell notes its process id and becomes the program.
        text += "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " + quoted(dir_.file("pid")) + " " +
                quoted(TARSELALSA_SPECTRUM_PATH) + " " + args + " " + quoted(pipe_) + "\n";
        text += "echo $? > " + quoted(dir_.file("status")) + "\n";
        text += "stty -g > " + quoted(dir_.file("stty.after")) + "\n";
        text += "exec sleep 120\n";
        const std::string script = dir_.file("run.sh");
        tarselalsa_test::write_file(script, text);
        run_result r = tmux_.start("sh " + quoted(script), 100, 30);
        ASSERT_TRUE(r.ok()) << r.output;
    }

    bool wait_for_exit()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tarselalsa_test::read_file(dir_.file("status")).empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    client_test::temp_dir dir_;
    const std::string pipe_ = dir_.file("spectrum");
    tarselalsa_test::tmux_session tmux_{dir_};
};

TEST_F(spectrum_window,
       shows_one_loud_band_as_one_tall_bar_redraws_on_resize_and_restores_on_ctrl_c)
{
    start("C.UTF-8", "--bands 30 --max 100");
    screen s;
    // Before any player: the top row says what it waits for.
    const std::string note = "waiting for a player to write into " + pipe_;
    const auto waiting = [&](const screen &x) {
        return x.alternate == 1 && x.text().find(note) != std::string::npos;
    };
    ASSERT_TRUE(tmux_.wait_for(waiting, s)) << s.text();
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    std::vector<std::uint16_t> values(30, 0);
    values[17] = 100;
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record(values)));

    // 100 columns: seven for the dB marks, then 93 for 30 bands, band i from
    // column 7 + 93i/30 with a gap after it: band 17 is columns 59 and 60.
    // 30 rows: 29 of bars above the frequency axis.
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.cell(0, 59) == full_block; }, s))
        << s.text();
    EXPECT_EQ(inked_columns(s, 29, 7), (std::vector<int>{59, 60})) << s.text();
    EXPECT_EQ(rows_holding(s, 59, full_block, 29), 29) << s.text();
    EXPECT_EQ(s.cursor_visible, 0);
    std::string top_row, axis;
    for (int x = 0; x < 7; ++x)
        top_row += s.cell(0, x);
    for (int x = 0; x < 100; ++x)
        axis += s.cell(29, x);
    EXPECT_EQ(top_row, "  0 dB ");
    EXPECT_NE(axis.find("1k"), std::string::npos) << axis;

    // Smaller window, no new record: 53 columns of bars, one each without
    // gaps, band 17 at column 7 + 53 x 17 / 30 = 37; 19 rows of bars.
    ASSERT_TRUE(tmux_.resize(60, 20).ok());
    ASSERT_TRUE(tmux_.wait_for(
        [](const screen &x) { return x.width == 60 && x.cell(0, 37) == full_block; }, s))
        << s.text();
    EXPECT_EQ(inked_columns(s, 19, 7), (std::vector<int>{37})) << s.text();
    EXPECT_EQ(rows_holding(s, 37, full_block, 19), 19) << s.text();

    tmux_.send_keys("C-c");
    ASSERT_TRUE(wait_for_exit());
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("status")), "0\n");
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.alternate == 0; }, s)) << s.text();
    EXPECT_EQ(s.cursor_visible, 1);
    EXPECT_NE(s.text().find("shell line before"), std::string::npos) << s.text();
    // Echo and the rest of the terminal's settings are as they were.
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("stty.after")),
              tarselalsa_test::read_file(dir_.file("stty.before")));
}

// Every record's frame as the window shows it, cell by cell and in its
// colours, exactly as the frame lays it out (the bottom right cell is
// never written), whatever the program sent to get there.
TEST_F(spectrum_window, shows_every_frame_exactly_as_laid_out_in_its_colours)
{
    start("C.UTF-8", "--bands 30 --max 100");
    screen s;
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.alternate == 1; }, s)) << s.text();
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    auto ramp = [](int from, int step) {
        std::vector<std::uint16_t> v(30);
        for (std::size_t band = 0; band < v.size(); ++band)
            v[band] = static_cast<std::uint16_t>((from + step * static_cast<int>(band)) % 101);
        return v;
    };
    const std::vector<std::vector<std::uint16_t>> records = {
        ramp(0, 3),
        ramp(1, 3),
        ramp(90, 7),
        std::vector<std::uint16_t>(30, 100),
        ramp(50, 0),
        ramp(13, 11),
        std::vector<std::uint16_t>(30, 0),
        ramp(100, 97),
    };
    const auto layout = spectrum_view::lay_out(100, 30, 30, true, true);
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record(records[i])));
        const auto cells = spectrum_view::fill_frame(layout, records[i], 100, {true, true}, "");
        const auto shown = [&](const screen &x) {
            for (int y = 0; y < 30; ++y)
                for (int c = 0; c < 100; ++c) {
                    const bool corner = y == 29 && c == 99;
                    const char32_t ch = cells[static_cast<std::size_t>(y)]
                                             [static_cast<std::size_t>(c)]
                                                 .character;
                    std::string want;
                    if (corner || ch < 0x80)
                        want = corner ? " " : std::string(1, static_cast<char>(ch));
                    else
                        want = {'\xe2', '\x96', static_cast<char>(0x80 + (ch - 0x2580))};
                    if (x.cell(y, c) != want)
                        return false;
                }
            return true;
        };
        ASSERT_TRUE(tmux_.wait_for(shown, s)) << "record " << i << "\n"
                                              << s.text();
        const auto colours = tmux_.capture_colours();
        for (int y = 0; y < 30; ++y)
            for (int c = 0; c < 100; ++c) {
                const auto &cell = cells[static_cast<std::size_t>(y)][static_cast<std::size_t>(c)];
                if (cell.character == U' ' || (y == 29 && c == 99))
                    continue; // a blank shows no colour
                const int want = cell.colour == spectrum_view::cell_colour::green    ? 32
                                 : cell.colour == spectrum_view::cell_colour::yellow ? 33
                                 : cell.colour == spectrum_view::cell_colour::red    ? 31
                                                                                     : 39;
                ASSERT_LT(static_cast<std::size_t>(y), colours.size());
                const auto &row = colours[static_cast<std::size_t>(y)];
                ASSERT_LT(static_cast<std::size_t>(c), row.size()) << "row " << y;
                EXPECT_EQ(row[static_cast<std::size_t>(c)], want)
                    << "record " << i << " row " << y << " column " << c;
            }
    }
}

TEST_F(spectrum_window, draws_whole_cells_of_hash_signs_without_utf8_and_restores_on_sigterm)
{
    start("C", "--bands 30 --max 1000");
    screen s;
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.alternate == 1; }, s)) << s.text();
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    std::vector<std::uint16_t> values(30, 0);
    values[0] = 500;
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record(values)));

    // Half of 29 rows is 116 eighths: 14.5 cells, drawn as 15. Band 0 is
    // columns 7 and 8.
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.cell(28, 7) == "#"; }, s)) << s.text();
    EXPECT_EQ(inked_columns(s, 29, 7), (std::vector<int>{7, 8})) << s.text();
    EXPECT_EQ(rows_holding(s, 7, "#", 29), 15) << s.text();
    EXPECT_EQ(s.cell(13, 7), " ");

    const int pid = std::stoi(tarselalsa_test::read_file(dir_.file("pid")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for_exit());
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("status")), "0\n");
    ASSERT_TRUE(tmux_.wait_for([](const screen &x) { return x.alternate == 0; }, s)) << s.text();
    EXPECT_EQ(s.cursor_visible, 1);
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("stty.after")),
              tarselalsa_test::read_file(dir_.file("stty.before")));
}

} // namespace
