// SPDX-License-Identifier: MIT
// The level scope under a real alsa-lib meter PCM over a null slave: open,
// the shared "s16" helper, names, enable/disable/reset as alsa-lib's meter
// drives them, the levels it measures, and streams it declines.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "paced_player.h"
#include "recorded_entry.h"
#include "recording_outputs.h"
#include "tarselalsa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using recording::output;
using tarselalsa_test::alsa_messages;
using tarselalsa_test::alsa_pcm;

class scope_lifecycle : public recorded_entry {
protected:
    // Attaches a level scope the way alsa-lib does for a configured one,
    // through the entry, with recording outputs behind it.
    void attach(const std::string &keys, const char *name = "level")
    {
        ASSERT_EQ(open_entry(keys, name), 0);
    }

    snd_pcm_scope_tarselalsa_t *record_of(snd_pcm_scope_t *scope)
    {
        return static_cast<snd_pcm_scope_tarselalsa_t *>(
            snd_pcm_scope_get_callback_private(scope));
    }
};

TEST_F(scope_lifecycle, scopes_on_one_meter_share_one_helper)
{
    snd_pcm_scope_t *first = nullptr;
    snd_pcm_scope_t *second = nullptr;
    ASSERT_EQ(snd_pcm_scope_tarselalsa_open(pcm_.get(), "first", 300, &first), 0);
    snd_pcm_scope_t *s16 = snd_pcm_meter_search_scope(pcm_.get(), "s16");
    ASSERT_NE(s16, nullptr);
    ASSERT_EQ(snd_pcm_scope_tarselalsa_open(pcm_.get(), "second", 400, &second), 0);

    EXPECT_EQ(snd_pcm_meter_search_scope(pcm_.get(), "first"), first);
    EXPECT_EQ(snd_pcm_meter_search_scope(pcm_.get(), "second"), second);
    EXPECT_EQ(record_of(first)->s16, s16);
    EXPECT_EQ(record_of(second)->s16, s16);
    EXPECT_EQ(record_of(first)->decay_ms, 300u);
    EXPECT_EQ(record_of(second)->pcm, pcm_.get());
    EXPECT_NE(record_of(first), record_of(second));
}

TEST_F(scope_lifecycle, a_helper_the_meter_already_has_is_used)
{
    snd_pcm_scope_t *s16 = nullptr;
    ASSERT_EQ(snd_pcm_scope_s16_open(pcm_.get(), "s16", &s16), 0);
    snd_pcm_scope_t *scope = nullptr;
    ASSERT_EQ(snd_pcm_scope_tarselalsa_open(pcm_.get(), "level", 400, &scope), 0);
    EXPECT_EQ(record_of(scope)->s16, s16);
}

// Under LeakSanitizer these also show that the name copy is neither leaked
// (alsa-lib 1.2.8 copies it again) nor freed twice.
TEST_F(scope_lifecycle, name_is_kept_and_null_name_allowed)
{
    snd_pcm_scope_t *named = nullptr;
    snd_pcm_scope_t *unnamed = nullptr;
    std::string name = "level-left";
    ASSERT_EQ(snd_pcm_scope_tarselalsa_open(pcm_.get(), name.c_str(), 400, &named), 0);
    name.assign("overwritten");
    ASSERT_EQ(snd_pcm_scope_tarselalsa_open(pcm_.get(), nullptr, 400, &unnamed), 0);
    ASSERT_NE(snd_pcm_scope_get_name(named), nullptr);
    EXPECT_STREQ(snd_pcm_scope_get_name(named), "level-left");
    EXPECT_EQ(snd_pcm_scope_get_name(unnamed), nullptr);
    EXPECT_EQ(record_of(unnamed)->old, 0u);
}

TEST_F(scope_lifecycle, operations_without_a_channel_array_are_harmless)
{
    attach("meter \"/run/m\"");
    snd_pcm_scope_t *scope = snd_pcm_meter_search_scope(pcm_.get(), "level");
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(record_of(scope)->channels, nullptr);
    // alsa-lib never enabled it: no stream parameters, no helper ring.
    level_ops.update(scope);
    level_ops.reset(scope);
    level_ops.disable(scope);
    level_ops.stop(scope);
    EXPECT_TRUE(recording::updates().empty());
    EXPECT_EQ(record_of(scope)->channels, nullptr);
}

