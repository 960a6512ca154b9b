// SPDX-License-Identifier: MIT
// tarselalsa-spectrum as a person sees it: in a real terminal (tmux on a
// server socket of its own), drawing records that the test writes into
// the spectrum pipe. The screen is read back with capture-pane.
#include "client_harness.h"
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarselalsa_test::run_result;

// A UTF-8 screen row split into its cells.
std::vector<std::string> cells_of(const std::string &row)
{
    std::vector<std::string> cells;
    for (std::size_t at = 0; at < row.size();) {
        const auto lead = static_cast<unsigned char>(row[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2
                                                 : lead < 0xf0   ? 3
                                                                 : 4;
        cells.push_back(row.substr(at, length));
        at += length;
    }
    return cells;
}

struct screen {
    std::vector<std::vector<std::string>> rows;
    int width = 0;
    int height = 0;
    int cursor_visible = -1;
    int alternate = -1;

    std::string cell(int row, int column) const
    {
        if (row >= static_cast<int>(rows.size()))
            return " ";
        const auto &r = rows[static_cast<std::size_t>(row)];
        return column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)] : " ";
    }
    // Columns from `first_column` on that hold anything in rows [0, bar_rows).
    std::vector<int> inked_columns(int bar_rows, int first_column) const
    {
        std::vector<int> columns;
        for (int x = first_column; x < width; ++x)
            for (int y = 0; y < bar_rows; ++y)
                if (cell(y, x) != " ") {
                    columns.push_back(x);
                    break;
                }
        return columns;
    }
    int rows_holding(int column, const std::string &glyph, int bar_rows) const
    {
        int n = 0;
        for (int y = 0; y < bar_rows; ++y)
            n += cell(y, column) == glyph;
        return n;
    }
    std::string text() const
    {
        std::string out;
        for (const auto &r : rows) {
            out += "|";
            for (const auto &c : r)
                out += c;
            out += "\n";
        }
        return out;
    }
};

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

    void TearDown() override
    {
        if (started_)
            tmux({"kill-server"});
    }

    run_result tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"tmux", "-u", "-S", dir_.file("tmux.sock")});
        return tarselalsa_test::run(args, {"TERM=xterm", "LANG=C.UTF-8"}, 10s, dir_.file("tmux.log"));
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
        run_result r = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "100",
                             "-y", "30", "sh " + quoted(script)});
        ASSERT_TRUE(r.ok()) << r.output;
        started_ = true;
        tmux({"set-option", "-t", "t", "status", "off"});
    }

    screen capture()
    {
        screen s;
        run_result r = tmux({"capture-pane", "-p", "-N", "-t", "t"});
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line))
            s.rows.push_back(cells_of(line));
        run_result d = tmux({"display", "-p", "-t", "t",
                             "#{pane_width} #{pane_height} #{cursor_flag} #{alternate_on}"});
        std::istringstream(d.output) >> s.width >> s.height >> s.cursor_visible >> s.alternate;
        return s;
    }

    // Captures until `ready` holds for the screen; false after 10 s.
    bool wait_for(const std::function<bool(const screen &)> &ready, screen &last)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            last = capture();
            if (ready(last))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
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
    bool started_ = false;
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
    ASSERT_TRUE(wait_for(waiting, s)) << s.text();
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    std::vector<std::uint16_t> values(30, 0);
    values[17] = 100;
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record(values)));

    // 100 columns: seven for the dB marks, then 93 for 30 bands, band i from
    // column 7 + 93i/30 with a gap after it: band 17 is columns 59 and 60.
    // 30 rows: 29 of bars above the frequency axis.
    ASSERT_TRUE(wait_for([](const screen &x) { return x.cell(0, 59) == full_block; }, s))
        << s.text();
    EXPECT_EQ(s.inked_columns(29, 7), (std::vector<int>{59, 60})) << s.text();
    EXPECT_EQ(s.rows_holding(59, full_block, 29), 29) << s.text();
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
    ASSERT_TRUE(tmux({"resize-window", "-t", "t", "-x", "60", "-y", "20"}).ok());
    ASSERT_TRUE(wait_for(
        [](const screen &x) { return x.width == 60 && x.cell(0, 37) == full_block; }, s))
        << s.text();
    EXPECT_EQ(s.inked_columns(19, 7), (std::vector<int>{37})) << s.text();
    EXPECT_EQ(s.rows_holding(37, full_block, 19), 19) << s.text();

    tmux({"send-keys", "-t", "t", "C-c"});
    ASSERT_TRUE(wait_for_exit());
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("status")), "0\n");
    ASSERT_TRUE(wait_for([](const screen &x) { return x.alternate == 0; }, s)) << s.text();
    EXPECT_EQ(s.cursor_visible, 1);
    EXPECT_NE(s.text().find("shell line before"), std::string::npos) << s.text();
    // Echo and the rest of the terminal's settings are as they were.
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("stty.after")),
              tarselalsa_test::read_file(dir_.file("stty.before")));
}

TEST_F(spectrum_window, draws_whole_cells_of_hash_signs_without_utf8_and_restores_on_sigterm)
{
    start("C", "--bands 30 --max 1000");
    screen s;
    ASSERT_TRUE(wait_for([](const screen &x) { return x.alternate == 1; }, s)) << s.text();
    client_test::fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    std::vector<std::uint16_t> values(30, 0);
    values[0] = 500;
    ASSERT_TRUE(writer.write_bytes(client_test::spectrum_record(values)));

    // Half of 29 rows is 116 eighths: 14.5 cells, drawn as 15. Band 0 is
    // columns 7 and 8.
    ASSERT_TRUE(wait_for([](const screen &x) { return x.cell(28, 7) == "#"; }, s)) << s.text();
    EXPECT_EQ(s.inked_columns(29, 7), (std::vector<int>{7, 8})) << s.text();
    EXPECT_EQ(s.rows_holding(7, "#", 29), 15) << s.text();
    EXPECT_EQ(s.cell(13, 7), " ");

    const int pid = std::stoi(tarselalsa_test::read_file(dir_.file("pid")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for_exit());
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("status")), "0\n");
    ASSERT_TRUE(wait_for([](const screen &x) { return x.alternate == 0; }, s)) << s.text();
    EXPECT_EQ(s.cursor_visible, 1);
    EXPECT_EQ(tarselalsa_test::read_file(dir_.file("stty.after")),
              tarselalsa_test::read_file(dir_.file("stty.before")));
}

} // namespace
