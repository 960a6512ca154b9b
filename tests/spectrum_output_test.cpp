// SPDX-License-Identifier: MIT
// The spectrum output driven directly through its device record, writing
// into a real FIFO, with a real meter PCM and "s16" scope behind the record.
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "spectrum.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarselalsa_test;

namespace {

// A meter PCM set up for playback, with the shared "s16" scope the level
// scope would have created, and a record pointing at both. The meter's
// thread enables its scopes (and so allocates the "s16" rings) after
// hw_params returns, in the order they were added: a scope of our own,
// added last, tells when the rings exist.
class metered_record {
public:
    explicit metered_record(unsigned channels)
    {
        EXPECT_EQ(pcm_.open(meter_pcm_config("meter", "")), 0);
        snd_pcm_scope_t *s16 = nullptr;
        EXPECT_EQ(snd_pcm_scope_s16_open(pcm_.get(), "s16", &s16), 0);
        snd_pcm_scope_t *marker = nullptr;
        EXPECT_EQ(snd_pcm_scope_malloc(&marker), 0);
        snd_pcm_scope_set_ops(marker, &marker_ops);
        snd_pcm_scope_set_callback_private(marker, &enabled_);
        snd_pcm_meter_add_scope(pcm_.get(), marker);
        EXPECT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, channels), 0);
        for (int i = 0; i < 400 && !enabled_; ++i)
            usleep(5000);
        EXPECT_TRUE(enabled_) << "the meter never enabled its scopes";
        record_.pcm = pcm_.get();
        record_.s16 = s16;
    }
    snd_pcm_scope_tarselalsa_t *get() { return &record_; }

private:
    static int marker_enable(snd_pcm_scope_t *scope)
    {
        static_cast<std::atomic<bool> *>(snd_pcm_scope_get_callback_private(scope))->store(true);
        return 0;
    }
    static void marker_nothing(snd_pcm_scope_t *) {}
    static inline snd_pcm_scope_ops_t marker_ops = {
        marker_enable,  marker_nothing, marker_nothing, marker_nothing,
        marker_nothing, marker_nothing, marker_nothing};

    std::atomic<bool> enabled_{false};
    alsa_pcm pcm_;
    snd_pcm_scope_tarselalsa_t record_{};
};

struct size_case {
    int bands;
    unsigned channels;
};

class spectrum_record_size : public testing::TestWithParam<size_case> {};

TEST_P(spectrum_record_size, one_record_of_two_bytes_per_band_per_update)
{
    auto [bands, channels] = GetParam();
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    metered_record record(channels);
    device d = spectrum();
    ASSERT_EQ(d.init(path.c_str(), 100, -1, bands, 1, 1, 50, 3), 0);
    for (int i = 0; i < 3; ++i)
        d.update(0, 0, record.get());
    // Nothing has played: silence, so every value is 0.
    EXPECT_EQ(pipe.drain(), std::vector<uint8_t>(3u * 2u * bands, 0));
}

INSTANTIATE_TEST_SUITE_P(table, spectrum_record_size,
                         testing::Values(size_case{1, 2}, size_case{30, 2},
                                         size_case{256, 2}, size_case{30, 1},
                                         size_case{30, 6}),
                         [](const auto &test) {
                             return std::to_string(test.param.bands) + "_bands_" +
                                    std::to_string(test.param.channels) + "_channels";
                         });

TEST(spectrum_output, unknown_window_is_reported_once_and_blackman_used)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    metered_record record(2);
    alsa_messages messages;
    device d = spectrum();
    d.init(path.c_str(), 100, -1, 30, 1, 1, 50, 7);
    d.update(0, 0, record.get());
    d.update(0, 0, record.get());
    EXPECT_EQ(messages.count("tarselalsa: window 7"), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
    EXPECT_EQ(pipe.drain().size(), 120u);
}

TEST(spectrum_output, zero_bands_is_reported_once_and_writes_nothing)
{
    temp_dir dir;
    std::string path = dir.file("spectrum");
    metered_record record(2);
    alsa_messages messages;
    device d = spectrum();
    d.init(path.c_str(), 100, -1, 0, 1, 1, 50, 3);
    d.update(0, 0, record.get());
    d.update(0, 0, record.get());
    EXPECT_EQ(messages.count("tarselalsa: spectrum_size 0"), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
    struct stat st{};
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "no pipe is even created";
}

TEST(spectrum_output, a_later_init_replaces_the_earlier_one)
{
    temp_dir dir;
    std::string first = dir.file("first"), second = dir.file("second");
    fifo_reader first_pipe(first, 1, fifo_open::now), second_pipe(second, 1, fifo_open::now);
    metered_record record(2);
    device d = spectrum();
    d.init(first.c_str(), 100, -1, 10, 1, 1, 50, 3);
    d.update(0, 0, record.get());
    d.init(second.c_str(), 100, -1, 20, 0, 0, 0, 1);
    d.update(0, 0, record.get());
    d.init(second.c_str(), 100, -1, 0, 0, 0, 0, 1); // stops the output
    d.update(0, 0, record.get());
    EXPECT_EQ(first_pipe.drain().size(), 20u);
    EXPECT_EQ(second_pipe.drain().size(), 40u);
}

TEST(spectrum_output, an_update_without_a_record_or_pcm_writes_nothing)
{
    device d = spectrum();
    temp_dir dir;
    std::string path = dir.file("spectrum");
    fifo_reader pipe(path, 1, fifo_open::now);
    d.init(path.c_str(), 100, -1, 30, 1, 1, 50, 3);
    d.update(0, 0, nullptr);
    snd_pcm_scope_tarselalsa_t no_pcm{};
    d.update(0, 0, &no_pcm);
    EXPECT_TRUE(pipe.drain().empty());
}

} // namespace