// ---- with alsa-lib's meter thread running ----

// Channel c of `peaks` at frame f: +peak, a quieter value, -peak, silence.
tarselalsa_test::signal_fn square(std::vector<int> peaks)
{
    return [peaks = std::move(peaks)](uint64_t frame, unsigned channel) {
        double peak = peaks[channel] / 32767.0;
        switch (frame % 4) {
        case 0:
            return peak;
        case 1:
            return peak / 3;
        case 2:
            return -peak;
        default:
            return 0.0;
        }
    };
}

struct level_case {
    const char *name;
    unsigned channels;
    std::vector<int> loud, quiet;
    std::pair<int, int> loud_levels, quiet_levels;
};

void PrintTo(const level_case &c, std::ostream *os) { *os << c.name; }

class played_levels : public scope_lifecycle, public testing::WithParamInterface<level_case> {};

TEST_P(played_levels, are_the_peaks_of_the_new_frames)
{
    const level_case &c = GetParam();
    attach("meter \"/run/m\" spectrum \"/run/s\"");
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, c.channels), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.5, square(c.loud)), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.5, square(c.quiet), 24000), 0);
    pcm_.close();

    snd_pcm_scope_tarselalsa_t *record = nullptr;
    std::vector<recording::update_call> calls = recording::updates();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.size() % 2, 0u);
    int loud = 0;
    int quiet = 0;
    for (size_t i = 0; i + 1 < calls.size(); i += 2) {
        const auto &m = calls[i];
        const auto &s = calls[i + 1];
        // The meter first, then the spectrum with the same arguments.
        ASSERT_EQ(m.which, output::meter) << i;
        ASSERT_EQ(s.which, output::spectrum) << i;
        EXPECT_EQ(s.left, m.left);
        EXPECT_EQ(s.right, m.right);
        EXPECT_EQ(s.record, m.record);
        if (!record)
            record = m.record;
        EXPECT_EQ(m.record, record);

        std::pair<int, int> got{m.left, m.right};
        if (got == c.loud_levels)
            ++loud;
        else if (got == c.quiet_levels)
            ++quiet;
        else
            // Nothing new since the last update is the only other outcome:
            // an update that spans the change from loud to quiet sees loud.
            EXPECT_EQ(got, (std::pair<int, int>{0, 0})) << "update " << i / 2;
    }
    // About 25 updates per half second; allow a slow sanitizer build.
    EXPECT_GE(loud, 5);
    EXPECT_GE(quiet, 5);
}

INSTANTIATE_TEST_SUITE_P(
    channels, played_levels,
    testing::Values(
        level_case{"stereo", 2, {12000, 20000}, {3000, 700}, {12000, 20000}, {3000, 700}},
        level_case{"mono_on_both_sides", 1, {25000}, {1000}, {25000, 25000}, {1000, 1000}},
        level_case{"six_channels_measure_two", 6, {9000, 16000, 32767, 32767, 32767, 32767}, {500, 4000, 32767, 32767, 32767, 32767}, {9000, 16000}, {500, 4000}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(scope_lifecycle, stored_levels_decay_towards_silence_but_never_below_zero)
{
    recording::set_meter_stores_levels(true);
    attach("meter \"/run/m\" decay_ms 50");
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play_then_silence(pcm_, 0.3, 0.6, square({32767, 32767})), 0);
    pcm_.close();

    std::vector<recording::update_call> calls = recording::updates_of(output::meter);
    size_t last_loud = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].left == 32767)
            last_loud = i;
    ASSERT_LT(last_loud + 5, calls.size()) << "too few updates after the signal stopped";
    int previous = 32767;
    for (size_t i = last_loud + 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].left, calls[i].right);
        EXPECT_LE(calls[i].left, previous) << "update " << i;
        EXPECT_GE(calls[i].left, 0) << "update " << i;
        previous = calls[i].left;
    }
    EXPECT_GT(calls[last_loud + 1].left, 0); // it decays, not drops
    EXPECT_LT(calls[last_loud + 1].left, 32767);
    EXPECT_LT(calls.back().left, 100); // and has nearly reached silence
}

