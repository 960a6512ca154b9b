// SPDX-License-Identifier: MIT
// Whatever happens at the far end of the level pipe, the program that
// plays keeps playing: the test process is that program, with SIGPIPE at
// its default action, so a signal that got through would end it.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

bool has_loud_records(const fifo_reader &reader)
{
    for (const auto &r : reader.level_records())
        if (r.left >= 49 && r.left <= 51 && r.right >= 9 && r.right <= 11)
            return true;
    return false;
}

class player_safety : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
        pipe_ = dir_.file("level");
    }

    std::string config() const { return level_meter_config("meter \"" + pipe_ + "\""); }

    int open_stereo()
    {
        if (int err = pcm_.open(config()); err < 0)
            return err;
        return pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2);
    }

    int play_loud(double seconds)
    {
        uint64_t first = played_;
        played_ += static_cast<uint64_t>(seconds * pcm_.rate());
        unsigned rate = pcm_.rate();
        return play(
            pcm_, seconds,
            [rate](uint64_t frame, unsigned channel) {
                return sine(channel == 0 ? -6.0 : -20.0, 1000.0, frame, rate);
            },
            first);
    }

    // How each way of losing the reader must end: one that opens now gets
    // whole records of the tone while the stream plays on to its close.
    void a_new_reader_is_served()
    {
        fifo_reader reader(pipe_, 4);
        ASSERT_TRUE(reader.wait_open());
        EXPECT_EQ(play_loud(0.6), 0);
        EXPECT_EQ(pcm_.close(), 0);
        reader.stop();
        EXPECT_TRUE(has_loud_records(reader));
        EXPECT_EQ(reader.partial_bytes(), 0u);
    }

    temp_dir dir_;
    std::string pipe_;
    alsa_pcm pcm_;
    uint64_t played_ = 0;
};

} // namespace

TEST_F(player_safety, plays_with_no_reader_and_serves_one_that_comes_later)
{
    alsa_messages messages;
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.5), 0);
    a_new_reader_is_served();
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(player_safety, a_killed_reader_sends_no_sigpipe_and_a_new_one_is_served)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    process doomed = reader_process(pipe_);  // forked before alsa-lib starts threads
    ASSERT_TRUE(doomed.running());
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.4), 0);
    doomed.kill();
    EXPECT_EQ(play_loud(0.4), 0);  // the meter writes into a pipe nobody reads

    a_new_reader_is_served();
}

// A reader that opened the pipe and stopped reading: once the pipe is full
// the meter's records are dropped whole, and when the reader drains it the
// records flow again.
TEST_F(player_safety, a_reader_that_stops_reading_costs_records_not_playback)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    int stalled = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalled, 0);
    fcntl(stalled, F_SETPIPE_SZ, 4096);
    int filler = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    size_t filled = 0;
    const char odd = 'x';  // one byte at a time, so the pipe is full to the byte
    while (write(filler, &odd, 1) == 1)
        ++filled;
    close(filler);
    ASSERT_GT(filled, 0u);

    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.5), 0);

    std::vector<char> got(filled + 4096);
    ssize_t n = read(stalled, got.data(), got.size());
    EXPECT_EQ(n, static_cast<ssize_t>(filled)) << "only the filler's bytes were queued";
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + std::max<ssize_t>(n, 0),
                            [](char c) { return c == 'x'; }));
    close(stalled);

    a_new_reader_is_served();
}

// Something other than a FIFO at the configured path: the player plays,
// nothing is written through it, and the set-up is told once.
struct foreign_path_case {
    const char *name;
    void (*make)(const std::string &path, const std::string &fifo_elsewhere);
};

class player_safety_foreign_path : public player_safety,
                                   public testing::WithParamInterface<foreign_path_case> {};

TEST_P(player_safety_foreign_path, is_left_untouched_and_reported_once)
{
    std::string elsewhere = dir_.file("elsewhere");
    ASSERT_EQ(mkfifo(elsewhere.c_str(), 0644), 0);
    fifo_reader elsewhere_reader(elsewhere, 4);
    ASSERT_TRUE(elsewhere_reader.wait_open());
    GetParam().make(pipe_, elsewhere);

    alsa_messages messages;
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.6), 0);
    EXPECT_EQ(pcm_.close(), 0);
    elsewhere_reader.stop();

    EXPECT_TRUE(elsewhere_reader.records().empty()) << "written through a symlink";
    struct stat st{};
    ASSERT_EQ(lstat(pipe_.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(pipe_);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes");
    }
    if (S_ISDIR(st.st_mode)) {
        EXPECT_TRUE(std::filesystem::is_empty(pipe_));
    }
    EXPECT_EQ(messages.count(pipe_), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, player_safety_foreign_path,
    testing::Values(
        foreign_path_case{"regular_file",
                          [](const std::string &p, const std::string &) {
                              std::ofstream(p) << "notes";
                          }},
        foreign_path_case{"directory",
                          [](const std::string &p, const std::string &) {
                              mkdir(p.c_str(), 0755);
                          }},
        foreign_path_case{"symlink_to_a_fifo",
                          [](const std::string &p, const std::string &fifo) {
                              symlink(fifo.c_str(), p.c_str());
                          }}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// alsa-lib's "s16" helper cannot convert float samples; the level scope
// declines to enable and the stream plays on unmeasured.
TEST_F(player_safety, a_float_stream_plays_unmeasured_with_one_message)
{
    alsa_messages messages;
    fifo_reader reader(pipe_, 4);
    ASSERT_EQ(pcm_.open(config()), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_FLOAT_LE, 2), 0);
    EXPECT_EQ(play_loud(0.5), 0);
    EXPECT_EQ(pcm_.close(), 0);
    reader.stop();
    EXPECT_TRUE(reader.records().empty());
    std::string said;
    for (const auto &m : messages.all())
        said += m + "\n";
    EXPECT_EQ(messages.all().size(), 1u) << said;
}
