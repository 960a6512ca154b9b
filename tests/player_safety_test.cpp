// SPDX-License-Identifier: MIT
// Whatever happens at the far end of an output's pipe, the program that
// plays keeps playing: the test process is that program, with SIGPIPE at
// its default action, so a signal that got through would end it. Each
// case runs over both outputs, the built plug-in loaded by real alsa-lib
// into a meter PCM over `null` and a paced tone played through it.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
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

// One of the outputs, configured alone, and what a reader it serves gets.
struct output_case {
    const char *name;
    const char *key;
    size_t record_size;
    bool (*served)(const fifo_reader &reader);
};

const output_case level_output{"level", "meter", 4, has_loud_records};
// The default 30 bands.
const output_case spectrum_output{"spectrum", "spectrum", 60, [](const fifo_reader &reader) {
                                      return reader.records().size() >= 5;
                                  }};
const auto both_outputs = testing::Values(level_output, spectrum_output);

std::vector<uint8_t> read_all(int fd)
{
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

// Exactly what the pipe holds now. A drain that reads until the pipe is
// empty would race the meter thread, which refills the room each read
// frees for as long as the PCM is open.
std::vector<uint8_t> read_queued(int fd)
{
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(queued));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

class player_safety_base : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
        pipe_ = dir_.file("pipe");
    }

    virtual const output_case &output() const = 0;

    // The output alone on a meter over the default slave.
    std::string config() const { return config_over(""); }

    // The same scope on a meter over another slave definition.
    std::string config_over(const std::string &slave) const
    {
        return scope_type_config() +
               meter_pcm_config("meter",
                                level_scope("0", std::string(output().key) + " \"" + pipe_ + "\""),
                                50, slave);
    }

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
        fifo_reader reader(pipe_, output().record_size);
        ASSERT_TRUE(reader.wait_open());
        EXPECT_EQ(play_loud(0.8), 0);
        EXPECT_EQ(pcm_.close(), 0);
        EXPECT_TRUE(reader.wait_closed());
        reader.stop();
        EXPECT_TRUE(output().served(reader));
        EXPECT_EQ(reader.partial_bytes(), 0u);
    }

    temp_dir dir_;
    std::string pipe_;
    alsa_pcm pcm_;
    uint64_t played_ = 0;
};

class player_safety : public player_safety_base, public testing::WithParamInterface<output_case> {
protected:
    const output_case &output() const override { return GetParam(); }
};

std::string output_name(const testing::TestParamInfo<output_case> &info)
{
    return info.param.name;
}

// The cases of a suite run over both outputs: an output and a `Case`.
template <class Case>
class player_safety_over_both_outputs
    : public player_safety_base,
      public testing::WithParamInterface<std::tuple<output_case, Case>> {
protected:
    const output_case &output() const override { return std::get<0>(this->GetParam()); }
    const Case &the_case() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string output_and_case_name(const testing::TestParamInfo<std::tuple<output_case, Case>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

} // namespace

TEST_P(player_safety, plays_with_no_reader_and_serves_one_that_comes_later)
{
    alsa_messages messages;
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(1.0), 0);
    struct stat st {};
    ASSERT_EQ(lstat(pipe_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    a_new_reader_is_served();
    EXPECT_TRUE(messages.all().empty());
}

TEST_P(player_safety, a_killed_reader_sends_no_sigpipe_and_a_new_one_is_served)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    process doomed = reader_process(pipe_); // forked before alsa-lib starts threads
    ASSERT_TRUE(doomed.running());
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.4), 0);
    doomed.kill();
    EXPECT_EQ(play_loud(0.4), 0); // the meter writes into a pipe nobody reads

    a_new_reader_is_served();
}

// A reader that goes with records unread, and the next that opens at once,
// before the meter's next tick could find the pipe without a reader (a
// client restarted, a script that reopens the pipe): the new one gets only
// records from after it came. The old reader saw the tone; by the time it
// goes, a second of silence has brought every bar down.
TEST_P(player_safety, a_reader_that_follows_another_at_once_gets_none_of_its_records)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    int old_reader = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(old_reader, 0);
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.5), 0);
    auto silence = [](uint64_t, unsigned) { return 0.0; };
    EXPECT_EQ(play(pcm_, 1.0, silence, played_), 0);
    played_ += pcm_.rate();

    close(old_reader);
    int new_reader = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(new_reader, 0);
    EXPECT_EQ(play(pcm_, 0.4, silence, played_), 0);
    std::vector<uint8_t> got = read_all(new_reader);
    close(new_reader);
    EXPECT_EQ(pcm_.close(), 0);

    const size_t record = output().record_size;
    ASSERT_EQ(got.size() % record, 0u);
    EXPECT_GE(got.size(), record) << "the new reader is served";
    for (size_t at = 0; at < got.size(); at += record) {
        std::vector<uint16_t> values(record / 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<uint16_t>(got[at + 2 * i] | got[at + 2 * i + 1] << 8);
        EXPECT_LT(*std::max_element(values.begin(), values.end()), 20)
            << "record " << at / record << " is from the tone, before the reader came";
    }
}

// A reader that opened the pipe and stopped reading, its pipe full but for
// `room` bytes: the records that fit get in whole, the rest are dropped
// whole, and once the reader reads again it is served again.
struct room_case {
    const char *name;
    double records; // room left, in records
};

using player_safety_stalled_reader = player_safety_over_both_outputs<room_case>;