// A scope of the test's own that counts the stops alsa-lib's meter thread
// tells its scopes of: it does so once it finds the stream stopped, after
// the update it was making, in the same thread.
struct stop_counter {
    std::atomic<int> stops{0};

    static int enable(snd_pcm_scope_t *) { return 0; }
    static void nothing(snd_pcm_scope_t *) {}
    static void stop(snd_pcm_scope_t *scope)
    {
        ++static_cast<stop_counter *>(snd_pcm_scope_get_callback_private(scope))->stops;
    }
    static constexpr snd_pcm_scope_ops_t ops = {enable, nothing, nothing, stop,
                                                nothing, nothing, nothing};

    // Adds the counter to `pcm`'s meter, which frees the scope at close.
    bool add_to(snd_pcm_t *pcm)
    {
        snd_pcm_scope_t *scope = nullptr;
        if (snd_pcm_scope_malloc(&scope) != 0)
            return false;
        snd_pcm_scope_set_ops(scope, &ops);
        snd_pcm_scope_set_name(scope, "stop counter");
        snd_pcm_scope_set_callback_private(scope, this);
        return snd_pcm_meter_add_scope(pcm, scope) == 0;
    }

    // True once a stop has come after the `before`th (false after half a
    // minute: the meter thread hangs).
    bool wait_past(int before) const
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stops.load() <= before && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return stops.load() > before;
    }
};

// A stored level survives neither a reset (drop and prepare) nor a new
// enable (hw_free and new parameters); with a slow decay it would show.
class restart : public scope_lifecycle, public testing::WithParamInterface<const char *> {
protected:
    // Outlives the PCM, which TearDown closes.
    stop_counter counter_;
};

TEST_P(restart, zeroes_the_stored_levels)
{
    recording::set_meter_stores_levels(true);
    attach("meter \"/run/m\" decay_ms 100000");
    ASSERT_TRUE(counter_.add_to(pcm_.get()));
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.3, square({30000, 20000})), 0);
    const int stops = counter_.stops.load();
    ASSERT_EQ(snd_pcm_drop(pcm_.get()), 0);
    if (std::string(GetParam()) == "new_enable") {
        ASSERT_EQ(snd_pcm_hw_free(pcm_.get()), 0);
        ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    } else {
        // An update under way at the drop lands before the mark: the meter
        // thread tells of the stop only after it.
        ASSERT_TRUE(counter_.wait_past(stops)) << "the meter thread never saw the drop";
        ASSERT_EQ(snd_pcm_prepare(pcm_.get()), 0);
    }
    size_t mark = recording::updates_of(output::meter).size();
    ASSERT_GT(mark, 0u);
    ASSERT_EQ(recording::updates_of(output::meter)[mark - 1].left, 30000);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.3, [](uint64_t, unsigned) { return 0.0; }), 0);
    pcm_.close();

    std::vector<recording::update_call> calls = recording::updates_of(output::meter);
    ASSERT_GT(calls.size(), mark + 3);
    for (size_t i = mark; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].left, 0) << "update " << i;
        EXPECT_EQ(calls[i].right, 0) << "update " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ways, restart, testing::Values("reset", "new_enable"),
                         [](const auto &test) { return std::string(test.param); });

TEST_F(scope_lifecycle, float_stream_is_declined_and_plays_on)
{
    // The first update declines it, before anything reads the helper's ring.
    alsa_messages messages;
    attach("meter \"/run/m\"");
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_FLOAT_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.3, square({20000, 20000})), 0);
    EXPECT_EQ(messages.count("Cannot measure FLOAT_LE"), 1u);

    // Once per enable: new parameters enable it again, and it declines again.
    ASSERT_EQ(snd_pcm_drop(pcm_.get()), 0);
    ASSERT_EQ(snd_pcm_hw_free(pcm_.get()), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_FLOAT_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.3, square({20000, 20000})), 0);
    pcm_.close();

    EXPECT_EQ(messages.count("Cannot measure FLOAT_LE"), 2u);
    EXPECT_EQ(messages.all().size(), 2u);
    EXPECT_TRUE(recording::updates().empty());
}

