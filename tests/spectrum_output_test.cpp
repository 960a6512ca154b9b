// SPDX-License-Identifier: MIT
// The spectrum output driven as its scope drives it, through its device
// record and the tick the scope fills in, writing into a real FIFO. The
// rings are made up, so each test shows exactly which frames reach the
// analysis.
#include "alsa_messages.h"
#include "fifo_reader.h"
#include "scoped_output.h"
#include "spectrum.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

using namespace tarselalsa_test;

namespace {

constexpr unsigned rate = 48000;
constexpr size_t ring_size = 65536;

// One channel's ring of the "s16" helper: silence, or a full-scale 1 kHz
// sine over the slots [from, to).
std::vector<int16_t> ring_with_tone(size_t from = 0, size_t to = 0)
{
    std::vector<int16_t> ring(ring_size, 0);
    for (size_t i = from; i < to; ++i)
        ring[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate)));
    return ring;
}

// A tick whose measured frames are `size1` slots from `offset`, then
// `size2` from the ring's start.
void set_tick(scoped_output &out, const std::vector<int16_t> &left,
              const std::vector<int16_t> *right, snd_pcm_uframes_t offset,
              snd_pcm_uframes_t size1, snd_pcm_uframes_t size2, snd_pcm_uframes_t elapsed)
{
    output_tick &t = out.tick();
    t.left = left.data();
    t.right = right ? right->data() : nullptr;
    t.runs = {offset, size1, size2};
    t.elapsed = elapsed;
    t.rate = rate;
}

std::vector<uint16_t> values_of(const std::vector<uint8_t> &bytes)
{
    std::vector<uint16_t> values;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        values.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return values;
}

uint16_t loudest(const std::vector<uint16_t> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

struct size_case {
    int bands;
    bool stereo;
    int written; // bands per record: at most 256, whatever init is given
};

void PrintTo(const size_case &c, std::ostream *os)
{
    *os << c.bands << (c.stereo ? " bands, stereo" : " bands, mono");
}

class spectrum_record_size : public testing::TestWithParam<size_case> {};

TEST_P(spectrum_record_size, one_record_of_two_bytes_per_band_per_update)
{
    auto [bands, stereo, written] = GetParam();
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    auto silence = ring_with_tone();
    scoped_output d(spectrum(), output_spectrum);
    ASSERT_EQ(d.init(path.c_str(), 100, -1, bands, 1, 1, 50, 3), 0);
    set_tick(d, silence, stereo ? &silence : nullptr, 0, 960, 0, 960);
    for (int i = 0; i < 3; ++i)
        d.update(0, 0);
    EXPECT_EQ(pipe.drain(), std::vector<uint8_t>(3u * 2u * written, 0));
}

INSTANTIATE_TEST_SUITE_P(table, spectrum_record_size,
                         testing::Values(size_case{1, true, 1}, size_case{30, true, 30},
                                         size_case{256, true, 256}, size_case{30, false, 30},
                                         size_case{257, true, 256}, size_case{100000, false, 256}),
                         [](const auto &test) {
                             return std::to_string(test.param.bands) + "_bands_" +
                                    (test.param.stereo ? "stereo" : "mono");
                         });

TEST(spectrum_output, unknown_window_is_reported_once_and_blackman_used)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    auto silence = ring_with_tone();
    alsa_messages messages;
    scoped_output d(spectrum(), output_spectrum);
    d.init(path.c_str(), 100, -1, 30, 1, 1, 50, 7);
    set_tick(d, silence, nullptr, 0, 960, 0, 960);
    d.update(0, 0);
    d.update(0, 0);
    EXPECT_EQ(messages.count("tarselalsa: window 7"), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
    EXPECT_EQ(pipe.drain().size(), 120u);
}

TEST(spectrum_output, zero_bands_is_reported_once_and_writes_nothing)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    alsa_messages messages;
    scoped_output d(spectrum(), output_spectrum);
    d.init(path.c_str(), 100, -1, 0, 1, 1, 50, 3);
    d.update(0, 0);
    d.update(0, 0);
    EXPECT_FALSE(d.bound());
    EXPECT_EQ(messages.count("tarselalsa: spectrum_size 0"), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "no pipe is even created";
}

// Two scopes set up from one constructor keep apart: each writes its own
// pipe with its own band count; a record of no spectrum scope writes
// nothing.
TEST(spectrum_output, each_scope_writes_its_own_pipe_only)
{
    temp_dir dir;
    std::string first = dir.file("first"), second = dir.file("second");
    fifo_reader first_pipe(first, 1, fifo_open::now), second_pipe(second, 1, fifo_open::now);
    auto silence = ring_with_tone();
    scoped_output a(spectrum(), output_spectrum), b(spectrum(), output_spectrum);
    a.init(first.c_str(), 100, -1, 10, 1, 1, 50, 3);
    b.init(second.c_str(), 100, -1, 20, 0, 0, 0, 1);
    set_tick(a, silence, nullptr, 0, 960, 0, 960);
    set_tick(b, silence, nullptr, 0, 960, 0, 960);
    a.update(0, 0);
    b.update(0, 0);
    b.update(0, 0);
    scoped_output unbound(spectrum(), output_spectrum);
    set_tick(unbound, silence, nullptr, 0, 960, 0, 960);
    unbound.update(0, 0);
    device d = spectrum();
    d.update(0, 0, nullptr);
    EXPECT_EQ(first_pipe.drain().size(), 20u);
    EXPECT_EQ(second_pipe.drain().size(), 80u);
}

// The analysis sees the frames the tick names, wherever they sit in the
// ring, and nothing else of it: a tone in slots no tick named never shows.
TEST(spectrum_output, only_the_ticks_frames_reach_the_analysis)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    // The tone fills the ring except 4096 silent slots at its very end.
    auto ring = ring_with_tone(0, ring_size - 4096);
    scoped_output d(spectrum(), output_spectrum);
    d.init(path.c_str(), 100, -1, 30, 1, 1, 0, 3);
    set_tick(d, ring, &ring, ring_size - 4096, 4096, 0, 4096);
    d.update(0, 0);
    EXPECT_EQ(loudest(values_of(pipe.drain())), 0) << "the silent slots only";
    // Across the ring's end: 96 silent slots, then 4000 of the tone.
    set_tick(d, ring, &ring, ring_size - 96, 96, 4000, 4096);
    d.update(0, 0);
    EXPECT_GE(loudest(values_of(pipe.drain())), 95) << "a full-scale tone";
}

