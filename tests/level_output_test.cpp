// SPDX-License-Identifier: MIT
// The level output driven directly through its device record, writing into
// a real FIFO, with real meter PCMs where it asks alsa-lib for the
// channel count.
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "meter.h"
#include "process.h"
#include "record_format.h"
#include "scoped_output.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

struct mapping_case {
    int max;
    int level;
    uint16_t value;
};

class level_record_values : public testing::TestWithParam<mapping_case> {};

// The level, clamped to 0..32768, times max over 32768, rounded to nearest
// (a half rounds up), clamped to what a u16 holds.
TEST_P(level_record_values, map_the_level_onto_0_to_max)
{
    const auto &c = GetParam();
    temp_dir dir;
    std::string path = dir.file("level");
    fifo_reader pipe(path, 1, fifo_open::now);
    ASSERT_TRUE(pipe.ok());
    scoped_output d(meter(), output_meter);
    ASSERT_EQ(d.init(path.c_str(), c.max, 0, -1, -1, -1, -1, -1), 0);

    d.update(c.level, c.level);
    auto bytes = pipe.drain();
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(decode_u16_le(&bytes[0]), c.value) << "left";
    EXPECT_EQ(decode_u16_le(&bytes[2]), c.value) << "right";
}

INSTANTIATE_TEST_SUITE_P(
    table, level_record_values,
    testing::Values(mapping_case{100, 32768, 100}, // full scale: a full bar
                    mapping_case{100, 32767, 100},
                    mapping_case{100, 16384, 50},
                    mapping_case{100, 16422, 50}, // -6 dBFS
                    mapping_case{100, 3277, 10},  // -20 dBFS
                    mapping_case{100, 163, 0},    // 0.497 rounds down
                    mapping_case{100, 164, 1},    // 0.5005 rounds up
                    mapping_case{1, 16384, 1},    // exactly a half rounds up
                    mapping_case{1, 16383, 0},
                    mapping_case{100, 0, 0},
                    mapping_case{100, -500, 0},      // a decay that overshoots
                    mapping_case{100, 40000, 100},   // above full scale
                    mapping_case{1000, 32768, 1000}, // needs both bytes: e8 03
                    mapping_case{1000, 8192, 250},
                    mapping_case{65535, 32768, 65535},
                    mapping_case{70000, 32768, 65535},
                    mapping_case{70000, 16384, 35000},
                    mapping_case{0, 32768, 0}),
    [](const auto &param_info) {
        const auto &c = param_info.param;
        return "max_" + std::to_string(c.max) + "_level_" +
               (c.level < 0 ? "minus_" + std::to_string(-c.level) : std::to_string(c.level));
    });

TEST(level_output, writes_one_little_endian_record_per_update)
{
    temp_dir dir;
    std::string path = dir.file("level");
    fifo_reader pipe(path, 1, fifo_open::now);
    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 1000, 0, -1, -1, -1, -1, -1);
    d.update(32768, 8192);
    d.update(0, 32768);
    d.update(16384, 0);
    EXPECT_EQ(pipe.drain(), (std::vector<uint8_t>{0xe8, 0x03, 0xfa, 0x00,
                                                  0x00, 0x00, 0xe8, 0x03,
                                                  0xf4, 0x01, 0x00, 0x00}));
}

// The delivered level goes into the per-channel stored levels, clamped to
// what the signed 16-bit field holds; channel 1 only when there is one,
// and nothing beyond channel 1.
struct stored_level_case {
    unsigned channels;
    int left;
    int right;
    int16_t want0;
    int16_t want1;
};

class level_output_stored_levels : public testing::TestWithParam<stored_level_case> {};

TEST_P(level_output_stored_levels, store_the_delivered_levels_for_the_decay)
{
    const auto &c = GetParam();
    temp_dir dir;
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(meter_pcm_config("meter", "")), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, c.channels), 0);
    std::string path = dir.file("level");
    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 100, 0, -1, -1, -1, -1, -1);

    constexpr int16_t untouched = -7;
    std::vector<snd_pcm_scope_tarselalsa_channel_t> channels(6, {untouched});
    d.record().pcm = pcm.get();
    d.record().channels = channels.data();
    d.update(c.left, c.right);

    EXPECT_EQ(channels[0].levelchan, c.want0);
    EXPECT_EQ(channels[1].levelchan, c.want1);
    for (size_t i = 2; i < channels.size(); ++i)
        EXPECT_EQ(channels[i].levelchan, untouched) << "channel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    table, level_output_stored_levels,
    testing::Values(stored_level_case{2, 16422, 3277, 16422, 3277},
                    stored_level_case{2, 32768, 40000, 32767, 32767},
                    stored_level_case{2, -300, 0, 0, 0},
                    stored_level_case{1, 1200, 9999, 1200, -7},
                    stored_level_case{6, 500, 600, 500, 600}),
    [](const auto &param_info) {
        const auto &c = param_info.param;
        return std::to_string(c.channels) + "_channels_" + std::to_string(param_info.index);
    });

