// SPDX-License-Identifier: MIT
// The measurement and the configuration entry at the widths of the
// reference platform, 32-bit ARM, where `long` and alsa-lib's frame counters
// are 32 bits: there the meter's position boundary times 1000 no longer fits
// a frame count, and the integer getter's `long` is as narrow as an int.
// Every expectation holds on a 64-bit build too; the cross build runs the
// same tests under qemu-arm, where the boundary is the 32-bit one.
#include "level_measurement.h"
#include "recording_outputs.h"
#include "tarselalsa.h"

#include "alsa_pcm.h"
#include "paced_player.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace {

using tarselalsa_test::alsa_pcm;
using tarselalsa_test::meter_pcm_config;
namespace lm = level_measurement;

constexpr unsigned rate = 48000;

// Runs the configuration entry for a scope named "level" on `pcm` with a
// node parsed from `keys`.
int configure_level_scope(snd_pcm_t *pcm, const std::string &keys)
{
    tarselalsa_test::config_ptr node = tarselalsa_test::config_from_text(keys);
    EXPECT_TRUE(node) << keys;
    if (!node)
        return -EINVAL;
    int err = _snd_pcm_scope_tarselalsa_open(pcm, "level", nullptr, node.get());
    return err;
}

snd_pcm_scope_tarselalsa_t *level_record(snd_pcm_t *pcm)
{
    snd_pcm_scope_t *scope = snd_pcm_meter_search_scope(pcm, "level");
    if (!scope)
        return nullptr;
    return static_cast<snd_pcm_scope_tarselalsa_t *>(snd_pcm_scope_get_callback_private(scope));
}

// A stereo S16 meter over a null slave, and its position boundary as
// alsa-lib sets it up for this stream.
struct real_meter {
    alsa_pcm pcm;
    snd_pcm_uframes_t boundary = 0;

    void set_params_and_read_boundary()
    {
        ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, rate), 0);
        boundary = snd_pcm_meter_get_boundary(pcm.get());
        // What the wide-gap cases lean on: positions close to the boundary
        // cannot be multiplied by 1000 in the frame counter's own width.
        ASSERT_GT(boundary, std::numeric_limits<snd_pcm_uframes_t>::max() / 1000);
    }
};

// --- plain measurement functions, real boundary ---------------------------

struct gap_case {
    const char *what;
    // Distance of `old` before `now`, across the boundary; 0 means "the
    // whole boundary but one frame".
    snd_pcm_uframes_t frames;
    unsigned int rate;
    unsigned int decay_ms;
    int budget;
    int stored, peak, level;
};

const gap_case gap_cases[] = {
    // 10 ms across the wrap: the true distance, and the ordinary decay step.
    {"ten_ms_across_the_wrap", 480, rate, 400, 819, 800, 100, 780},
    // One frame past where frames x 1000 wraps 32 bits (to 704, 0 ms).
    {"frames_times_1000_past_32_bits", 4294968, rate, 100000, 29320, 32767, 0, 3447},
    // At 8 kHz, 140 s: ms x 32768 past 32 bits.
    {"ms_times_32768_past_32_bits", 1120000, 8000, 200000, 22937, 32767, 0, 9830},
    // decay_ms 1 and 70 s: the budget no longer fits an int.
    {"budget_beyond_int", 70 * rate, rate, 1, lm::full_decay, 800, 100, 100},
    // The longest gap positions can express decays fully.
    {"boundary_minus_one", 0, rate, 400, lm::full_decay, 800, 100, 100},
};

class wide_gap : public ::testing::TestWithParam<gap_case> {};

TEST_P(wide_gap, decays_by_the_true_distance_without_wrapping)
{
    real_meter meter;
    ASSERT_EQ(meter.pcm.open(meter_pcm_config("meter", "")), 0);
    ASSERT_NO_FATAL_FAILURE(meter.set_params_and_read_boundary());
    const gap_case &c = GetParam();
    const snd_pcm_uframes_t b = meter.boundary;
    const snd_pcm_uframes_t frames = c.frames ? c.frames : b - 1;
    ASSERT_LT(frames, b);

    // `now` just past 0, `old` the gap before it, i.e. just below the boundary.
    const snd_pcm_uframes_t now = 1000 < frames ? 1000 : frames - 1;
    const snd_pcm_uframes_t old = b - (frames - now);
    ASSERT_GT(old, now);

    EXPECT_EQ(lm::frames_since(old, now, b), frames);
    const int budget = lm::decay_budget(frames, c.rate, c.decay_ms);
    EXPECT_EQ(budget, c.budget);
    EXPECT_EQ(lm::decayed_level(c.peak, c.stored, budget), c.level);
}

