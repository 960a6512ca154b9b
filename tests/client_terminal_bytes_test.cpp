// SPDX-License-Identifier: MIT
// What tarselalsa-client sends a terminal, byte for byte, on a
// pseudo-terminal of the test's own: the same as through a pipe in a window
// of 80 columns or more, shorter bars in a narrower one, and a resized
// window followed at the next record.
#include "client_harness.h"
#include "terminal_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace client_test {
namespace {

using tarselalsa_test::terminal_program;

const std::string cursor_ups = "\033[1A\033[1A";
const std::string clear_screen = "\033[H\033[J";

// The terminal turns every newline into a carriage return and a newline.
std::string as_terminal_gets(const std::string &bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// One record drawn with bars `width` wide: `value` / 100 of it filled.
std::string frame_of_width(int left_value, int right_value, int width)
{
    auto line = [width](const char *label, int value) {
        const int filled = std::min(value * width / 100, width);
        return label + std::string(static_cast<std::size_t>(filled), '=') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "\n";
    };
    return line("L: ", left_value) + line("R: ", right_value) + cursor_ups;
}

// The client on a terminal of the given size, drawing from a pipe the test
// writes; `expected` grows with what each step must have drawn.
class client_on_terminal {
public:
    explicit client_on_terminal(unsigned short columns)
        : fifo_(dir_.file("levels")), made_(mkfifo(fifo_.c_str(), 0644) == 0),
          program_(TARSELALSA_CLIENT_PATH, {fifo_}, {}, columns, 24), writer_(fifo_),
          expected_(startup_bytes(fifo_))
    {
    }

    bool ready() const { return made_ && program_.started() && writer_.is_open(); }
    void resize(unsigned short columns) { program_.resize(columns, 24); }

    // Sends one record and waits until the terminal has `drawn` (all but
    // its cursor-ups, which the client sends with the next record).
    bool draw(int left_value, int right_value, const std::string &drawn)
    {
        expected_ += drawn;
        const std::size_t until = as_terminal_gets(expected_).size() - cursor_ups.size();
        return writer_.write_bytes(
                   level_record(static_cast<std::uint16_t>(left_value),
                                static_cast<std::uint16_t>(right_value))) &&
               program_.read_until([until](const std::string &o) { return o.size() >= until; });
    }

    // Ends the client with Ctrl-C's signal; what the terminal got, and what
    // it should have got.
    int interrupt()
    {
        kill(program_.pid(), SIGINT);
        expected_ += closing_bytes;
        return program_.wait_exit();
    }
    std::string got() const { return program_.out(); }
    std::string expected() const { return as_terminal_gets(expected_); }

private:
    temp_dir dir_;
    std::string fifo_;
    bool made_;
    terminal_program program_;
    fifo_writer writer_;
    std::string expected_;
};

// 0: a terminal whose size nobody set.
class client_terminal_width_unchanged : public testing::TestWithParam<unsigned short> {};

TEST_P(client_terminal_width_unchanged, every_byte_is_as_through_a_pipe)
{
    client_on_terminal client(GetParam());
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.draw(100, 50, frame_bytes(76, 38))) << client.got();
    ASSERT_TRUE(client.draw(25, 0, frame_bytes(19, 0))) << client.got();
    ASSERT_EQ(client.interrupt(), 0);
    EXPECT_EQ(client.got(), client.expected());
}

INSTANTIATE_TEST_SUITE_P(columns, client_terminal_width_unchanged, testing::Values(80, 81, 120, 0),
                         [](const auto &p) { return std::to_string(p.param) + "_columns"; });

struct narrow_case {
    unsigned short columns;
    int bar_width; // a line leaves the last column free, as in 80 columns
};

class client_terminal_narrow : public testing::TestWithParam<narrow_case> {};

TEST_P(client_terminal_narrow, bars_shrink_to_leave_the_last_column_free_on_the_same_scale)
{
    const auto [columns, width] = GetParam();
    client_on_terminal client(columns);
    ASSERT_TRUE(client.ready());
    for (const auto &[left_value, right_value] : {std::pair{100, 50}, {33, 150}, {1, 0}})
        ASSERT_TRUE(client.draw(left_value, right_value,
                                frame_of_width(left_value, right_value, width)))
            << client.got();
    ASSERT_EQ(client.interrupt(), 0);
    EXPECT_EQ(client.got(), client.expected());
}

INSTANTIATE_TEST_SUITE_P(columns, client_terminal_narrow,
                         testing::Values(narrow_case{79, 75}, narrow_case{50, 46},
                                         narrow_case{5, 1}, narrow_case{4, 0},
                                         narrow_case{1, 0}),
                         [](const auto &p) {
                             return std::to_string(p.param.columns) + "_columns";
                         });

// A change of bar width clears the window first: the terminal has rewrapped
// what was drawn, and the bars start again at its top. A resize that keeps
// the width changes nothing.
TEST(client_terminal_resize, each_record_is_drawn_at_the_width_the_window_has_then)
{
    client_on_terminal client(100);
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(client.draw(100, 50, frame_of_width(100, 50, 76))) << client.got();
    const struct {
        unsigned short columns;
        std::string before;
        int bar_width;
    } steps[] = {
        {50, clear_screen, 46},
        {60, clear_screen, 56},
        {60, "", 56},
        {90, clear_screen, 76},
        {120, "", 76},
        {80, "", 76},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.columns);
        client.resize(step.columns);
        ASSERT_TRUE(client.draw(100, 50, step.before + frame_of_width(100, 50, step.bar_width)))
            << client.got();
    }
    ASSERT_EQ(client.interrupt(), 0);
    EXPECT_EQ(client.got(), client.expected());
}

} // namespace
} // namespace client_test
