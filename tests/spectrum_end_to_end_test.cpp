// SPDX-License-Identifier: MIT
// The spectrum output as a player meets it: the built plug-in loaded by
// real alsa-lib into a meter PCM over `null`, a paced tone played through
// it, and what arrives in the spectrum pipe. What its reader may do to the
// player is in player_safety_test.cpp, for both outputs.
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "spectrum_reference.h"
#include "spectrum_signals.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

constexpr double tone_hz = 1000.0;

signal_fn tone(unsigned rate, double hz = tone_hz)
{
    return [rate, hz](uint64_t frame, unsigned) { return sine(-6.0, hz, frame, rate); };
}

std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

struct stream_case {
    const char *name;
    unsigned rate;
    unsigned channels;
    bool with_meter;
    unsigned bands;
};

// By name: gtest would otherwise print the case's bytes, padding and all.
void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class spectrum_end_to_end : public testing::TestWithParam<stream_case> {};

TEST_P(spectrum_end_to_end, whole_records_arrive_with_the_tone_in_its_band)
{
    const stream_case &c = GetParam();
    temp_dir dir;
    std::string spectrum_path = dir.file("spectrum"), level_path = dir.file("level");
    std::string keys = "spectrum " + in_quotes(spectrum_path) +
                       " spectrum_size " + std::to_string(c.bands);
    if (c.with_meter)
        keys += " meter " + in_quotes(level_path);
    fifo_reader spectrum_reader(spectrum_path, 2 * c.bands);
    fifo_reader level_reader(level_path, 4);

    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(level_meter_config(keys)), 0);
    // 10 ms periods at every rate: the buffer (four periods) then holds two
    // of the meter's ticks, and alsa-lib's helper converts no more than a
    // buffer per tick; over a slave that plays in real time a buffer of
    // exactly one tick would lose frames at every late tick.
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, c.channels, c.rate, c.rate / 100), 0);
    ASSERT_TRUE(spectrum_reader.wait_open());
    // At the centre of the band that holds 1 kHz, where a tone reads its
    // level within 0.5 dB.
    std::vector<double> edges = spectrum_reference::band_edges(c.bands, true, c.rate);
    size_t band = spectrum_reference::band_holding(edges, tone_hz);
    ASSERT_EQ(play(pcm, 1.0, tone(c.rate, std::sqrt(edges[band] * edges[band + 1]))), 0);
    EXPECT_TRUE(spectrum_reader.wait_records(10));
    if (c.with_meter) {
        EXPECT_TRUE(level_reader.wait_records(10));
    }
    pcm.close();
    EXPECT_TRUE(spectrum_reader.wait_closed());
    if (c.with_meter) {
        EXPECT_TRUE(level_reader.wait_closed());
    }
    spectrum_reader.stop();
    level_reader.stop();

    EXPECT_EQ(spectrum_reader.partial_bytes(), 0u);
    auto records = spectrum_reader.u16_records();
    ASSERT_GE(records.size(), 10u);
    // Once the analysed block is all tone the tone's band is the loudest,
    // at -6 dBFS on the dB scale from -80 (0) to 0 (100). A slow (sanitized
    // or emulated) run may underrun now and then and show a gap in a block,
    // so the second half of the records is judged as a whole.
    size_t in_band = 0;
    uint16_t top = 0;
    for (size_t i = records.size() / 2; i < records.size(); ++i) {
        in_band += spectrum_reference::loudest_band(records[i]) == band;
        top = std::max(top, records[i][band]);
    }
    EXPECT_GE(in_band * 4, (records.size() - records.size() / 2) * 3)
        << "the tone's band is the loudest in most records";
    EXPECT_NEAR(top, 92.5, 1.2) << "within 0.5 dB, and the value's rounding";
    if (c.with_meter) {
        auto levels = level_reader.level_records();
        ASSERT_GE(levels.size(), 2u);
        // The close ends the stream: one record of zeros follows the tone.
        EXPECT_EQ(levels[levels.size() - 2], (level_record{50, 50}));
        EXPECT_EQ(levels.back(), (level_record{0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, spectrum_end_to_end,
    testing::Values(stream_case{"stereo_48k_with_the_level_output", 48000, 2, true, 30},
                    stream_case{"mono_44k_alone", 44100, 1, false, 30},
                    stream_case{"stereo_96k_64_bands", 96000, 2, false, 64}),
    [](const auto &test) { return std::string(test.param.name); });

// Pink noise through the meter, each channel its own, read on a scale
// fine enough to tell tenths of a dB: the mean of the records' band powers
// over a period of the noise is the band's exact power, within 1 dB.
TEST(spectrum_end_to_end_noise, pink_noise_reads_each_bands_power)
{
    constexpr unsigned rate = 48000, bands = 30;
    const spectrum_signals::periodic_noise left(rate, true, -20.0, 11), right(rate, true, -22.0, 12);
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader reader(path, 2 * bands);
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(level_meter_config("spectrum " + in_quotes(path) +
                                          " spectrum_max 65535 smoothing_factor 0")),
              0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, rate, rate / 100), 0);
    ASSERT_TRUE(reader.wait_open());
    ASSERT_EQ(play(pcm, 3.0, [&](uint64_t frame, unsigned channel) {
                  return channel ? right.at(frame) : left.at(frame);
              }),
              0);
    EXPECT_TRUE(reader.wait_records(100));
    pcm.close();
    reader.stop();
    auto records = reader.u16_records();
    ASSERT_GE(records.size(), 100u);
    // The last two seconds' records, less the one of zeros the close writes.
    std::vector<std::vector<uint16_t>> period(records.end() - 101, records.end() - 1);
    std::vector<double> edges = spectrum_reference::band_edges(bands, true, rate);
    for (unsigned b = 0; b < bands; ++b) {
        double mean = 0.0;
        for (const std::vector<uint16_t> &r : period)
            mean += std::pow(10.0, (r[b] / 65535.0 * 80.0 - 80.0) / 10.0) / 100.0;
        bool top = b + 1 == bands;
        double want = (left.band_power(edges[b], edges[b + 1], top) +
                       right.band_power(edges[b], edges[b + 1], top)) /
                      2.0;
        EXPECT_NEAR(spectrum_signals::db(mean / want), 0.0, 1.0) << "band " << b;
    }
}

// Nothing is analysed while nobody reads, so a reader that comes later
// finds no bars held up from before it came: half a second into silence
// after a loud tone, with a 500 ms release, the first records are zero (an
// analysis that had gone on unread would still show the tone at a third).
TEST(spectrum_pipe_reader, that_comes_later_sees_no_bars_from_before_it_came)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    alsa_pcm pcm;
    ASSERT_EQ(pcm.open(level_meter_config("spectrum " + in_quotes(path) +
                                          " spectrum_max 1000 logarithmic_amplitude 0"
                                          " smoothing_factor 100")),
              0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    std::atomic<int> played{1};
    std::atomic<bool> finished{false};
    std::thread player([&] {
        int err = play(pcm, 0.5, tone(48000));
        played = err < 0 ? err : play(
                                     pcm, 1.5, [](uint64_t, unsigned) { return 0.0; }, 24000);
        finished = true;
    });
    // Until the meter thread's ticks have reached half a second into the
    // silence (the stream's positions count from its start).
    while (!finished && snd_pcm_meter_get_now(pcm.get()) < 48000)
        std::this_thread::sleep_for(10ms);
    fifo_reader reader(path, 60);
    ASSERT_TRUE(reader.wait_open());
    EXPECT_TRUE(reader.wait_records(3, 30s));
    player.join();
    EXPECT_EQ(played.load(), 0);
    pcm.close();
    reader.stop();
    auto records = reader.u16_records();
    ASSERT_FALSE(records.empty());
    for (size_t b = 0; b < 30; ++b)
        EXPECT_EQ(records.front()[b], 0u) << "band " << b;
}

} // namespace
