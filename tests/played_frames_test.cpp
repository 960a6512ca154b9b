// SPDX-License-Identifier: MIT
// What the pipes carry is what was played, through the built plug-in in
// real alsa-lib, with the stream operations a player really makes: a
// buffer shorter than one meter tick, a seek (drop and prepare), a new
// set-up, a position set back by snd_pcm_reset, a pause, a stop, a drain,
// an underrun and a close while playing.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarselalsa_test;

namespace {

constexpr unsigned spectrum_bands = 16;

signal_fn loud_tone(unsigned rate)
{
    return [rate](uint64_t frame, unsigned) { return sine(-6.0, 1000.0, frame, rate); };
}

const signal_fn silence = [](uint64_t, unsigned) { return 0.0; };

bool all_zero(const std::vector<uint8_t> &record)
{
    return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

long loud_records(const std::vector<std::vector<uint8_t>> &records)
{
    return std::count_if(records.begin(), records.end(),
                         [](const auto &r) { return !all_zero(r); });
}

std::string describe(const std::vector<std::vector<uint8_t>> &records)
{
    std::string s;
    for (const auto &r : records)
        s += all_zero(r) ? "0" : "#";
    return s;
}

// Both outputs of one scope, a fast decay and no spectrum smoothing, so a
// record shows at once what the update measured.
struct metered {
    temp_dir dir;
    std::string level_path = dir.file("level");
    std::string spectrum_path = dir.file("spectrum");
    fifo_reader level{level_path, 4};
    fifo_reader spectrum{spectrum_path, 2 * spectrum_bands};
    alsa_pcm pcm;

    std::string keys() const
    {
        return "decay_ms 50 meter \"" + level_path + "\" spectrum \"" + spectrum_path +
               "\" spectrum_size " + std::to_string(spectrum_bands) + " smoothing_factor 0";
    }

    // Over the null PCM, or over the paced sink configured to underrun
    // when starved, as a card does.
    void open(bool underruns = false)
    {
        std::string config = level_meter_config(keys());
        if (underruns)
            config = scope_type_config() + "pcm_type.tarselalsa_paced { lib \"" +
                     TARSELALSA_PACED_PCM_PATH +
                     "\" }\n"
                     "pcm.meter { type meter slave.pcm { type tarselalsa_paced underrun 1 } "
                     "scopes { " +
                     level_scope("0", keys()) + " } }\n";
        ASSERT_EQ(pcm.open(config), 0);
    }

    void wait_readers()
    {
        ASSERT_TRUE(level.wait_open());
        ASSERT_TRUE(spectrum.wait_open());
    }

    // Closes the stream and keeps everything it wrote.
    void finish()
    {
        pcm.close();
        EXPECT_TRUE(level.wait_closed());
        EXPECT_TRUE(spectrum.wait_closed());
        level.stop();
        spectrum.stop();
    }

    // Waits until the newest record on both pipes is zeros: the meter
    // thread has seen the stream stop.
    void wait_for_the_bars_to_drop()
    {
        auto dropped = [](const std::vector<std::vector<uint8_t>> &records) {
            return !records.empty() && all_zero(records.back());
        };
        EXPECT_TRUE(level.wait_until(dropped)) << describe(levels());
        EXPECT_TRUE(spectrum.wait_until(dropped)) << describe(spectra());
    }

    // Both pipes as one sequence each, a record as its bytes.
    std::vector<std::vector<uint8_t>> levels() const { return level.records(); }
    std::vector<std::vector<uint8_t>> spectra() const { return spectrum.records(); }
};

// Once a pipe has gone to zero after the loud part, nothing from before
// may come back: `records` shows loud, then silence for good.
void expect_loud_then_silent(const std::vector<std::vector<uint8_t>> &records,
                             const char *pipe)
{
    SCOPED_TRACE(std::string(pipe) + ": " + describe(records));
    auto first_loud = std::find_if_not(records.begin(), records.end(), all_zero);
    ASSERT_NE(first_loud, records.end()) << "the tone shows";
    auto first_silent = std::find_if(first_loud, records.end(), all_zero);
    ASSERT_NE(first_silent, records.end()) << "the silence shows";
    EXPECT_GE(records.end() - first_silent, 10);
    EXPECT_TRUE(std::all_of(first_silent, records.end(), all_zero))
        << "audio played before the silence came back";
}

} // namespace

// A 10 ms buffer: alsa-lib's helper converts half of the frames of each
// 20 ms tick, and the rest of the ring still holds the tone from a lap
// before. Neither pipe may show it in the silence.
TEST(played_frames, a_buffer_shorter_than_a_tick_shows_silence_as_silence)
{
    metered m;
    m.open();
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, 48000, 120), 0);
    m.wait_readers();
    // More than one lap of the meter's ring of tone, then silence.
    ASSERT_EQ(play_then_silence(m.pcm, 1.6, 1.0, loud_tone(m.pcm.rate())), 0);
    m.finish();
    expect_loud_then_silent(m.levels(), "level");
    expect_loud_then_silent(m.spectra(), "spectrum");
}