// After a reset nothing played before it shows; stop writes one record of
// zeros, and the bars then rise again from nothing, not from where they
// were.
TEST(spectrum_output, reset_forgets_the_played_frames_and_stop_drops_the_bars)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    auto tone = ring_with_tone(0, ring_size);
    auto silence = ring_with_tone();
    scoped_output d(spectrum(), output_spectrum);
    // Slow release: a bar that fell by smoothing alone stays well up.
    d.init(path.c_str(), 100, -1, 30, 1, 1, 100, 3);
    set_tick(d, tone, nullptr, 0, 8192, 0, 8192);
    d.update(0, 0);
    EXPECT_GE(loudest(values_of(pipe.drain())), 95);

    d.stop();
    EXPECT_EQ(values_of(pipe.drain()), std::vector<uint16_t>(30, 0));
    // Silence measured, the tone still in the history: the bars come back
    // from the history alone, not from the smoothing.
    set_tick(d, silence, nullptr, 0, 480, 0, 480);
    d.update(0, 0);
    uint16_t after_stop = loudest(values_of(pipe.drain()));
    EXPECT_GE(after_stop, 90);

    d.reset();
    set_tick(d, silence, nullptr, 0, 0, 0, 480);
    d.update(0, 0);
    auto after_reset = values_of(pipe.drain());
    // Only the release of the bars that were up remains: one update's
    // worth of a 500 ms fall, nothing the history adds.
    EXPECT_LT(loudest(after_reset), after_stop);
    set_tick(d, silence, nullptr, 0, 0, 0, 10 * rate);
    d.update(0, 0);
    EXPECT_EQ(loudest(values_of(pipe.drain())), 0) << "ten seconds later";
}
