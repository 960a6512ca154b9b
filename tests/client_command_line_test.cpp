// SPDX-License-Identifier: MIT
// The client's command line, its start-up lines, and how it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "client_harness.h"

namespace client_test {
namespace {

const std::string banner = "Tarsel ALSA Client. Mirel Edition. 2018/09/08\n";
const std::string hide_cursor = "\033[?25l";

TEST(client_command_line, no_argument_uses_the_default_pipe)
{
    // Nothing is created at the default path; the client just waits for it.
    client_process client({});
    ASSERT_TRUE(client.read_until_contains(hide_cursor));
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(client.out().starts_with(
        banner + "No pipe name provided, defaulting to /tmp/myfifo\n" + hide_cursor));
    EXPECT_TRUE(client.out().ends_with(closing_bytes));
    EXPECT_EQ(client.err(), "");
}

TEST(client_command_line, one_argument_is_the_pipe)
{
    temp_dir dir;
    const std::string fifo = dir.file("not-there-yet");
    client_process client({fifo});
    ASSERT_TRUE(client.read_until_contains(hide_cursor));
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(client.out(), startup_bytes(fifo) + closing_bytes);
    EXPECT_EQ(client.err(), "");
}

TEST(client_command_line, more_arguments_fail_with_usage_and_leave_the_cursor_alone)
{
    const std::vector<std::string> too_many[] = {{"a", "b"}, {"a", "b", "c"}};
    for (const auto &args : too_many) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        client_process client(args);
        EXPECT_EQ(client.wait_exit(), 2);
        EXPECT_EQ(client.out(),
                  banner + "Error! Too many arguments\nusage: tarselalsa-client [PIPE]\n");
        EXPECT_EQ(client.err(), "");
    }
}

// A burst larger than the output pipe holds keeps the client blocked writing
// bars when the interrupt comes: the burst is finished whole, then the client
// ends with the closing bytes.
TEST(client_command_line, interrupt_while_drawing_finishes_the_pass_and_restores_the_cursor)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    client.shrink_stdout_pipe();
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());

    const std::size_t records = 500;
    std::string bytes;
    for (std::size_t i = 0; i < records; ++i)
        bytes += level_record(value_for_filled(static_cast<int>(i % 77)), 100);
    ASSERT_TRUE(writer.write_bytes(bytes));
    const std::string start = startup_bytes(fifo);
    ASSERT_TRUE(client.read_until_size(start.size() + 1));
    std::this_thread::sleep_for(100ms);
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);

    const std::string &out = client.out();
    ASSERT_TRUE(out.starts_with(start));
    ASSERT_TRUE(out.ends_with("\033[1A\033[1A" + closing_bytes));
    std::vector<std::pair<int, int>> frames;
    std::string why;
    ASSERT_TRUE(parse_frames(out.substr(start.size(), out.size() - start.size() - closing_bytes.size()),
                             frames, why))
        << why;
    ASSERT_EQ(frames.size(), records);
    for (std::size_t i = 0; i < records; ++i) {
        ASSERT_EQ(frames[i], std::make_pair(static_cast<int>(i % 77), 76)) << "record " << i;
    }
    EXPECT_EQ(client.err(), "");
}

} // namespace
} // namespace client_test
