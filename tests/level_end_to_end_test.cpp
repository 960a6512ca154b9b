// SPDX-License-Identifier: MIT
// The level path as a player drives it: real alsa-lib loads the built
// plug-in into a meter PCM over a null slave, the test plays a paced
// signal, and a reader collects what arrives on the level pipe.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarselalsa_test;

namespace {

constexpr double loud_seconds = 0.7;
constexpr double quiet_seconds = 0.6;
// Short enough that a -6 dBFS bar is down to 0 well within the silence
// (the release falls by about e every decay_ms), long enough that it
// passes a few values on the way: the player waits for the meter thread,
// so no tick covers more than 30 ms of frames however slowly it runs.
const std::string fast_decay = "decay_ms 100 ";

// -6 dBFS peaks at 16422 and -20 dBFS at 3277: 50 and 10 of a bar of 100.
signal_fn test_signal(unsigned rate, std::vector<double> channel_dbfs)
{
    return [=](uint64_t frame, unsigned channel) {
        if (channel >= channel_dbfs.size())
            return 0.0;
        return sine(channel_dbfs[channel], 1000.0, frame, rate);
    };
}

bool near(const level_record &r, int left, int right)
{
    return std::abs(r.left - left) <= 1 && std::abs(r.right - right) <= 1;
}

std::string describe(const std::vector<level_record> &records)
{
    std::string s;
    for (const auto &r : records)
        s += std::to_string(r.left) + "/" + std::to_string(r.right) + " ";
    return s;
}

// What a level pipe carries for a loud stretch followed by silence, with
// the decay letting the bars fall instead of dropping them.
void expect_plateau_then_decay(const std::vector<level_record> &records, int left, int right)
{
    SCOPED_TRACE(describe(records));
    auto plateau = std::count_if(records.begin(), records.end(),
                                 [&](const auto &r) { return near(r, left, right); });
    EXPECT_GE(plateau, 10) << "the loud part reads " << left << "/" << right;
    for (const auto &r : records) {
        EXPECT_LE(r.left, left + 1);
        EXPECT_LE(r.right, right + 1);
    }
    auto last_loud = std::find_if(records.rbegin(), records.rend(),
                                  [&](const auto &r) { return near(r, left, right); });
    ASSERT_NE(last_loud, records.rend());
    std::vector<level_record> falling(last_loud.base(), records.end());
    ASSERT_GE(falling.size(), 5u);
    auto in_between = std::count_if(falling.begin(), falling.end(), [&](const auto &r) {
        return r.left > left / 10 && r.left < left - left / 10;
    });
    EXPECT_GE(in_between, 3) << "the bar falls gradually";
    for (size_t i = 1; i < falling.size(); ++i) {
        EXPECT_LE(falling[i].left, falling[i - 1].left) << "at " << i;
        EXPECT_LE(falling[i].right, falling[i - 1].right) << "at " << i;
    }
    // Six decay times of silence leave a quarter of a percent: nothing on a
    // bar of 100, a unit or two where `max` stretches the scale.
    EXPECT_LE(falling.back().left, left / 250) << "silence ends at zero";
    EXPECT_LE(falling.back().right, right / 250) << "silence ends at zero";
}

struct level_run {
    std::vector<level_record> records;
    std::vector<std::string> messages;
};

// Closes the stream, waits for its last records to arrive and returns all
// the reader got; none may be torn.
std::vector<level_record> close_and_collect(alsa_pcm &pcm, fifo_reader &reader)
{
    EXPECT_EQ(pcm.close(), 0);
    EXPECT_TRUE(reader.wait_closed());
    reader.stop();
    EXPECT_EQ(reader.partial_bytes(), 0u);
    return reader.level_records();
}

// Opens `config`, plays `channels` channels of `signal` then silence, and
// returns what the level pipe at `pipe` carried.
level_run play_through(const std::string &config, const std::string &pipe, unsigned channels,
                       const std::vector<double> &dbfs)
{
    level_run run;
    alsa_messages messages;
    fifo_reader reader(pipe, 4);
    alsa_pcm pcm;
    EXPECT_EQ(pcm.open(config), 0);
    if (!pcm.get())
        return run;
    EXPECT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, channels), 0);
    EXPECT_TRUE(reader.wait_open());
    EXPECT_EQ(play_then_silence(pcm, loud_seconds, quiet_seconds, test_signal(pcm.rate(), dbfs)),
              0);
    run.records = close_and_collect(pcm, reader);
    run.messages = messages.all();
    return run;
}

} // namespace

struct layout_case {
    const char *name;
    unsigned channels;
    std::vector<double> dbfs;
    int left;
    int right;
};

// By name: gtest would otherwise print the case's bytes, padding and all.
void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

class level_end_to_end : public testing::TestWithParam<layout_case> {};

