// SPDX-License-Identifier: MIT
// How the client ends: when the terminal or pipe it draws into goes away,
// and on the signals that end a console program. And what it says about a
// path that exists but cannot be its level pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "client_harness.h"

namespace client_test {
namespace {

const std::string hide_cursor = "\033[?25l";
constexpr int output_gone_status = 1;

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// `client PIPE | head -c 100`: head reads what it wants and leaves. Records
// that keep coming fail to be drawn; with none coming the client must still
// notice.
class client_output_reader_gone : public testing::TestWithParam<bool> {};

TEST_P(client_output_reader_gone, ends_with_a_failure_status)
{
    const bool records_keep_coming = GetParam();
    // The client ends while records are still written to it: this test must
    // not die of that.
    signal(SIGPIPE, SIG_IGN);
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(client.read_until_contains(hide_cursor));
    client.close_stdout();
    if (records_keep_coming) {
        for (int i = 0; i < 20; ++i) {
            writer.write_bytes(level_record(50, 50));
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(client.wait_exit(), output_gone_status);
}

INSTANTIATE_TEST_SUITE_P(records, client_output_reader_gone, testing::Bool(),
                         [](const auto &p) { return std::string(p.param ? "coming" : "none"); });

TEST(client_output, started_with_standard_output_closed_ends_with_a_failure_status)
{
    temp_dir dir;
    // The shell closes it before the client starts.
    client_process client("/bin/sh", {"-c", "exec \"$0\" \"$1\" >&-", TARSELALSA_CLIENT_PATH,
                                      dir.file("levels")});
    EXPECT_EQ(client.wait_exit(), output_gone_status);
    EXPECT_EQ(client.err(), "");
}

TEST(client_output, interrupt_terminate_and_hang_up_show_the_cursor_again)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        temp_dir dir;
        const std::string fifo = dir.file("levels");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        client_process client({fifo});
        fifo_writer writer(fifo);
        ASSERT_TRUE(writer.write_bytes(level_record(100, 100)));
        const std::string drawn = startup_bytes(fifo) + frame_bytes(76, 76);
        ASSERT_TRUE(client.read_until_drawn(drawn.size()));
        client.send(signal_number);
        EXPECT_EQ(client.wait_exit(), 0);
        EXPECT_EQ(client.out(), drawn + closing_bytes);
    }
}

// `client PIPE | less` with less held: the output pipe is full, records keep
// coming, and the frame the client writes next waits for room that never
// comes. A signal must still end it, as documented, giving up on the bytes
// the output cannot take; nothing it writes lands beyond them.
TEST(client_output, stop_signals_end_it_while_its_output_takes_nothing)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        temp_dir dir;
        const std::string fifo = dir.file("levels");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        client_process client({fifo});
        fifo_writer writer(fifo);
        ASSERT_TRUE(writer.write_bytes(level_record(100, 100)));
        const std::string drawn = startup_bytes(fifo) + frame_bytes(76, 76);
        ASSERT_TRUE(client.read_until_drawn(drawn.size()));
        const std::string filler = client.fill_stdout_pipe();
        ASSERT_FALSE(filler.empty());
        ASSERT_TRUE(writer.write_bytes(level_record(50, 50)));
        client.send(signal_number);
        EXPECT_EQ(client.wait_exit_unread(), 0);
        EXPECT_EQ(client.wait_exit(), 0);
        EXPECT_EQ(client.out(), drawn.substr(0, drawn.size() - cursor_ups.size()) + filler);
    }
}

// Says why once, keeps trying, and draws as soon as a pipe is there.
TEST(client_output, a_directory_at_the_path_is_told_once_and_then_a_pipe_is_used)
{
    temp_dir dir;
    const std::string path = dir.file("levels");
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    client_process client({path});
    const std::string told =
        "Cannot use " + path + ": it is a directory, not a named pipe; still trying\n";
    ASSERT_TRUE(client.read_until_contains(told));
    std::this_thread::sleep_for(150ms); // several more passes
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    fifo_writer writer(path);
    ASSERT_TRUE(writer.write_bytes(level_record(100, 0)));
    ASSERT_TRUE(client.read_until_contains(frame_bytes(76, 0).substr(0, 20)));
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(occurrences(client.out(), told), 1u);
    EXPECT_EQ(client.out(), startup_bytes(path) + told + frame_bytes(76, 0) + closing_bytes);
}

// Root reads any pipe whatever its mode: as root the client runs without
// the capabilities that override file modes (util-linux's setpriv takes
// them out of the bounding set, so its exec does not get them), and the
// pipe's owner may only write.
client_process client_without_override(const std::string &path)
{
    if (geteuid() != 0)
        return client_process({path});
    return client_process("setpriv",
                          {"--bounding-set", "-dac_override,-dac_read_search", "--",
                           TARSELALSA_CLIENT_PATH, path});
}

TEST(client_output, a_pipe_it_may_not_read_is_told_once_with_the_reason)
{
    if (geteuid() == 0 && tarselalsa_test::find_program("setpriv").empty())
        GTEST_SKIP() << "root may read any pipe, and setpriv is not installed";
    temp_dir dir;
    const std::string path = dir.file("levels");
    ASSERT_EQ(mkfifo(path.c_str(), 0200), 0);
    client_process client = client_without_override(path);
    const std::string told = "Cannot use " + path + ": " + strerror(EACCES) + "; still trying\n";
    ASSERT_TRUE(client.read_until_contains(told));
    std::this_thread::sleep_for(150ms);
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(occurrences(client.out(), told), 1u);
}

} // namespace
} // namespace client_test