TEST_P(player_safety_stalled_reader, costs_whole_records_not_playback)
{
    const size_t record = output().record_size;
    const auto room = static_cast<size_t>(the_case().records * static_cast<double>(record));
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    int stalled = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalled, 0);
    // The smallest pipe there is: one page.
    const int capacity = fcntl(stalled, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, static_cast<int>(room));
    int filler = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    size_t filled = 0;
    const char odd = 'x'; // one byte at a time, so the pipe is filled to the byte
    while (filled < static_cast<size_t>(capacity) - room && write(filler, &odd, 1) == 1)
        ++filled;
    close(filler);
    ASSERT_EQ(filled, static_cast<size_t>(capacity) - room);

    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(1.0), 0); // about 50 records into room for fewer

    std::vector<uint8_t> queued = read_queued(stalled);
    ASSERT_GE(queued.size(), filled);
    EXPECT_TRUE(std::all_of(queued.begin(), queued.begin() + static_cast<ptrdiff_t>(filled),
                            [](uint8_t c) { return c == 'x'; }));
    EXPECT_EQ(queued.size() - filled, room / record * record)
        << "the records that fit, whole, and nothing of the next";

    // Reading again, the reader is served again.
    EXPECT_EQ(play_loud(0.4), 0);
    pollfd p{stalled, POLLIN, 0};
    poll(&p, 1, 500);
    std::vector<uint8_t> more = read_all(stalled);
    EXPECT_GE(more.size(), record);
    EXPECT_EQ(more.size() % record, 0u);
    close(stalled);

    a_new_reader_is_served();
}

INSTANTIATE_TEST_SUITE_P(
    outputs, player_safety_stalled_reader,
    testing::Combine(both_outputs, testing::Values(room_case{"full_to_the_byte", 0.0},
                                                   room_case{"room_for_3_and_a_half", 3.5})),
    output_and_case_name<room_case>);

// Something other than a FIFO at the configured path: the player plays,
// nothing is written through it, and the set-up is told once.
struct foreign_path_case {
    const char *name;
    void (*make)(const std::string &path, const std::string &fifo_elsewhere);
};

using player_safety_foreign_path = player_safety_over_both_outputs<foreign_path_case>;

TEST_P(player_safety_foreign_path, is_left_untouched_and_reported_once)
{
    std::string elsewhere = dir_.file("elsewhere");
    ASSERT_EQ(mkfifo(elsewhere.c_str(), 0644), 0);
    fifo_reader elsewhere_reader(elsewhere, output().record_size);
    ASSERT_TRUE(elsewhere_reader.wait_open());
    the_case().make(pipe_, elsewhere);

    alsa_messages messages;
    ASSERT_EQ(open_stereo(), 0);
    EXPECT_EQ(play_loud(0.6), 0);
    EXPECT_EQ(pcm_.close(), 0);
    elsewhere_reader.stop();

    EXPECT_TRUE(elsewhere_reader.records().empty()) << "written through a symlink";
    EXPECT_EQ(elsewhere_reader.partial_bytes(), 0u) << "written through a symlink";
    struct stat st {};
    ASSERT_EQ(lstat(pipe_.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(read_file(pipe_), "notes");
    }
    if (S_ISDIR(st.st_mode)) {
        EXPECT_TRUE(std::filesystem::is_empty(pipe_));
    }
    EXPECT_EQ(messages.count(pipe_), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, player_safety_foreign_path,
    testing::Combine(both_outputs,
                     testing::Values(foreign_path_case{"regular_file",
                                                       [](const std::string &p, const std::string &) {
                                                           write_file(p, "notes");
                                                       }},
                                     foreign_path_case{"directory",
                                                       [](const std::string &p, const std::string &) {
                                                           mkdir(p.c_str(), 0755);
                                                       }},
                                     foreign_path_case{"symlink_to_a_fifo",
                                                       [](const std::string &p, const std::string &fifo) {
                                                           symlink(fifo.c_str(), p.c_str());
                                                       }})),
    output_and_case_name<foreign_path_case>);

// alsa-lib's "s16" helper cannot convert float samples; the level scope
// declines to enable and the stream plays on unmeasured.
TEST_P(player_safety, a_float_stream_plays_unmeasured_with_one_message)
{
    alsa_messages messages;
    fifo_reader reader(pipe_, output().record_size);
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

// Two mono legs joined by a `multi` take their samples with non-interleaved
// mmap access, as some cards do; alsa-lib's "s16" helper stays off for 16-bit
// samples taken that way, and reading its ring would abort the player.
const std::string mono_legs = "{ type multi slaves.a { pcm { type null } channels 1 } "
                              "slaves.b { pcm { type null } channels 1 } "
                              "bindings.0 { slave a channel 0 } bindings.1 { slave b channel 0 } }";

TEST_P(player_safety, a_slave_taking_non_interleaved_mmap_plays_unmeasured_with_one_message)
{
    alsa_messages messages;
    fifo_reader reader(pipe_, output().record_size);
    ASSERT_EQ(pcm_.open(config_over(mono_legs)), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    EXPECT_EQ(play_loud(0.5), 0);
    EXPECT_EQ(pcm_.close(), 0);
    reader.stop();
    EXPECT_TRUE(reader.records().empty());
    EXPECT_EQ(messages.count("MMAP_NONINTERLEAVED"), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
}

// A plug between the meter and that slave lets the meter's side use an
// access the helper serves: the same stream is measured.
TEST_P(player_safety, a_plug_behind_the_meter_measures_that_slave)
{
    alsa_messages messages;
    ASSERT_EQ(pcm_.open(config_over("{ type plug slave.pcm " + mono_legs + " }")), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    a_new_reader_is_served();
    EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(outputs, player_safety, both_outputs, output_name);