INSTANTIATE_TEST_SUITE_P(reference_platform, wide_gap, ::testing::ValuesIn(gap_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// --- through alsa-lib's meter thread ---------------------------------------

// A scope of the test's own, added after the level scope so that alsa-lib
// calls it right after each level update, in the same thread. After the
// first update it moves the level record's `old` back across the boundary
// by `gap` frames, gives both channels a full stored level, and clears the
// "s16" ring (a gap longer than the ring reads all of it, and only the
// played frames have been written there).
struct wrap_injector {
    snd_pcm_scope_tarselalsa_t *record = nullptr;
    snd_pcm_uframes_t gap = 0;
    bool injected = false;
};

int injector_enable(snd_pcm_scope_t *) { return 0; }
void injector_nothing(snd_pcm_scope_t *) {}

void injector_update(snd_pcm_scope_t *scope)
{
    auto *in = static_cast<wrap_injector *>(snd_pcm_scope_get_callback_private(scope));
    if (in->injected || !in->record->channels)
        return;
    in->injected = true;
    snd_pcm_t *pcm = in->record->pcm;
    const snd_pcm_uframes_t boundary = snd_pcm_meter_get_boundary(pcm);
    in->record->old = (in->record->old + (boundary - in->gap)) % boundary;
    const snd_pcm_uframes_t ring = snd_pcm_meter_get_bufsize(pcm);
    for (int ch = 0; ch < 2; ++ch) {
        in->record->channels[ch].levelchan = 32767;
        int16_t *samples = snd_pcm_scope_s16_get_channel_buffer(in->record->s16, ch);
        std::memset(samples, 0, ring * sizeof *samples);
    }
}

snd_pcm_scope_ops_t injector_ops = {
    injector_enable,
    injector_nothing,
    injector_nothing,
    injector_nothing,
    injector_update,
    injector_nothing,
    injector_nothing,
};

struct played_gap {
    const char *what;
    snd_pcm_uframes_t gap;
    unsigned int decay_ms;
    // The update after the injection also covers the frames played since
    // the previous one: `highest` is the level for the gap alone, `lowest`
    // allows a whole second more.
    int highest, lowest;
};

const played_gap played_gaps[] = {
    {"five_seconds_across_the_wrap", 5 * rate, 60000, 30037, 29491},
    {"frames_times_1000_past_32_bits", 4294968, 100000, 3447, 3120},
};

class wrap_while_playing : public ::testing::TestWithParam<played_gap> {
protected:
    void SetUp() override { recording::reset(); }
    void TearDown() override { recording::reset(); }
};

TEST_P(wrap_while_playing, next_update_decays_by_the_true_distance)
{
    const played_gap &c = GetParam();
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(meter_pcm_config("meter", "")), 0);

    ASSERT_EQ(configure_level_scope(pcm.get(), "meter \"unused\" decay_ms " + std::to_string(c.decay_ms)), 0);
    wrap_injector injector;
    injector.record = level_record(pcm.get());
    ASSERT_NE(injector.record, nullptr);
    injector.gap = c.gap;
    snd_pcm_scope_t *scope = nullptr;
    ASSERT_EQ(snd_pcm_scope_malloc(&scope), 0);
    snd_pcm_scope_set_ops(scope, &injector_ops);
    snd_pcm_scope_set_name(scope, "wrap injector");
    snd_pcm_scope_set_callback_private(scope, &injector);
    snd_pcm_meter_add_scope(pcm.get(), scope);

    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, rate), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm, 0.4, [](uint64_t, unsigned) { return 0.0; }), 0);
    ASSERT_EQ(pcm.close(), 0);

    const auto updates = recording::updates_of(recording::output::meter);
    ASSERT_GE(updates.size(), 3u) << "the meter thread hardly ran";
    for (int level : {updates[1].left, updates[1].right}) {
        EXPECT_LE(level, c.highest);
        EXPECT_GE(level, c.lowest);
    }
    // Later updates cover only their own few milliseconds again.
    for (size_t i = 2; i < updates.size(); ++i)
        EXPECT_GT(updates[i].left, 30000) << "update " << i;
}

INSTANTIATE_TEST_SUITE_P(reference_platform, wrap_while_playing,
                         ::testing::ValuesIn(played_gaps),
                         [](const auto &test) { return std::string(test.param.what); });

// --- configuration integers at the 32-bit limits -----------------------------

class configuration_limits : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording::reset();
        ASSERT_EQ(pcm.open(meter_pcm_config("meter", "")), 0);
    }
    void TearDown() override
    {
        pcm.close();
        recording::reset();
    }

    int enter(const std::string &keys) { return configure_level_scope(pcm.get(), keys); }

    unsigned int scope_decay_ms()
    {
        auto *record = level_record(pcm.get());
        return record ? record->decay_ms : 0;
    }

    alsa_pcm pcm;
};

TEST_F(configuration_limits, extreme_ints_pass_or_are_replaced_by_the_usual_rules)
{
    ASSERT_EQ(enter("meter \"m\" meter_max 2147483647 meter_show -2147483648 "
                    "spectrum \"s\" spectrum_max 2147483647 spectrum_size 2147483647 "
                    "logarithmic_frequency -2147483648 logarithmic_amplitude 2147483647 "
                    "smoothing_factor -2147483648 window 2147483647"),
              0);
    const auto inits = recording::inits();
    ASSERT_EQ(inits.size(), 2u);
    const auto &m = inits[0];
    EXPECT_EQ(m.max, 2147483647);
    EXPECT_EQ(m.show, std::numeric_limits<int>::min());
    const auto &s = inits[1];
    EXPECT_EQ(s.max, 2147483647);
    EXPECT_EQ(s.spectrum_size, 256);
    EXPECT_EQ(s.log_f, 1);
    EXPECT_EQ(s.log_y, 2147483647);
    EXPECT_EQ(s.s_factor, 50);
    EXPECT_EQ(s.window, 2147483647);
}

TEST_F(configuration_limits, decay_ms_reaches_the_scope_at_the_full_long_range)
{
    ASSERT_EQ(enter("meter \"m\" decay_ms 2147483647"), 0);
    EXPECT_EQ(scope_decay_ms(), 2147483647u);
}

TEST_F(configuration_limits, most_negative_decay_ms_is_replaced)
{
    ASSERT_EQ(enter("meter \"m\" decay_ms -2147483648"), 0);
    EXPECT_EQ(scope_decay_ms(), 400u);
}

} // namespace
