// SPDX-License-Identifier: MIT
// What the client draws for the records it reads: exact bytes per record,
// records split across reads, and more records than one read takes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "client_harness.h"

namespace client_test {
namespace {

// A client process is fed level records through a named pipe, and the bytes it prints are compared
// with the bars those records should give. One test checks exact bytes record by record; the other
// two build numbered fills, turn them into records, send them in awkward pieces and parse the
// output back into fills. The pipe must exist before the client and writer use it, and the
// interrupt goes out only after the expected bytes were waited for. A frame is 168 bytes: two
// lines of label, 76 columns and newline, then two 4-byte cursor-up sequences.
constexpr std::size_t frame_size = 2 * (3 + 76 + 1) + 8;

struct drawn_case {
    const char *name;
    std::string record;
    int left_filled;
    int right_filled;
};

TEST(client_drawing, each_record_draws_both_bars_then_moves_back_up)
{
    // Fills are value * 76 / 100 rounded down and capped at 76: 2 gives 1.52, so 1, and 99 gives
    // 75.24, so 75. The raw strings pass their length because they contain zero bytes.
    const drawn_case cases[] = {
        {"empty and 1", level_record(0, 1), 0, 0},
        {"2 and 50", level_record(2, 50), 1, 38},
        {"99 and full", level_record(99, 100), 75, 76},
        {"largest and just over full", level_record(0xFFFF, 101), 76, 76},
        {"low byte first", std::string("\x32\x00\x64\x00", 4), 38, 76},
        {"high byte counts", std::string("\xFF\xFF\x00\x00", 4), 76, 0},
        {"256 is full, not 1", std::string("\x00\x01\x01\x00", 4), 76, 0},
    };
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());

    std::string expected = startup_bytes(fifo);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writer.write_bytes(c.record));
        expected += frame_bytes(c.left_filled, c.right_filled);
        // Waiting here before the next write keeps one record in flight at a time, so a failure
        // belongs to the traced case.
        ASSERT_TRUE(client.read_until_drawn(expected.size()));
    }
    client.send(SIGINT);
    ASSERT_EQ(client.wait_exit(), 0);
    expected += closing_bytes;

    const std::string &out = client.out();
    ASSERT_EQ(out.substr(0, startup_bytes(fifo).size()), startup_bytes(fifo));
    std::size_t at = startup_bytes(fifo).size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.substr(at, frame_size), frame_bytes(c.left_filled, c.right_filled));
        at += frame_size;
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(client.err(), "");
}

// Records with distinct bars so a lost, doubled or shifted record shows.
std::vector<std::pair<int, int>> numbered_frames(int count)
{
    std::vector<std::pair<int, int>> frames;
    for (int i = 0; i < count; ++i)
        frames.emplace_back(i % 77, (i / 77 + 3 * i) % 77);
    return frames;
}

std::string records_for(const std::vector<std::pair<int, int>> &frames)
{
    std::string bytes;
    for (auto [left_filled, right_filled] : frames)
        bytes += level_record(value_for_filled(left_filled), value_for_filled(right_filled));
    return bytes;
}

// Reads until `count` frames are drawn, stops the client and returns them.
std::vector<std::pair<int, int>> drawn_frames(client_process &client, const std::string &fifo,
                                              std::size_t count)
{
    std::string start = startup_bytes(fifo);
    // EXPECT is used throughout because ASSERT cannot return from a function with a result, so
    // later steps must cope with an earlier failure.
    EXPECT_TRUE(client.read_until_drawn(start.size() + count * frame_size));
    client.send(SIGINT);
    EXPECT_EQ(client.wait_exit(), 0);
    std::string out = client.out();
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_TRUE(out.ends_with(closing_bytes));
    std::vector<std::pair<int, int>> frames;
    std::string why;
    // Without this check the unsigned length below could wrap on short output. The frames then
    // stay empty and the caller's comparison fails.
    if (out.size() >= start.size() + closing_bytes.size()) {
        std::string drawn = out.substr(start.size(), out.size() - start.size() - closing_bytes.size());
        EXPECT_TRUE(parse_frames(drawn, frames, why)) << why;
    }
    EXPECT_EQ(client.err(), "");
    return frames;
}

TEST(client_drawing, records_split_across_writes_keep_their_framing)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());

    const auto sent = numbered_frames(20);
    const std::string bytes = records_for(sent);
    // One round is 19 bytes against 4-byte records, so successive rounds start at offsets 0, 3, 2
    // and 1 within a record.
    const std::size_t pieces[] = {1, 3, 5, 10};
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        std::size_t piece = std::min(pieces[i % 4], bytes.size() - at);
        ASSERT_TRUE(writer.write_bytes(bytes.substr(at, piece)));
        at += piece;
        // Long enough for the client to read most pieces on their own.
        std::this_thread::sleep_for(12ms);
    }
    EXPECT_EQ(drawn_frames(client, fifo, sent.size()), sent);
}

TEST(client_drawing, more_records_than_one_read_takes_all_arrive_in_order)
{
    temp_dir dir;
    const std::string fifo = dir.file("levels");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    client_process client({fifo});
    fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());

    // Two bytes first, so the client holds part of a record when the big
    // batch arrives and must still keep each read within its buffer.
    const auto sent = numbered_frames(600);
    const std::string bytes = records_for(sent);
    ASSERT_TRUE(writer.write_bytes(bytes.substr(0, 2)));
    std::this_thread::sleep_for(100ms);
    // These 2398 bytes begin with the right value of record 0; losing the two held bytes would
    // shift every later record.
    ASSERT_TRUE(writer.write_bytes(bytes.substr(2)));
    EXPECT_EQ(drawn_frames(client, fifo, sent.size()), sent);
}

} // namespace
} // namespace client_test