TEST_F(scope_lifecycle, measurable_after_a_declined_stream)
{
    // The same scope, declined for float, measures once the stream is S16.
    alsa_messages messages;
    attach("meter \"/run/m\"");
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_FLOAT_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.2, square({20000, 20000})), 0);
    ASSERT_EQ(snd_pcm_drop(pcm_.get()), 0);
    ASSERT_EQ(snd_pcm_hw_free(pcm_.get()), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.4, square({20000, 10000})), 0);
    pcm_.close();

    EXPECT_EQ(messages.count("Cannot measure"), 1u);
    std::set<std::pair<int, int>> seen;
    for (const auto &c : recording::updates_of(output::meter))
        seen.insert({c.left, c.right});
    EXPECT_TRUE(seen.count({20000, 10000})) << "no measured update";
}

} // namespace

TEST_F(scope_lifecycle, declined_streams_are_never_read_however_set_up_races_the_meter)
{
    // The meter's thread enables the scope while snd_pcm_hw_params may still
    // be filling in the parameters it has already marked as set: zeros (S8)
    // on a fresh PCM, the previous stream's after a hw_free. Trusting them,
    // the scope would read the declined helper's ring and abort the player.
    // Many set-ups of both kinds give that window its chances.
    alsa_messages messages;
    const size_t rounds = 12;
    for (size_t i = 0; i < rounds; ++i) {
        if (i > 0) {
            pcm_.close();
            ASSERT_EQ(pcm_.open(tarselalsa_test::meter_pcm_config("meter", "", 50)), 0);
        }
        attach("meter \"/run/m\"");
        for (snd_pcm_format_t format :
             {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE}) {
            ASSERT_EQ(pcm_.set_params(format, 2), 0);
            ASSERT_EQ(tarselalsa_test::play(pcm_, 0.1, square({20000, 10000})), 0);
            ASSERT_EQ(snd_pcm_drop(pcm_.get()), 0);
            ASSERT_EQ(snd_pcm_hw_free(pcm_.get()), 0);
        }
    }
    pcm_.close();

    EXPECT_EQ(messages.count("Cannot measure FLOAT_LE"), 2 * rounds);
    EXPECT_EQ(messages.all().size(), 2 * rounds);
    std::set<std::pair<int, int>> seen;
    for (const auto &c : recording::updates_of(output::meter))
        seen.insert({c.left, c.right});
    EXPECT_TRUE(seen.count({20000, 10000})) << "no measured update";
}

// New parameters while the stream plays (hw_free and hw_params with no
// stop first): the meter's thread may run while snd_pcm_hw_params fills the
// new stream's parameters in. Each stream is measured, or declined, by
// what it is.
TEST_F(scope_lifecycle, new_parameters_while_playing_are_each_judged_by_their_own_stream)
{
    alsa_messages messages;
    attach("meter \"/run/m\"");
    // The formats the paced player writes: one measured, one declined.
    const snd_pcm_format_t formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE,
                                        SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE,
                                        SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S16_LE};
    for (snd_pcm_format_t format : formats) {
        if (format != formats[0]) {
            ASSERT_EQ(snd_pcm_hw_free(pcm_.get()), 0);
        }
        ASSERT_EQ(pcm_.set_params(format, 2), 0);
        ASSERT_EQ(tarselalsa_test::play(pcm_, 0.15, square({20000, 10000})), 0);
    }
    pcm_.close();

    EXPECT_EQ(messages.count("Cannot measure FLOAT_LE"), 2u);
    EXPECT_EQ(messages.all().size(), 2u);
    std::set<std::pair<int, int>> seen;
    for (const auto &c : recording::updates_of(output::meter))
        seen.insert({c.left, c.right});
    EXPECT_TRUE(seen.count({20000, 10000})) << "no measured update";
}
