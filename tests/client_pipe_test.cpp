// SPDX-License-Identifier: MIT
// How the client finds and keeps its pipe: waiting for a path that does not
// exist yet, and staying with the pipe it opened as writers come and go.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "client_harness.h"

namespace client_test {
namespace {

TEST(client_pipe, waits_for_the_pipe_then_keeps_it_across_writers)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    client_process client({fifo});
    ASSERT_TRUE(client.read_until_contains("\033[?25l"));
    // A few passes with nothing at the path.
    std::this_thread::sleep_for(120ms);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    std::string expected = startup_bytes(fifo);
    {
        fifo_writer first(fifo);
        ASSERT_TRUE(first.is_open());
        ASSERT_TRUE(first.write_bytes(level_record(100, 0)));
        expected += frame_bytes(76, 0);
        ASSERT_TRUE(client.read_until_drawn(expected.size()));
    }
    // The client now reads end of file for a while. Moving the pipe away
    // means a second writer reaches it only through the descriptor the client
    // already holds: a client that reopened its path would find nothing.
    std::this_thread::sleep_for(120ms);
    const std::string moved = dir.file("moved");
    ASSERT_EQ(rename(fifo.c_str(), moved.c_str()), 0);
    {
        fifo_writer second(moved);
        ASSERT_TRUE(second.is_open()) << "the client let go of its pipe";
        ASSERT_TRUE(second.write_bytes(level_record(0, 50)));
        expected += frame_bytes(0, 38);
        ASSERT_TRUE(client.read_until_drawn(expected.size()));
    }
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(client.out(), expected + closing_bytes);
    EXPECT_EQ(client.err(), "");
}

// The pipe removed and made again at the same path (the plug-in does that
// at its next open attempt): once its writers are gone, the client leaves
// the deleted pipe for the new one and draws the next player.
TEST(client_pipe, moves_to_a_new_pipe_at_its_path_once_the_old_one_has_no_writer)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    std::string expected = startup_bytes(fifo);
    {
        fifo_writer first(fifo);
        ASSERT_TRUE(first.is_open());
        ASSERT_TRUE(first.write_bytes(level_record(100, 0)));
        expected += frame_bytes(76, 0);
        ASSERT_TRUE(client.read_until_drawn(expected.size()));
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }
    fifo_writer second(fifo);
    ASSERT_TRUE(second.is_open()) << "the client never opened the new pipe";
    ASSERT_TRUE(second.write_bytes(level_record(0, 50)));
    expected += frame_bytes(0, 38);
    ASSERT_TRUE(client.read_until_drawn(expected.size()));
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(client.out(), expected + closing_bytes);
}

TEST(client_pipe, part_of_a_record_left_by_a_writer_that_went_away_is_dropped)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});

    std::string expected = startup_bytes(fifo);
    {
        fifo_writer first(fifo);
        ASSERT_TRUE(first.is_open());
        ASSERT_TRUE(first.write_bytes(level_record(100, 100) + level_record(0, 0).substr(0, 3)));
        expected += frame_bytes(76, 76);
        ASSERT_TRUE(client.read_until_drawn(expected.size()));
    }
    // Several passes, so the client sees the end of file before the next
    // writer comes.
    std::this_thread::sleep_for(200ms);
    fifo_writer second(fifo);
    ASSERT_TRUE(second.is_open());
    ASSERT_TRUE(second.write_bytes(level_record(50, 2)));
    expected += frame_bytes(38, 1);
    ASSERT_TRUE(client.read_until_drawn(expected.size()));
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(client.out(), expected + closing_bytes);
}

} // namespace
} // namespace client_test