TEST_P(level_end_to_end, levels_follow_the_signal_and_decay_in_silence)
{
    const auto &c = GetParam();
    temp_dir dir;
    std::string pipe = dir.file("level");
    auto run = play_through(level_meter_config(fast_decay + "meter \"" + pipe + "\""), pipe, c.channels, c.dbfs);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    expect_plateau_then_decay(run.records, c.left, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    layouts, level_end_to_end,
    testing::Values(layout_case{"stereo", 2, {-6.0, -20.0}, 50, 10},
                    // A mono stream shows its one channel on both bars.
                    layout_case{"mono", 1, {-6.0}, 50, 50},
                    // Channels from the third on are not measured, however loud.
                    layout_case{"six_channels", 6, {-6.0, -20.0, 0.0, 0.0, 0.0, 0.0}, 50, 10}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(level_end_to_end, max_scales_the_records)
{
    temp_dir dir;
    std::string pipe = dir.file("level");
    auto run = play_through(level_meter_config(fast_decay + "meter \"" + pipe + "\" meter_max 1000"), pipe, 2,
                            {-6.0, -20.0});
    expect_plateau_then_decay(run.records, 501, 100);
}

// At the largest `max` every level above 0 reads 65535, so the silence
// shows whether the decay really ends at 0: a level left at a few units
// would keep the bars full for good.
TEST(level_end_to_end, silence_brings_the_largest_max_down_to_zero)
{
    temp_dir dir;
    std::string pipe = dir.file("level");
    alsa_messages messages;
    fifo_reader reader(pipe, 4);
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(level_meter_config("decay_ms 50 meter_max 2147483647 meter \"" + pipe +
                                          "\"")),
              0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_TRUE(reader.wait_open());
    // Ten decay times bring full scale to the last units, which then fall
    // within one more; the rest of the silence reads 0 on every tick.
    ASSERT_EQ(play_then_silence(pcm, 0.3, 1.2, test_signal(pcm.rate(), {-6.0, -20.0})), 0);
    auto records = close_and_collect(pcm, reader);
    SCOPED_TRACE(describe(records));
    EXPECT_TRUE(messages.all().empty());
    auto last_loud = std::find_if(records.rbegin(), records.rend(), [](const auto &r) {
        return r.left == 65535 && r.right == 65535;
    });
    ASSERT_NE(last_loud, records.rend()) << "the tone reads the whole scale";
    // The stop at the close adds one record of zeros; the decay makes the
    // rest.
    auto zeros = std::count_if(last_loud.base(), records.end(),
                               [](const auto &r) { return r.left == 0 && r.right == 0; });
    EXPECT_GE(zeros, 10);
    auto first_zero = std::find_if(last_loud.base(), records.end(),
                                   [](const auto &r) { return r.left == 0 && r.right == 0; });
    EXPECT_TRUE(std::all_of(first_zero, records.end(),
                            [](const auto &r) { return r.left == 0 && r.right == 0; }))
        << "once down, the bars stay down in silence";
}

// Two level scopes on one meter share its "s16" scope and feed the one
// level output; each decays from its own stored levels, so with a fast and
// a slow decay the pipe shows one bar already down while the other still
// falls.
TEST(level_end_to_end, two_scopes_on_one_meter_each_measure_and_decay_on_their_own)
{
    temp_dir dir;
    std::string pipe = dir.file("level");
    std::string keys = "meter \"" + pipe + "\"";
    std::string config =
        scope_type_config() +
        meter_pcm_config("meter", level_scope("fast", "decay_ms 50 " + keys) +
                                      level_scope("slow", "decay_ms 1000 " + keys));

    alsa_messages messages;
    fifo_reader reader(pipe, 4);
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(config), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    EXPECT_NE(snd_pcm_meter_search_scope(pcm.get(), "s16"), nullptr);
    ASSERT_TRUE(reader.wait_open());
    ASSERT_EQ(play_then_silence(pcm, loud_seconds, quiet_seconds,
                                test_signal(pcm.rate(), {-6.0, -20.0})),
              0);
    auto records = close_and_collect(pcm, reader);
    SCOPED_TRACE(describe(records));
    EXPECT_TRUE(messages.all().empty());

    auto plateau = std::count_if(records.begin(), records.end(),
                                 [](const auto &r) { return near(r, 50, 10); });
    EXPECT_GE(plateau, 20);
    auto last_loud = std::find_if(records.rbegin(), records.rend(),
                                  [](const auto &r) { return near(r, 50, 10); });
    ASSERT_NE(last_loud, records.rend());
    auto first_zero = std::find_if(last_loud.base(), records.end(),
                                   [](const auto &r) { return r.left == 0; });
    ASSERT_NE(first_zero, records.end()) << "the fast scope's bar reaches zero";
    EXPECT_TRUE(std::any_of(first_zero, records.end(), [](const auto &r) { return r.left >= 20; }))
        << "the slow scope's bar is still up after the fast one is down";
}

// With nobody reading, nothing is measured, so the stored levels hold no
// decay of a loud part the reader never saw: a reader that comes during
// the silence after it reads silence from its first record on, even with
// a decay that would keep the old bar up for seconds.
TEST(level_end_to_end, a_reader_that_comes_after_a_loud_part_it_did_not_see_starts_from_nothing)
{
    temp_dir dir;
    std::string pipe = dir.file("level");
    alsa_messages messages;
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(level_meter_config("decay_ms 5000 meter \"" + pipe + "\"")), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    const unsigned rate = pcm.rate();
    auto silence = [](uint64_t, unsigned) { return 0.0; };
    ASSERT_EQ(play(pcm, loud_seconds, test_signal(rate, {-6.0, -20.0})), 0);
    // The tick that finds the reader measures only frames played after
    // this, so only silence.
    const auto loud_frames = static_cast<uint64_t>(loud_seconds * rate);
    ASSERT_EQ(play(pcm, 0.1, silence, loud_frames), 0);

    fifo_reader reader(pipe, 4);
    ASSERT_TRUE(reader.wait_open());
    // The output notices the open within 250 ms; silence plays on until
    // the reader has enough records to judge.
    uint64_t frame = loud_frames + rate / 10;
    ASSERT_EQ(play_until(
                  pcm, [&] { return reader.level_records().size() >= 20; }, silence, &frame),
              0);
    auto records = close_and_collect(pcm, reader);
    SCOPED_TRACE(describe(records));
    EXPECT_TRUE(messages.all().empty());
    EXPECT_GE(records.size(), 20u);
    for (const auto &r : records) {
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, 0);
    }
}