TEST(level_output, leaves_a_record_without_channels_alone)
{
    temp_dir dir;
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(meter_pcm_config("meter", "")), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    std::string path = dir.file("level");
    fifo_reader pipe(path, 1, fifo_open::now);
    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 100, 0, -1, -1, -1, -1, -1);
    d.record().pcm = pcm.get();
    d.update(32768, 32768); // channels is null before enable
    EXPECT_EQ(pipe.drain().size(), 4u);
}

struct show_case {
    int show;
    const char *expected;
    bool reader = true;
};

class level_output_show : public testing::TestWithParam<show_case> {};

TEST_P(level_output_show, echoes_records_to_standard_error_only_when_asked)
{
    const auto &c = GetParam();
    temp_dir dir;
    std::string path = dir.file("level");
    std::optional<fifo_reader> pipe;
    if (c.reader)
        pipe.emplace(path, 1, fifo_open::now);
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    int saved_stderr = dup(STDERR_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);

    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 100, c.show, -1, -1, -1, -1, -1);
    d.update(16422, 3277);
    d.update(32768, 0);

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(err_pipe[1]);
    char buf[256] = {};
    ssize_t n = read(err_pipe[0], buf, sizeof buf - 1);
    close(err_pipe[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.expected)
        << "with no reader on the pipe too";
    if (pipe) {
        EXPECT_EQ(pipe->drain().size(), 8u) << "the pipe gets the records either way";
    }
}

INSTANTIATE_TEST_SUITE_P(table, level_output_show,
                         testing::Values(show_case{0, ""},
                                         show_case{1, "L: 50 R: 10\nL: 100 R: 0\n"},
                                         show_case{-2, "L: 50 R: 10\nL: 100 R: 0\n"},
                                         show_case{1, "L: 50 R: 10\nL: 100 R: 0\n", false}),
                         [](const auto &param_info) {
                             int show = param_info.param.show;
                             return "show_" +
                                    (show < 0 ? "minus_" + std::to_string(-show)
                                              : std::to_string(show)) +
                                    (param_info.param.reader ? "" : "_no_reader");
                         });

// Standard error a regular file that the host writes at its own offset:
// the echo goes on where the host's writes end, never over them.
TEST(level_output_show, echoes_into_a_regular_file_after_what_the_host_wrote)
{
    temp_dir dir;
    std::string path = dir.file("level");
    fifo_reader pipe(path, 1, fifo_open::now);
    std::string log = dir.file("stderr.log");
    int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    int saved_stderr = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    ASSERT_EQ(write(STDERR_FILENO, "host\n", 5), 5);

    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 100, 1, -1, -1, -1, -1, -1);
    d.update(16422, 3277);
    ASSERT_EQ(write(STDERR_FILENO, "more\n", 5), 5);
    d.update(32768, 0);

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(file);
    EXPECT_EQ(read_file(log), "host\nL: 50 R: 10\nmore\nL: 100 R: 0\n");
}

// Each init builds a state of its own for the scope its entry creates:
// two scopes set up from one constructor write each into its own pipe with
// its own `max`, and a record that belongs to no scope of this output
// writes nothing (while the levels are still stored).
TEST(level_output, each_scope_writes_its_own_pipe_only)
{
    temp_dir dir;
    std::string path_a = dir.file("a");
    std::string path_b = dir.file("b");
    fifo_reader pipe_a(path_a, 1, fifo_open::now), pipe_b(path_b, 1, fifo_open::now);
    scoped_output a(meter(), output_meter);
    scoped_output b(meter(), output_meter);
    a.init(path_a.c_str(), 100, 0, -1, -1, -1, -1, -1);
    b.init(path_b.c_str(), 1000, 0, -1, -1, -1, -1, -1);
    b.update(32768, 0);
    a.update(16384, 32768);
    b.update(0, 32768);
    scoped_output unbound(meter(), output_meter);
    unbound.update(32768, 32768);
    EXPECT_EQ(pipe_a.drain(), (std::vector<uint8_t>{50, 0, 100, 0}));
    EXPECT_EQ(pipe_b.drain(), (std::vector<uint8_t>{0xe8, 0x03, 0, 0, 0, 0, 0xe8, 0x03}));
}

// A reader keeps the last record it got, so a stopped stream's bars would
// stay up: stop writes one record of zeros.
TEST(level_output, stop_writes_one_record_of_zeros)
{
    temp_dir dir;
    std::string path = dir.file("level");
    fifo_reader pipe(path, 1, fifo_open::now);
    scoped_output d(meter(), output_meter);
    d.init(path.c_str(), 100, 0, -1, -1, -1, -1, -1);
    d.update(32768, 16384);
    d.stop();
    EXPECT_EQ(pipe.drain(), (std::vector<uint8_t>{100, 0, 50, 0, 0, 0, 0, 0}));
}