// A seek: drop, prepare, play on. The frames before the restart position
// were never converted by the helper; the spectrum must not show the
// tone that a lap before left in their slots.
TEST(played_frames, after_a_seek_nothing_played_before_it_shows)
{
    metered m;
    m.open();
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    m.wait_readers();
    // The ring (1.28 s) goes round once: its first slots hold the tone
    // again when the silence starts.
    ASSERT_EQ(play_then_silence(m.pcm, 1.4, 0.3, loud_tone(m.pcm.rate())), 0);
    ASSERT_EQ(snd_pcm_drop(m.pcm.get()), 0);
    ASSERT_EQ(snd_pcm_prepare(m.pcm.get()), 0);
    ASSERT_EQ(play(m.pcm, 0.6, silence), 0);
    m.finish();
    expect_loud_then_silent(m.levels(), "level");
    expect_loud_then_silent(m.spectra(), "spectrum");
}

// A second hw_params (a player changing the stream's set-up between
// tracks) gives the meter a new ring, never written before; a buffer of
// 10 ms then leaves most of each tick unconverted.
TEST(played_frames, after_a_new_set_up_nothing_from_before_shows)
{
    metered m;
    m.open();
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    m.wait_readers();
    ASSERT_EQ(play_then_silence(m.pcm, 1.4, 0.3, loud_tone(m.pcm.rate())), 0);
    ASSERT_EQ(snd_pcm_drop(m.pcm.get()), 0);
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, 48000, 120), 0);
    ASSERT_EQ(play(m.pcm, 0.6, silence), 0);
    m.finish();
    expect_loud_then_silent(m.levels(), "level");
    expect_loud_then_silent(m.spectra(), "spectrum");
}

// snd_pcm_reset on a running stream sets the position back to 0 and the
// meter tells its scopes nothing: the backwards move is a reset.
TEST(played_frames, a_position_set_back_is_a_reset)
{
    metered m;
    m.open();
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    m.wait_readers();
    ASSERT_EQ(play_then_silence(m.pcm, 1.6, 0.5, loud_tone(m.pcm.rate())), 0);
    ASSERT_EQ(snd_pcm_reset(m.pcm.get()), 0);
    ASSERT_EQ(play(m.pcm, 0.6, silence), 0);
    m.finish();
    expect_loud_then_silent(m.levels(), "level");
    expect_loud_then_silent(m.spectra(), "spectrum");
}

// When the meter stops the stream, each pipe gets one record of zeros,
// so a reader's bars fall although nothing more is written.
enum class halt {
    pause,
    drop,
    drain,
    underrun,
    close,
};

const char *name_of(halt h)
{
    switch (h) {
    case halt::pause:
        return "pause";
    case halt::drop:
        return "drop";
    case halt::drain:
        return "drain";
    case halt::underrun:
        return "underrun";
    default:
        return "close";
    }
}

void PrintTo(halt h, std::ostream *os) { *os << name_of(h); }

class played_frames_halt : public testing::TestWithParam<halt> {};

TEST_P(played_frames_halt, drops_the_bars_with_one_record_of_zeros)
{
    const bool underruns = GetParam() == halt::underrun;
    metered m;
    m.open(underruns);
    ASSERT_EQ(m.pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    m.wait_readers();
    // The tone plays until both pipes have carried it for a while. Into a
    // sink that underruns when starved the player keeps to the wall clock
    // alone, as one on a card does: waiting for a slow meter thread would
    // starve it.
    const pace how = underruns ? pace::wall_clock : pace::wall_clock_and_meter;
    const auto tone_shown = [&] {
        return loud_records(m.levels()) >= 10 && loud_records(m.spectra()) >= 10;
    };
    uint64_t frame = 0;
    ASSERT_EQ(play_until(m.pcm, tone_shown, loud_tone(m.pcm.rate()), &frame, how), 0)
        << "the tone shows: " << describe(m.levels());
    switch (GetParam()) {
    case halt::pause:
        ASSERT_EQ(snd_pcm_pause(m.pcm.get(), 1), 0);
        break;
    case halt::drop:
        ASSERT_EQ(snd_pcm_drop(m.pcm.get()), 0);
        break;
    case halt::drain:
        ASSERT_EQ(snd_pcm_drain(m.pcm.get()), 0);
        break;
    case halt::underrun:
        break; // the player stops writing
    case halt::close:
        // The meter's thread ends without seeing the stream stop.
        ASSERT_EQ(m.pcm.close(), 0);
        break;
    }
    m.wait_for_the_bars_to_drop();
    auto levels = m.levels();
    auto spectra = m.spectra();
    if (GetParam() == halt::underrun) {
        // The player recovers (prepare, start) and the bars come back,
        // until it stops writing again.
        const size_t before = levels.size();
        const auto back = [&] {
            auto after = m.levels();
            return std::any_of(after.begin() + static_cast<long>(std::min(before, after.size())),
                               after.end(), [](const auto &r) { return !all_zero(r); });
        };
        EXPECT_EQ(play_until(m.pcm, back, loud_tone(m.pcm.rate()), &frame, how), 0)
            << describe(m.levels());
    }
    m.finish();
    for (const auto &[records, pipe] : {std::pair{levels, "level"}, std::pair{spectra, "spectrum"}}) {
        SCOPED_TRACE(std::string(pipe) + ": " + describe(records));
        ASSERT_GE(records.size(), 10u);
        EXPECT_TRUE(all_zero(records.back())) << "the last record falls to zero";
        EXPECT_GE(loud_records(records), 10);
    }
}

INSTANTIATE_TEST_SUITE_P(ways, played_frames_halt,
                         testing::Values(halt::pause, halt::drop, halt::drain, halt::underrun,
                                         halt::close),
                         [](const auto &param_info) { return std::string(name_of(param_info.param)); });
